// Turns the log_file pattern into the files to scan: derives and enters the
// log path, searches for the matching files and scans each in turn.
#pragma once

#include <string>

#include "platform.h"
#include "run_state.h"

/// The log path: the pattern up to its last separator, where that is not
/// its first character; "." for a pattern with no separator and no drive;
/// otherwise the whole pattern.
std::string cut_log_path(const std::string& pattern, const platform& p);

/// Scans every file the pattern selects; returns how many were found, those
/// that failed to open included. `typed` goes to the file system, `shown`
/// (the upper-cased form) into the messages.
int open_log_set(platform& p, run_state& rs, entry_table& table,
                 const std::string& typed, const std::string& shown);
