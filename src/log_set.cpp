#include "log_set.h"

#include "directory.h"
#include "log_scanner.h"

std::string cut_log_path(const std::string& pattern, const platform& p) {
  std::size_t cut = pattern.size();
  while (cut > 0 && !p.is_separator(pattern[cut - 1])) --cut;
  if (cut > 1) return pattern.substr(0, cut - 1);
  // A bare name means the current directory, which can be entered; a lone
  // leading separator or a drive alone keep the whole pattern, as before.
  if (cut == 0 && !p.has_drive_prefix(pattern)) return ".";
  return pattern;
}

int open_log_set(platform& p, run_state& rs, entry_table& table,
                 const std::string& typed, const std::string& shown) {
  rs.log_path = cut_log_path(shown, p);
  say(p, "Log path: [%s]\n", rs.log_path.c_str());

  // The search runs from the directory the run started in, and each match
  // is opened from where it was found, so the files read are exactly those
  // the pattern names, whether or not the log path could be entered.
  std::vector<found_file> files = p.find_files(typed);
  switch_directory(p, cut_log_path(typed, p), rs.log_path);

  int count = 0;
  for (const found_file& file : files) {
    ++count;
    scan_log_file(p, rs, table, file);
  }
  say(p, "Finished reading. Parsing results.\n");
  return count;
}
