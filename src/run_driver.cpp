#include "run_driver.h"

#include <cstdint>
#include <memory>
#include <new>

#include "command_line.h"
#include "config_reader.h"
#include "directory.h"
#include "log_set.h"
#include "messages.h"
#include "out_file.h"
#include "report_merge.h"
#include "text_file.h"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "unknown"
#endif

void work_out_month(const std::string& month_arg, int today_month,
                    run_state& rs) {
  // Read the way atoi reads, but only the value modulo 256 matters, so the
  // digits are summed modulo 256 and no number of them can overflow.
  std::size_t i = 0;
  while (i < month_arg.size() && is_white_space(month_arg[i])) ++i;
  bool negative = false;
  if (i < month_arg.size() && (month_arg[i] == '+' || month_arg[i] == '-'))
    negative = month_arg[i++] == '-';
  unsigned value = 0;
  for (; i < month_arg.size() && month_arg[i] >= '0' && month_arg[i] <= '9';
       ++i)
    value = (value * 10 + static_cast<unsigned>(month_arg[i] - '0')) & 0xff;
  if (negative) value = (0x100 - value) & 0xff;

  // Deliberate: the month is a signed 8-bit value, so 255 means -1 and 256
  // means 0 (today); 13 and up are kept and compared as they stand.
  int v = static_cast<std::int8_t>(static_cast<std::uint8_t>(value));
  rs.month_filter = true;
  rs.month_to_check = v;
  if (v == 0)
    rs.month_to_check = today_month;
  else if (v < 0)
    rs.month_to_check = today_month + v;
  if (rs.month_to_check < 1) rs.month_to_check = 12;
}

// The usage text, the same for a wrong command line as for --help.
static void say_usage(platform& p) {
  say(p, "Usage:\nQUORVEL cfg_file log_file out_file {month}\n");
}

int run_driver(platform& p, const std::vector<std::string>& args) {
  command_line cl = read_command_line(args);
  // Help, the version and an invalid option are answered whole, -q or not.
  if (cl.help || cl.version || !cl.invalid_option.empty())
    cl.options.quiet = false;
  bool quiet = cl.options.quiet;
  // With the report on standard output, everything else goes beside it,
  // the first line included.
  bool report_to_standard_output =
      !cl.help && !cl.version && cl.invalid_option.empty() &&
      cl.positional.size() >= 3 && is_standard_output(cl.positional[2]);
  if (report_to_standard_output) p.print_to_standard_error();
  say_unless_quiet(p, quiet,
                   "Quorvel (V.2). (%s, last sightings of names in logs)\n",
                   "version " QUORVEL_VERSION);
  std::string start_dir = p.start_directory();
  int today_month = p.today_month();

  // The tables live as long as the run and are far too large for the stack.
  auto rs = std::make_unique<run_state>();
  auto table = std::make_unique<entry_table>();
  rs->options = cl.options;
  rs->host = cl.options.host_given ? cl.options.host : p.host_name();
  rs->month_to_check = today_month;
  rs->run_start = p.now() / 1000000000;

  // --help, then --version, win over an invalid option wherever they stand:
  // whoever asks for help with a wrong option gets the help.
  if (cl.help) {
    say_usage(p);
    say(p,
        "Quote log_file so that the shell does not expand it; the manual "
        "page quorvel(1) tells more.\n");
    p.print(option_help());
    return 0;
  }
  if (cl.version) return 0;
  if (!cl.invalid_option.empty()) {
    say(p, "Invalid option: %s\n", cl.invalid_option.c_str());
    say_usage(p);
    return 1;
  }
  const std::vector<std::string>& positional = cl.positional;
  if (positional.size() < 3) {
    say_usage(p);
    return 1;
  }
  if (positional.size() == 4) {
    work_out_month(positional[3], today_month, *rs);
    say_unless_quiet(p, quiet, "Only checking month #%d\n", rs->month_to_check);
  }
  // The forms were checked with the options; "today" and "-7d" count from
  // the run's start.
  if (!cl.since.empty()) {
    read_time_value(cl.since, rs->run_start, rs->options.since);
    say_unless_quiet(p, quiet, "Only checking from %s\n",
                     local_text(rs->options.since).c_str());
  }
  if (!cl.until.empty()) {
    read_time_value(cl.until, rs->run_start, rs->options.until);
    say_unless_quiet(p, quiet, "Only checking until %s\n",
                     local_text(rs->options.until).c_str());
  }

  const std::string& cfg_file = positional[0];
  const std::string& log_file = positional[1];
  const std::string& out_file = positional[2];
  int cfg = p.open_file(cfg_file, open_mode::read);
  if (cfg < 0) {
    say(p, "Cannot open cfg_file: %s\n", cfg_file.c_str());
    return 2;
  }
  if (has_wildcard_name(p, out_file)) {
    say(p, "Cannot open out_file: %s\n", out_file.c_str());
    p.close_file(cfg);
    return 2;
  }
  std::string read_failure;
  overwrite_check check = report_to_standard_output
                              ? overwrite_check::may
                              : may_overwrite(p, out_file, read_failure);
  if (check == overwrite_check::not_a_report)
    say(p, "Will not overwrite out_file: %s (it is not a report file)\n",
        out_file.c_str());
  if (check == overwrite_check::cannot_read)
    say(p, "Will not overwrite out_file: %s (cannot read it to check: %s)\n",
        out_file.c_str(), read_failure.c_str());
  if (check != overwrite_check::may) {
    p.close_file(cfg);
    return 2;
  }
  report_file out;
  if (!open_report(p, out_file, *rs, out)) {
    if (report_to_standard_output)  // closed, as by >&-: nothing reaches it
      say(p, "Cannot write out_file: %s\n", out_file.c_str());
    else
      say(p, "Cannot open out_file: %s\n", out_file.c_str());
    p.close_file(cfg);
    return 2;
  }

  // Messages and the report show the arguments upper-cased, as DOS did; the
  // file system still gets them as typed.
  if (!read_config(p, cfg, upper_cased(cfg_file), *rs, *table)) {
    say(p, "Error reading cfg_file: %s\n", cfg_file.c_str());
    drop_report(p, out);
    return 2;
  }
  if (rs->options.json) table->entry_sightings.resize(table->entry_count);
  rs->typed_log_file = log_file;
  int log_count = 0;
  try {
    log_count =
        rs->options.merge
            ? open_report_set(p, *rs, *table, log_file, upper_cased(log_file))
            : open_log_set(p, *rs, *table, log_file, upper_cased(log_file));
  } catch (const std::exception& e) {
    // Out of memory, or no thread to be had: the scan's threads have all
    // stopped, and no report can be trusted.
    const char* why =
        dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what();
    say(p, "Error scanning log files, stopping: %s\n", why);
    log_count = -1;
  }
  if (log_count < 0) {
    drop_report(p, out);
    switch_directory(p, start_dir, start_dir);
    p.close_all_files();
    return 2;
  }
  if (!rs->options.merge) rs->logs_read = log_count;
  bool written = finish_report(p, out, upper_cased(log_file), *rs, *table);
  if (!written) {
    drop_report(p, out);
    say(p, "Cannot write out_file: %s\n", upper_cased(out_file).c_str());
  }
  switch_directory(p, start_dir, start_dir);
  int closed = p.close_all_files();
  if (rs->options.merge)
    say_unless_quiet(p, quiet, "Done. %d reports merged.\n", log_count);
  else
    say_unless_quiet(p, quiet, "Done. %d logfiles read.  %d files closed.\n",
                     log_count, closed);
  // A run of "Not Found" alone would otherwise not tell a month that had no
  // sightings from logs whose dates the month test cannot read.
  if (rs->month_filter && !rs->month_read)
    say(p, "No line had a date with a month to check.\n");
  // The defaults read ISO and syslog logs wrong without a word: say so.
  if (rs->timestamp_cut)
    say_unless_quiet(p, quiet,
                     "Lines begin with ISO 8601 or syslog times; "
                     "--log-format=auto reads them whole.\n");
  if (!written) return 2;
  // Exit 0 after such failures is the original's rule; a cron job that
  // must tell them from "nobody logged in" asks for --strict.
  bool incomplete =
      log_count == 0 || !rs->logs_failed.empty() || rs->directory_failed;
  return rs->options.strict && incomplete ? 3 : 0;
}
