#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform.h"

// The C runtime may expand wildcards in the arguments before main; the
// log_file pattern must arrive whole, so globbing is off whatever default
// the runtime was configured with.
extern "C" {
int _dowildcard = 0;
}

namespace {

char drive_letter(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? c : '\0';
}

bool starts_with_drive_letter(const std::string& path) {
  return path.size() >= 2 && drive_letter(path[0]) != '\0' && path[1] == ':';
}

std::string current_directory() {
  DWORD size = GetCurrentDirectoryA(0, nullptr);
  if (size == 0) return "";
  std::string dir(size, '\0');
  DWORD got = GetCurrentDirectoryA(size, dir.data());
  if (got == 0 || got >= size) return "";
  dir.resize(got);
  return dir;
}

std::string full_path(const std::string& path) {
  DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return "";
  std::string full(size, '\0');
  DWORD got = GetFullPathNameA(path.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size) return "";
  full.resize(got);
  return full;
}

// Each drive keeps its own current directory in the hidden "=X:" variable,
// which the console and the runtime read when a drive is selected again.
// Not every runtime sets it on a change, so it is set after every one.
void remember_directory() {
  std::string dir = current_directory();
  if (!starts_with_drive_letter(dir)) return;
  char name[] = "=X:";
  name[1] = drive_letter(dir[0]);
  SetEnvironmentVariableA(name, dir.c_str());
}

// The temporary that an interruption must remove. The console's handler
// runs on a thread of its own and can reach nothing else, so this is the
// one piece of state outside the run.
char pending_temporary[32768];
volatile LONG temporary_pending = 0;

// Ctrl-C, Ctrl-Break, closing the console, logging off: the temporary goes
// (it was opened for sharing deletion, so it goes although still open), and
// the next handler, the system's, ends the process as it would have.
BOOL WINAPI remove_temporary_on_ctrl(DWORD) {
  if (temporary_pending) DeleteFileA(pending_temporary);
  return FALSE;
}

struct win32_platform final : platform {
  handle_registry open_handles;
  unsigned temporaries_made = 0;

  win32_platform() {
    // Text mode turns each '\n' into CR LF; a '\r' of a message's own stays.
    _setmode(_fileno(stdout), _O_TEXT);
    if (_isatty(_fileno(stdout))) std::setvbuf(stdout, nullptr, _IONBF, 0);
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
    int drive = _getdrive();
    if (drive < 1 || drive > 26) {
      // A network path as current directory has no drive: return to it as
      // it stands.
      std::string dir = current_directory();
      return dir.empty() ? "\\" : dir;
    }
    std::string start = {static_cast<char>('A' + drive - 1), ':', '\\'};
    // The runtime allocates the text, so no directory is too long for it.
    char* got = _getdcwd(drive, nullptr, 0);
    if (got == nullptr) return start;
    std::string dir = got;
    std::free(got);
    // The runtime gives "X:\DIR"; some add a backslash at the end, which
    // the start directory does not have ("C:\TOOLS", or "C:\" at the root).
    if (starts_with_drive_letter(dir)) dir.erase(0, 2);
    while (!dir.empty() && dir.front() == '\\') dir.erase(0, 1);
    while (!dir.empty() && dir.back() == '\\') dir.pop_back();
    return start + dir;
  }

  int current_drive() override { return _getdrive() - 1; }

  void select_drive(int drive) override {
    // Only letters name drives; any other number leaves the drive as it is,
    // which the caller sees when it reads the drive back.
    if (drive < 1 || drive > 26) return;
    if (_chdrive(drive) == 0) remember_directory();
  }

  bool change_directory(const std::string& path) override {
    if (_chdir(path.c_str()) != 0) return false;
    remember_directory();
    return true;
  }

  file_list find_files(const std::string& pattern, file_order) override {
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

    file_list found;
    found.directory = base;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return found;
    const DWORD not_ordinary = FILE_ATTRIBUTE_DIRECTORY |
                               FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_DEVICE;
    do {
      if (data.dwFileAttributes & not_ordinary) continue;
      add_file(found, data.cFileName);
    } while (FindNextFileA(search, &data));
    FindClose(search);
    // Taken in the order the system gives, as on DOS: nothing is sorted.
    return found;
  }

  int usable_processors() override {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
      return 1;
    return std::max(1, std::popcount(static_cast<std::uint64_t>(process)));
  }

  int today_month() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now.wMonth;
  }

  void pause_one_second() override { Sleep(1000); }

  void print(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }

  path_kind kind_of(const std::string& path) override {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return path_kind::missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return path_kind::directory;
    // Device names such as NUL or CON have attributes too: only a file on
    // a disk is a regular file.
    HANDLE h = CreateFileA(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return path_kind::other;
    DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_DISK ? path_kind::regular : path_kind::other;
  }

  int open_file(const std::string& path, open_mode mode) override {
    // Reading is raw: the DOS text rules are applied above, the same on
    // every host. Writing is in text mode, so '\n' is written as CR LF.
    int flags = mode == open_mode::read ? _O_RDONLY | _O_BINARY
                : mode == open_mode::write
                    ? _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT
                    : _O_WRONLY | _O_CREAT | _O_APPEND | _O_TEXT;
    int fd = _open(path.c_str(), flags | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return -1;
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
      _close(fd);
      return -1;
    }
    note_open(open_handles, fd);
    return fd;
  }

  // The C runtime's own limit on descriptors.
  std::size_t open_file_limit() override { return 512; }

  long read_file(int handle, char* buf, std::size_t size) override {
    unsigned chunk =
        size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    return _read(handle, buf, chunk);
  }

  bool describe_file(int handle, file_info& info) override {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    BY_HANDLE_FILE_INFORMATION about;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &about))
      return false;
    info.size = (std::uint64_t{about.nFileSizeHigh} << 32) | about.nFileSizeLow;
    info.device = about.dwVolumeSerialNumber;
    info.index =
        (std::uint64_t{about.nFileIndexHigh} << 32) | about.nFileIndexLow;
    return true;
  }

  int open_log(const std::string& path, file_info& info) override {
    int fd = open_file(path, open_mode::read);
    if (fd >= 0 && !describe_file(fd, info)) info = file_info{};
    return fd;
  }

  long read_file_at(int handle, std::uint64_t offset, char* buf,
                    std::size_t size) override {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    if (h == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(h, buf, chunk, &got, &at))
      return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(got);
  }

  bool write_file(int handle, const char* data, std::size_t size) override {
    while (size > 0) {
      unsigned chunk =
          size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
      int n = _write(handle, data, chunk);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool close_file(int handle) override {
    bool temporary = note_closed(open_handles, handle);
    bool committed = !temporary || _commit(handle) == 0;
    return _close(handle) == 0 && committed;
  }

  int create_temporary(const std::string& path, temporary_file& t) override {
    t.replaces = full_path(path);
    std::size_t cut = t.replaces.find_last_of("\\/");
    if (cut == std::string::npos) return -1;
    // Hidden, so that the search never finds it; shared for deletion, so
    // that an interruption can remove it while it is still open.
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 100 && h == INVALID_HANDLE_VALUE; ++tries) {
      t.name = t.replaces.substr(0, cut + 1) +
               format_text(".quorvel-%lu-%u.tmp", GetCurrentProcessId(),
                           temporaries_made++);
      if (t.name.size() >= sizeof pending_temporary) return -1;
      h = CreateFileA(t.name.c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_HIDDEN, nullptr);
      if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
        return -1;
    }
    if (h == INVALID_HANDLE_VALUE) return -1;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                             _O_WRONLY | _O_TEXT | _O_NOINHERIT);
    if (fd < 0) {
      CloseHandle(h);
      DeleteFileA(t.name.c_str());
      return -1;
    }
    temporary_pending = 0;
    std::memcpy(pending_temporary, t.name.c_str(), t.name.size() + 1);
    temporary_pending = 1;
    note_open(open_handles, fd, true);
    return fd;
  }

  bool replace_file(const temporary_file& t) override {
    DWORD attributes = GetFileAttributesA(t.replaces.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    attributes &= ~FILE_ATTRIBUTE_DIRECTORY;
    bool done =
        SetFileAttributesA(t.name.c_str(),
                           attributes ? attributes : FILE_ATTRIBUTE_NORMAL) &&
        MoveFileExA(t.name.c_str(), t.replaces.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (done) temporary_pending = 0;
    return done;
  }

  void remove_temporary(const temporary_file& t) override {
    SetFileAttributesA(t.name.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(t.name.c_str());
    temporary_pending = 0;
  }

  int close_all_files() override {
    return close_every_handle(open_handles, _close);
  }
};

}  // namespace

std::unique_ptr<platform> make_host_platform() {
  return std::make_unique<win32_platform>();
}
