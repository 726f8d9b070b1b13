// The whole run in order: banner, command line, month filter, the two files
// the run cannot do without, configuration, log scanning, report, return to
// the start directory, summary. Returns the exit code.
#pragma once

#include <string>
#include <vector>

#include "platform.h"
#include "run_state.h"

/// Works out the month filter from the fourth argument and today's month.
void work_out_month(const std::string& month_arg, int today_month,
                    run_state& rs);

/// args are the arguments after the program name, as typed.
int run_driver(platform& p, const std::vector<std::string>& args);
