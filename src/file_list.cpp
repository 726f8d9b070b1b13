#include "file_list.h"

#include <algorithm>

void add_file(file_list& list, std::string_view name, std::int64_t modified) {
  list.names.append(name);
  list.ends.push_back(static_cast<std::uint32_t>(list.names.size()));
  list.times.push_back(modified);
}

namespace {

// A time as a number that orders as it does.
std::uint64_t time_key(std::int64_t t) {
  return static_cast<std::uint64_t>(t) ^ (std::uint64_t{1} << 63);
}

// Sorts the files by time, keeping the order of equal times: a hundred
// thousand of them in a few passes, where comparing them costs several
// times as much, and beside the index only one as large.
void sort_by_time(std::vector<std::uint32_t>& by,
                  const std::vector<std::int64_t>& times) {
  constexpr int digit = 11;
  constexpr std::size_t buckets = std::size_t{1} << digit;
  std::vector<std::uint32_t> into(by.size());
  std::vector<std::size_t> count(buckets);
  auto bucket = [&](std::uint32_t f, int shift) {
    return static_cast<std::size_t>(time_key(times[f]) >> shift) &
           (buckets - 1);
  };
  for (int shift = 0; shift < 64; shift += digit) {
    std::fill(count.begin(), count.end(), 0);
    for (std::uint32_t f : by) ++count[bucket(f, shift)];
    // Times close together share their higher digits.
    if (count[bucket(by[0], shift)] == by.size()) continue;
    std::size_t at = 0;
    for (std::size_t& c : count) {
      std::size_t here = c;
      c = at;
      at += here;
    }
    for (std::uint32_t f : by) into[count[bucket(f, shift)]++] = f;
    by.swap(into);
  }
}

}  // namespace

// Names in one directory differ, so the order is total and gives the same
// every time.
void sort_files(file_list& list, file_order order) {
  std::size_t n = file_count(list);
  auto name_of = [&](std::uint32_t i) {
    std::size_t begin = i == 0 ? 0 : list.ends[i - 1];
    return std::string_view(list.names).substr(begin, list.ends[i] - begin);
  };
  auto by_name = [&](std::uint32_t a, std::uint32_t b) {
    return name_of(a) < name_of(b);
  };
  std::vector<std::uint32_t> by(n);
  for (std::size_t i = 0; i < n; ++i) by[i] = static_cast<std::uint32_t>(i);
  bool by_time = order != file_order::name && list.times.size() == n && n > 0;
  if (by_time) {
    sort_by_time(by, list.times);
    // Files of the same time, in the order of their names.
    for (std::size_t i = 0; i < n;) {
      std::size_t end = i + 1;
      while (end < n && list.times[by[end]] == list.times[by[i]]) ++end;
      if (end - i > 1) std::sort(by.begin() + i, by.begin() + end, by_name);
      i = end;
    }
  } else {
    std::sort(by.begin(), by.end(), by_name);
  }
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
