// Searches over a block that look at many bytes at a time: for one text,
// for two bytes a given distance apart, for the bytes where a scan of log
// lines must look closer, for the members of a set of bytes. The portable
// versions use the compiler's generic 16-byte vectors, which every target
// turns into its own instructions (SSE2 on x86-64) or into plain code; on
// x86-64 processors that have AVX2, wider versions are chosen at start-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

/// The first p[i] == first with p[i + distance] == last, i + distance < q;
/// nullptr if none.
const char* find_byte_pair(const char* p, const char* q, char first, char last,
                           std::size_t distance);
/// The same, each byte of the pair compared in any ASCII case: `first` and
/// `last` are given in small letters.
const char* find_byte_pair_any_case(const char* p, const char* q, char first,
                                    char last, std::size_t distance);

/// The last line feed in [p, q), or nullptr.
const char* find_last_line_end(const char* p, const char* q);

/// The line feeds in [p, q).
std::size_t count_line_feeds(const char* p, const char* q);

/// The line around x, floor <= x < end: `begin` gets the byte after the
/// last line feed in [floor, x), or floor; returns the first line feed in
/// [x, end), or end.
const char* find_line_around(const char* floor, const char* x,
                             const char* end, const char*& begin);

/// One text, ready to be found fast in a block and, for lines that arrive
/// in pieces, step by step.
struct text_search {
  std::string text;  ///< in small letters where ignore_case is set
  std::vector<std::size_t> border;  ///< longest proper border of each prefix
  /// False when the text holds a line feed, carriage return, zero byte or
  /// Ctrl-Z, which never stand in a line's text.
  bool fits_in_a_line = true;
  bool ignore_case = false;  ///< 'A' to 'Z' match 'a' to 'z', nothing else
  /// Where ignore_case, 0x20 under each small letter of text, else 0: a
  /// byte or'ed with it equals that letter in either case.
  std::string fold;
};

text_search make_text_search(const std::string& text, bool ignore_case = false);

/// text_at where case does not count: eight bytes at a time, each or'ed
/// with its fold mask.
inline bool text_at_any_case(const text_search& t, const char* p) {
  std::size_t n = t.text.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t a, fold, text;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&fold, t.fold.data() + i, 8);
    std::memcpy(&text, t.text.data() + i, 8);
    if ((a | fold) != text) return false;
  }
  for (; i < n; ++i)
    if (static_cast<char>(p[i] | t.fold[i]) != t.text[i]) return false;
  return true;
}
/// True when the text stands at p, which has room for it.
inline bool text_at(const text_search& t, const char* p) {
  if (t.ignore_case) return text_at_any_case(t, p);
  return std::memcmp(p, t.text.data(), t.text.size()) == 0;
}
bool text_in_any_case(const text_search& t, std::string_view s);
/// True when the text occurs in s.
inline bool text_in(const text_search& t, std::string_view s) {
  if (t.ignore_case) return text_in_any_case(t, s);
  return s.find(t.text) != std::string_view::npos;
}

/// The first occurrence in [p, q), or nullptr; p for the empty text.
const char* find_text(const text_search& t, const char* p, const char* q);

/// Goes on with a search over text that arrives in pieces: `matched` is
/// how much of the text the pieces so far end with; the result equals the
/// text's size once it has occurred.
std::size_t continue_text(const text_search& t, std::size_t matched,
                          const char* p, const char* q);

/// The first byte in [p, q) where a scan of log lines must look closer, or
/// q: a Ctrl-Z, a zero byte, a carriage return followed within [p, q) by a
/// byte other than a line feed, or where t's first byte stands with its
/// last byte at its place within [p, q), and where case does not count its
/// middle byte, text[size / 2], too (for the empty text: a line feed).
const char* find_line_event(const text_search& t, const char* p, const char* q);
/// Every stop of find_line_event in [p, q), in order, a batch at a time:
/// writes those of [p, next) into `at`, at most `room` of them (room >= 64,
/// and the slots up to `room` may be written beyond those counted), and
/// returns their number; next is q once all are written.
std::size_t find_line_events(const text_search& t, const char* p, const char* q,
                             const char** at, std::size_t room,
                             const char*& next);
/// find_line_event's stop, and the line feeds in [p, at).
struct counted_event {
  const char* at;
  std::size_t line_feeds;
};
/// find_line_event that counts the line feeds it passes as it goes.
counted_event find_counted_line_event(const text_search& t, const char* p,
                                      const char* q);
/// find_line_events that counts the line feeds as well: those in [p, at[i])
/// go to feeds[i], those in [p, next) to `passed`.
std::size_t find_counted_line_events(const text_search& t, const char* p,
                                     const char* q, const char** at,
                                     std::uint32_t* feeds, std::size_t room,
                                     const char*& next, std::size_t& passed);

/// A set of bytes in tables that look up many bytes at a time: b passes
/// where low[b % 16] & high[b / 16] is not 0; `passes` holds the outcome.
struct byte_set {
  std::array<std::uint8_t, 16> low{};
  std::array<std::uint8_t, 16> high{};
  std::array<bool, 256> passes{};
};

/// Tables that pass every member; other bytes pass too only where the
/// members' high halves come with more than eight sets of low halves.
byte_set make_byte_set(const std::array<bool, 256>& member);

/// Bit i set where p[i] passes the tables of s, for i < `covered`: all n
/// bytes, n <= 64, or, where a version looks at bytes one by one, up to
/// the first that passes.
std::uint64_t bytes_in_set(const byte_set& s, const char* p, std::size_t n,
                           std::size_t& covered);

/// Pairs of bytes, and the byte after them, in the same kind of tables, in
/// up to eight buckets: the byte at i passes where, for some bucket, its
/// own halves are in the first tables, the halves of the byte after it in
/// the second and those of the byte after that in the third.
struct pair_set {
  std::array<std::uint8_t, 16> first_low{};
  std::array<std::uint8_t, 16> first_high{};
  std::array<std::uint8_t, 16> second_low{};
  std::array<std::uint8_t, 16> second_high{};
  std::array<std::uint8_t, 16> third_low{};
  std::array<std::uint8_t, 16> third_high{};
};

/// Tables that pass every (a, b, c) where b is in seconds[k] for a byte a
/// of firsts[k] and c in thirds[k] (any c where thirds is empty), the
/// groups given in buckets of nearby bytes; others may pass too.
pair_set make_pair_set(const std::vector<std::vector<std::uint8_t>>& firsts,
                       const std::vector<std::array<bool, 256>>& seconds,
                       const std::vector<std::array<bool, 256>>& thirds = {});

/// Bit i set where p[i] passes the tables of s with p[i + 1] and p[i + 2],
/// for i < `covered` as bytes_in_set says; of the last two bytes, p[n - 2]
/// passes on its own and p[n - 1]'s halves, p[n - 1] on its own halves
/// alone, whatever follows them.
std::uint64_t pairs_in_set(const pair_set& s, const char* p, std::size_t n,
                           std::size_t& covered);

/// The versions of find_line_event, find_line_events, bytes_in_set,
/// find_last_line_end, count_line_feeds, pairs_in_set, find_line_around and
/// find_byte_pair that this processor runs, the fastest first; "portable" is
/// the last.
std::vector<std::string> search_kernels();

/// True while the AVX2 versions are the ones in use: code with an AVX2
/// path of its own takes it then, so that switching kernels tests both.
bool avx2_searches();

/// Makes the searches use one of search_kernels(), so that tests can run
/// each of them; false for a name not among them.
bool use_search_kernel(const std::string& name);
