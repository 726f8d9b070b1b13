// A platform that keeps files in memory, has a fixed date and records what
// the program asks of it instead of doing it: a pause is noted, not slept.
// It can fail an open, a read, a write (or one past a size), a close, the
// sync of a temporary, its creation or its rename, or a search's listing,
// on demand, and say a size other than the truth.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

/// What describing a file says of its size: the truth, or a size that a
/// file growing or shrinking under the program gives it. Reads still
/// deliver the true bytes.
enum class reported_size { truth, zero, half, twice };

struct fake_platform final : platform {
  std::map<std::string, std::string> files;  ///< path as given -> bytes
  std::set<std::string> directories;         ///< change_directory succeeds
  std::map<std::string, std::vector<found_file>> searches;  ///< pattern ->
  std::set<std::string> failed_listings;  ///< these searches cannot read on
  std::string start_dir = "/start";
  int month = 3;
  /// What now() says: 2026-03-15T12:00:00Z.
  std::int64_t now_ns = std::int64_t{1773576000} * 1000000000;
  /// Modification times, in nanoseconds since 1970; a file not named here
  /// was modified at now_ns.
  std::map<std::string, std::int64_t> modified;
  bool drives = false;
  char sep = '/';
  int drive = 2;                     ///< current drive, 0 for A
  std::set<int> existing_drives{2};  ///< select_drive takes these (0 for A)

  std::string output;        ///< everything printed
  std::string error_output;  ///< printed after print_to_standard_error
  bool printing_to_error = false;
  std::vector<std::string> events;  ///< "print ...", "pause", "chdir X" ...
  std::set<std::string> fail_open;
  std::map<std::string, std::size_t> fail_read_at;  ///< error past this byte
  bool fail_write = false;
  /// A write that would take this file past this many bytes writes up to
  /// there and fails, as on a full disk.
  std::map<std::string, std::size_t> fail_write_past;
  bool interruptions_held = false;
  /// Files open_file made or emptied while an interruption could come.
  std::vector<std::string> unheld_changes;
  bool fail_close = false;
  bool fail_temporary = false;  ///< create_temporary cannot
  /// create_temporary cannot even learn out_file's full name.
  bool no_full_name = false;
  bool fail_sync = false;       ///< closing a temporary fails its sync
  bool fail_replace = false;
  /// Which file a path is: paths that share a number are links to one file.
  /// A path without one gets a number of its own when first described.
  std::map<std::string, std::uint64_t> file_index;
  std::size_t read_chunk = 4096;  ///< most bytes one read delivers
  /// open_log says, as a system's regular files do, that a short positioned
  /// read is the end: those reads then give all they are asked for, and a
  /// file with a failing read is left out of it.
  bool short_reads_end = false;
  /// Reads of these bytes of a file fail, those after them succeed again.
  std::map<std::string, std::pair<std::size_t, std::size_t>> fail_read_between;
  /// A read of this file past this byte throws, as an allocation can.
  std::map<std::string, std::size_t> throw_read_at;
  int processors = 4;
  std::string host = "testhost";
  std::size_t file_limit = 1024;  ///< what open_file_limit() says
  /// open_log finds no handle left while this many files are open, whatever
  /// file_limit says.
  std::size_t handles_most = SIZE_MAX;
  /// open_log also finds none where file_limit would be passed, counting
  /// every file open (the configuration and out_file among them) and the
  /// three standard streams, as a system does.
  bool limit_counts_all = false;
  /// The next this many calls of open_log find no handle left, whatever
  /// is open.
  int fail_next_opens = 0;
  std::size_t opens_failed = 0;  ///< calls of open_log that found no handle
  std::size_t bytes_read = 0;    ///< by every read, from any file
  /// Read only front to back, as a pipe: positioned reads fail there.
  std::set<std::string> streams;
  std::size_t positioned_reads_of_streams = 0;
  reported_size size_of_all = reported_size::truth;  ///< of every file
  std::map<std::string, reported_size> size_of;      ///< these, over that
  /// Positioned reads that take in any of these bytes of a file take a
  /// while, as a disk's do: the other threads get ahead of them meanwhile.
  std::map<std::string, std::pair<std::size_t, std::size_t>> slow_read_between;
  std::mutex lock;  ///< the scan opens, reads and closes on several threads

  struct open_file_state {
    std::string path;
    std::size_t pos = 0;
    bool writing = false;
    bool temporary = false;
  };
  std::map<int, open_file_state> open_files;
  std::size_t most_open = 0;  ///< the most files open at once
  int next_handle = 3;
  /// Opens take the lowest number from next_handle on that no open file
  /// has, as a system's descriptors do, instead of a new one each time.
  bool lowest_free_handle = false;

  char separator() const override { return sep; }
  /// As on Windows, '/' separates too where the separator is '\\'.
  bool is_separator(char c) const override {
    return c == sep || (sep == '\\' && c == '/');
  }
  bool has_drives() const override { return drives; }
  bool has_drive_prefix(const std::string& path) const override {
    return drives && path.size() >= 2 && path[1] == ':';
  }
  std::string start_directory() override { return start_dir; }
  int current_drive() override { return drive; }
  void select_drive(int d) override;
  bool change_directory(const std::string& path) override;
  file_list find_files(const std::string& pattern, file_order order) override;
  int usable_processors() override { return processors; }
  int last_error() override;
  std::string error_text(int code) override;
  std::string host_name() override { return host; }
  int today_month() override { return month; }
  std::int64_t now() override { return now_ns; }
  void pause_one_second() override { events.push_back("pause"); }
  void print(std::string_view text) override;
  void print_to_standard_error() override { printing_to_error = true; }
  /// Standard error is a terminal this wide where it is not 0.
  int terminal_width = 0;
  int status_width() override { return terminal_width; }
  /// Each line drawn, "" for an erase, in "status ..." events too.
  void draw_status(std::string_view line) override {
    events.push_back("status " + std::string(line));
  }
  /// Standard output is the file "<standard output>", written as any other.
  int open_standard_output() override;
  path_kind kind_of(const std::string& path) override;
  int open_file(const std::string& path, open_mode mode) override;
  long read_file(int handle, char* buf, std::size_t size) override;
  bool describe_file(int handle, file_info& info) override;
  int open_log(const std::string& path, file_info& info) override;
  /// Opens a path of `files` as a stream; "-" there is standard input.
  /// One of `writerless` is a FIFO that waits for its writer: the open
  /// notes "wait for a writer on <path>" after calling before_waiting.
  int open_stream(const std::string& path, file_info& info,
                  const std::function<void()>& before_waiting) override;
  std::set<std::string> writerless;
  std::set<std::string> fifos;  ///< kind_of says `other` of these
  int open_standard_input(file_info& info) override {
    return open_stream("-", info, {});
  }
  std::size_t open_file_limit() override { return file_limit; }
  long read_file_at(int handle, std::uint64_t offset, char* buf,
                    std::size_t size) override;
  bool write_file(int handle, const char* data, std::size_t size) override;
  bool empty_file(int handle, bool as_text) override;
  bool close_file(int handle) override;
  int create_temporary(const std::string& path, temporary_file& t) override;
  bool replace_file(const temporary_file& t) override;
  void remove_temporary(const temporary_file& t) override;
  void keep_replaced(const temporary_file& t) override;
  void hold_interruptions(bool hold) override;
  int close_all_files() override;

 private:
  int open_locked(const std::string& path, open_mode mode);
  long read_at(const std::string& path, std::uint64_t offset, char* buf,
               std::size_t size, std::size_t chunk);
};
