// Scans one log file: the third line gives the log's first date; every
// later line that holds the modifier gives its stamp, its first 14
// characters, to the first entry in table order whose name it holds, and
// to later entries only where name and modifier lie within the stamp.
// The file is read in large blocks, which helper threads scan while the
// caller applies their results in file order; no line is held whole.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform.h"
#include "run_state.h"

/// The size of the blocks the program reads log files in.
inline constexpr std::size_t scan_block_size = 1 << 20;

/// Scans the file found by the search; prints its own messages.
void scan_log_file(platform& p, run_state& rs, entry_table& table,
                   const found_file& file);

/// scan_log_file reading blocks of block_size bytes, with up to `helpers`
/// threads that read and scan blocks (0: none; fewer where a large
/// automaton leaves less memory, and none for a file that fits one block).
void scan_log_file_in_blocks(platform& p, run_state& rs, entry_table& table,
                             const found_file& file, std::size_t block_size,
                             int helpers);

/// True when text begins with a day number, '/' and a month number, read
/// as "%d/%d" reads them, and the month equals month_to_check.
bool month_matches(std::string_view text, int month_to_check);
