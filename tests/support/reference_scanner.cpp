#include "reference_scanner.h"

#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "messages.h"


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
// so the match is the longest valid start of the line. Each number is a
// group of its own.
struct timestamp_patterns {
  std::regex iso{
      R"((\d{4})([-/])(0[1-9]|1[0-2])\2(0[1-9]|[12]\d|3[01])[T ])"
      R"(([01]\d|2[0-3]):([0-5]\d)(:([0-5]\d|60)([.,](\d{1,9}))?)?)"
      R"((Z|([+-])([01]\d|2[0-3]):?([0-5]\d))?)"};
  std::regex syslog{
      R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
      R"(( [1-9]|0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):([0-5]\d):([0-5]\d|60))"};
  std::regex dos{
      R"((0[1-9]|[12]\d|3[01])/(0[1-9]|1[0-2])/(\d\d) ([01]\d|2[0-3]):([0-5]\d))"};
};
static const std::string month_names = "JanFebMarAprMayJunJulAugSepOctNovDec";

static const timestamp_patterns& patterns() {
  static const timestamp_patterns p;
  return p;
}

bool reference_timestamp(std::string_view line, std::size_t& width,
                         int& month) {
  const std::regex& iso = patterns().iso;
  const std::regex& syslog = patterns().syslog;
  const std::regex& dos = patterns().dos;
  const std::string& names = month_names;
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

static bool leap_year(long long y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

static bool date_exists(long long y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return d <= days[m - 1] + (m == 2 && leap_year(y));
}

static std::tm civil_tm(long long y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(y - 1900);
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return tm;
}

static std::int64_t local_instant(long long y, int mo, int d, int h, int mi,
                                  int s) {
  std::tm tm = civil_tm(y, mo, d, h, mi, s);
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(mktime(&tm));
}

static std::int64_t utc_instant(long long y, int mo, int d, int h, int mi,
                                int s) {
  std::tm tm = civil_tm(y, mo, d, h, mi, s);
  return static_cast<std::int64_t>(timegm(&tm));
}

bool reference_time(std::string_view line, std::int64_t reference,
                    line_time& t) {
  const std::regex& iso = patterns().iso;
  const std::regex& syslog = patterns().syslog;
  const std::regex& dos = patterns().dos;
  const std::string& names = month_names;
  std::string text(line);
  std::smatch m;
  auto at_start = std::regex_constants::match_continuous;
  t = line_time{};
  long long year;
  int month, day, hour, minute, second = 0;
  std::string fraction;
  bool zone = false;
  int zone_minutes = 0;
  if (std::regex_search(text, m, iso, at_start)) {
    year = std::stoll(m[1]);
    month = std::stoi(m[3]);
    day = std::stoi(m[4]);
    hour = std::stoi(m[5]);
    minute = std::stoi(m[6]);
    if (m[8].matched) second = std::stoi(m[8]);
    if (m[10].matched) fraction = m[10];
    zone = m[11].matched;
    if (m[12].matched)
      zone_minutes = (m[12] == "-" ? -1 : 1) *
                     (std::stoi(m[13]) * 60 + std::stoi(m[14]));
  } else if (std::regex_search(text, m, syslog, at_start)) {
    month = static_cast<int>(names.find(m[1].str()) / 3 + 1);
    day = std::stoi(m[2]);
    hour = std::stoi(m[3]);
    minute = std::stoi(m[4]);
    second = std::stoi(m[5]);
    std::time_t r = static_cast<std::time_t>(reference);
    std::tm local{};
    localtime_r(&r, &local);
    year = local.tm_year + 1900;
    int s = second == 60 ? 59 : second;
    if (!date_exists(year, month, day) ||
        local_instant(year, month, day, hour, minute, s) > reference + 86400)
      --year;
  } else if (std::regex_search(text, m, dos, at_start)) {
    day = std::stoi(m[1]);
    month = std::stoi(m[2]);
    int yy = std::stoi(m[3]);
    year = yy < 80 ? 2000 + yy : 1900 + yy;
    hour = std::stoi(m[4]);
    minute = std::stoi(m[5]);
  } else {
    return false;
  }
  if (!date_exists(year, month, day)) return true;
  std::uint32_t nanos = 0;
  for (std::size_t k = 0; k < 9; ++k)
    nanos = nanos * 10 +
            static_cast<std::uint32_t>(k < fraction.size() ? fraction[k] - '0' : 0);
  t.digits = static_cast<std::uint8_t>(fraction.size());
  if (second == 60) {
    second = 59;
    nanos = 999999999;
    t.digits = 9;
  }
  t.seconds = zone ? utc_instant(year, month, day, hour, minute, second) -
                         zone_minutes * 60
                   : local_instant(year, month, day, hour, minute, second);
  t.nanos = nanos;
  return true;
}

void reference_match_log_line(run_state& rs, entry_table& table,
                              std::string_view line, const sighting& where,
                              const line_time& when) {
  bool auto_format = rs.options.format == log_format::auto_detect;
  bool any_case = rs.options.ignore_case;
  if (auto_format) {
    if (table.entry_times.size() != static_cast<std::size_t>(table.entry_count))
      table.entry_times.assign(static_cast<std::size_t>(table.entry_count), {});
    const line_time& since = rs.options.since;
    const line_time& until = rs.options.until;
    if (has_time(since) || has_time(until)) {
      if (!has_time(when)) return;
      if (has_time(since) && earlier(when, since)) return;
      if (has_time(until) && !earlier(when, until)) return;
    }
  }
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
    if (auto_format) {
      if (earlier(when, table.entry_times[i])) continue;
      table.entry_times[i] = when;
    }
    table.entry_results[i] = std::string(line);
    if (rs.options.json) {
      table.entry_sightings[i] = where;
      table.entry_sightings[i].time = auto_format ? when : line_time{};
    }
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
static bool read_dos_lines(platform& p, int handle, bool zero_dropped,
                           Line line) {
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
    if (c == '\r' || (c == '\0' && zero_dropped)) continue;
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
  bool auto_format = rs.options.format == log_format::auto_detect;
  // In auto: a syslog stamp's year comes from the modification time, a
  // stream's from the run's start; a line without a timestamp has the
  // time of the last line that had one.
  file_info info;
  p.describe_file(handle, info);
  std::int64_t reference =
      info.has_modified ? info.modified / 1000000000 : rs.run_start;
  line_time last;
  bool has_first_time = false;
  bool whole = read_dos_lines(p, handle, auto_format, [&](const std::string& line) {
    if (auto_format && lines == 0) {
      std::size_t width = stamp_width;
      int month = 0;
      reference_timestamp(line, width, month);
      rs.first_date = line.substr(0, width);
    }
    if (auto_format) {
      line_time own;
      if (reference_time(line, reference, own)) {
        last = own;
        std::size_t width = 0;
        int month = 0;
        // The log's first line with a time; the earliest of the logs'.
        if (has_time(own) && !has_first_time &&
            reference_timestamp(line, width, month)) {
          has_first_time = true;
          if (!rs.has_first_time || earlier(own, rs.first_time)) {
            rs.has_first_time = true;
            rs.first_time = own;
            rs.first_timed = line.substr(0, width);
          }
        }
      }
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
      where.has_file_time = info.has_modified;
      where.file_time = info.modified;
    }
    reference_match_log_line(rs, table, line, where, last);
  });
  if (!whole) say(p, "Error reading log_file: %s\n", file.name.c_str());
  p.close_file(handle);
}
