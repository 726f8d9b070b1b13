#include "fake_platform.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

void fake_platform::select_drive(int d) {
  events.push_back("select drive " + std::to_string(d));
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
  if (files.count(path)) return path_kind::regular;
  if (directories.count(path)) return path_kind::directory;
  return path_kind::missing;
}

int fake_platform::open_file(const std::string& path, open_mode mode) {
  std::lock_guard<std::mutex> hold(lock);
  return open_locked(path, mode);
}

int fake_platform::open_locked(const std::string& path, open_mode mode) {
  if (fail_open.count(path)) return -1;
  if (mode == open_mode::read && !files.count(path)) return -1;
  if (mode == open_mode::write) files[path].clear();
  if (mode == open_mode::append) files[path];  // created, never emptied
  int handle = next_handle++;
  open_files[handle] = {path, 0, mode != open_mode::read};
  most_open = std::max(most_open, open_files.size());
  return handle;
}

long fake_platform::read_file(int handle, char* buf, std::size_t size) {
  std::lock_guard<std::mutex> hold(lock);
  open_file_state& f = open_files.at(handle);
  long n = read_at(f.path, f.pos, buf, size);
  if (n > 0) f.pos += static_cast<std::size_t>(n);
  return n;
}

long fake_platform::read_at(const std::string& path, std::uint64_t offset,
                            char* buf, std::size_t size) {
  const std::string& bytes = files.at(path);
  std::size_t end = bytes.size();
  auto fail = fail_read_at.find(path);
  if (fail != fail_read_at.end()) {
    if (offset >= fail->second) return -1;
    end = std::min(end, fail->second);
  }
  auto bad = fail_read_between.find(path);
  if (bad != fail_read_between.end() && offset < bad->second.second) {
    if (offset >= bad->second.first) return -1;
    end = std::min(end, bad->second.first);
  }
  auto fault = throw_read_at.find(path);
  if (fault != throw_read_at.end() && offset + size > fault->second)
    throw std::bad_alloc();
  if (offset >= end) return 0;
  std::size_t n = std::min({size, read_chunk, end - offset});
  std::memcpy(buf, bytes.data() + offset, n);
  return static_cast<long>(n);
}

bool fake_platform::describe_file(int handle, file_info& info) {
  std::lock_guard<std::mutex> hold(lock);
  const std::string& path = open_files.at(handle).path;
  if (!file_index.count(path)) {
    std::uint64_t fresh = 1000 + file_index.size();
    file_index[path] = fresh;
  }
  std::size_t size = files.at(path).size();
  auto claim = size_of.find(path);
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
  info.device = 1;
  info.index = file_index[path];
  return true;
}

int fake_platform::open_log(const std::string& path, file_info& info) {
  int handle;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (open_files.size() >= handles_most) return no_handle_left;
    handle = open_locked(path, open_mode::read);
  }
  if (handle >= 0) describe_file(handle, info);
  return handle;
}

int fake_platform::open_stream(const std::string& path, file_info& info) {
  int handle = open_log(path, info);
  if (handle >= 0) {
    std::lock_guard<std::mutex> hold(lock);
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
  auto slow = slow_read_between.find(path);
  if (slow != slow_read_between.end() && offset < slow->second.second &&
      offset + size > slow->second.first) {
    hold.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    hold.lock();
  }
  if (streams.count(path)) {
    ++positioned_reads_of_streams;
    return -1;
  }
  return read_at(path, offset, buf, size);
}

bool fake_platform::write_file(int handle, const char* data, std::size_t size) {
  std::lock_guard<std::mutex> hold(lock);
  if (fail_write) return false;
  files.at(open_files.at(handle).path).append(data, size);
  return true;
}

bool fake_platform::close_file(int handle) {
  std::lock_guard<std::mutex> hold(lock);
  auto it = open_files.find(handle);
  bool synced = it == open_files.end() || !it->second.temporary || !fail_sync;
  if (it != open_files.end() && it->second.temporary) events.push_back("sync");
  open_files.erase(handle);
  return !fail_close && synced;
}

int fake_platform::create_temporary(const std::string& path,
                                    temporary_file& t) {
  t.replaces = path;
  if (fail_temporary) return -1;
  t.name = path.substr(0, path.rfind('/') + 1) + ".quorvel-tmp";
  events.push_back("create " + t.name);
  files[t.name].clear();
  int handle = next_handle++;
  open_files[handle] = {t.name, 0, true, true};
  return handle;
}

bool fake_platform::replace_file(const temporary_file& t) {
  events.push_back("replace " + t.replaces);
  if (fail_replace) return false;
  files[t.replaces] = files.at(t.name);
  files.erase(t.name);
  return true;
}

void fake_platform::remove_temporary(const temporary_file& t) {
  events.push_back("remove " + t.name);
  files.erase(t.name);
}

int fake_platform::close_all_files() {
  std::lock_guard<std::mutex> hold(lock);
  int count = static_cast<int>(open_files.size());
  open_files.clear();
  return count;
}
