/*
 * Reads JSON reports and folds them into one run's state and entry table, as if a single run had
 * read all their logs. open_report_set takes the selected files in turn: read_report_text parses
 * one into a read_report, same_configuration checks that it was made with the same settings and
 * entry names, and merge_report keeps the later sighting of each entry. Entries are matched by
 * index alone, so merge_report relies on that check having passed. A report that cannot be opened,
 * read or matched ends the work with -1, and what was merged before it stays in the state.
 */
#include "report_merge.h"

#include "json_reader.h"
#include "json_report.h"
#include "log_set.h"
#include "messages.h"
#include "report_writer.h"

namespace {

bool text_member(const json_value& object, std::string_view name,
                 std::string& out) {
  const json_value* v = json_member(object, name);
  return v != nullptr && json_text_of(*v, out);
}

bool bool_member(const json_value& object, std::string_view name, bool& out) {
  const json_value* v = json_member(object, name);
  // A missing member and one of another kind fail alike, and out keeps its value.
  if (v == nullptr || v->kind != json_kind::boolean) return false;
  out = v->boolean;
  return true;
}

// A value written back as the report had it, object members in order.
void write_json(std::string& out, const json_value& v) {
  switch (v.kind) {
    case json_kind::null_value:
      out += "null";
      break;
    case json_kind::boolean:
      out += v.boolean ? "true" : "false";
      break;
    case json_kind::number:
      // A number is copied as its text, so no digits change through a conversion.
      out += v.text;
      break;
    case json_kind::string:
      out += json_text(v.text);
      break;
    case json_kind::array:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ',';
        write_json(out, v.items[i]);
      }
      out += ']';
      break;
    case json_kind::object:
      out += '{';
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i > 0) out += ',';
        out += json_text(v.members[i].first) + ':';
        write_json(out, v.members[i].second);
      }
      out += '}';
      break;
  }
}

// A time member: null (none) or a UTC text.
bool time_member(const json_value& object, std::string_view name,
                 line_time& out) {
  const json_value* v = json_member(object, name);
  if (v == nullptr) return false;
  // Cleared first, so that null gives success with no time, while a missing member is a failure.
  out = line_time();
  if (v->kind == json_kind::null_value) return true;
  return v->kind == json_kind::string && read_utc_text(v->text, out);
}

// A modification time member: null (a stream's) or a UTC text.
bool file_time_member(const json_value& object, std::string_view name,
                      bool& has, std::int64_t& nanoseconds) {
  line_time t;
  if (!time_member(object, name, t)) return false;
  has = has_time(t);
  // Nanoseconds in one integer: 2 seconds and 5 nanos give 2000000005. Without a time it is zero,
  // so compare_files sees two such logs as equal and goes on to their names.
  nanoseconds = has ? t.seconds * 1000000000 + t.nanos : 0;
  return true;
}

// Adds one item to names, sightings and stamps alike, so that an index means the same entry in all
// three. An entry that was not found keeps its default sighting and the not_found stamp. After a
// false return the lists may hold a half-read entry, and the report must not be merged.
bool read_entry(const json_value& e, read_report& out) {
  std::string name;
  bool found = false;
  if (e.kind != json_kind::object || !text_member(e, "name", name) ||
      !bool_member(e, "found", found))
    return false;
  out.names.push_back(std::move(name));
  sighting& s = out.sightings.emplace_back();
  std::string& stamp = out.stamps.emplace_back(not_found);
  if (!found) return true;
  long long line = 0;
  const json_value* line_value = json_member(e, "line");
  if (!text_member(e, "stamp", stamp) || !text_member(e, "file", s.file) ||
      line_value == nullptr || !json_integer_of(*line_value, line) ||
      line < 1 || !text_member(e, "text", s.text) ||
      !bool_member(e, "text_truncated", s.text_truncated))
    return false;
  s.line = static_cast<std::uint64_t>(line);
  if (!time_member(e, "time", s.time) ||
      !file_time_member(e, "file_time", s.has_file_time, s.file_time))
    return false;
  // A merged report's sighting says its host; a host's own, the report's.
  const json_value* host = json_member(e, "host");
  // No member means the report's own host, null leaves s.host as it was made, and a text is taken
  // over. This needs out.host to be set already, so read_report_text reads the host before the
  // entries.
  if (host == nullptr)
    s.host = out.host;
  else if (host->kind != json_kind::null_value && !json_text_of(*host, s.host))
    return false;
  return true;
}

// The part of a file's name after its last separator.
std::string_view last_component(std::string_view file, const platform& p) {
  // Walks back from the end to the character after the last separator: with / as separator,
  // "a/b.log" stops at 2 and gives "b.log". A name without a separator is returned whole.
  std::size_t cut = file.size();
  while (cut > 0 && !p.is_separator(file[cut - 1])) --cut;
  return file.substr(cut);
}

// Compares two logs as the run's order puts them: <0 where a comes first.
// A log without a modification time (a stream) comes before any with one.
int compare_files(std::string_view a, bool a_has_time, std::int64_t a_time,
                  std::string_view b, bool b_has_time, std::int64_t b_time,
                  const run_options& o, const platform& p) {
  // In name order the times are passed over entirely, and the names below decide.
  if (o.order != file_order::name) {
    if (a_has_time != b_has_time) return a_has_time ? 1 : -1;
    if (a_time != b_time) return a_time < b_time ? -1 : 1;
  }
  // Both orders give equal times their names' byte order; the whole name
  // breaks what is left of a tie.
  int by_name = last_component(a, p).compare(last_component(b, p));
  if (by_name != 0) return by_name;
  // Zero comes back just for identical full names, which later_sighting then tells apart by line
  // number.
  return a.compare(b);
}

}  // namespace

bool read_report_text(std::string_view text, read_report& out) {
  // Starting afresh lets the caller use one read_report for many files, even after its contents
  // were moved away. On failure it may be partly filled.
  out = read_report();
  json_value doc;
  if (!read_json(text, doc) || doc.kind != json_kind::object) return false;
  const json_value* version = json_member(doc, "quorvel_report");
  // The text of the number is compared, so 1 passes and 1.0 does not.
  if (version == nullptr || version->kind != json_kind::number ||
      version->text != "1")
    return false;
  const json_value* month = json_member(doc, "month");
  const json_value* logs_read = json_member(doc, "logs_read");
  const json_value* first_date = json_member(doc, "first_date");
  const json_value* entries = json_member(doc, "entries");
  // Month and first_date need only be present here, since null is a valid value for both: no month
  // filter, and no date found.
  if (!text_member(doc, "modifier", out.modifier) || month == nullptr ||
      logs_read == nullptr || !json_integer_of(*logs_read, out.logs_read) ||
      out.logs_read < 0 || first_date == nullptr || entries == nullptr ||
      entries->kind != json_kind::array)
    return false;
  out.month_filter = month->kind != json_kind::null_value;
  if (out.month_filter && !json_integer_of(*month, out.month)) return false;
  const json_value* options = json_member(doc, "options");
  if (options == nullptr || options->kind != json_kind::object) return false;
  // Kept as a parsed tree, which same_configuration compares with the run's own options.
  out.options = *options;
  if (!time_member(doc, "first_time", out.first_time)) return false;
  out.has_first_time = has_time(out.first_time);
  // Read before the failed logs and the entries, because both fall back on this host.
  const json_value* host = json_member(doc, "host");
  if (host != nullptr && host->kind != json_kind::null_value &&
      !json_text_of(*host, out.host))
    return false;
  out.has_first_date = first_date->kind != json_kind::null_value;
  if (out.has_first_date) {
    if (!json_text_of(*first_date, out.first_date)) return false;
    // A first date must come with its file and that file's time, because takes_first_date settles
    // ties by the order of the files.
    const json_value* file = json_member(doc, "first_date_file");
    if (file == nullptr || !json_text_of(*file, out.first_date_file) ||
        !file_time_member(doc, "first_date_file_time",
                          out.has_first_date_file_time,
                          out.first_date_file_time))
      return false;
  }
  // Reports made before logs could fail to open have no such list.
  if (const json_value* failed = json_member(doc, "logs_failed")) {
    if (failed->kind != json_kind::array) return false;
    out.has_logs_failed = true;
    for (const json_value& f : failed->items) {
      if (f.kind != json_kind::object) return false;
      // The host is added to a copy, after the other members, so that a failed log still tells
      // where it was once it stands among those of other reports. One that has a host member goes
      // through as it is.
      json_value with_host = f;
      if (json_member(f, "host") == nullptr) {
        json_value h;
        h.kind = host == nullptr ? json_kind::null_value : json_kind::string;
        h.text = out.host;
        with_host.members.emplace_back("host", std::move(h));
      }
      write_json(out.logs_failed.emplace_back(), with_host);
    }
  }
  out.names.reserve(entries->items.size());
  out.sightings.reserve(entries->items.size());
  out.stamps.reserve(entries->items.size());
  for (const json_value& e : entries->items)
    if (!read_entry(e, out)) return false;
  return true;
}

bool same_configuration(const read_report& r, const run_state& rs,
                        const entry_table& table) {
  // The month matters only where the filter is on. Comparing the counts first keeps the loop below
  // within the table's names.
  if (r.modifier != rs.modifier || r.month_filter != rs.month_filter ||
      (rs.month_filter && r.month != rs.month_to_check) ||
      r.names.size() != static_cast<std::size_t>(table.entry_count))
    return false;
  // The order must agree too, not just the set of names, since merge_report pairs entries by
  // index.
  for (std::size_t i = 0; i < r.names.size(); ++i)
    if (r.names[i] != table.entry_names[i]) return false;
  json_value options;
  // The run's options are written as JSON and parsed again, so that two trees of the same make are
  // compared.
  return read_json(json_options_text(rs.options), options) &&
         r.options == options;
}

bool read_utc_text(std::string_view text, line_time& t) {
  // YYYY-MM-DDTHH:MM:SS, a fraction of 1 to 9 digits, Z.
  auto digits = [&](std::size_t at, std::size_t n, int& v) {
    if (at + n > text.size()) return false;
    v = 0;
    for (std::size_t k = at; k < at + n; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
      v = v * 10 + (text[k] - '0');
    }
    return true;
  };
  civil_time c;
  int year = 0;
  // Twenty is the shortest form, 19 characters and the Z. Testing the size first keeps the fixed
  // positions below inside the text.
  if (text.size() < 20 || !digits(0, 4, year) || text[4] != '-' ||
      !digits(5, 2, c.month) || text[7] != '-' || !digits(8, 2, c.day) ||
      text[10] != 'T' || !digits(11, 2, c.hour) || text[13] != ':' ||
      !digits(14, 2, c.minute) || text[16] != ':' || !digits(17, 2, c.second) ||
      text.back() != 'Z')
    return false;
  c.year = year;
  std::size_t end = 19;
  int fraction = 0;
  std::uint8_t fraction_digits = 0;
  if (text[end] == '.') {
    // For "2024-01-02T03:04:05.25Z", 23 characters long, n is 23 - 1 - 20 = 2. The fraction 25 is
    // then padded with seven zeros to 250000000 nanoseconds, and end moves from 19 to 22, the
    // place of the Z.
    std::size_t n = text.size() - 1 - (end + 1);
    if (n < 1 || n > 9 || !digits(end + 1, n, fraction)) return false;
    fraction_digits = static_cast<std::uint8_t>(n);
    for (std::size_t k = n; k < 9; ++k) fraction *= 10;
    end += 1 + n;
  }
  // Nothing may stand between the seconds or the fraction and the final Z.
  if (end + 1 != text.size()) return false;
  // From here on t is changed even if the last comparison fails, so a caller must go by the result
  // and not by t.
  t.seconds = seconds_of(c);
  t.nanos = static_cast<std::uint32_t>(fraction);
  t.digits = fraction_digits;
  // A date that does not exist, or out of range, is not written back so.
  return utc_text(t) == text;
}

bool later_sighting(const sighting& later, const sighting& before,
                    const run_options& o, const platform& p) {
  // In dos runs no sighting has a time.
  if (earlier(later.time, before.time)) return false;
  if (earlier(before.time, later.time)) return true;
  int files =
      compare_files(later.file, later.has_file_time, later.file_time,
                    before.file, before.has_file_time, before.file_time, o, p);
  if (files != 0) return files > 0;
  // In the same file the higher line is the later one. A full tie counts as later, so merge_report
  // lets the report read last replace an equal sighting.
  return later.line >= before.line;
}

// Whether the report's first date is the one a run over both reports' logs
// would show: the earliest first time, of equal ones that of the log read
// first; where no log had a time, the first date of the last log, in the
// run's order, that gave one.
static bool takes_first_date(const platform& p, const read_report& r,
                             const run_state& rs) {
  if (!r.has_first_date) return false;
  if (!rs.has_first_date) return true;
  // A report with a first time wins over one without, whatever the order of their files.
  if (r.has_first_time != rs.has_first_time) return r.has_first_time;
  int files = compare_files(r.first_date_file, r.has_first_date_file_time,
                            r.first_date_file_time, rs.first_date_file,
                            rs.has_first_date_file_time,
                            rs.first_date_file_time, rs.options, p);
  // Without times the last file wins, and on a tie the incoming report; with equal times, further
  // down, the first file wins and a tie keeps what is there. An incoming 08:00 against a kept
  // 09:00 is taken at once.
  if (!r.has_first_time) return files >= 0;
  if (earlier(r.first_time, rs.first_time)) return true;
  if (earlier(rs.first_time, r.first_time)) return false;
  return files < 0;
}

// Takes the contents of r, which is not to be used afterwards without being filled again. The
// table's sightings must already have one item per entry, as open_report_set sets them up.
void merge_report(const platform& p, read_report&& r, run_state& rs,
                  entry_table& table) {
  for (std::size_t e = 0; e < r.sightings.size(); ++e) {
    sighting& s = r.sightings[e];
    if (s.line == 0) continue;
    sighting& kept = table.entry_sightings[e];
    // Where nothing is kept yet, the first sighting is taken without a comparison.
    if (kept.line != 0 && !later_sighting(s, kept, rs.options, p)) continue;
    kept = std::move(s);
    // The stamp moves together with its sighting, or the result would show one log's time beside
    // another's text.
    table.entry_results[e] = std::move(r.stamps[e]);
  }
  if (takes_first_date(p, r, rs)) {
    // These fields change as a set, because the next report is compared with all of them in
    // takes_first_date.
    rs.has_first_date = true;
    rs.first_date = std::move(r.first_date);
    rs.first_date_file = std::move(r.first_date_file);
    rs.has_first_date_file_time = r.has_first_date_file_time;
    rs.first_date_file_time = r.first_date_file_time;
    rs.has_first_time = r.has_first_time;
    rs.first_time = r.first_time;
  }
  // Logs read and logs failed add up even where none of this report's sightings was kept.
  rs.logs_read += static_cast<int>(r.logs_read);
  for (std::string& f : r.logs_failed)
    rs.merged_logs_failed.push_back(std::move(f));
}

// The whole of a report; false on a read error.
static bool read_whole(platform& p, int handle, std::string& out) {
  char buf[1 << 16];
  while (true) {
    // One read may give less than the buffer holds, so the end is a count of zero, not a short
    // read. After an error, out still holds what came before it.
    long n = p.read_file(handle, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Returns how many reports were merged, or -1 after saying what went wrong. Zero is possible, as
// when the pattern finds nothing but the report being written.
int open_report_set(platform& p, run_state& rs, entry_table& table,
                    const std::string& typed, const std::string& shown) {
  rs.log_path = cut_log_path(shown, p);
  rs.merged = true;
  // Gives merge_report one empty sighting per entry to index into, and drops any from before.
  table.entry_sightings.assign(static_cast<std::size_t>(table.entry_count),
                               sighting());
  bool stream = is_stream(p, typed);
  // Only "-" itself: a report named "-" that a wildcard finds is a file.
  bool standard_input = stream && names_standard_input(typed);
  file_list files =
      stream ? stream_list(p, typed) : p.find_files(typed, rs.options.order);
  if (files.listing_failed) {
    say(p, "Error reading log path: %s\n", rs.log_path.c_str());
    return -1;
  }
  std::string directory = typed_log_directory(typed, p);
  std::size_t count = file_count(files);
  int merged = 0;
  read_report r;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = typed_name(files, i, directory);
    std::string_view bare = name_at(files, i);
    // The name is a view with no terminating zero, so the message below prints it by length, which
    // the format takes as an int.
    int size = static_cast<int>(bare.size());
    file_info info;
    std::string path = file_at(files, i).path;
    int handle = standard_input ? p.open_standard_input(info)
                 : stream       ? p.open_stream(path, info, nullptr)
                                : p.open_file(path, open_mode::read);
    if (handle < 0) {
      say(p, "Cannot open report: %s\n", name.c_str());
      return -1;
    }
    // The report being written, where the pattern selects it too, has
    // nothing to give: "reports/*.json" beside "reports/all.json" works.
    if (!stream && rs.out_file_known && p.describe_file(handle, info) &&
        is_out_file(rs, info)) {
      p.close_file(handle);
      continue;
    }
    if (standard_input)
      say_unless_quiet(p, rs.options.quiet, "Reading standard input...\n");
    else
      say_unless_quiet(p, rs.options.quiet, "Reading %s%c%.*s...\n",
                       rs.log_path.c_str(), p.separator(), size, bare.data());
    std::string text;
    bool read = read_whole(p, handle, text);
    // Closed before the result is looked at, so that the failures below leave no handle open.
    p.close_file(handle);
    if (!read) {
      say(p, "Error reading report: %s\n", name.c_str());
      return -1;
    }
    // Both checks come before the merge, so a report that is refused adds nothing to the run.
    if (!read_report_text(text, r) || !same_configuration(r, rs, table)) {
      say(p, "Not a report of this configuration: %s\n", name.c_str());
      return -1;
    }
    merge_report(p, std::move(r), rs, table);
    // The name is moved last, since the messages above still need it.
    rs.merged_from.push_back(std::move(name));
    ++merged;
  }
  say_unless_quiet(p, rs.options.quiet, "Finished reading. Parsing results.\n");
  return merged;
}
