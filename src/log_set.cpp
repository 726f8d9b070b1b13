#include "log_set.h"

#include "directory.h"
#include "log_scanner.h"

std::string cut_log_path(const std::string& pattern, char separator) {
  std::size_t cut = pattern.rfind(separator);
  if (cut == std::string::npos || cut == 0) return pattern;
  return pattern.substr(0, cut);
}

int open_log_set(platform& p, run_state& rs, entry_table& table,
                 const std::string& typed, const std::string& shown) {
  rs.log_path = cut_log_path(shown, p.separator());
  say(p, "Log path: [%s]\n", rs.log_path.c_str());

  // The search runs from the directory the run started in, and each match
  // is opened from where it was found, so the files read are exactly those
  // the pattern names, whether or not the log path could be entered.
  std::vector<found_file> files = p.find_files(typed);
  switch_directory(p, cut_log_path(typed, p.separator()), rs.log_path);

  int count = 0;
  for (const found_file& file : files) {
    ++count;
    scan_log_file(p, rs, table, file);
  }
  say(p, "Finished reading. Parsing results.\n");
  return count;
}
