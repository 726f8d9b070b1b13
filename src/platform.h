// Everything Quorvel asks of the operating system: directories, drives, the
// wildcard search, today's month, the pause, the console and file handles.
// One backend per host is chosen by the build; tests use a recording fake.
//
// POSIX: no drives; the separator is '/'; the search matches the last
// component of the pattern ASCII-case-insensitively ('*' any run, '?' one
// character, "*.*" every name), finds regular files and links to them but
// no names beginning with '.', and returns them oldest modification time
// first (to the nanosecond), equal times in byte order of their names, so
// that rotated and dated logs come newest last; byte order alone where
// asked. Line ends are written as LF. A temporary is named ".quorvel-..."
// beside the file it replaces, mode 0600 until it takes that file's mode
// and is renamed over it (over a link's target); SIGINT, SIGTERM and SIGHUP
// remove it and then end the process by the same signal; SIGPIPE is
// ignored, so that writing to a closed pipe fails instead of killing.
//
// Windows: drives A, B, C...; the separator is '\', and '/' separates too;
// the system's own search finds ordinary and read-only files, never
// directories, hidden or system files, and returns them in the order the
// system gives. Line ends are written as CR LF. A temporary is hidden until
// it takes the attributes of the file it replaces and is moved over it;
// Ctrl-C, Ctrl-Break and closing the console remove it before the process
// ends as it would have. Names are UTF-8, given to the system as UTF-16
// (the arguments arrive so too); a path of 248 characters or more, where
// the plain calls stop, goes whole, with the \\?\ prefix. Files read are
// shared for writing and deleting, so that a log can be renamed while it
// is scanned; a log's handle is overlapped, and its positioned reads run
// side by side. The process holds itself to 1 024 open files, the standard
// streams among them, far fewer than the system allows: open_log answers
// no_handle_left at that bound or when the system runs out. A handle is
// the system's divided by four.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "file_list.h"

/// write empties or creates the file; append creates a missing one and
/// leaves an existing one as it is; rewrite is write, but its writes keep
/// every byte as given, line ends included: for bytes read from a file;
/// update reads and writes, creates a missing file and leaves an existing
/// one as it is, until empty_file.
enum class open_mode { read, write, append, rewrite, update };

/// What a path names, for the checks made before a file is opened.
enum class path_kind { missing, regular, directory, other };

/// What the system says of an open file: its size now (a hint only: a log
/// may grow or shrink while it is read) and which file it is.
struct file_info {
  std::uint64_t size = 0;
  std::uint64_t device = 0;  ///< with index: equal for two names of one file
  std::uint64_t index = 0;
  /// False for a file that can only be read front to back (a pipe): never
  /// read with read_file_at, its size says nothing.
  bool positioned = true;
  /// A read_file_at that gives fewer bytes than asked for, having reached
  /// `size`, was at the end as the file stood then: no read to confirm it.
  bool short_read_ends = false;
  /// Its modification time in nanoseconds since 1970 UTC, where it has one
  /// (a stream has none).
  bool has_modified = false;
  std::int64_t modified = 0;
};

inline bool is_same_file(const file_info& a, const file_info& b) {
  return a.device == b.device && a.index == b.index;
}

/// A file written beside the one it is to replace once it is complete.
struct temporary_file {
  std::string name;      ///< absolute: the run changes directory meanwhile
  std::string replaces;  ///< absolute, links followed
  /// Set by the caller: the run made the file this one replaces, so an
  /// interruption removes that too, even where no temporary could be made.
  bool replaces_new = false;
};

/// The progress line while it is on: the messages erase it before they
/// print (the meter draws it again), and the scan's reads count their
/// bytes in it.
struct status_line {
  std::mutex lock;     ///< held to draw, erase or print beside it
  bool shown = false;  ///< the line is on the screen now
  std::atomic<std::uint64_t> bytes_read{0};  ///< of the logs, as stored
};

/// What open_log returns when the process has no handle left (too many
/// files open): not a file that cannot be opened; try again once one of
/// the run's own has closed.
inline constexpr int no_handle_left = -2;

struct platform {
  virtual ~platform() = default;

  /// Set while a progress line may be on standard error; else nullptr.
  status_line* status = nullptr;

  /// The separator that joins the log path to a file name.
  virtual char separator() const = 0;
  /// True for every character that separates the parts of a path.
  virtual bool is_separator(char c) const = 0;
  virtual bool has_drives() const = 0;
  /// True when path begins with a drive, as "C:" does; never without drives.
  virtual bool has_drive_prefix(const std::string& path) const = 0;
  /// The current directory at start, in the form the run returns to.
  virtual std::string start_directory() = 0;
  /// The current drive, 0 for A. Only called where has_drives().
  virtual int current_drive() = 0;
  /// Selects a drive, 1 for A; reports nothing: read current_drive() back.
  virtual void select_drive(int drive) = 0;
  virtual bool change_directory(const std::string& path) = 0;
  /// Every ordinary file the pattern selects, resolved against the
  /// directory that is current when called, in the order asked for.
  virtual file_list find_files(const std::string& pattern,
                               file_order order) = 0;
  /// The processors this process may run on (its affinity), at least 1.
  virtual int usable_processors() = 0;
  /// This machine's name, as a JSON report says where it was made; empty
  /// where the system does not tell it.
  virtual std::string host_name() = 0;

  /// The system's code for why this thread's last call failed (errno,
  /// GetLastError): read at once, on the thread that saw the failure.
  virtual int last_error() = 0;
  /// The system's text for such a code, as "Permission denied", without a
  /// line end or a closing full stop.
  virtual std::string error_text(int code) = 0;

  /// The month of the local date, 1 to 12.
  virtual int today_month() = 0;
  /// Now, in nanoseconds since 1970 UTC.
  virtual std::int64_t now() = 0;
  virtual void pause_one_second() = 0;
  /// Writes to standard output, or to standard error once
  /// print_to_standard_error was called; '\n' becomes the host's line end.
  virtual void print(std::string_view text) = 0;
  /// From here on print() writes to standard error: standard output
  /// carries the report alone.
  virtual void print_to_standard_error() = 0;
  /// The columns of the terminal standard error is, or 0 where it is no
  /// terminal (a file, a pipe): the progress line is drawn only there.
  virtual int status_width() = 0;
  /// Draws `line` in place of the one drawn before on standard error's
  /// terminal, or erases it where `line` is empty; the cursor is left where
  /// a message begins its line.
  virtual void draw_status(std::string_view line) = 0;
  /// Standard output as a handle of its own, for write_file and close_file
  /// (which leaves standard output itself open), or -1, as where it was
  /// closed when the run started.
  virtual int open_standard_output() = 0;

  virtual path_kind kind_of(const std::string& path) = 0;
  /// Opens a file (never a directory); writing turns '\n' into the host's
  /// line end. Returns a handle, or -1. Opening, reading and closing files
  /// may be called from several threads at once.
  virtual int open_file(const std::string& path, open_mode mode) = 0;
  /// Bytes read into buf, 0 at the end of the file, -1 on a read error.
  virtual long read_file(int handle, char* buf, std::size_t size) = 0;
  virtual bool describe_file(int handle, file_info& info) = 0;
  /// open_file for reading and describe_file in one: a hundred thousand
  /// small logs then cost a system call fewer each. -1 if it cannot, or
  /// no_handle_left.
  virtual int open_log(const std::string& path, file_info& info) = 0;
  /// Opens for reading, front to back, what a log_file without wildcards
  /// names when it is neither a regular file nor a directory: a FIFO (which
  /// waits for its writer), a device, a pipe's name. info.positioned is
  /// false. -1 if it cannot, or no_handle_left. before_waiting, where set,
  /// is called once the FIFO is found to have nothing from a writer yet,
  /// just before the wait for one.
  virtual int open_stream(const std::string& path, file_info& info,
                          const std::function<void()>& before_waiting) = 0;
  /// Standard input as such a stream, with a handle of its own; -1 where
  /// it was closed when the run started.
  virtual int open_standard_input(file_info& info) = 0;
  /// How many files the process may have open at once, its own standard
  /// streams included.
  virtual std::size_t open_file_limit() = 0;
  /// read_file from a position: several threads may read one handle at
  /// once this way. A handle read so is never read with read_file, whose
  /// position it may move (Windows does).
  virtual long read_file_at(int handle, std::uint64_t offset, char* buf,
                            std::size_t size) = 0;
  virtual bool write_file(int handle, const char* data, std::size_t size) = 0;
  /// Empties a file opened to update and goes back to its start; its
  /// writes then turn '\n' into the host's line end, or keep every byte as
  /// given. False where it could not be emptied.
  virtual bool empty_file(int handle, bool as_text) = 0;
  /// Flushes and closes, a temporary synced to disk first; false when any
  /// of it failed.
  virtual bool close_file(int handle) = 0;
  /// Creates an empty temporary for writing beside the existing file path
  /// names, one the search never finds and only the owner can read; an
  /// interruption removes it (and path, where t.replaces_new) until
  /// replace_file, remove_temporary or keep_replaced.
  /// Returns a handle, or -1; t.replaces is set first, so that even where
  /// the temporary cannot be made it holds path's full name if it has one.
  virtual int create_temporary(const std::string& path, temporary_file& t) = 0;
  /// Gives the closed temporary the mode of the file it replaces and
  /// renames it over that file; false when either failed.
  virtual bool replace_file(const temporary_file& t) = 0;
  /// Removes the file t.name names; also used for an out_file the run made.
  virtual void remove_temporary(const temporary_file& t) = 0;
  /// The file t was to replace holds the report now, written in place: an
  /// interruption leaves it, though the run made it.
  virtual void keep_replaced(const temporary_file& t) = 0;
  /// While held, an interruption (SIGINT, SIGTERM, SIGHUP; Ctrl-C and its
  /// kin) waits; released, one that came meanwhile takes effect. Held while
  /// out_file is made, until it is noted for removal, and while it is
  /// written in place, which must end whole either way.
  /// Called on the run's one thread, while no scan runs.
  virtual void hold_interruptions(bool hold) = 0;
  /// Closes every file still open; returns how many, or -1 if one failed.
  virtual int close_all_files() = 0;
};

/// The backend of the host this program was built for.
std::unique_ptr<platform> make_host_platform();

/// Counts bytes a log's read delivered, where a progress line wants them.
inline void count_read(platform& p, long n) {
  if (p.status != nullptr && n > 0)
    p.status->bytes_read.fetch_add(static_cast<std::uint64_t>(n),
                                   std::memory_order_relaxed);
}

/// A date and time of the proleptic Gregorian calendar.
struct civil_time {
  std::int64_t year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

/// Seconds since 1970 of a civil time counted as UTC, and back.
std::int64_t seconds_of(const civil_time& c);
civil_time civil_of(std::int64_t seconds);

/// Local time (TZ on both hosts) at a UTC instant, as seconds since 1970
/// counted as if it were UTC; and the UTC instant of such a local time (in
/// a repeated hour, whichever the system picks). False where the system
/// cannot tell (out of its range), the value then left as it was: callers
/// take that as UTC. Safe on several threads at once.
bool utc_to_local(std::int64_t utc, std::int64_t& local);
bool local_to_utc(std::int64_t local, std::int64_t& utc);
