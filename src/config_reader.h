// Reads the configuration file: comment lines start with ';', the first
// other line is the modifier, every further line names one config entry.
// Fills the modifier and the entry table and prints what it read.
#pragma once

#include <string>

#include "platform.h"
#include "run_state.h"

/// Removes white space from the end of text, in place.
void trim_trailing_space(std::string& text);

/// Reads the open configuration file and closes it; every entry starts as
/// "Not Found". cfg_name is shown in the count message. False on a read
/// error, which the caller reports.
bool read_config(platform& p, int cfg_handle, const std::string& cfg_name,
                 run_state& rs, entry_table& table);
