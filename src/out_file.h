// Where the report goes and how an earlier one is replaced: out_file is
// checked before it is touched, and a run that fails or is interrupted
// leaves it as it found it.
#pragma once

#include <string>

#include "platform.h"
#include "run_state.h"

/// Why out_file may not be overwritten, or nothing where it may: it holds
/// something other than a report, text or JSON, whichever form this run
/// writes (the config, a log, or whatever an unquoted pattern expanded to),
/// or it cannot be read to tell.
enum class overwrite_check { may, not_a_report, cannot_read };

/// why is the system's text where the answer is cannot_read.
overwrite_check may_overwrite(platform& p, const std::string& path,
                              std::string& why);

/// DOS refused a file name with a wildcard; Linux would create one, which
/// is what a swapped log_file and out_file would do. Only the last part
/// counts.
bool has_wildcard_name(const platform& p, const std::string& path);

/// out_file "-" is standard output, which then carries the report alone.
bool is_standard_output(const std::string& out_file);

/// Where the report goes. A regular or missing out_file is replaced whole
/// once the report is complete, so that a run that fails or is interrupted
/// leaves it as it was; where no temporary can be made beside it, the
/// report is held in memory and written in place at the end, the earlier
/// one read first and put back if that write fails; where even its full
/// name cannot be had, through a handle kept open from the start, as the
/// run's change of directory would lose it. Anything else (a device, a
/// pipe) is written directly.
struct report_file {
  int handle = -1;
  bool replacing = false;
  bool in_place = false;  ///< written at the end, to `path` or `handle`
  bool created = false;   ///< out_file did not exist: a failed run removes it
  std::string path;       ///< out_file, absolute where it could be resolved
  temporary_file temporary;
  /// In place through `handle`, kept open from the start: which file it is
  /// and its bytes as the run found them.
  bool held_open = false;
  file_info held;
  std::string earlier;
};

/// Opens where the report goes; false when it cannot be written. Notes
/// out_file in rs where it is a file, so that the scan can tell it.
bool open_report(platform& p, const std::string& out_file, run_state& rs,
                 report_file& out);

/// A failed run leaves out_file as it found it: an earlier one untouched,
/// a missing one missing.
void drop_report(platform& p, report_file& out);

/// Writes the report, then puts it in out_file's place where it waits for
/// one; false when any of it failed.
bool finish_report(platform& p, report_file& out, const std::string& log_file,
                   const run_state& rs, const entry_table& table);
