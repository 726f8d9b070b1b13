/*
 * Matches greedily with one remembered star, so a mismatch needs no recursion: only the latest '*'
 * ever takes more of the name.
 */
#include "wildcard.h"

#include "dos_text.h"

bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;  // last '*' seen
  std::size_t star_n = 0;                     // where its run ends so far
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' ||
                upper_ascii(pattern[p]) == upper_ascii(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // For "*ab" on "aab", 'b' fails at n = 1, so the star takes one character and matching
      // resumes there.
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}
