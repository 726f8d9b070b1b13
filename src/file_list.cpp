#include "file_list.h"

#include <algorithm>

void add_file(file_list& list, std::string_view name, std::int64_t modified) {
  list.names.append(name);
  list.ends.push_back(static_cast<std::uint32_t>(list.names.size()));
  list.times.push_back(modified);
}

namespace {

struct timed_file {
  std::uint64_t key;  ///< the time, as a number that orders as it does
  std::uint32_t file;
};

// Sorts by key, keeping the order of equal keys: a hundred thousand times
// in a few passes over them, where comparing them costs several times as
// much.
void sort_by_key(std::vector<timed_file>& files) {
  constexpr int digit = 11;
  constexpr std::size_t buckets = std::size_t{1} << digit;
  std::vector<timed_file> into(files.size());
  std::vector<std::size_t> count(buckets);
  for (int shift = 0; shift < 64; shift += digit) {
    std::fill(count.begin(), count.end(), 0);
    for (const timed_file& f : files) ++count[(f.key >> shift) & (buckets - 1)];
    // Times close together share their higher digits.
    if (count[(files[0].key >> shift) & (buckets - 1)] == files.size())
      continue;
    std::size_t at = 0;
    for (std::size_t& c : count) {
      std::size_t here = c;
      c = at;
      at += here;
    }
    for (const timed_file& f : files)
      into[count[(f.key >> shift) & (buckets - 1)]++] = f;
    files.swap(into);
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
  bool by_time = order != file_order::name && list.times.size() == n && n > 0;
  if (by_time) {
    std::vector<timed_file> timed(n);
    for (std::size_t i = 0; i < n; ++i)
      timed[i] = {static_cast<std::uint64_t>(list.times[i]) ^ (std::uint64_t{1} << 63),
                  static_cast<std::uint32_t>(i)};
    sort_by_key(timed);
    for (std::size_t i = 0; i < n; ++i) by[i] = timed[i].file;
    // Files of the same time, in the order of their names.
    for (std::size_t i = 0; i < n;) {
      std::size_t end = i + 1;
      while (end < n && timed[end].key == timed[i].key) ++end;
      if (end - i > 1) std::sort(by.begin() + i, by.begin() + end, by_name);
      i = end;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) by[i] = static_cast<std::uint32_t>(i);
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
