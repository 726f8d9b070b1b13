/*
 * Builds the report in memory, echoing entry lines to the screen unless quiet, and only then
 * writes it through a text writer and closes the handle.
 */
#include "report_writer.h"

#include "json_report.h"
#include "messages.h"
#include "text_file.h"

// Pads to 30 characters: a 5-character name gets 25 spaces before its result.
static std::string entry_line(const entry_table& table, int i) {
  // A name longer than the column is written whole, never cut.
  return format_text("%-30s%s\n", table.entry_names[i].c_str(),
                     table.entry_results[i].c_str());
}

std::string report_text(platform& p, const std::string& log_file,
                        const run_state& rs, const entry_table& table) {
  if (rs.options.json) {
    // The screen shows the same lines whatever form the report takes.
    if (!rs.options.quiet)
      for (int i = 0; i < table.entry_count; ++i) p.print(entry_line(table, i));
    // The log_file argument plays no part here; the document comes from rs and table alone.
    return json_report_text(rs, table);
  }
  std::string text = std::string(report_header) + log_file + "\n";
  text += "First date in logfile: " + rs.first_date + "\n\n";
  for (int i = 0; i < table.entry_count; ++i) {
    std::string line = entry_line(table, i);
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
  // This one result answers for the earlier write as well as the close.
  return close_text_writer(w);
}
