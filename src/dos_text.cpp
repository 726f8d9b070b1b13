/*
 * Tests text byte by byte against the header's DOS rules, while searches for one particular byte
 * go through memchr.
 */
#include "dos_text.h"

#include <cstring>

bool can_stand_in_text(std::string_view text) {
  for (char c : text)
    if (!can_stand_in_text(c)) return false;
  return true;
}

const char* find_not_text(const char* p, const char* q) {
  while (p < q && can_stand_in_text(*p)) ++p;
  return p;
}

static const char* find_byte(const char* p, const char* q, char c) {
  // Without this, a p beyond q would make q - p negative, which memchr takes as a huge length.
  if (p >= q) return q;
  const char* at = static_cast<const char*>(std::memchr(p, c, q - p));
  return at != nullptr ? at : q;
}

const char* find_file_end(const char* p, const char* q) {
  return find_byte(p, q, ctrl_z);
}

const char* find_line_feed(const char* p, const char* q) {
  return find_byte(p, q, '\n');
}
