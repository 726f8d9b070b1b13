// Reads the command line in the GNU style: options from a table, the
// positional arguments (cfg_file, log_file, out_file, month) in order. It
// decides nothing about the run and prints nothing; the run driver does.
#pragma once

#include <string>
#include <vector>

#include "run_state.h"

struct command_line {
  /// cfg_file, log_file, out_file, the month and any further ones, as typed.
  std::vector<std::string> positional;
  run_options options;
  bool help = false;     ///< -h, --help, or /? as the only argument
  bool version = false;  ///< --version
  /// The first argument that holds an unknown option, or one with a bad or
  /// missing value, as typed; empty when there is none.
  std::string invalid_option;
  /// --since and --until as given, valid in form; the run works out their
  /// instants from its start. Empty where not given.
  std::string since;
  std::string until;
  std::string since_or_until_typed;  ///< the first of them, as typed
};

/// args are the arguments after the program name. A word beginning with
/// "--" is an option wherever it stands, one beginning with a single '-'
/// only before cfg_file; "--" ends the options and "-" is never one.
command_line read_command_line(const std::vector<std::string>& args);

/// The list of the options that --help prints, one line each.
std::string option_help();
