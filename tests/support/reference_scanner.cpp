#include "reference_scanner.h"

#include <zlib.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>


// The standard formatted read itself, as the original read its stamps,
// not the program's reading written out again: both reading a month
// wrongly alike would go unseen. At full width, so that a stamp's number
// never overflows; the stamp holds no zero byte.
bool reference_read_month(std::string_view text, long long& month) {
  std::string stamp(text);
  long long day = 0;
  return std::sscanf(stamp.c_str(), "%lld/%lld", &day, &month) == 2;
}

static std::string small_letters(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

static bool letter_digit_or_underscore(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// Every place the text stands in the line, checked one by one: with -w,
// one with no letter, digit or '_' on either side, where there is a byte.
static bool reference_holds(std::string_view line, std::string_view text,
                            bool ignore_case, bool word) {
  std::string l(line), t(text);
  if (ignore_case) {
    l = small_letters(line);
    t = small_letters(text);
  }
  if (!word) return l.find(t) != std::string::npos;
  if (t.empty()) return false;
  for (std::size_t at = l.find(t); at != std::string::npos;
       at = l.find(t, at + 1)) {
    std::size_t after = at + t.size();
    bool clear_before = at == 0 || !letter_digit_or_underscore(l[at - 1]);
    bool clear_after =
        after == l.size() || !letter_digit_or_underscore(l[after]);
    if (clear_before && clear_after) return true;
  }
  return false;
}

// The forms as patterns, every number's range in the pattern itself: a
// part that is out of range or not whole is left out by the backtracking,
// so the match is the longest valid start of the line.
bool reference_timestamp(std::string_view line, std::size_t& width,
                         int& month) {
  static const std::regex iso(
      R"((\d{4})([-/])(0[1-9]|1[0-2])\2(0[1-9]|[12]\d|3[01])[T ])"
      R"(([01]\d|2[0-3]):[0-5]\d(:([0-5]\d|60)([.,]\d{1,9})?)?)"
      R"((Z|[+-]([01]\d|2[0-3]):?[0-5]\d)?)");
  static const std::regex syslog(
      R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
      R"(( [1-9]|0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:([0-5]\d|60))");
  static const std::regex dos(
      R"((0[1-9]|[12]\d|3[01])/(0[1-9]|1[0-2])/\d\d ([01]\d|2[0-3]):[0-5]\d)");
  static const std::string names = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::string text(line);
  std::smatch m;
  auto at_start = std::regex_constants::match_continuous;
  if (std::regex_search(text, m, iso, at_start)) {
    month = std::stoi(m[3]);
  } else if (std::regex_search(text, m, syslog, at_start)) {
    month = static_cast<int>(names.find(m[1].str()) / 3 + 1);
  } else if (std::regex_search(text, m, dos, at_start)) {
    month = std::stoi(m[2]);
  } else {
    return false;
  }
  width = static_cast<std::size_t>(m.length(0));
  return true;
}

void reference_match_log_line(run_state& rs, entry_table& table,
                              std::string_view line, const sighting& where) {
  bool auto_format = rs.options.format == log_format::auto_detect;
  bool any_case = rs.options.ignore_case;
  for (int i = 0; i < table.entry_count; ++i) {
    if (!reference_holds(line, table.entry_names[i], any_case, rs.options.word))
      continue;
    if (!reference_holds(line, rs.modifier, any_case, false)) continue;
    // Once a line has matched, it is cut to its stamp for the rest of the
    // entries, so a later entry matches only where its name and the
    // modifier lie within the stamp. A short line keeps its line end.
    std::size_t width = stamp_width;
    int stamp_month = 0;
    bool dated = auto_format && reference_timestamp(line, width, stamp_month);
    std::string_view whole = line;
    line = line.substr(0, width);
    if (rs.month_filter) {
      long long month = stamp_month;
      if (!dated && !reference_read_month(line, month)) continue;
      rs.month_read = true;
      if (month != rs.month_to_check) continue;
    }
    // The dos stamp of a line that begins with a longer timestamp.
    std::size_t full = 0;
    if (!auto_format && !rs.options.format_given && !rs.options.quiet &&
        reference_timestamp(whole, full, stamp_month) && full > stamp_width)
      rs.timestamp_cut = true;
    table.entry_results[i] = std::string(line);
    if (rs.options.json) table.entry_sightings[i] = where;
  }
}

// The whole file at once; false when a read failed, after what came before.
static bool read_whole(platform& p, int handle, std::string& bytes) {
  std::vector<char> chunk(1 << 16);
  for (;;) {
    long n = p.read_file(handle, chunk.data(), chunk.size());
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

// Every member in turn, with zlib's inflate on the whole file; bytes after
// a member that do not start another are ignored. False when the stream is
// damaged or ends inside a member, after every byte decoded before that.
static bool gunzip_whole(const std::string& in, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::vector<char> chunk(1 << 16);
  bool good = false;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk.data(), chunk.size() - z.avail_out);
    if (rc == Z_STREAM_END) {
      if (z.avail_in >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b) {
        inflateReset(&z);
        continue;
      }
      // A lone 1F at the very end is a member cut short.
      good = !(z.avail_in == 1 && z.next_in[0] == 0x1f);
      break;
    }
    if (rc != Z_OK) break;  // damaged, or cut short (Z_BUF_ERROR)
  }
  inflateEnd(&z);
  return good;
}

// The DOS text rules written out again, rather than the program's reader:
// a carriage return is dropped wherever it is, a Ctrl-Z ends the file, a
// zero byte ends a line's text and a line feed ends the line. Gives `line`
// each line's text, its line feed included unless a zero byte came first.
// A log's text is what a gzip file decompresses to, without a leading byte
// order mark; false when a read failed or the gzip data ended before a
// Ctrl-Z, the line in progress dropped.
template <class Line>
static bool read_dos_lines(platform& p, int handle, Line line) {
  std::string bytes;
  bool whole = read_whole(p, handle, bytes);
  if (bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b') {
    std::string text;
    whole = gunzip_whole(bytes, text) && whole;
    bytes.swap(text);
  }
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  std::string text;
  bool exists = false;  // a byte other than CR was read
  bool text_ended = false;
  for (char c : bytes) {
    if (c == '\r') continue;
    if (c == '\x1a') {
      if (exists) line(text);
      return true;
    }
    exists = true;
    text_ended = text_ended || c == '\0';
    if (!text_ended) text += c;
    if (c != '\n') continue;
    line(text);
    text.clear();
    exists = text_ended = false;
  }
  if (!whole) return false;
  if (exists) line(text);
  return true;
}

void reference_scan_log_file(platform& p, run_state& rs, entry_table& table,
                             const found_file& file) {
  if (rs.options.json)
    table.entry_sightings.resize(static_cast<std::size_t>(table.entry_count));
  int handle = p.open_file(file.path, open_mode::read);
  if (handle < 0) {
    say(p, "Cannot open log_file: %s\n", file.name.c_str());
    return;
  }
  say(p, "Reading %s%c%s...\n", rs.log_path.c_str(), p.separator(),
      file.name.c_str());
  // The first three lines are the header: the last of them, or the last
  // line of a shorter file, gives the first date; a file with no text at
  // all leaves the earlier one. In auto the first line gives its stamp as
  // the first date, and every line is matched.
  int lines = 0;
  bool whole = read_dos_lines(p, handle, [&](const std::string& line) {
    bool auto_format = rs.options.format == log_format::auto_detect;
    if (auto_format && lines == 0) {
      std::size_t width = stamp_width;
      int month = 0;
      reference_timestamp(line, width, month);
      rs.first_date = line.substr(0, width);
    }
    if (!auto_format && lines < 3) {
      ++lines;
      rs.first_date = line.substr(0, first_date_width);
      return;
    }
    ++lines;
    sighting where;
    if (rs.options.json) {
      // The line as read without its line end, the line numbers counted
      // from 1 with the header's.
      where.file = file.path;
      where.line = static_cast<std::uint64_t>(lines);
      where.text = line;
      if (!where.text.empty() && where.text.back() == '\n')
        where.text.pop_back();
      where.text_truncated = where.text.size() > max_sighting_text;
      if (where.text_truncated) where.text.resize(max_sighting_text);
    }
    reference_match_log_line(rs, table, line, where);
  });
  if (!whole) say(p, "Error reading log_file: %s\n", file.name.c_str());
  p.close_file(handle);
}
