#include "report_writer.h"

#include "text_file.h"

std::string report_text(platform& p, const std::string& log_file,
                        const run_state& rs, const entry_table& table) {
  std::string text = std::string(report_header) + log_file + "\n";
  text += "First date in logfile: " + rs.first_date + "\n\n";
  for (int i = 0; i < table.entry_count; ++i) {
    // A name longer than the column is written whole, never cut.
    std::string line = format_text("%-30s%s\n", table.entry_names[i].c_str(),
                                   table.entry_results[i].c_str());
    text += line;
    if (!rs.options.quiet) p.print(line);
  }
  text += "\n\n--- Quorvel\n";
  return text;
}

bool write_report(platform& p, int out_handle, const std::string& log_file,
                  const run_state& rs, const entry_table& table) {
  text_writer w = make_text_writer(p, out_handle);
  write_text(w, report_text(p, log_file, rs, table));
  return close_text_writer(w);
}
