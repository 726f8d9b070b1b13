#include "config_reader.h"

#include "messages.h"
#include "report_writer.h"
#include "text_file.h"

void trim_trailing_space(std::string& text) {
  while (!text.empty() && is_white_space(text.back())) text.pop_back();
}

// Reads a line whole, whatever its length, but stores only the limit. A line
// is too long when it still is once trimmed: then something other than white
// space follows the limit, and the bytes kept stay as they are, blanks too.
static read_result read_trimmed_line(text_reader& r, std::string& text,
                                     std::size_t limit, bool& too_long) {
  read_result got = read_line(r, text, limit, &too_long);
  if (!too_long) trim_trailing_space(text);
  return got;
}

static bool is_comment(const std::string& line) {
  return !line.empty() && line[0] == ';';
}

bool read_config(platform& p, int cfg_handle, const std::string& cfg_name,
                 run_state& rs, entry_table& table) {
  text_reader r = make_text_reader(p, cfg_handle);
  // An earlier report given as both cfg_file and out_file: the original
  // emptied out_file before reading the configuration.
  file_info info;
  if (p.describe_file(cfg_handle, info) && is_out_file(rs, info))
    r.at_end = true;
  std::string line;
  bool too_long = false;
  read_result got;

  rs.modifier.clear();
  do {
    got = read_trimmed_line(r, line, max_modifier_length, too_long);
  } while (got == read_result::line && is_comment(line));
  if (got == read_result::line) {
    rs.modifier = line;
    if (too_long)
      say(p, "Modifier is longer than 40 characters, using its first 40.\n");
  }
  if (got != read_result::error) {
    say_unless_quiet(p, rs.options.quiet, "Modifier is [%s]\n",
                     rs.modifier.c_str());
    table.entry_count = 0;
  }

  while (got == read_result::line) {
    got = read_trimmed_line(r, line, max_name_length, too_long);
    if (got != read_result::line) break;
    // Checked before the comment test: a comment after the last slot also
    // brings the message, as it always has.
    if (table.entry_count == max_entries) {
      say(p, "Too many config entries, ignoring rest. Limit is: %d\n",
          max_entries);
      break;
    }
    if (is_comment(line)) continue;
    if (too_long)
      say(p,
          "Config entry is longer than 39 characters, using its first 39: "
          "%s\n",
          line.c_str());
    table.entry_names[table.entry_count++] = line;
  }
  p.close_file(cfg_handle);
  if (got == read_result::error) return false;

  say_unless_quiet(p, rs.options.quiet, "%d config entries read from %s\n",
                   table.entry_count, cfg_name.c_str());
  for (int i = 0; i < table.entry_count; ++i)
    table.entry_results[i] = not_found;
  return true;
}
