#include "text_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "random_text.h"

TEST(text_search, finds_carriage_returns_that_are_not_line_ends) {
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    std::mt19937 rng(seed);
    std::string text = random_text(rng, "\r\n\nxxxxxxxxxxxxxxxxxxxxxxx", 70);
    std::size_t want = std::string::npos;
    for (std::size_t i = 0; i + 1 < text.size() && want == std::string::npos;
         ++i)
      if (text[i] == '\r' && text[i + 1] != '\n') want = i;
    const char* found = find_lone_cr(text.data(), text.data() + text.size());
    ASSERT_EQ(found == nullptr ? std::string::npos
                               : static_cast<std::size_t>(found - text.data()),
              want)
        << "seed " << seed;
  }
}

TEST(text_search, finds_the_last_line_end) {
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    std::mt19937 rng(seed);
    std::string text =
        random_text(rng, "\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 70);
    const char* found =
        find_last_line_end(text.data(), text.data() + text.size());
    std::size_t want = text.rfind('\n');
    ASSERT_EQ(found == nullptr ? std::string::npos
                               : static_cast<std::size_t>(found - text.data()),
              want)
        << "seed " << seed;
  }
}

TEST(text_search, finds_two_bytes_a_distance_apart) {
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    std::mt19937 rng(seed);
    std::string text =
        random_text(rng, "abbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 70);
    std::size_t distance =
        std::uniform_int_distribution<std::size_t>(0, 20)(rng);
    std::size_t want = std::string::npos;
    for (std::size_t i = 0; i + distance < text.size(); ++i)
      if (text[i] == 'a' && text[i + distance] == 'a') {
        want = i;
        break;
      }
    const char* found = find_byte_pair(text.data(), text.data() + text.size(),
                                       'a', 'a', distance);
    ASSERT_EQ(found == nullptr ? std::string::npos
                               : static_cast<std::size_t>(found - text.data()),
              want)
        << "seed " << seed;
  }
}

TEST(text_search, finds_a_text_whole_and_in_pieces) {
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    std::mt19937 rng(seed);
    text_search m = make_text_search(random_text(rng, "aab", 4));
    // Long enough for the search's 16-byte steps and its tail.
    std::string text = random_text(rng, "aabbbbbbcccccccc", 70);
    const char* b = text.data();
    const char* e = b + text.size();
    std::size_t at = text.find(m.text);
    const char* found = find_text(m, b, e);
    ASSERT_EQ(found == nullptr ? std::string::npos
                               : static_cast<std::size_t>(found - b),
              at)
        << "seed " << seed;
    // In pieces: the match state is carried from one piece to the next.
    std::size_t matched = 0;
    for (const char* p = b; p < e;) {
      const char* q =
          p + std::uniform_int_distribution<std::ptrdiff_t>(1, e - p)(rng);
      matched = continue_text(m, matched, p, q);
      p = q;
    }
    ASSERT_EQ(matched == m.text.size(), at != std::string::npos)
        << "seed " << seed;
  }
}
