#include "text_search.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t width = 16;
using chunk = unsigned char __attribute__((vector_size(width)));
using chunk_mask = signed char __attribute__((vector_size(width)));

chunk load(const char* p) {
  chunk c;
  std::memcpy(&c, p, width);
  return c;
}

chunk splat(char c) {
  chunk v = {};
  return v + static_cast<unsigned char>(c);
}

// The first byte of p whose lane in m is set, or nullptr.
const char* first_set(const char* p, chunk_mask m) {
  std::uint64_t half[2];
  std::memcpy(half, &m, width);
  if ((half[0] | half[1]) == 0) return nullptr;
  if constexpr (std::endian::native == std::endian::little) {
    if (half[0] != 0) return p + std::countr_zero(half[0]) / 8;
    return p + 8 + std::countr_zero(half[1]) / 8;
  }
  for (std::size_t i = 0;; ++i)
    if (m[i] != 0) return p + i;
}

// The last byte of p whose lane in m is set, or nullptr.
const char* last_set(const char* p, chunk_mask m) {
  std::uint64_t half[2];
  std::memcpy(half, &m, width);
  if ((half[0] | half[1]) == 0) return nullptr;
  if constexpr (std::endian::native == std::endian::little) {
    if (half[1] != 0) return p + 15 - std::countl_zero(half[1]) / 8;
    return p + 7 - std::countl_zero(half[0]) / 8;
  }
  for (std::size_t i = width;; --i)
    if (m[i - 1] != 0) return p + i - 1;
}

}  // namespace

const char* find_byte_pair(const char* p, const char* q, char first, char last,
                           std::size_t distance) {
  if (static_cast<std::size_t>(q - p) <= distance) return nullptr;
  const char* stop = q - distance;  // the last byte pair starts before it
  chunk f = splat(first);
  chunk l = splat(last);
  for (; stop - p >= static_cast<std::ptrdiff_t>(width); p += width) {
    chunk_mask m = (load(p) == f) & (load(p + distance) == l);
    if (const char* at = first_set(p, m)) return at;
  }
  for (; p < stop; ++p)
    if (*p == first && p[distance] == last) return p;
  return nullptr;
}

const char* find_last_line_end(const char* p, const char* q) {
  chunk lf = splat('\n');
  for (; q - p >= static_cast<std::ptrdiff_t>(width); q -= width)
    if (const char* at = last_set(q - width, load(q - width) == lf)) return at;
  for (; q > p; --q)
    if (q[-1] == '\n') return q - 1;
  return nullptr;
}

const char* find_lone_cr(const char* p, const char* q) {
  chunk cr = splat('\r');
  chunk lf = splat('\n');
  for (; q - p > static_cast<std::ptrdiff_t>(width); p += width) {
    chunk_mask m = (load(p) == cr) & (load(p + 1) != lf);
    if (const char* at = first_set(p, m)) return at;
  }
  for (; p + 1 < q; ++p)
    if (*p == '\r' && p[1] != '\n') return p;
  return nullptr;
}

text_search make_text_search(const std::string& text) {
  text_search m;
  m.text = text;
  m.border.assign(text.size(), 0);
  std::size_t k = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    while (k > 0 && text[i] != text[k]) k = m.border[k - 1];
    if (text[i] == text[k]) ++k;
    m.border[i] = k;
  }
  return m;
}

const char* find_text(const text_search& m, const char* p, const char* q) {
  std::size_t size = m.text.size();
  if (size == 0) return p;
  // Its first and last bytes together are rare in a log; the rest is
  // compared only where they stand.
  while (const char* at =
             find_byte_pair(p, q, m.text[0], m.text[size - 1], size - 1)) {
    // The first and last bytes match; the ones between are few.
    std::size_t i = 1;
    while (i + 1 < size && at[i] == m.text[i]) ++i;
    if (i + 1 >= size) return at;
    p = at + 1;
  }
  return nullptr;
}

std::size_t continue_text(const text_search& m, std::size_t matched,
                          const char* p, const char* q) {
  std::size_t size = m.text.size();
  for (; p < q && matched < size; ++p) {
    while (matched > 0 && m.text[matched] != *p)
      matched = m.border[matched - 1];
    if (m.text[matched] == *p) ++matched;
  }
  return matched;
}
