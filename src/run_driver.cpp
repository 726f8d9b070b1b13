#include "run_driver.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "command_line.h"
#include "config_reader.h"
#include "directory.h"
#include "json_report.h"
#include "log_set.h"
#include "report_merge.h"
#include "report_writer.h"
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

// Why out_file may not be overwritten, or nothing where it may: it holds
// something other than a report, text or JSON, whichever form this run
// writes (the config, a log, or whatever an unquoted pattern expanded to),
// or it cannot be read to tell.
enum class overwrite_check { may, not_a_report, cannot_read };

static overwrite_check may_overwrite(platform& p, const std::string& path,
                                     std::string& why) {
  if (p.kind_of(path) != path_kind::regular) return overwrite_check::may;
  int handle = p.open_file(path, open_mode::read);
  if (handle < 0) {
    why = p.error_text(p.last_error());
    return overwrite_check::cannot_read;
  }
  std::size_t wanted = std::strlen(report_header);
  std::size_t json_mark = std::strlen(json_report_mark);
  std::string head(wanted, '\0');
  std::size_t got = 0;
  bool read_error = false;
  while (got < wanted) {
    long n = p.read_file(handle, head.data() + got, wanted - got);
    if (n < 0) {  // not an empty file: one that cannot tell
      read_error = true;
      why = p.error_text(p.last_error());
    }
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  p.close_file(handle);
  if (read_error) return overwrite_check::cannot_read;
  bool report =
      got == 0 || (got == wanted && head == report_header) ||
      (got >= json_mark && head.compare(0, json_mark, json_report_mark) == 0);
  return report ? overwrite_check::may : overwrite_check::not_a_report;
}

// DOS refused a file name with a wildcard; Linux would create one, which is
// what a swapped log_file and out_file would do. Only the last part counts.
static bool has_wildcard_name(const platform& p, const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && !p.is_separator(path[start - 1])) --start;
  return path.find_first_of("*?", start) != std::string::npos;
}

// out_file "-" is standard output, which then carries the report alone.
static bool is_standard_output(const std::string& out_file) {
  return out_file == "-";
}

// Where the report goes. A regular or missing out_file is replaced whole
// once the report is complete, so that a run that fails or is interrupted
// leaves it as it was; where no temporary can be made beside it, the report
// is held in memory and written in place at the end, the earlier one read
// first and put back if that write fails. Anything else (a device, a pipe)
// is written directly.
struct report_file {
  int handle = -1;
  bool replacing = false;
  bool in_place = false;  ///< written at the end, to `path`
  bool created = false;   ///< out_file did not exist: a failed run removes it
  std::string path;       ///< out_file, absolute where it could be resolved
  temporary_file temporary;
};

// A failed run leaves out_file as it found it: an earlier one untouched, a
// missing one missing.
static void drop_report(platform& p, report_file& out) {
  if (out.handle >= 0) p.close_file(out.handle);
  out.handle = -1;
  if (out.replacing) p.remove_temporary(out.temporary);
  if (out.created) {
    temporary_file made;
    made.name = out.path;
    p.remove_temporary(made);
  }
}

static bool open_report(platform& p, const std::string& out_file, run_state& rs,
                        report_file& out) {
  out.path = out_file;
  if (is_standard_output(out_file)) {
    out.handle = p.open_standard_output();
    return out.handle >= 0;
  }
  path_kind kind = p.kind_of(out_file);
  if (kind == path_kind::regular || kind == path_kind::missing) {
    // Opened without emptying it, to learn that it can be written; a
    // missing one is created empty, so that a pattern naming it finds it.
    // No interruption comes between making it and noting it for removal.
    p.hold_interruptions(true);
    int check = p.open_file(out_file, open_mode::append);
    if (check < 0) {
      p.hold_interruptions(false);
      return false;
    }
    out.created = kind == path_kind::missing;
    out.temporary.replaces_new = out.created;
    bool known = p.describe_file(check, rs.out_file);
    p.close_file(check);
    out.handle = p.create_temporary(out_file, out.temporary);
    p.hold_interruptions(false);
    // The run changes directory meanwhile; the full name works from there.
    if (!out.temporary.replaces.empty()) out.path = out.temporary.replaces;
    if (out.handle >= 0 || !out.temporary.replaces.empty()) {
      out.replacing = out.handle >= 0;
      out.in_place = !out.replacing;
      rs.out_file_known = known;
      return true;
    }
  }
  // Where even its full name is not to be had, the report is written
  // directly.
  out.handle = p.open_file(out_file, open_mode::write);
  if (out.handle >= 0) return true;
  drop_report(p, out);
  return false;
}

static bool read_whole_file(platform& p, const std::string& path,
                            std::string& bytes) {
  int handle = p.open_file(path, open_mode::read);
  if (handle < 0) return false;
  char buf[1 << 14];
  long n;
  while ((n = p.read_file(handle, buf, sizeof buf)) > 0)
    bytes.append(buf, static_cast<std::size_t>(n));
  return p.close_file(handle) && n == 0;
}

// Empties the file and writes bytes into it, as text (line ends the
// host's) or as they are; false when any of it failed.
static bool write_whole_file(platform& p, const std::string& path,
                             const std::string& bytes, open_mode mode) {
  int handle = p.open_file(path, mode);
  if (handle < 0) return false;
  bool written = p.write_file(handle, bytes.data(), bytes.size());
  return p.close_file(handle) && written;
}

// Writes the report, then puts it in out_file's place where it waits for
// one; false when any of it failed.
static bool finish_report(platform& p, report_file& out,
                          const std::string& log_file, const run_state& rs,
                          const entry_table& table) {
  if (!out.in_place) {
    bool written = write_report(p, out.handle, log_file, rs, table);
    out.handle = -1;
    return written && (!out.replacing || p.replace_file(out.temporary));
  }
  std::string text = report_text(p, log_file, rs, table);
  // Nothing stands beside out_file to fall back on: its earlier report is
  // read first and put back if the new one cannot be written whole, and an
  // interruption waits meanwhile, so that one of the two is there whole.
  std::string earlier;
  if (!out.created && !read_whole_file(p, out.path, earlier)) return false;
  p.hold_interruptions(true);
  bool written = write_whole_file(p, out.path, text, open_mode::write);
  if (written)
    p.keep_replaced(out.temporary);
  else if (!out.created)
    write_whole_file(p, out.path, earlier, open_mode::rewrite);
  p.hold_interruptions(false);
  return written;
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
