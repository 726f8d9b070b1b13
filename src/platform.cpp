#include "platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

static std::string vformat(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

void say(platform& p, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  p.print(text);
}

void say_unless_quiet(platform& p, bool quiet, const char* format, ...) {
  if (quiet) return;
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  p.print(text);
}

static handle_registry::shard& shard_of(handle_registry& r, int handle) {
  return r.shards[static_cast<unsigned>(handle) % r.shards.size()];
}

void note_open(handle_registry& r, int handle, bool temporary) {
  handle_registry::shard& s = shard_of(r, handle);
  std::lock_guard<std::mutex> hold(s.lock);
  s.handles.push_back({handle, temporary});
}

bool note_closed(handle_registry& r, int handle) {
  handle_registry::shard& s = shard_of(r, handle);
  std::lock_guard<std::mutex> hold(s.lock);
  for (std::size_t i = 0; i < s.handles.size(); ++i) {
    if (s.handles[i].handle != handle) continue;
    bool temporary = s.handles[i].temporary;
    s.handles[i] = s.handles.back();
    s.handles.pop_back();
    return temporary;
  }
  return false;
}

int close_every_handle(handle_registry& r, int (*close_handle)(int)) {
  int count = 0;
  bool failed = false;
  for (handle_registry::shard& s : r.shards) {
    std::lock_guard<std::mutex> hold(s.lock);
    for (const handle_registry::noted& n : s.handles) {
      ++count;
      if (close_handle(n.handle) != 0) failed = true;
    }
    s.handles.clear();
  }
  return failed ? -1 : count;
}

void add_file(file_list& list, std::string_view name, std::int64_t modified) {
  list.names.append(name);
  list.ends.push_back(static_cast<std::uint32_t>(list.names.size()));
  list.times.push_back(modified);
}

// Names in one directory differ, so the order is total and std::sort, which
// needs no buffer beside the index, gives the same every time.
void sort_files(file_list& list, file_order order) {
  std::size_t n = file_count(list);
  std::vector<std::uint32_t> by(n);
  for (std::size_t i = 0; i < n; ++i) by[i] = static_cast<std::uint32_t>(i);
  auto name_of = [&](std::uint32_t i) {
    std::size_t begin = i == 0 ? 0 : list.ends[i - 1];
    return std::string_view(list.names).substr(begin, list.ends[i] - begin);
  };
  bool by_time = order != file_order::name && list.times.size() == n;
  std::sort(by.begin(), by.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (by_time && list.times[a] != list.times[b])
      return list.times[a] < list.times[b];
    return name_of(a) < name_of(b);
  });
  list.order = std::move(by);
  std::vector<std::int64_t>().swap(list.times);  // let its memory go
}

std::string_view name_at(const file_list& list, std::size_t i) {
  if (!list.order.empty()) i = list.order[i];
  std::size_t begin = i == 0 ? 0 : list.ends[i - 1];
  return std::string_view(list.names).substr(begin, list.ends[i] - begin);
}

found_file file_at(const file_list& list, std::size_t i) {
  std::string name(name_at(list, i));
  return {name, list.directory + name};
}

// Howard Hinnant's days_from_civil and civil_from_days.
std::int64_t seconds_of(const civil_time& c) {
  std::int64_t y = c.year - (c.month <= 2);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (c.month + 9) % 12;
  std::int64_t doy = (153 * mp + 2) / 5 + c.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

civil_time civil_of(std::int64_t seconds) {
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  std::int64_t rest = seconds - days * 86400;
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t doe = days - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  civil_time c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}
