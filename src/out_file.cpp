#include "out_file.h"

#include <cstring>

#include "json_report.h"
#include "report_writer.h"

overwrite_check may_overwrite(platform& p, const std::string& path,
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

bool has_wildcard_name(const platform& p, const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && !p.is_separator(path[start - 1])) --start;
  return path.find_first_of("*?", start) != std::string::npos;
}

bool is_standard_output(const std::string& out_file) { return out_file == "-"; }

// Whether out_file's name, relative where its full one was not to be had,
// still names the file the run made: not once the run changed directory.
static bool still_named(platform& p, const report_file& out) {
  if (!out.held_open) return true;
  int handle = p.open_file(out.path, open_mode::read);
  if (handle < 0) return false;
  file_info now;
  bool same = p.describe_file(handle, now) && is_same_file(now, out.held);
  p.close_file(handle);
  return same;
}

void drop_report(platform& p, report_file& out) {
  bool named = out.created && still_named(p, out);
  if (out.handle >= 0) p.close_file(out.handle);
  out.handle = -1;
  if (out.replacing) p.remove_temporary(out.temporary);
  if (named) {
    temporary_file made;
    made.name = out.path;
    p.remove_temporary(made);
  }
}

static bool read_rest(platform& p, int handle, std::string& bytes) {
  char buf[1 << 14];
  long n;
  while ((n = p.read_file(handle, buf, sizeof buf)) > 0)
    bytes.append(buf, static_cast<std::size_t>(n));
  return n == 0;
}

static bool read_whole_file(platform& p, const std::string& path,
                            std::string& bytes) {
  int handle = p.open_file(path, open_mode::read);
  if (handle < 0) return false;
  bool read = read_rest(p, handle, bytes);
  return p.close_file(handle) && read;
}

// Where even out_file's full name is not to be had, the name would lead
// elsewhere once the run changes directory: the file is kept open and its
// earlier report read now, to be put back should the new one fail.
static bool keep_report_open(platform& p, const std::string& out_file,
                             run_state& rs, report_file& out) {
  out.handle = p.open_file(out_file, open_mode::update);
  if (out.handle >= 0 && p.describe_file(out.handle, out.held) &&
      read_rest(p, out.handle, out.earlier)) {
    out.in_place = out.held_open = true;
    rs.out_file = out.held;
    rs.out_file_known = true;
    return true;
  }
  drop_report(p, out);
  return false;
}

bool open_report(platform& p, const std::string& out_file, run_state& rs,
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
  if (kind == path_kind::regular || kind == path_kind::missing)
    return keep_report_open(p, out_file, rs, out);
  out.handle = p.open_file(out_file, open_mode::write);
  if (out.handle >= 0) return true;
  drop_report(p, out);
  return false;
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

// finish_report through the handle kept open: the earlier bytes were read
// at the start.
static bool rewrite_held_report(platform& p, report_file& out,
                                const std::string& text) {
  p.hold_interruptions(true);
  bool written = p.empty_file(out.handle, true) &&
                 p.write_file(out.handle, text.data(), text.size());
  if (!written && p.empty_file(out.handle, false))
    p.write_file(out.handle, out.earlier.data(), out.earlier.size());
  written = p.close_file(out.handle) && written;
  out.handle = -1;
  if (written) p.keep_replaced(out.temporary);
  p.hold_interruptions(false);
  return written;
}

bool finish_report(platform& p, report_file& out, const std::string& log_file,
                   const run_state& rs, const entry_table& table) {
  if (!out.in_place) {
    bool written = write_report(p, out.handle, log_file, rs, table);
    out.handle = -1;
    return written && (!out.replacing || p.replace_file(out.temporary));
  }
  std::string text = report_text(p, log_file, rs, table);
  if (out.held_open) return rewrite_held_report(p, out, text);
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
