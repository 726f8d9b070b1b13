#include "json_report.h"

#include <charconv>
#include <cstring>

namespace {

// The length of the UTF-8 sequence at t[i], 0 where it is invalid; `cut`
// is set where it is valid as far as the text goes but the text ends first.
std::size_t sequence_at(std::string_view t, std::size_t i, bool& cut) {
  cut = false;
  unsigned char c = static_cast<unsigned char>(t[i]);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  // The second byte's range rules out overlong forms, the surrogates and
  // what lies above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= t.size()) {
      cut = true;
      return 0;
    }
    unsigned char b = static_cast<unsigned char>(t[i + k]);
    if (b < low || b > high) return 0;
    low = 0x80;
    high = 0xBF;
  }
  return n;
}

bool needs_no_escape(char ch) {
  return static_cast<unsigned char>(ch) >= 0x20 && ch != '"' && ch != '\\';
}

void add_quoted(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  // The characters JSON gives a short escape, and the letter of each.
  static const char escaped[] = "\"\\\b\f\n\r\t";
  static const char letters[] = "\"\\bfnrt";
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Runs that need no escape, most of a line, go in at once.
    std::size_t plain = i;
    while (plain < text.size() && needs_no_escape(text[plain])) ++plain;
    if (plain > i) {
      out.append(text.data() + i, plain - i);
      i = plain;
      if (i == text.size()) break;
    }
    char ch = text[i];
    unsigned char c = static_cast<unsigned char>(ch);
    const char* at = c != 0 ? std::strchr(escaped, ch) : nullptr;
    if (at != nullptr) {
      out += '\\';
      out += letters[at - escaped];
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else {
      out += ch;
    }
  }
  out += '"';
}

void add_field(std::string& out, const char* name, const std::string& value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += value;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view text) {
  std::size_t i = 0;
  bool cut = false;
  while (i < text.size()) {
    std::size_t n = sequence_at(text, i, cut);
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::string base64(std::string_view bytes) {
  static const char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::size_t left = bytes.size() - i;
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left > 1) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (left > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += left > 1 ? digits[(v >> 6) & 63] : '=';
    out += left > 2 ? digits[v & 63] : '=';
  }
  return out;
}

namespace {

// json_text's form of text, `valid` bytes of which are valid UTF-8,
// appended where it goes.
void add_json_text(std::string& out, std::string_view text, std::size_t valid) {
  if (valid == text.size()) {
    add_quoted(out, text);
    return;
  }
  out += "{\"bytes\":\"";
  out += base64(text);
  out += "\"}";
}

void add_json_text(std::string& out, std::string_view text) {
  add_json_text(out, text, valid_utf8_prefix(text));
}

}  // namespace

std::string json_text(std::string_view text) {
  std::string out;
  add_json_text(out, text);
  return out;
}

namespace {

std::string json_time(const line_time& t) {
  if (!has_time(t)) return "null";
  std::string out(1, '"');
  out.append(utc_text(t)).push_back('"');
  return out;
}

// A modification time, to the nanosecond.
std::string json_nanosecond_time(std::int64_t nanoseconds) {
  line_time t;
  t.seconds = nanoseconds >= 0 ? nanoseconds / 1000000000
                               : (nanoseconds - 999999999) / 1000000000;
  t.nanos = static_cast<std::uint32_t>(nanoseconds - t.seconds * 1000000000);
  t.digits = 9;
  return json_time(t);
}

std::string json_file_time(const sighting& s) {
  return s.has_file_time ? json_nanosecond_time(s.file_time) : "null";
}

const char* json_bool(bool b) { return b ? "true" : "false"; }

// The run's choices, so that a script or a merge can tell reports apart.
// The host's usual order is the time order (POSIX sorts by it).
std::string json_options(const run_options& o) {
  std::string out = "{\"log_format\":";
  out += o.format == log_format::auto_detect ? "\"auto\"" : "\"dos\"";
  add_field(out, "word", json_bool(o.word));
  add_field(out, "ignore_case", json_bool(o.ignore_case));
  add_field(out, "order",
            o.order == file_order::name ? "\"name\"" : "\"time\"");
  add_field(out, "since", json_time(o.since));
  add_field(out, "until", json_time(o.until));
  return out + "}";
}

}  // namespace

std::string json_options_text(const run_options& o) { return json_options(o); }

std::string json_report_text(const run_state& rs, const entry_table& table) {
  std::string out = "{\"quorvel_report\":1";
  // Room for the report at once where no text needs escaping: grown by
  // doubling, a report of a thousand long texts would take twice its size.
  std::size_t room = 256 + rs.typed_log_file.size() + rs.modifier.size();
  for (int i = 0; i < table.entry_count; ++i) {
    std::size_t k = static_cast<std::size_t>(i);
    room += 160 + table.entry_names[k].size() + table.entry_results[k].size();
    if (k < table.entry_sightings.size())
      room += table.entry_sightings[k].file.size() +
              table.entry_sightings[k].text.size();
  }
  out.reserve(room);
  add_field(out, "log_file", json_text(rs.typed_log_file));
  add_field(out, "modifier", json_text(rs.modifier));
  add_field(out, "month",
            rs.month_filter ? std::to_string(rs.month_to_check)
                            : std::string("null"));
  add_field(out, "options", json_options(rs.options));
  add_field(out, "host", json_text(rs.host));
  add_field(out, "logs_read", std::to_string(rs.logs_read));
  // A merge gives every report's failures as they were written, each with
  // its host.
  std::string failed = "[";
  for (const log_failure& f : rs.logs_failed) {
    if (failed.size() > 1) failed += ',';
    failed += "{\"file\":" + json_text(f.file);
    add_field(failed, "error", f.opened ? "\"read\"" : "\"open\"");
    add_field(failed, "reason", json_text(f.reason));
    failed += '}';
  }
  for (const std::string& f : rs.merged_logs_failed) {
    if (failed.size() > 1) failed += ',';
    failed += f;
  }
  add_field(out, "logs_failed", failed + "]");
  add_field(out, "directory_failed",
            rs.directory_failed ? json_text(rs.log_path) : std::string("null"));
  add_field(out, "first_date",
            rs.has_first_date ? json_text(rs.first_date) : std::string("null"));
  add_field(out, "first_time",
            rs.has_first_time ? json_time(rs.first_time) : std::string("null"));
  add_field(
      out, "first_date_file",
      rs.has_first_date ? json_text(rs.first_date_file) : std::string("null"));
  add_field(out, "first_date_file_time",
            rs.has_first_date && rs.has_first_date_file_time
                ? json_nanosecond_time(rs.first_date_file_time)
                : std::string("null"));
  if (rs.merged) {
    out += ",\"merged_from\":[";
    for (std::size_t i = 0; i < rs.merged_from.size(); ++i) {
      if (i > 0) out += ',';
      out += json_text(rs.merged_from[i]);
    }
    out += ']';
  }
  // A thousand entries are written where they go, not each field made
  // apart first; most share their log, whose name and time are made once.
  out += ",\"entries\":[";
  const sighting* last_file = nullptr;
  std::string file_text, file_time;
  for (int i = 0; i < table.entry_count; ++i) {
    std::size_t k = static_cast<std::size_t>(i);
    const sighting* seen =
        k < table.entry_sightings.size() && table.entry_sightings[k].line > 0
            ? &table.entry_sightings[k]
            : nullptr;
    if (i > 0) out += ',';
    out += "{\"name\":";
    add_json_text(out, table.entry_names[k]);
    out += seen ? ",\"found\":true" : ",\"found\":false";
    if (seen) {
      out += ",\"stamp\":";
      add_json_text(out, table.entry_results[k]);
      add_field(out, "time", json_time(seen->time));
      if (last_file == nullptr || seen->file != last_file->file ||
          seen->has_file_time != last_file->has_file_time ||
          seen->file_time != last_file->file_time) {
        file_text = json_text(seen->file);
        file_time = json_file_time(*seen);
        last_file = seen;
      }
      add_field(out, "file", file_text);
      add_field(out, "file_time", file_time);
      if (rs.merged) {
        out += ",\"host\":";
        add_json_text(out, seen->host);
      }
      char digits[24];
      auto [end, ec] =
          std::to_chars(digits, digits + sizeof digits, seen->line);
      (void)ec;  // 20 digits at most
      out += ",\"line\":";
      out.append(digits, end);
      // A line cut at its limit may end inside a character; the part of
      // it that made it in is dropped rather than the line shown as bytes.
      std::string_view text = seen->text;
      std::size_t valid = valid_utf8_prefix(text);
      bool cut = false;
      if (seen->text_truncated && valid < text.size() &&
          sequence_at(text, valid, cut) == 0 && cut)
        text = text.substr(0, valid);
      out += ",\"text\":";
      add_json_text(out, text, valid);
      out += seen->text_truncated ? ",\"text_truncated\":true"
                                  : ",\"text_truncated\":false";
    }
    out += '}';
  }
  out += "]}\n";
  return out;
}
