// Searches over a block that look at 16 bytes at a time: for one text,
// for two bytes a given distance apart, for carriage returns that are not
// part of a line end. They use the compiler's generic vector types, which
// every target turns into its own instructions (SSE2 on x86-64, which all
// such processors have) or into plain code.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// The first p[i] == first with p[i + distance] == last, i + distance < q;
/// nullptr if none.
const char* find_byte_pair(const char* p, const char* q, char first, char last,
                           std::size_t distance);

/// The last line feed in [p, q), or nullptr.
const char* find_last_line_end(const char* p, const char* q);

/// The first carriage return in [p, q) followed by a byte other than a
/// line feed within [p, q); nullptr if none.
const char* find_lone_cr(const char* p, const char* q);

/// One text, ready to be found fast in a block and, for lines that arrive
/// in pieces, step by step.
struct text_search {
  std::string text;
  std::vector<std::size_t> border;  ///< longest proper border of each prefix
};

text_search make_text_search(const std::string& text);

/// The first occurrence in [p, q), or nullptr; p for the empty text.
const char* find_text(const text_search& t, const char* p, const char* q);

/// Goes on with a search over text that arrives in pieces: `matched` is
/// how much of the text the pieces so far end with; the result equals the
/// text's size once it has occurred.
std::size_t continue_text(const text_search& t, std::size_t matched,
                          const char* p, const char* q);
