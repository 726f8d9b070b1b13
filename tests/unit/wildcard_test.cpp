/*
 * Checks wildcard_match against a table of pattern and name pairs, each with the verdict it must
 * give.
 */
#include "wildcard.h"

#include <gtest/gtest.h>

// "*.*" must accept "noext" although it has no dot, while "*.?" must refuse it; ASCII case is
// ignored, but byte 0xE9 must not match 0xC9.
TEST(wildcard, matches_like_dos_users_expect) {
  struct case_ {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.log", "app.log", true},
      {"*.LOG", "app.log", true},
      {"*.log", "APP.LOG", true},
      {"*.log", "app.log.1", false},
      {"*.log*", "app.log.1", true},
      {"*", "a.b.c", true},
      {"*.*", "noext", true},
      {"*.*", "a.b", true},
      {"*.?", "noext", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "abbc", false},
      {"a*c", "ac", true},
      {"a*c", "abcbc", true},
      {"a*c", "abcb", false},
      {"*a*a*", "banana", true},
      {"[ab].log", "[ab].log", true},
      {"[ab].log", "a.log", false},
      {"a\\b", "a\\b", true},
      {"app.log", "APP.LOG", true},
      {"", "", true},
      {"", "x", false},
      {"x", "", false},
      {"**", "", true},
      {"\xe9.log", "\xe9.log", true},
      {"\xe9.log", "\xc9.log", false},
  };
  for (const case_& c : cases) {
    // Names the failing pair, since the expectation alone would print just two booleans.
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match);
  }
}
