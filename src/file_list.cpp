#include "file_list.h"

#include <algorithm>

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
