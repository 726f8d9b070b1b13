// The Win32 backend against the real system (Wine in CI): drives and their
// own current directories, the search and its attributes, the file modes.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"

using namespace std::string_literals;

namespace {

std::string current_directory() {
  char buf[MAX_PATH + 1];
  DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
  return std::string(buf, n);
}

std::string environment(const std::string& name) {
  char buf[MAX_PATH + 1];
  DWORD n = GetEnvironmentVariableA(name.c_str(), buf, sizeof buf);
  return n == 0 || n > MAX_PATH ? "" : std::string(buf, n);
}

std::wstring wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                              static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      w.data(), n);
  return w;
}

// The tests' own files are made and read by full paths with the prefix that
// lifts MAX_PATH, whatever the name, so that they never rely on the backend.
std::wstring raw_path(const std::string& full) {
  return L"\\\\?\\" + wide(full);
}

void write_raw(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(raw_path(path).c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
            nullptr);
  CloseHandle(h);
}

std::string read_raw(const std::string& path) {
  HANDLE h = CreateFileW(raw_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes(4096, '\0');
  DWORD got = 0;
  ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(h);
  bytes.resize(got);
  return bytes;
}

// A drive other than the one of `path`, or 0 when there is only one.
int other_drive(const std::string& path) {
  DWORD drives = GetLogicalDrives();
  int own = std::toupper(static_cast<unsigned char>(path[0])) - 'A' + 1;
  for (int d = 26; d >= 3; --d)
    if (d != own && (drives & (1u << (d - 1)))) {
      char root[] = "X:\\";
      root[0] = static_cast<char>('A' + d - 1);
      if (GetDriveTypeA(root) == DRIVE_FIXED) return d;
    }
  return 0;
}

// A fresh directory under the system's temporary folder, made current for
// the test; the start directory is current again afterwards.
struct win32_backend : testing::Test {
  std::string start = current_directory();
  std::string dir;
  std::unique_ptr<platform> p = make_host_platform();
  std::vector<std::string> made;  // removed in reverse order

  void SetUp() override {
    char temp[MAX_PATH + 1];
    GetTempPathA(sizeof temp, temp);
    char name[MAX_PATH + 1];
    GetTempFileNameA(temp, "qv", 0, name);
    DeleteFileA(name);
    char full[MAX_PATH + 1];
    GetFullPathNameA(name, sizeof full, full, nullptr);
    dir = full;
    make_dir("");
  }
  void TearDown() override {
    SetCurrentDirectoryA(start.c_str());
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      std::wstring path = raw_path(*it);
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
    }
  }
  std::string at(const std::string& rel) const {
    return rel.empty() ? dir : dir + "\\" + rel;
  }
  void make_dir(const std::string& rel) {
    CreateDirectoryW(raw_path(at(rel)).c_str(), nullptr);
    made.push_back(at(rel));
  }
  void make_file(const std::string& rel, DWORD attributes = 0,
                 const std::string& bytes = "x") {
    write_raw(at(rel), bytes);
    made.push_back(at(rel));
    if (attributes) SetFileAttributesW(raw_path(at(rel)).c_str(), attributes);
  }
};

std::vector<std::string> sorted_names(const file_list& found) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < file_count(found); ++i)
    names.push_back(file_at(found, i).name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(win32_backend, start_directory_is_drive_colon_backslash_directory) {
  ASSERT_TRUE(p->change_directory(dir));
  EXPECT_EQ(p->start_directory(), dir);
  std::string root = dir.substr(0, 3);
  ASSERT_TRUE(p->change_directory(root));
  EXPECT_EQ(p->start_directory(), root);
  EXPECT_EQ(p->current_drive(), std::toupper(dir[0]) - 'A');
}

// Guards the per-drive directory: without "=X:" kept up to date, selecting
// a drive again lands in its root.
TEST_F(win32_backend, a_drive_selected_again_returns_to_its_directory) {
  int other = other_drive(dir);
  if (other == 0) GTEST_SKIP() << "needs a second drive";
  int own = std::toupper(dir[0]) - 'A' + 1;
  make_dir("sub");
  ASSERT_TRUE(p->change_directory(at("sub")));
  EXPECT_EQ(environment(std::string("=") + dir[0] + ":"), at("sub"));

  p->select_drive(other);
  EXPECT_EQ(p->current_drive() + 1, other);
  p->select_drive(own);
  EXPECT_EQ(p->current_drive() + 1, own);
  EXPECT_EQ(p->start_directory(), at("sub"));
}

TEST_F(win32_backend, only_letters_select_a_drive) {
  ASSERT_TRUE(p->change_directory(dir));
  int before = p->current_drive();
  for (int drive : {-15, 0, 27, 100}) {
    SCOPED_TRACE(drive);
    p->select_drive(drive);
    EXPECT_EQ(p->current_drive(), before);
    EXPECT_EQ(current_directory(), dir);
  }
}

TEST_F(win32_backend, finds_ordinary_and_read_only_files_only) {
  make_file("plain.log");
  make_file("archived.log", FILE_ATTRIBUTE_ARCHIVE);
  make_file("readonly.log", FILE_ATTRIBUTE_READONLY);
  make_file("hidden.log", FILE_ATTRIBUTE_HIDDEN);
  make_file("system.log", FILE_ATTRIBUTE_SYSTEM);
  make_file("other.txt");
  make_dir("dir.log");
  file_list found = p->find_files(at("*.LOG"), file_order::usual);
  EXPECT_EQ(
      sorted_names(found),
      (std::vector<std::string>{"archived.log", "plain.log", "readonly.log"}));
  for (std::size_t i = 0; i < file_count(found); ++i)
    EXPECT_EQ(file_at(found, i).path, at(file_at(found, i).name));
  EXPECT_EQ(file_count(p->find_files(at("missing\\*.LOG"), file_order::usual)),
            0u);
}

// Each match must open from wherever the run has gone since the search.
TEST_F(win32_backend, matches_open_after_the_directory_changed) {
  make_dir("logs");
  make_file("logs\\a.log");
  make_file("top.log");
  std::string drive = dir.substr(0, 2);
  struct case_ {
    const char* pattern;
    std::string expected_path;
  } cases[] = {
      {"logs\\*.log", at("logs\\a.log")},
      {"logs/*.log", at("logs\\a.log")},
      {"*.log", at("top.log")},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.pattern);
    ASSERT_TRUE(p->change_directory(dir));
    file_list found = p->find_files(c.pattern, file_order::usual);
    ASSERT_EQ(file_count(found), 1u);
    EXPECT_EQ(file_at(found, 0).path, c.expected_path);
    ASSERT_TRUE(p->change_directory(dir.substr(0, 3)));
    int handle = p->open_file(file_at(found, 0).path, open_mode::read);
    EXPECT_GE(handle, 0);
    if (handle >= 0) p->close_file(handle);
  }
}

// "X:*.LOG" searches drive X's own current directory, even while another
// drive is current.
TEST_F(win32_backend, drive_without_directory_is_that_drives_directory) {
  int other = other_drive(dir);
  if (other == 0) GTEST_SKIP() << "needs a second drive";
  make_dir("logs");
  make_file("logs\\a.log");
  ASSERT_TRUE(p->change_directory(at("logs")));
  p->select_drive(other);
  file_list found =
      p->find_files(std::string(1, dir[0]) + ":*.log", file_order::usual);
  ASSERT_EQ(file_count(found), 1u);
  EXPECT_EQ(file_at(found, 0).path, at("logs\\a.log"));
}

TEST_F(win32_backend, writes_cr_lf_and_reads_raw_bytes) {
  ASSERT_TRUE(p->change_directory(dir));
  made.push_back(at("out.txt"));
  int out = p->open_file("out.txt", open_mode::write);
  ASSERT_GE(out, 0);
  std::string text = "a\nb\r\n\x1a z\n";
  EXPECT_TRUE(p->write_file(out, text.data(), text.size()));
  EXPECT_TRUE(p->close_file(out));
  EXPECT_EQ(read_raw(at("out.txt")), "a\r\nb\r\r\n\x1a z\r\n");
  // Put back as read: the bytes as they are, line ends and all.
  out = p->open_file("out.txt", open_mode::rewrite);
  ASSERT_GE(out, 0);
  std::string earlier = "a\r\nb\n";
  EXPECT_TRUE(p->write_file(out, earlier.data(), earlier.size()));
  EXPECT_TRUE(p->close_file(out));
  EXPECT_EQ(read_raw(at("out.txt")), earlier);

  make_file("in.txt");
  std::string raw = "x\r\ny\x1a\r\nz\0end"s;
  write_raw(at("in.txt"), raw);
  int in = p->open_file("in.txt", open_mode::read);
  ASSERT_GE(in, 0);
  std::string got(64, '\0');
  long n = p->read_file(in, got.data(), got.size());
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(got, raw);
  EXPECT_EQ(p->read_file(in, got.data(), 1), 0);
  EXPECT_EQ(p->close_all_files(), 1);
}

// The scanner reads the blocks of one handle in any order, and learns where
// the file ends only from a read that gives 0; a log's handle and any other.
TEST_F(win32_backend, positioned_reads_take_the_bytes_at_their_offset) {
  make_file("blocks.txt", 0, "0123456789");
  struct case_ {
    std::uint64_t offset;
    std::size_t size;
    std::string expected;
  } cases[] = {{8, 4, "89"},
               {0, 3, "012"},
               {5, 2, "56"},
               {10, 4, ""},
               {1ull << 33, 4, ""}};
  for (bool log : {false, true}) {
    SCOPED_TRACE(log ? "open_log" : "open_file");
    file_info info;
    int h = log ? p->open_log(at("blocks.txt"), info)
                : p->open_file(at("blocks.txt"), open_mode::read);
    ASSERT_GE(h, 0);
    for (const case_& c : cases) {
      SCOPED_TRACE(c.offset);
      std::string got(c.size, '\0');
      long n = p->read_file_at(h, c.offset, got.data(), got.size());
      ASSERT_GE(n, 0);
      got.resize(static_cast<std::size_t>(n));
      EXPECT_EQ(got, c.expected);
    }
    EXPECT_TRUE(p->close_file(h));
  }
  EXPECT_GE(p->usable_processors(), 1);
}

// A log's handle read front to back, as a stream is, reads on from where
// the last read ended.
TEST_F(win32_backend, a_log_reads_front_to_back_too) {
  make_file("log.txt", 0, "0123456789");
  file_info info;
  int h = p->open_log(at("log.txt"), info);
  ASSERT_GE(h, 0);
  std::string got;
  char buf[4];
  long n;
  while ((n = p->read_file(h, buf, sizeof buf)) > 0) got.append(buf, n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, "0123456789");
  EXPECT_TRUE(p->close_file(h));
}

TEST_F(win32_backend, kinds_of_paths_and_no_directory_opens) {
  make_file("f.txt");
  make_dir("d");
  EXPECT_EQ(p->kind_of(at("f.txt")), path_kind::regular);
  EXPECT_EQ(p->kind_of(at("d")), path_kind::directory);
  EXPECT_EQ(p->kind_of(at("missing.txt")), path_kind::missing);
  EXPECT_EQ(p->kind_of("NUL"), path_kind::other);
  EXPECT_LT(p->open_file(at("d"), open_mode::read), 0);
  EXPECT_LT(p->open_file(at("d"), open_mode::write), 0);
}

TEST_F(win32_backend, two_names_of_one_file_describe_alike) {
  make_file("a.txt");
  make_file("b.txt");
  int a = p->open_file(at("a.txt"), open_mode::read);
  int a_again = p->open_file(at("A.TXT"), open_mode::append);
  int b = p->open_file(at("b.txt"), open_mode::read);
  ASSERT_GE(a, 0);
  ASSERT_GE(a_again, 0);
  ASSERT_GE(b, 0);
  file_info ia, ia_again, ib;
  ASSERT_TRUE(p->describe_file(a, ia));
  ASSERT_TRUE(p->describe_file(a_again, ia_again));
  ASSERT_TRUE(p->describe_file(b, ib));
  EXPECT_EQ(ia.size, 1u);
  EXPECT_EQ(ia.device, ia_again.device);
  EXPECT_EQ(ia.index, ia_again.index);
  EXPECT_NE(ia.index, ib.index);
  EXPECT_EQ(p->close_all_files(), 3);
  EXPECT_EQ(read_raw(at("a.txt")), "x");  // append empties nothing
}

// The temporary must never be found by the search, must end with the
// attributes of the file it replaces, and must leave nothing behind.
TEST_F(win32_backend, a_temporary_replaces_a_file_whole_or_goes) {
  make_file("report.txt", FILE_ATTRIBUTE_ARCHIVE);
  temporary_file t;
  int h = p->create_temporary(at("report.txt"), t);
  ASSERT_GE(h, 0);
  made.push_back(t.name);
  EXPECT_EQ(t.replaces, at("report.txt"));
  EXPECT_EQ(t.name.rfind(dir + "\\", 0), 0u);
  EXPECT_TRUE(GetFileAttributesA(t.name.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(sorted_names(p->find_files(at("*.*"), file_order::usual)),
            (std::vector<std::string>{"report.txt"}));
  EXPECT_TRUE(p->write_file(h, "new\n", 4));
  EXPECT_TRUE(p->close_file(h));
  EXPECT_EQ(read_raw(at("report.txt")), "x");
  EXPECT_TRUE(p->replace_file(t));
  EXPECT_EQ(read_raw(at("report.txt")), "new\r\n");
  EXPECT_EQ(GetFileAttributesA(at("report.txt").c_str()),
            DWORD{FILE_ATTRIBUTE_ARCHIVE});
  EXPECT_EQ(GetFileAttributesA(t.name.c_str()), INVALID_FILE_ATTRIBUTES);

  h = p->create_temporary(at("report.txt"), t);
  ASSERT_GE(h, 0);
  made.push_back(t.name);
  p->close_file(h);
  p->remove_temporary(t);
  EXPECT_EQ(GetFileAttributesA(t.name.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(read_raw(at("report.txt")), "new\r\n");
}

// Names outside the ANSI code page must be found, opened and returned to
// as the program holds them, in UTF-8.
TEST_F(win32_backend, names_outside_the_ansi_code_page) {
  const std::string folder = "журнал";
  const std::string log = "ログ.log";
  make_dir(folder);
  make_file(folder + "\\" + log, 0, "line\n");
  file_list found = p->find_files(at(folder + "\\*.log"), file_order::usual);
  ASSERT_EQ(sorted_names(found), (std::vector<std::string>{log}));
  EXPECT_EQ(file_at(found, 0).path, at(folder + "\\" + log));
  EXPECT_EQ(p->kind_of(file_at(found, 0).path), path_kind::regular);
  file_info info;
  int h = p->open_log(file_at(found, 0).path, info);
  ASSERT_GE(h, 0);
  EXPECT_EQ(info.size, 5u);
  EXPECT_TRUE(p->close_file(h));

  ASSERT_TRUE(p->change_directory(at(folder)));
  EXPECT_EQ(p->start_directory(), at(folder));
  EXPECT_EQ(sorted_names(p->find_files("*.LOG", file_order::usual)),
            (std::vector<std::string>{log}));
  made.push_back(at(folder + "\\отчёт.txt"));
  int out = p->open_file("отчёт.txt", open_mode::write);
  ASSERT_GE(out, 0);
  EXPECT_TRUE(p->close_file(out));
  EXPECT_EQ(read_raw(at(folder + "\\отчёт.txt")), "");
}

// Past MAX_PATH the plain calls fail; every call the run makes on a log,
// the report and its temporary must still work there.
TEST_F(win32_backend, paths_longer_than_max_path) {
  std::string rel;
  for (char c : {'a', 'b', 'c', 'd', 'e', 'f'}) {
    rel += std::string(rel.empty() ? "" : "\\") + std::string(49, c);
    make_dir(rel);
  }
  std::string deep = at(rel);
  ASSERT_GT(deep.size() + 6, 300u);
  make_file(rel + "\\a.log", 0, "abc");
  make_file(rel + "\\report.txt");

  file_list found = p->find_files(deep + "\\*.log", file_order::usual);
  ASSERT_EQ(file_count(found), 1u);
  EXPECT_EQ(file_at(found, 0).path, deep + "\\a.log");
  EXPECT_EQ(p->kind_of(deep), path_kind::directory);
  EXPECT_EQ(p->kind_of(deep + "\\a.log"), path_kind::regular);
  file_info info;
  int log = p->open_log(file_at(found, 0).path, info);
  ASSERT_GE(log, 0);
  EXPECT_EQ(info.size, 3u);
  char buf[8];
  EXPECT_EQ(p->read_file_at(log, 0, buf, sizeof buf), 3);
  EXPECT_TRUE(p->close_file(log));

  ASSERT_TRUE(p->change_directory(deep));
  EXPECT_EQ(p->start_directory(), deep);
  found = p->find_files("*.log", file_order::usual);
  ASSERT_EQ(file_count(found), 1u);
  EXPECT_EQ(file_at(found, 0).path, deep + "\\a.log");

  temporary_file t;
  int h = p->create_temporary("report.txt", t);
  ASSERT_GE(h, 0);
  made.push_back(t.name);
  EXPECT_TRUE(p->write_file(h, "new\n", 4));
  EXPECT_TRUE(p->close_file(h));
  EXPECT_TRUE(p->replace_file(t));
  EXPECT_EQ(read_raw(deep + "\\report.txt"), "new\r\n");
}

// An application that rotates its log renames it, and writes on, while the
// scan holds it open: neither may fail, and the scan reads on what it
// opened.
TEST_F(win32_backend, a_file_open_for_reading_can_be_renamed) {
  struct case_ {
    const char* opened_by;
    bool log;
  } cases[] = {{"open_log", true}, {"open_file", false}};
  for (const case_& c : cases) {
    SCOPED_TRACE(c.opened_by);
    make_file("app.log", 0, "old lines\n");
    made.push_back(at("app.log.1"));
    file_info info;
    int h = c.log ? p->open_log(at("app.log"), info)
                  : p->open_file(at("app.log"), open_mode::read);
    ASSERT_GE(h, 0);
    EXPECT_TRUE(MoveFileExW(raw_path(at("app.log")).c_str(),
                            raw_path(at("app.log.1")).c_str(), 0));
    write_raw(at("app.log"), "new lines\n");
    char buf[16] = {};
    long n = c.log ? p->read_file_at(h, 0, buf, sizeof buf)
                   : p->read_file(h, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0),
              "old lines\n");
    EXPECT_TRUE(p->close_file(h));
    DeleteFileW(raw_path(at("app.log.1")).c_str());
  }
}

// Positioned reads of a log's handle must not queue behind each other,
// which those of a synchronous handle do: the handle is overlapped, so a
// read leaves the file's position where it was. And reads from two
// threads at once each get their own bytes.
TEST_F(win32_backend, positioned_reads_side_by_side) {
  const std::size_t block = 4096, blocks = 64;
  std::string bytes;
  for (std::size_t i = 0; i < blocks; ++i)
    bytes += std::string(block, static_cast<char>('A' + i % 26));
  make_file("big.log", 0, bytes);
  file_info info;
  int h = p->open_log(at("big.log"), info);
  ASSERT_GE(h, 0);

  char one[16];
  ASSERT_EQ(p->read_file_at(h, 100, one, sizeof one), 16);
  HANDLE system = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(h) * 4);
  LARGE_INTEGER position{};
  ASSERT_TRUE(
      SetFilePointerEx(system, LARGE_INTEGER{}, &position, FILE_CURRENT));
  EXPECT_EQ(position.QuadPart, 0);

  std::atomic<int> wrong{0};
  auto reader = [&](std::size_t first) {
    std::string got(block, '\0');
    for (int round = 0; round < 20; ++round)
      for (std::size_t i = first; i < blocks; i += 2) {
        long n = p->read_file_at(h, i * block, got.data(), block);
        if (n != static_cast<long>(block) ||
            got != bytes.substr(i * block, block))
          ++wrong;
      }
  };
  std::thread even(reader, 0), odd(reader, 1);
  even.join();
  odd.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(p->close_file(h));
}

// The search's own times order the files when asked; equal times go by
// the bytes of the names.
TEST_F(win32_backend, files_in_the_order_asked_for) {
  // 2001-09-09 01:46:40 UTC, 10^9 s after 1970, in 100 ns since 1601.
  const std::uint64_t base = 116444736000000000ull + 10000000000000000ull;
  struct file {
    const char* name;
    std::uint64_t ticks;
  } files[] = {{"b.log", base + 20},
               {"a.log", base + 30},
               {"C.log", base + 20},
               {"d.log", base + 10}};
  for (const file& f : files) {
    make_file(f.name);
    HANDLE h = CreateFileW(raw_path(at(f.name)).c_str(), FILE_WRITE_ATTRIBUTES,
                           0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME t{static_cast<DWORD>(f.ticks), static_cast<DWORD>(f.ticks >> 32)};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
    CloseHandle(h);
  }
  struct case_ {
    file_order order;
    std::vector<std::string> names;
  } cases[] = {
      {file_order::time, {"d.log", "C.log", "b.log", "a.log"}},
      {file_order::name, {"C.log", "a.log", "b.log", "d.log"}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.order));
    file_list found = p->find_files(at("*.log"), c.order);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < file_count(found); ++i)
      names.push_back(file_at(found, i).name);
    EXPECT_EQ(names, c.names);
  }
  file_list found = p->find_files(at("d.log"), file_order::usual);
  ASSERT_EQ(file_count(found), 1u);
  EXPECT_EQ(found.times[0], 1000000000000000000ll + 1000);
}

// The backend holds itself to its bound: at it, a log waits for a handle
// rather than fail as a file that cannot be opened.
TEST_F(win32_backend, no_handle_left_at_the_open_file_limit) {
  make_file("a.log");
  std::vector<int> open;
  file_info info;
  int h = 0;
  while (open.size() < p->open_file_limit() &&
         (h = p->open_log(at("a.log"), info)) >= 0)
    open.push_back(h);
  EXPECT_EQ(h, no_handle_left);
  EXPECT_EQ(open.size() + 3, p->open_file_limit());
  ASSERT_FALSE(open.empty());
  EXPECT_TRUE(p->close_file(open.back()));
  open.pop_back();
  h = p->open_log(at("a.log"), info);
  EXPECT_GE(h, 0);
  EXPECT_EQ(p->close_all_files(), static_cast<int>(open.size()) + 1);
  EXPECT_GE(p->open_log(at("a.log"), info), 0);
  p->close_all_files();
}

TEST_F(win32_backend, append_writes_after_what_is_there) {
  make_file("out.txt", 0, "old\r\n");
  int h = p->open_file(at("out.txt"), open_mode::append);
  ASSERT_GE(h, 0);
  EXPECT_TRUE(p->write_file(h, "new\n", 4));
  EXPECT_TRUE(p->close_file(h));
  EXPECT_EQ(read_raw(at("out.txt")), "old\r\nnew\r\n");
}

namespace {
std::atomic<bool> later_handler_ran{false};
BOOL WINAPI keep_running(DWORD) {
  later_handler_ran = true;
  return TRUE;
}
}  // namespace

// Ctrl-C while the report is written: the backend's handler, which runs
// before this one, must remove the temporary that is still open.
TEST_F(win32_backend, ctrl_c_removes_the_temporary) {
  make_file("report.txt");
  SetConsoleCtrlHandler(keep_running, TRUE);
  std::unique_ptr<platform> run = make_host_platform();  // its handler last
  temporary_file t;
  int h = run->create_temporary(at("report.txt"), t);
  ASSERT_GE(h, 0);
  made.push_back(t.name);
  // Run without a console (as CI runs it), the test makes one to send to.
  AllocConsole();
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    run->close_file(h);
    run->remove_temporary(t);
    SetConsoleCtrlHandler(keep_running, FALSE);
    // CI runs this once more on a terminal, where Wine gives it a console.
    if (std::getenv("QUORVEL_CONSOLE")) FAIL() << "no console for Ctrl-C";
    GTEST_SKIP() << "no console to send Ctrl-C to";
  }
  for (int i = 0; i < 1000 && !later_handler_ran; ++i) Sleep(10);
  SetConsoleCtrlHandler(keep_running, FALSE);
  EXPECT_TRUE(later_handler_ran);
  run->close_file(h);
  EXPECT_EQ(GetFileAttributesA(t.name.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(read_raw(at("report.txt")), "x");
}

// A console shows text as characters of its code page: UTF-8 bytes written
// as they are would show as other characters than the names they spell.
TEST_F(win32_backend, a_console_shows_utf8_text_as_its_characters) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) {
    // CI runs this once more on a terminal, where Wine gives it a console.
    if (std::getenv("QUORVEL_CONSOLE")) FAIL() << "no console to write to";
    GTEST_SKIP() << "standard output is not a console";
  }
  std::unique_ptr<platform> shown = make_host_platform();
  shown->print("Reading журнал.log...\n");
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
  std::wstring expected = L"Reading журнал.log...";
  std::wstring got(expected.size(), L'\0');
  COORD line = {0, static_cast<SHORT>(info.dwCursorPosition.Y - 1)};
  DWORD read = 0;
  ASSERT_TRUE(ReadConsoleOutputCharacterW(
      out, got.data(), static_cast<DWORD>(got.size()), line, &read));
  got.resize(read);
  EXPECT_EQ(got, expected);
}

// The system's words, without the full stop and line end it ends them with.
TEST_F(win32_backend, says_why_a_file_cannot_be_opened) {
  EXPECT_LT(p->open_file(at("missing.txt"), open_mode::read), 0);
  std::string why = p->error_text(p->last_error());
  ASSERT_FALSE(why.empty());
  EXPECT_NE(why.back(), '.');
  EXPECT_EQ(why.find_first_of("\r\n"), std::string::npos) << why;
}
