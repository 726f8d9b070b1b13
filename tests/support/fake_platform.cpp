/*
 * Stands in for the system in memory: files holds bytes by path, and open_files maps a handle to a
 * path and a position, so two handles on one path see the same bytes. Sets, maps and flags filled
 * beforehand make chosen calls fail, run short or throw, and events keeps the order of the calls
 * that record themselves. open_locked and read_at take no lock of their own and are called with it
 * held.
 */
#include "fake_platform.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

void fake_platform::select_drive(int d) {
  events.push_back("select drive " + std::to_string(d));
  // Drives are numbered from 1 here and from 0 in the set: 3 selects drive 2. An absent one leaves
  // the current drive as it was, though the event is recorded.
  if (existing_drives.count(d - 1)) drive = d - 1;
}

bool fake_platform::change_directory(const std::string& path) {
  events.push_back("chdir " + path);
  return directories.count(path) > 0;
}

file_list fake_platform::find_files(const std::string& pattern, file_order) {
  events.push_back("find " + pattern);
  file_list list;
  list.listing_failed = failed_listings.count(pattern) > 0;
  auto it = searches.find(pattern);
  if (it == searches.end()) return list;
  for (const found_file& f : it->second) {
    // Cuts the name off the end: "logs/a.txt" named "a.txt" gives "logs/". The first file sets the
    // list's one directory, and a later file from elsewhere throws.
    std::string dir = f.path.substr(0, f.path.size() - f.name.size());
    if (list.ends.empty()) list.directory = dir;
    if (dir != list.directory || f.path != dir + f.name)
      throw std::logic_error("one search finds files in one directory");
    add_file(list, f.name);
  }
  return list;
}

void fake_platform::print(std::string_view text) {
  (printing_to_error ? error_output : output).append(text);
  events.push_back("print " + std::string(text));
}

int fake_platform::open_standard_output() {
  std::lock_guard<std::mutex> hold(lock);
  return open_locked("<standard output>", open_mode::append);
}

path_kind fake_platform::kind_of(const std::string& path) {
  if (fifos.count(path)) return path_kind::other;
  if (files.count(path)) return path_kind::regular;
  if (directories.count(path)) return path_kind::directory;
  return path_kind::missing;
}

namespace {
// As errno is: each thread sees its own calls' failures.
thread_local int fake_error = 0;
constexpr int fake_missing = 2, fake_denied = 13, fake_io = 5;
}  // namespace

int fake_platform::last_error() { return fake_error; }

std::string fake_platform::error_text(int code) {
  switch (code) {
    case fake_missing:
      return "No such file or directory";
    case fake_denied:
      return "Permission denied";
    case fake_io:
      return "Input/output error";
    default:
      return "error " + std::to_string(code);
  }
}

int fake_platform::open_file(const std::string& path, open_mode mode) {
  std::lock_guard<std::mutex> hold(lock);
  bool keeps = mode == open_mode::append || mode == open_mode::update;
  // Must be worked out before open_locked, which creates the file: asked afterwards, a new file
  // opened for append would look like one that was already there.
  bool changes = mode != open_mode::read && (!keeps || !files.count(path));
  int handle = open_locked(path, mode);
  if (handle >= 0 && changes && !interruptions_held)
    unheld_changes.push_back(path);
  return handle;
}

int fake_platform::open_locked(const std::string& path, open_mode mode) {
  // Comes before any change to files, so a refused open for writing neither creates nor empties
  // the file.
  if (fail_open.count(path)) {
    fake_error = fake_denied;
    return -1;
  }
  if (mode == open_mode::read && !files.count(path)) {
    fake_error = fake_missing;
    return -1;
  }
  if (mode == open_mode::write || mode == open_mode::rewrite)
    files[path].clear();
  if (mode == open_mode::append || mode == open_mode::update)
    files[path];  // created, never emptied
  // With lowest_free_handle the search restarts at next_handle, which stays put, so closed numbers
  // come back: from 3, with 3 and 5 open, it gives 4. Otherwise each open here moves next_handle
  // on.
  int handle = next_handle;
  if (lowest_free_handle)
    while (open_files.count(handle)) ++handle;
  else
    ++next_handle;
  open_files[handle] = {path, 0, mode != open_mode::read};
  most_open = std::max(most_open, open_files.size());
  return handle;
}

long fake_platform::read_file(int handle, char* buf, std::size_t size) {
  std::lock_guard<std::mutex> hold(lock);
  open_file_state& f = open_files.at(handle);
  long n = read_at(f.path, f.pos, buf, size, read_chunk);
  // Only a successful read moves the position, so a retry after a failure asks for the same bytes.
  if (n > 0) f.pos += static_cast<std::size_t>(n);
  return n;
}

long fake_platform::read_at(const std::string& path, std::uint64_t offset,
                            char* buf, std::size_t size, std::size_t chunk) {
  const std::string& bytes = files.at(path);
  std::size_t end = bytes.size();
  auto fail = fail_read_at.find(path);
  if (fail != fail_read_at.end()) {
    if (offset >= fail->second) {
      fake_error = fake_io;
      return -1;
    }
    // A read that starts before the failing point is cut short there, and the next one fails: with
    // the point at 10, 8 bytes asked at 6 give at most 4, then offset 10 returns -1.
    end = std::min(end, fail->second);
  }
  auto bad = fail_read_between.find(path);
  // Here only a range fails, its end excluded: reads from bad->second.second onwards go through as
  // usual.
  if (bad != fail_read_between.end() && offset < bad->second.second) {
    if (offset >= bad->second.first) {
      fake_error = fake_io;
      return -1;
    }
    end = std::min(end, bad->second.first);
  }
  auto fault = throw_read_at.find(path);
  // Judged by the size asked for, not by the bytes present: with the point at 10, a read at 4
  // passes with size 6 and throws with 7, even in a shorter file.
  if (fault != throw_read_at.end() && offset + size > fault->second)
    throw std::bad_alloc();
  // Besides reporting the end of the file, this keeps end - offset below from wrapping around.
  if (offset >= end) return 0;
  std::size_t n = std::min({size, chunk, end - offset});
  std::memcpy(buf, bytes.data() + offset, n);
  bytes_read += n;
  return static_cast<long>(n);
}

bool fake_platform::describe_file(int handle, file_info& info) {
  std::lock_guard<std::mutex> hold(lock);
  const std::string& path = open_files.at(handle).path;
  if (!file_index.count(path)) {
    // A path keeps the index from its first description, so opening it again shows the same file:
    // 1000 for the first path, 1001 for the second.
    std::uint64_t fresh = 1000 + file_index.size();
    file_index[path] = fresh;
  }
  std::size_t size = files.at(path).size();
  auto claim = size_of.find(path);
  // A claim for the path wins over size_of_all. Only the reported size changes: reads still go by
  // the real bytes.
  switch (claim != size_of.end() ? claim->second : size_of_all) {
    case reported_size::truth:
      break;
    case reported_size::zero:
      size = 0;
      break;
    case reported_size::half:
      size /= 2;
      break;
    case reported_size::twice:
      size *= 2;
      break;
  }
  info.size = size;
  auto when = modified.find(path);
  info.modified = when != modified.end() ? when->second : now_ns;
  info.positioned = !streams.count(path);
  info.has_modified = info.positioned;
  if (!info.positioned) info.size = 0;
  // Must promise no more than read_file_at keeps: the same conditions there lift the read_chunk
  // limit, so only the end of the file shortens a read.
  info.short_read_ends = short_reads_end && info.positioned &&
                         !fail_read_at.count(path) &&
                         !fail_read_between.count(path);
  info.device = 1;
  info.index = file_index[path];
  return true;
}

int fake_platform::open_log(const std::string& path, file_info& info) {
  int handle;
  {
    // This scope ends before describe_file, which locks the same non-recursive mutex itself.
    std::lock_guard<std::mutex> hold(lock);
    // With limit_counts_all, three more than the open files are counted: a file_limit of 10 is
    // reached with seven open.
    bool full = open_files.size() >= handles_most ||
                (limit_counts_all && open_files.size() + 3 >= file_limit);
    if (fail_next_opens > 0 || full) {
      if (fail_next_opens > 0) --fail_next_opens;
      ++opens_failed;
      return no_handle_left;
    }
    handle = open_locked(path, open_mode::read);
  }
  if (handle >= 0) describe_file(handle, info);
  return handle;
}

int fake_platform::open_stream(const std::string& path, file_info& info,
                               const std::function<void()>& before_waiting) {
  if (writerless.count(path)) {
    // Called without the lock, so the callback may itself use this object.
    if (before_waiting) before_waiting();
    std::lock_guard<std::mutex> hold(lock);
    events.push_back("wait for a writer on " + path);
  }
  int handle = open_log(path, info);
  if (handle >= 0) {
    std::lock_guard<std::mutex> hold(lock);
    // open_log described the path before it was listed as a stream, so info is corrected by hand
    // below; later calls find it in the set.
    streams.insert(path);
    info.positioned = info.has_modified = false;
    info.size = 0;
  }
  return handle;
}

long fake_platform::read_file_at(int handle, std::uint64_t offset, char* buf,
                                 std::size_t size) {
  std::unique_lock<std::mutex> hold(lock);
  const std::string& path = open_files.at(handle).path;
  // Any overlap with the range slows the read: for 10 to 20, four bytes at 7 do, four at 6 do not.
  // The lock is let go during the sleep so that other threads' reads can overtake; path refers
  // into open_files, so the handle must stay open meanwhile.
  auto slow = slow_read_between.find(path);
  if (slow != slow_read_between.end() && offset < slow->second.second &&
      offset + size > slow->second.first) {
    hold.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    hold.lock();
  }
  if (streams.count(path)) {
    ++positioned_reads_of_streams;
    fake_error = fake_io;
    return -1;
  }
  bool whole = short_reads_end && !fail_read_at.count(path) &&
               !fail_read_between.count(path);
  return read_at(path, offset, buf, size, whole ? SIZE_MAX : read_chunk);
}

bool fake_platform::write_file(int handle, const char* data, std::size_t size) {
  std::lock_guard<std::mutex> hold(lock);
  if (fail_write) return false;
  const std::string& path = open_files.at(handle).path;
  std::string& bytes = files.at(path);
  auto full = fail_write_past.find(path);
  if (full != fail_write_past.end() && bytes.size() + size > full->second) {
    // Writes what still fits before failing, as a filling disk would: with a limit of 10 and 8
    // bytes there, a write of 5 adds 2 and returns false.
    if (bytes.size() < full->second)
      bytes.append(data, full->second - bytes.size());
    return false;
  }
  bytes.append(data, size);
  return true;
}

bool fake_platform::empty_file(int handle, bool) {
  std::lock_guard<std::mutex> hold(lock);
  open_file_state& f = open_files.at(handle);
  if (!interruptions_held) unheld_changes.push_back(f.path);
  files.at(f.path).clear();
  f.pos = 0;
  return true;
}

bool fake_platform::close_file(int handle) {
  std::lock_guard<std::mutex> hold(lock);
  auto it = open_files.find(handle);
  // The handle is given up even when the close reports failure. Only temporary files can fail to
  // sync; an unknown handle counts as synced.
  bool synced = it == open_files.end() || !it->second.temporary || !fail_sync;
  if (it != open_files.end() && it->second.temporary) events.push_back("sync");
  open_files.erase(handle);
  return !fail_close && synced;
}

int fake_platform::create_temporary(const std::string& path,
                                    temporary_file& t) {
  if (no_full_name) return -1;
  // Set before the second failure, so the caller still learns the full name there; with
  // no_full_name, t stays untouched.
  t.replaces = path;
  if (fail_temporary) return -1;
  // Puts the temporary file in the directory of the one it replaces; without a slash, npos + 1 is
  // 0 and the prefix is empty.
  t.name = path.substr(0, path.rfind('/') + 1) + ".quorvel-tmp";
  events.push_back("create " + t.name);
  files[t.name].clear();
  int handle = next_handle++;
  open_files[handle] = {t.name, 0, true, true};
  return handle;
}

bool fake_platform::replace_file(const temporary_file& t) {
  events.push_back("replace " + t.replaces);
  // A failed replace leaves both files as they were, so the temporary one is still there for
  // remove_temporary.
  if (fail_replace) return false;
  files[t.replaces] = files.at(t.name);
  files.erase(t.name);
  return true;
}

void fake_platform::keep_replaced(const temporary_file& t) {
  events.push_back("keep " + t.replaces);
}

void fake_platform::hold_interruptions(bool hold) {
  events.push_back(hold ? "hold interruptions" : "release interruptions");
  // open_file and empty_file look at this flag and list the paths they change while it is off.
  interruptions_held = hold;
}

void fake_platform::remove_temporary(const temporary_file& t) {
  events.push_back("remove " + t.name);
  files.erase(t.name);
}

int fake_platform::close_all_files() {
  std::lock_guard<std::mutex> hold(lock);
  // Counted before clearing, so the result tells how many handles were still open.
  int count = static_cast<int>(open_files.size());
  open_files.clear();
  return count;
}
