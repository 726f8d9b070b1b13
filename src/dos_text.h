// The DOS text rules, the same for the configuration and for every log,
// on every host, because the files come from DOS: a carriage return is
// dropped wherever it stands, a zero byte ends a line's text (the rest of
// the line is read but not kept), a line feed ends the line and a Ctrl-Z
// ends the file. The block searches find where such a byte may stand; these
// rules decide what it does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr char ctrl_z = 26;
/// An editor's mark at the very start of a file, not part of its text.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

/// The characters that trailing-space trimming removes; bytes above 127
/// and other control characters are never white space.
constexpr bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

enum class dos_byte : std::uint8_t {
  text,
  dropped,
  ends_text,
  ends_line,
  ends_file
};

constexpr dos_byte dos_byte_kind(char c) {
  switch (c) {
    case '\r':
      return dos_byte::dropped;
    case '\0':
      return dos_byte::ends_text;
    case '\n':
      return dos_byte::ends_line;
    case ctrl_z:
      return dos_byte::ends_file;
    default:
      return dos_byte::text;
  }
}

/// True for a byte that can stand in a line's text as it is kept.
constexpr bool can_stand_in_text(char c) {
  return dos_byte_kind(c) == dos_byte::text;
}
/// True when every byte of text can: a name or a modifier that holds any
/// other never occurs in a line.
bool can_stand_in_text(std::string_view text);

/// The first byte in [p, q) that is not text, or q.
const char* find_not_text(const char* p, const char* q);
/// The first Ctrl-Z in [p, q), where the file ends, or q.
const char* find_file_end(const char* p, const char* q);
/// The first line feed in [p, q), or q.
const char* find_line_feed(const char* p, const char* q);

/// Names are shown upper-cased, as DOS shows them: only 'a' to 'z'
/// change, every other byte stays.
inline char upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// What a match in any ASCII case compares: only 'A' to 'Z' change.
inline char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string upper_cased(std::string text) {
  for (char& c : text) c = upper_ascii(c);
  return text;
}
