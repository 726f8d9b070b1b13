// The files one search found, as the scan takes them: their names held
// compactly, in the order asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The order the search hands its matches in. `usual` is the host's own
/// (see platform.h); the others are asked for on the command line.
enum class file_order { usual, name, time };

/// One match of the wildcard search.
struct found_file {
  std::string name;  ///< the bare name, as the directory stores it
  std::string path;  ///< opens the file whatever the current directory is
};

/// Every match of one search, in the host's order, held compactly: a year
/// of hourly logs or a hundred thousand small ones cost their name and
/// eight bytes each once sorted.
struct file_list {
  std::string directory;            ///< where they were found, with separator
  std::string names;                ///< the bare names, as they were added
  std::vector<std::uint32_t> ends;  ///< where each name ends in `names`
  /// Each file's modification time as the search saw it, in nanoseconds
  /// since 1970 where the host has them; kept only until sorted.
  std::vector<std::int64_t> times;
  /// After sort_files: the i-th file is the order[i]-th added. Empty: the
  /// files stand in the order they were added.
  std::vector<std::uint32_t> order;
  bool listing_failed = false;  ///< the directory could not be read to its end
  /// The files' sizes summed, where the search learnt every one (for the
  /// progress line; a hint, as any size is).
  std::uint64_t total_size = 0;
  bool total_known = false;
};

inline std::size_t file_count(const file_list& list) {
  return list.ends.size();
}
void add_file(file_list& list, std::string_view name,
              std::int64_t modified = 0);
/// Puts the files in byte order of their names, or oldest modification
/// time first with equal times in byte order of their names (`usual` is
/// taken as `time`), through an index: the names are not copied. Drops the
/// times.
void sort_files(file_list& list, file_order order);
std::string_view name_at(const file_list& list, std::size_t i);
found_file file_at(const file_list& list, std::size_t i);
