#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "handle_registry.h"
#include "messages.h"
#include "platform.h"

// The C runtime may expand wildcards in the arguments before main; the
// log_file pattern must arrive whole, so globbing is off whatever default
// the runtime was configured with.
extern "C" {
int _dowildcard = 0;
}

namespace {

// The program's strings are UTF-8; the system's are UTF-16. A byte that is
// not UTF-8 becomes U+FFFD, so such a name is not found rather than another.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                              static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        wide.data(), n);
  return wide;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                              static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                        text.data(), n, nullptr, nullptr);
  return text;
}

char drive_letter(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? c : '\0';
}

bool starts_with_drive_letter(const std::string& path) {
  return path.size() >= 2 && drive_letter(path[0]) != '\0' && path[1] == ':';
}

bool starts_with(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::wstring full_path_wide(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return L"";
  std::wstring full(size, L'\0');
  DWORD got = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size) return L"";
  full.resize(got);
  return full;
}

// The form the program shows and stores: without the prefix that long
// paths are given to the system with.
std::string shown_path(std::wstring path) {
  if (starts_with(path, L"\\\\?\\UNC\\"))
    path.replace(0, 8, L"\\\\");
  else if (starts_with(path, L"\\\\?\\"))
    path.erase(0, 4);
  return narrow(path);
}

std::string full_path(const std::string& path) {
  return shown_path(full_path_wide(widen(path)));
}

// Near MAX_PATH the plain calls fail (directories already 12 characters
// short of it), so such a path is given whole, with the prefix that lifts
// the limit; the prefix also turns off the system's tidying of the path,
// which GetFullPathNameW has done by then.
constexpr std::size_t long_path = MAX_PATH - 12;

std::wstring with_long_prefix(const std::wstring& full) {
  if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\"))
    return full;
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// "X:\..." or "\\server\...": tidying never makes such a path longer.
bool fully_qualified(const std::wstring& path) {
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 3 && path[1] == L':' && separator(path[2])) return true;
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

// A path as the wide calls take it. Short ones go as they are, so that
// device names and the system's own rules for them stay as they were; a
// short full path, as the search's matches are, needs no look at the
// current directory.
std::wstring system_path(const std::string& path) {
  std::wstring wide = widen(path);
  if (wide.size() < long_path && fully_qualified(wide)) return wide;
  std::wstring full = full_path_wide(wide);
  if (full.size() < long_path) return wide;
  return with_long_prefix(full);
}

std::string current_directory() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return "";
  std::wstring dir(size, L'\0');
  DWORD got = GetCurrentDirectoryW(size, dir.data());
  if (got == 0 || got >= size) return "";
  dir.resize(got);
  return shown_path(dir);
}

// Each drive keeps its own current directory in the hidden "=X:" variable,
// which the console and the runtime read when a drive is selected again.
// Not every runtime sets it on a change, so it is set after every one.
void remember_directory() {
  std::string dir = current_directory();
  if (!starts_with_drive_letter(dir)) return;
  wchar_t name[] = L"=X:";
  name[1] = static_cast<wchar_t>(drive_letter(dir[0]));
  SetEnvironmentVariableW(name, widen(dir).c_str());
}

// The temporary that an interruption must remove. The console's handler
// runs on a thread of its own and can reach nothing else, so this is the
// one piece of state outside the run. The name is published with release
// and read with acquire; before it is overwritten, a handler still reading
// the old one is waited for (both sides store, then load, sequentially
// consistent: either the handler finds nothing pending or the writer sees
// the handler).
wchar_t pending_temporary[32768];
std::atomic<bool> temporary_pending{false};
// The out_file the run made, which an interruption removes as well.
wchar_t pending_new_file[32768];
std::atomic<bool> new_file_pending{false};
std::atomic<int> handlers_reading{0};
// While out_file is made, until it is noted, or written in place, an
// interruption waits.
std::atomic<bool> interruptions_held{false};

// Ctrl-C, Ctrl-Break, closing the console, logging off: the temporary goes
// (it was opened for sharing deletion, so it goes although still open), and
// the next handler, the system's, ends the process as it would have. A
// held interruption waits before it reads anything, so that the run's
// thread never waits for it meanwhile.
BOOL WINAPI remove_temporary_on_ctrl(DWORD) {
  while (interruptions_held.load()) Sleep(1);
  handlers_reading.fetch_add(1);
  if (temporary_pending.load()) DeleteFileW(pending_temporary);
  if (new_file_pending.load()) DeleteFileW(pending_new_file);
  handlers_reading.fetch_sub(1);
  return FALSE;
}

void wait_for_handlers() {
  while (handlers_reading.load() != 0) Sleep(0);
}

void forget_pending_temporary() {
  temporary_pending.store(false);
  new_file_pending.store(false);
  wait_for_handlers();
}

void publish_pending(wchar_t* into, std::atomic<bool>& pending,
                     const std::wstring& name) {
  pending.store(false);
  wait_for_handlers();
  std::memcpy(into, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  pending.store(true, std::memory_order_release);
}

// The program's handles are the system's file handles divided by four: the
// system keeps the two low bits of every handle clear, and a handle then
// fits an int.
int program_handle(HANDLE h) {
  auto value = reinterpret_cast<std::uintptr_t>(h);
  if (h == INVALID_HANDLE_VALUE || value == 0 || value % 4 != 0 ||
      value / 4 > INT_MAX) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return -1;
  }
  return static_cast<int>(value / 4);
}

HANDLE system_handle(int handle) {
  if (handle <= 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle) * 4);
}

int close_system_handle(int handle) {
  return CloseHandle(system_handle(handle)) ? 0 : -1;
}

// Nanoseconds since 1970 from the system's 100 ns units since 1601.
std::int64_t unix_nanoseconds(const FILETIME& t) {
  std::int64_t ticks = static_cast<std::int64_t>(
      (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
  return (ticks - 116444736000000000) * 100;
}

bool describe(HANDLE h, file_info& info) {
  BY_HANDLE_FILE_INFORMATION about;
  if (!GetFileInformationByHandle(h, &about)) return false;
  info.size = (std::uint64_t{about.nFileSizeHigh} << 32) | about.nFileSizeLow;
  info.device = about.dwVolumeSerialNumber;
  info.index =
      (std::uint64_t{about.nFileIndexHigh} << 32) | about.nFileIndexLow;
  info.has_modified = true;
  info.modified = unix_nanoseconds(about.ftLastWriteTime);
  return true;
}

// One event per reading thread: overlapped reads of one handle from
// several threads must each wait for their own.
struct read_event {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~read_event() {
    if (event) CloseHandle(event);
  }
};

bool is_valid_utf8(std::string_view text) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                              static_cast<int>(text.size()), nullptr, 0);
  return n > 0;
}

// Shares reading, writing and deleting: an application that rotates its
// log by renaming it, or writes on, is not held up while the scan runs.
constexpr DWORD share_all =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The program holds itself to this many open files, far below what the
// system allows a process, and as many as a Linux shell allows by default.
constexpr std::size_t file_limit = 1024;
constexpr std::size_t standard_streams = 3;

struct win32_platform final : platform {
  handle_registry open_handles;
  std::atomic<std::size_t> open_count{0};
  unsigned temporaries_made = 0;
  /// Handles opened to rewrite: written without a CR before each LF.
  std::mutex raw_lock;
  std::vector<int> raw_handles;
  bool console_output = false;
  std::FILE* messages = stdout;
  DWORD messages_handle = STD_OUTPUT_HANDLE;
  std::size_t status_drawn = 0;  ///< characters of the progress line shown

  win32_platform() {
    // Text mode turns each '\n' into CR LF; a '\r' of a message's own stays.
    _setmode(_fileno(stdout), _O_TEXT);
    if (_isatty(_fileno(stdout))) std::setvbuf(stdout, nullptr, _IONBF, 0);
    DWORD mode = 0;
    console_output = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
    remember_directory();
    SetConsoleCtrlHandler(remove_temporary_on_ctrl, TRUE);
  }

  char separator() const override { return '\\'; }
  bool is_separator(char c) const override { return c == '\\' || c == '/'; }
  bool has_drives() const override { return true; }
  // DOS took any character before the colon for a drive letter.
  bool has_drive_prefix(const std::string& path) const override {
    return path.size() >= 2 && path[1] == ':';
  }

  std::string start_directory() override {
    std::string dir = current_directory();
    // A network path as current directory has no drive: return to it as
    // it stands.
    if (!starts_with_drive_letter(dir)) return dir.empty() ? "\\" : dir;
    std::string start = {drive_letter(dir[0]), ':', '\\'};
    // "X:\DIR", or "X:\" at the root: the start directory has no backslash
    // at its end.
    dir.erase(0, 2);
    while (!dir.empty() && dir.front() == '\\') dir.erase(0, 1);
    while (!dir.empty() && dir.back() == '\\') dir.pop_back();
    return start + dir;
  }

  int current_drive() override {
    std::string dir = current_directory();
    return starts_with_drive_letter(dir) ? drive_letter(dir[0]) - 'A' : -1;
  }

  void select_drive(int drive) override {
    // Only letters name drives; any other number leaves the drive as it is,
    // which the caller sees when it reads the drive back. "X:" alone is
    // that drive's own current directory.
    if (drive < 1 || drive > 26) return;
    wchar_t name[] = L"X:";
    name[0] = static_cast<wchar_t>(L'A' + drive - 1);
    if (SetCurrentDirectoryW(name)) remember_directory();
  }

  bool change_directory(const std::string& path) override {
    if (!SetCurrentDirectoryW(system_path(path).c_str())) return false;
    remember_directory();
    return true;
  }

  file_list find_files(const std::string& pattern, file_order order) override {
    // The matches are opened after other directories have become current,
    // so each is named by the full path of the directory searched: the
    // pattern's directory part, where "D:" alone means drive D's current
    // directory.
    std::string dir;
    std::size_t last = pattern.find_last_of("\\/");
    if (last != std::string::npos)
      dir = pattern.substr(0, last + 1);
    else if (starts_with_drive_letter(pattern))
      dir = pattern.substr(0, 2);
    std::string base = full_path(dir.empty() ? "." : dir);
    if (base.empty()) base = dir;
    if (!base.empty() && base.back() != '\\' && base.back() != '/')
      base += '\\';

    // A long pattern is searched for by its full directory; its last part
    // is left as typed, since tidying would drop a trailing dot ("*.").
    std::wstring search = widen(pattern);
    std::string name_part = pattern.substr(dir.size());
    if (base.size() + name_part.size() >= long_path)
      search = with_long_prefix(widen(base)) + widen(name_part);

    file_list found;
    found.directory = base;
    found.total_known = true;
    WIN32_FIND_DATAW data;
    HANDLE listing = FindFirstFileW(search.c_str(), &data);
    if (listing == INVALID_HANDLE_VALUE) return found;
    const DWORD not_ordinary = FILE_ATTRIBUTE_DIRECTORY |
                               FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_DEVICE;
    do {
      if (data.dwFileAttributes & not_ordinary) continue;
      add_file(found, narrow(data.cFileName),
               unix_nanoseconds(data.ftLastWriteTime));
      found.total_size +=
          std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    } while (FindNextFileW(listing, &data));
    if (GetLastError() != ERROR_NO_MORE_FILES) found.listing_failed = true;
    FindClose(listing);
    // Usually taken in the order the system gives, as on DOS.
    if (order != file_order::usual) sort_files(found, order);
    return found;
  }

  // The DNS name, as other hosts call it, rather than the NetBIOS one.
  std::string host_name() override {
    wchar_t name[256];
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size))
      return std::string();
    return narrow(std::wstring_view(name, size));
  }

  int usable_processors() override {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
      return 1;
    // A process whose threads run in several processor groups (machines
    // of more than 64) is told no mask at all: it may use them all.
    if (process == 0)
      return std::max<int>(1, GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    return std::max(1, std::popcount(static_cast<std::uint64_t>(process)));
  }

  int last_error() override { return static_cast<int>(GetLastError()); }

  std::string error_text(int code) override {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                 FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), 0,
                             reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string said = n > 0 ? narrow(std::wstring_view(text, n)) : "";
    if (text != nullptr) LocalFree(text);
    while (!said.empty() && (said.back() == '\r' || said.back() == '\n' ||
                             said.back() == ' ' || said.back() == '.'))
      said.pop_back();
    if (said.empty()) said = "error " + std::to_string(code);
    return said;
  }

  int today_month() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now.wMonth;
  }

  std::int64_t now() override {
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return unix_nanoseconds(t);
  }

  void pause_one_second() override { Sleep(1000); }

  // Bytes go out as they are, to a file or a pipe; a console, which would
  // show them in its own code page, is given UTF-8 text as characters.
  void print(std::string_view text) override {
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80;
    });
    if (console_output && !ascii && is_valid_utf8(text)) {
      std::wstring wide;
      for (wchar_t c : widen(text)) {
        if (c == L'\n') wide += L'\r';
        wide += c;
      }
      DWORD written = 0;
      std::fflush(messages);
      if (WriteConsoleW(GetStdHandle(messages_handle), wide.data(),
                        static_cast<DWORD>(wide.size()), &written, nullptr))
        return;
    }
    std::fwrite(text.data(), 1, text.size(), messages);
  }

  int status_width() override {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(error, &mode)) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(error, &info)) return 80;
    return std::max(1, info.srWindow.Right - info.srWindow.Left + 1);
  }

  // A console needs no control sequences: the line is written over with
  // itself and spaces, and the cursor put back at its start.
  void draw_status(std::string_view line) override {
    std::wstring text = L"\r" + widen(line);
    std::size_t shown = text.size() - 1;
    if (shown < status_drawn) text.append(status_drawn - shown, L' ');
    if (line.empty()) text += L'\r';
    status_drawn = shown;
    std::fflush(stdout);
    std::fflush(stderr);
    DWORD written = 0;
    WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), text.data(),
                  static_cast<DWORD>(text.size()), &written, nullptr);
  }

  void print_to_standard_error() override {
    std::fflush(stdout);
    _setmode(_fileno(stderr), _O_TEXT);
    messages = stderr;
    messages_handle = STD_ERROR_HANDLE;
    DWORD mode = 0;
    console_output = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
  }

  // The report is written with the host's line ends by write_file, as to a
  // file, past the runtime's own buffer for standard output.
  int open_standard_output() override {
    HANDLE own = INVALID_HANDLE_VALUE;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &own, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
      return -1;
    return noted(own);
  }

  path_kind kind_of(const std::string& path) override {
    std::wstring name = system_path(path);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return path_kind::missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return path_kind::directory;
    // Device names such as NUL or CON have attributes too: only a file on
    // a disk is a regular file.
    HANDLE h = CreateFileW(name.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return path_kind::other;
    DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_DISK ? path_kind::regular : path_kind::other;
  }

  // Counted before the open where the bound applies, so that threads
  // opening at once cannot pass it together; after it elsewhere.
  int noted(HANDLE h, bool temporary = false, bool counted = false) {
    int handle = program_handle(h);
    if (handle < 0) {
      if (counted) open_count.fetch_sub(1);
      return -1;
    }
    note_open(open_handles, handle, temporary);
    if (!counted) open_count.fetch_add(1);
    return handle;
  }

  // Directories never open: without FILE_FLAG_BACKUP_SEMANTICS the system
  // refuses them. Writing goes through write_file, which writes CR LF.
  int open_file(const std::string& path, open_mode mode) override {
    std::wstring name = system_path(path);
    HANDLE h = INVALID_HANDLE_VALUE;
    if (mode == open_mode::read) {
      h = CreateFileW(name.c_str(), GENERIC_READ, share_all, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    } else if (mode == open_mode::update) {
      h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    } else if (mode != open_mode::append) {
      h = CreateFileW(name.c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
      // Without the right to write anywhere but the end, every write
      // appends, whatever else writes to the file meanwhile.
      DWORD access =
          (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) | FILE_READ_ATTRIBUTES;
      h = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    int handle = noted(h);
    if (handle >= 0 && mode == open_mode::rewrite) {
      std::lock_guard<std::mutex> hold(raw_lock);
      raw_handles.push_back(handle);
    }
    return handle;
  }

  // Forgets a handle opened to rewrite; true if it was one.
  bool forget_raw(int handle) {
    std::lock_guard<std::mutex> hold(raw_lock);
    auto it = std::find(raw_handles.begin(), raw_handles.end(), handle);
    if (it == raw_handles.end()) return false;
    raw_handles.erase(it);
    return true;
  }

  bool is_raw(int handle) {
    std::lock_guard<std::mutex> hold(raw_lock);
    return std::find(raw_handles.begin(), raw_handles.end(), handle) !=
           raw_handles.end();
  }

  std::size_t open_file_limit() override { return file_limit; }

  long read_file(int handle, char* buf, std::size_t size) override {
    HANDLE h = system_handle(handle);
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    DWORD error = ERROR_NO_DATA;
    // A pipe its writer left in no-wait mode says ERROR_NO_DATA while it is
    // empty; the mode is not ours to change, so its next bytes are waited
    // for here.
    while (error == ERROR_NO_DATA) {
      if (ReadFile(h, buf, chunk, &got, nullptr)) return static_cast<long>(got);
      error = GetLastError();
      if (error == ERROR_NO_DATA) Sleep(1);
    }
    if (error == ERROR_BROKEN_PIPE) return 0;
    if (error != ERROR_INVALID_PARAMETER) return -1;
    // A log's handle is overlapped, and keeps a position only for whoever
    // asks for it: read from there and move it on.
    LARGE_INTEGER at{};
    if (!SetFilePointerEx(h, LARGE_INTEGER{}, &at, FILE_CURRENT)) return -1;
    long n = read_file_at(handle, static_cast<std::uint64_t>(at.QuadPart), buf,
                          size);
    LARGE_INTEGER moved{};
    moved.QuadPart = n > 0 ? n : 0;
    if (n > 0 && !SetFilePointerEx(h, moved, nullptr, FILE_CURRENT)) return -1;
    return n;
  }

  bool describe_file(int handle, file_info& info) override {
    return describe(system_handle(handle), info);
  }

  // Opened for overlapped reads: positioned reads of a synchronous handle
  // wait for each other, those of an overlapped one run side by side.
  int open_log(const std::string& path, file_info& info) override {
    if (open_count.fetch_add(1) + standard_streams >= file_limit) {
      open_count.fetch_sub(1);
      return no_handle_left;
    }
    HANDLE h = CreateFileW(
        system_path(path).c_str(), GENERIC_READ, share_all, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      open_count.fetch_sub(1);
      return GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? no_handle_left : -1;
    }
    if (!describe(h, info)) info = file_info{};
    return noted(h, false, true);
  }

  // A pipe's name, a device such as NUL or CON: opened as a plain file is,
  // read with ReadFile from where it stands. A pipe without a server fails
  // to open rather than waits, so nothing is said before.
  int open_stream(const std::string& path, file_info& info,
                  const std::function<void()>&) override {
    int handle = open_file(path, open_mode::read);
    info = file_info{};
    info.positioned = false;
    return handle;
  }

  int open_standard_input(file_info& info) override {
    HANDLE own = INVALID_HANDLE_VALUE;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &own, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
      return -1;
    info = file_info{};
    info.positioned = false;
    return noted(own);
  }

  long read_file_at(int handle, std::uint64_t offset, char* buf,
                    std::size_t size) override {
    thread_local read_event own;
    if (own.event == nullptr) return -1;
    HANDLE h = system_handle(handle);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    at.hEvent = own.event;
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!ReadFile(h, buf, chunk, nullptr, &at)) {
      DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) return 0;
      if (error != ERROR_IO_PENDING) return -1;
    }
    DWORD got = 0;
    if (!GetOverlappedResult(h, &at, &got, TRUE))
      return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(got);
  }

  // The host's line end: each '\n' is written as CR LF, a '\r' of the
  // text's own stays, as the runtime's text mode did.
  bool write_file(int handle, const char* data, std::size_t size) override {
    HANDLE h = system_handle(handle);
    bool raw = is_raw(handle);
    std::string out;
    while (size > 0) {
      out.clear();
      std::size_t taken = 0;
      for (; taken < size && out.size() < (1u << 16); ++taken) {
        if (data[taken] == '\n' && !raw) out += '\r';
        out += data[taken];
      }
      DWORD written = 0;
      if (!WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written,
                     nullptr) ||
          written != out.size())
        return false;
      data += taken;
      size -= taken;
    }
    return true;
  }

  bool empty_file(int handle, bool as_text) override {
    HANDLE h = system_handle(handle);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
      return false;
    forget_raw(handle);
    if (!as_text) {
      std::lock_guard<std::mutex> hold(raw_lock);
      raw_handles.push_back(handle);
    }
    return true;
  }

  bool close_file(int handle) override {
    forget_raw(handle);
    bool temporary = note_closed(open_handles, handle);
    open_count.fetch_sub(1);
    HANDLE h = system_handle(handle);
    bool flushed = !temporary || FlushFileBuffers(h);
    return CloseHandle(h) && flushed;
  }

  int create_temporary(const std::string& path, temporary_file& t) override {
    t.replaces = full_path(path);
    std::size_t cut = t.replaces.find_last_of("\\/");
    if (cut == std::string::npos) return -1;
    std::wstring made = system_path(t.replaces);
    // Noted even where no temporary can be made: the report is then
    // written into it in place.
    if (t.replaces_new && made.size() < std::size(pending_new_file))
      publish_pending(pending_new_file, new_file_pending, made);
    // Hidden, so that the search never finds it; shared for deletion, so
    // that an interruption can remove it while it is still open.
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring name;
    for (int tries = 0; tries < 100 && h == INVALID_HANDLE_VALUE; ++tries) {
      t.name = t.replaces.substr(0, cut + 1) +
               format_text(".quorvel-%lu-%u.tmp", GetCurrentProcessId(),
                           temporaries_made++);
      name = system_path(t.name);
      if (name.size() >= std::size(pending_temporary)) return -1;
      h = CreateFileW(name.c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_HIDDEN, nullptr);
      if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
        return -1;
    }
    int handle = noted(h, true);
    if (handle < 0) {
      DeleteFileW(name.c_str());
      return -1;
    }
    publish_pending(pending_temporary, temporary_pending, name);
    return handle;
  }

  bool replace_file(const temporary_file& t) override {
    std::wstring replaces = system_path(t.replaces);
    std::wstring name = system_path(t.name);
    DWORD attributes = GetFileAttributesW(replaces.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    attributes &= ~FILE_ATTRIBUTE_DIRECTORY;
    bool done =
        SetFileAttributesW(name.c_str(),
                           attributes ? attributes : FILE_ATTRIBUTE_NORMAL) &&
        MoveFileExW(name.c_str(), replaces.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (done) forget_pending_temporary();
    return done;
  }

  void remove_temporary(const temporary_file& t) override {
    std::wstring name = system_path(t.name);
    SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(name.c_str());
    forget_pending_temporary();
  }

  void keep_replaced(const temporary_file&) override {
    forget_pending_temporary();
  }

  void hold_interruptions(bool hold) override {
    interruptions_held.store(hold);
  }

  int close_all_files() override {
    int closed = close_every_handle(open_handles, close_system_handle);
    open_count.store(0);
    {
      std::lock_guard<std::mutex> hold(raw_lock);
      raw_handles.clear();
    }
    return closed;
  }
};

}  // namespace

std::unique_ptr<platform> make_host_platform() {
  return std::make_unique<win32_platform>();
}

// The C runtime's zone rules, which follow TZ where it is set, as on
// POSIX, and the system's zone otherwise; its range is 1970 to 3000.
// The C runtime's zone state is changed by each call (it reads TZ
// again): one call at a time. Callers cache what they are told.
static std::mutex zone_lock;

bool utc_to_local(std::int64_t utc, std::int64_t& local) {
  std::lock_guard<std::mutex> hold(zone_lock);
  __time64_t t = utc;
  std::tm* tm = _localtime64(&t);
  if (tm == nullptr) return false;
  local = seconds_of({std::int64_t{tm->tm_year} + 1900, tm->tm_mon + 1,
                      tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec});
  return true;
}

bool local_to_utc(std::int64_t local, std::int64_t& utc) {
  civil_time c = civil_of(local);
  std::lock_guard<std::mutex> hold(zone_lock);
  if (c.year < 1970 || c.year > 3000) return false;
  std::tm tm{};
  tm.tm_year = static_cast<int>(c.year - 1900);
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_isdst = -1;
  __time64_t t = _mktime64(&tm);
  if (t == -1) return false;
  utc = t;
  return true;
}
