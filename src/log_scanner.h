// Scans the log files of a run, one after the other as far as anyone can
// tell: a dos log's first three lines are its header, the last of which
// gives its first date (an auto log's first line gives it and is matched),
// and every later line that holds the modifier gives its stamp to the
// first entry whose name it holds (and to later entries only where name
// and modifier lie within the stamp). The pool reads the files
// and runs scan_block on each block, on whichever thread read it; the
// lines that cross block edges are joined here, in file order, and each
// file's outcome is handed back in file order. Nothing is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "block_scan.h"
#include "line_rules.h"
#include "platform.h"
#include "scan_pool.h"

/// What one log file gave.
struct file_outcome {
  bool opened = false;
  bool read_error = false;  ///< a read failed: the file ended there
  int error = 0;  ///< why it could not be opened or read: see log_source
  bool has_first_date = false;  ///< the file gave text; first_date is its
  std::string first_date;
  scan_results stamps;  ///< the last stamp of the file for each entry set
  /// In auto: the stamp of its first line with a time, and that time.
  bool has_first_time = false;
  std::string first_timed;
  line_time first_time;
  bool has_modified = false;  ///< as it was opened; a stream has none
  std::int64_t modified = 0;
  /// Where another thread joined the file: stamps.stamps holds the slots
  /// of stamps.touched in that order, not by entry, and packed_times (in
  /// auto) their times, so that the caller reads them straight through
  /// rather than one line of memory each.
  bool packed = false;
  std::vector<line_time> packed_times;
  /// Where line numbers are wanted too, stamps.lines.places holds each
  /// stamp's line in that order: its number in the file (as line_feeds)
  /// and where its text begins, in the file's bytes (the first block's,
  /// then the last's) or, with kept_text_bit, in kept_texts, where the lines
  /// carried over a block's end are kept. The joining thread builds those
  /// in carried_text.
  std::string kept_texts;
  std::string carried_text;
};

/// See file_outcome::stamps.lines.places.
inline constexpr std::uint32_t kept_text_bit = 0x80000000u;

/// The slot of outcome.stamps that holds the stamp of the i-th entry of
/// outcome.stamps.touched.
inline std::size_t touched_slot(const file_outcome& out, std::size_t i) {
  return out.packed ? i : static_cast<std::size_t>(out.stamps.touched[i]);
}

/// In auto: the time of the i-th entry of outcome.stamps.touched.
inline const line_time& touched_time(const file_outcome& out, std::size_t i) {
  if (!out.packed)
    return out.stamps.times[static_cast<std::size_t>(out.stamps.touched[i])];
  return out.packed_times[i];
}

/// Where line numbers are wanted: where the run last gave each entry a
/// stamp, complete once the scan is over. Kept for the run rather than per
/// file, so that a line seen again in a later file is not copied.
struct run_sightings {
  std::vector<sighting> seen;     ///< per entry; the file is left empty
  std::vector<std::size_t> file;  ///< per entry: its index, none past the list
};

using outcome_handler =
    std::function<void(std::size_t file, const file_outcome& outcome)>;
/// A file that opened, as the caller begins on it: its first block is in.
using start_handler = std::function<void(std::size_t file)>;

/// Scans every file of the list; `done` gets each file's outcome, in the
/// list's order, on the calling thread, and `started` (where given) each
/// file that opened as its scan begins there, so that a large one is
/// announced before it is read rather than after. A file that is
/// settings.reads_as_empty reads as empty. Where plan.line_numbers,
/// `sightings`, sized to the entries, gets each stamp's line. Rethrows what
/// a helper threw, once every helper has stopped.
void scan_log_files(platform& p, const scan_plan& plan, const file_list& files,
                    const scan_settings& settings, const outcome_handler& done,
                    const log_source& source = platform_source(),
                    run_sightings* sightings = nullptr,
                    const start_handler& started = nullptr);
