// Scans the log files of a run, one after the other as far as anyone can
// tell: a log's first three lines are its header, the last of which gives
// its first date, and every later line that holds the modifier gives its
// stamp to the first entry whose name it holds (and to later entries only
// where name and modifier lie within the stamp). Several files, and the
// blocks of a large one, are read and scanned at once on a pool of threads;
// the lines that cross block edges are joined here, in file order, and
// each file's outcome is handed back in file order. Nothing is printed.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "line_rules.h"
#include "platform.h"
#include "scan_pool.h"

/// What one log file gave.
struct file_outcome {
  bool opened = false;
  bool read_error = false;      ///< a read failed: the file ended there
  bool has_first_date = false;  ///< the file gave text; first_date is its
  std::string first_date;
  scan_results stamps;  ///< the last stamp of the file for each entry set
};

using outcome_handler =
    std::function<void(std::size_t file, const file_outcome& outcome)>;

/// Scans every file of the list; `done` gets each file's outcome, in the
/// list's order, on the calling thread. Rethrows what a helper threw, once
/// every helper has stopped.
void scan_log_files(platform& p, const scan_plan& plan, const file_list& files,
                    const scan_settings& settings, const outcome_handler& done);
