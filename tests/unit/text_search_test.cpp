#include "text_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "each_kernel.h"
#include "random_text.h"

using namespace std::string_literals;

// The bytes past q are events too: a search must not look beyond q.
namespace {

// Both sweeps over the first `size` bytes of buffer stop at `want`; the
// counting one with the line feeds before it.
void expect_first_stop(const text_search& t, const std::string& buffer,
                       std::size_t size, std::size_t want, unsigned seed) {
  const char* b = buffer.data();
  ASSERT_EQ(find_line_event(t, b, b + size) - b, want) << "seed " << seed;
  counted_event c = find_counted_line_event(t, b, b + size);
  ASSERT_EQ(c.at - b, want) << "seed " << seed;
  ASSERT_EQ(c.line_feeds,
            static_cast<std::size_t>(std::count(b, b + want, '\n')))
      << "seed " << seed;
}

}  // namespace

TEST(text_search, stops_where_a_line_scan_must_look_closer) {
  const std::string bytes = "\r\n\n\n\0\x1a"s + std::string(30, 'x') + "abab";
  on_each_search_kernel([&] {
    for (unsigned seed = 1; seed <= 3000; ++seed) {
      std::mt19937 rng(seed);
      // Up to the longest modifier, 40 bytes, so that the last byte's
      // look-ahead reaches across the wide steps.
      std::string modifier = random_text(rng, "ab", seed % 5 ? 4 : 40);
      text_search t = make_text_search(modifier);
      std::string text = random_text(rng, bytes, 200);
      std::string buffer = text + "\r\0\x1a\r"s + modifier;
      std::size_t want = text.size();
      for (std::size_t i = 0; i < text.size() && want == text.size(); ++i) {
        char c = text[i];
        bool next_is_lf = i + 1 < text.size() && text[i + 1] == '\n';
        bool pair = modifier.empty()
                        ? c == '\n'
                        : i + modifier.size() <= text.size() &&
                              c == modifier.front() &&
                              text[i + modifier.size() - 1] == modifier.back();
        if (c == '\0' || c == '\x1a' || pair ||
            (c == '\r' && i + 1 < text.size() && !next_is_lf))
          want = i;
      }
      ASSERT_NO_FATAL_FAILURE(
          expect_first_stop(t, buffer, text.size(), want, seed));
    }
  });
}

// The batches give every stop that one search after another gives, in
// order, however full a batch may get: lines as dense with stops as 64 to
// a step, and rooms that end a batch inside a step or in the tail.
TEST(text_search, gives_every_stop_a_batch_at_a_time) {
  on_each_search_kernel([] {
    for (unsigned seed = 1; seed <= 1500; ++seed) {
      std::mt19937 rng(seed);
      bool any_case = seed % 3 == 0;
      std::string modifier = random_text(rng, "abA", seed % 5 ? 4 : 40);
      text_search t = make_text_search(modifier, any_case);
      std::string dense = "\r\n\0\x1a"s + "abA";
      std::string text = random_text(
          rng, seed % 2 ? dense + std::string(20, 'x') : dense, 700);
      std::string buffer = text + "\r\0\x1a\r"s + modifier;
      const char* b = buffer.data();
      const char* e = b + text.size();
      std::vector<std::size_t> want;
      for (const char* p = b; (p = find_line_event(t, p, e)) < e; ++p)
        want.push_back(static_cast<std::size_t>(p - b));
      std::size_t room = seed % 4 ? 64 + seed % 7 : 200;
      // Two slots past the room, which no batch may write.
      std::vector<const char*> at(room + 2, nullptr);
      std::vector<std::size_t> got;
      for (const char* p = b; p < e;) {
        const char* next = nullptr;
        std::size_t n = find_line_events(t, p, e, at.data(), room, next);
        ASSERT_LE(n, room);
        ASSERT_GT(next, p) << "seed " << seed;
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_TRUE(at[i] >= p && at[i] < next) << "seed " << seed;
          got.push_back(static_cast<std::size_t>(at[i] - b));
        }
        ASSERT_LE(next, e);
        ASSERT_TRUE(at[room] == nullptr && at[room + 1] == nullptr);
        if (n == 0) {
          ASSERT_EQ(next, e) << "seed " << seed;
        }
        p = next;
      }
      ASSERT_EQ(got, want) << "seed " << seed;
      // The counting batches give the same stops, each with the line feeds
      // before it, and all the feeds they passed.
      std::vector<std::uint32_t> feeds(room + 2, 0);
      std::vector<std::size_t> counted;
      std::size_t seen = 0;
      for (const char* p = b; p < e;) {
        const char* next = nullptr;
        std::size_t passed = 0;
        std::size_t n = find_counted_line_events(
            t, p, e, at.data(), feeds.data(), room, next, passed);
        ASSERT_GT(next, p) << "seed " << seed;
        for (std::size_t i = 0; i < n; ++i) {
          counted.push_back(static_cast<std::size_t>(at[i] - b));
          ASSERT_EQ(seen + feeds[i],
                    static_cast<std::size_t>(std::count(b, at[i], '\n')))
              << "seed " << seed;
        }
        seen += passed;
        ASSERT_EQ(seen, static_cast<std::size_t>(std::count(b, next, '\n')))
            << "seed " << seed;
        p = next;
      }
      ASSERT_EQ(counted, want) << "seed " << seed;
    }
  });
}

// Every member passes; sets whose high halves come with at most eight
// sets of low halves pass nothing else; every kernel marks what passes.
TEST(text_search, finds_the_members_of_a_set_of_bytes) {
  on_each_search_kernel([] {
    for (unsigned seed = 1; seed <= 2000; ++seed) {
      std::mt19937 rng(seed);
      std::array<bool, 256> member{};
      bool few = seed % 2 == 0;
      int members = std::uniform_int_distribution<int>(0, few ? 8 : 80)(rng);
      for (int i = 0; i < members; ++i)
        member[std::uniform_int_distribution<int>(0, 255)(rng)] = true;
      byte_set s = make_byte_set(member);
      std::set<int> high_halves;
      for (int b = 0; b < 256; ++b) {
        if (member[b]) high_halves.insert(b >> 4);
        ASSERT_TRUE(!member[b] || s.passes[b]) << "seed " << seed;
      }
      if (high_halves.size() <= 8) {
        ASSERT_EQ(s.passes, member) << "seed " << seed;
      }

      std::string some;  // members, and bytes that share a half with one
      for (int b = 0; b < 256; ++b)
        if (member[b]) some += {char(b), char(b ^ 0x10), char(b ^ 0x03)};
      std::string text = random_text(rng, some + "xyz\x80\xff", 64);
      std::size_t covered = 0;
      std::uint64_t got = bytes_in_set(s, text.data(), text.size(), covered);
      // All of the text, or up to the first byte that passes.
      std::size_t first = text.size();
      for (std::size_t i = 0; i < text.size() && first == text.size(); ++i)
        if (s.passes[static_cast<unsigned char>(text[i])]) first = i + 1;
      ASSERT_GE(covered, first) << "seed " << seed;
      ASSERT_LE(covered, text.size()) << "seed " << seed;
      std::uint64_t want = 0;
      for (std::size_t i = 0; i < covered; ++i)
        if (s.passes[static_cast<unsigned char>(text[i])])
          want |= std::uint64_t{1} << i;
      ASSERT_EQ(got, want) << "seed " << seed << ", " << text.size()
                           << " bytes";
    }
  });
}

// The line feeds before p are not its to find.
TEST(text_search, finds_the_last_line_end) {
  on_each_search_kernel([] {
    for (unsigned seed = 1; seed <= 2000; ++seed) {
      std::mt19937 rng(seed);
      std::string text =
          random_text(rng, "\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 140);
      std::size_t from =
          std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
      const char* b = text.data();
      const char* found = find_last_line_end(b + from, b + text.size());
      std::size_t want = text.rfind('\n');
      if (want < from) want = std::string::npos;
      ASSERT_EQ(found == nullptr ? std::string::npos
                                 : static_cast<std::size_t>(found - b),
                want)
          << "seed " << seed;
    }
  });
}

// Lines shorter and longer than the 64 bytes looked at on each side, the
// floor and the end near them or far.
TEST(text_search, finds_the_line_around_a_byte) {
  on_each_search_kernel([] {
    for (unsigned seed = 1; seed <= 3000; ++seed) {
      std::mt19937 rng(seed);
      std::string text = random_text(
          rng, seed % 2 ? "\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" : "\nxxxxxxxxxxxxxxx"
                                                           "xxxxxxxxxxxxxx"
                                                           "xxxxxxxxxxxxxx"
                                                           "xxxxxxxxxxxxxx"
                                                           "xxxxxxxxxxxxxx",
          300);
      if (text.empty()) continue;
      auto pick = [&](std::size_t a, std::size_t b) {
        return std::uniform_int_distribution<std::size_t>(a, b)(rng);
      };
      std::size_t x = pick(0, text.size() - 1);
      std::size_t floor = pick(0, x);
      std::size_t end = pick(x + 1, text.size());
      const char* b = text.data();
      const char* begin = nullptr;
      const char* lf = find_line_around(b + floor, b + x, b + end, begin);
      std::size_t want_lf = text.substr(0, end).find('\n', x);
      if (want_lf == std::string::npos) want_lf = end;
      std::size_t want_begin = x == 0 ? std::string::npos : text.rfind('\n', x - 1);
      want_begin = want_begin == std::string::npos || want_begin < floor
                       ? floor
                       : want_begin + 1;
      ASSERT_EQ(static_cast<std::size_t>(lf - b), want_lf) << "seed " << seed;
      ASSERT_EQ(static_cast<std::size_t>(begin - b), want_begin)
          << "seed " << seed;
    }
  });
}

// Texts of a few wide steps and their overlapping last one.
TEST(text_search, finds_two_bytes_a_distance_apart) {
  on_each_search_kernel([] {
    for (unsigned seed = 1; seed <= 2000; ++seed) {
      std::mt19937 rng(seed);
      std::string text =
          random_text(rng, "abbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 140);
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
      ASSERT_EQ(found == nullptr
                    ? std::string::npos
                    : static_cast<std::size_t>(found - text.data()),
                want)
          << "seed " << seed;
    }
  });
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

// Short stretches as between two matching lines, long ones as a block's
// rest, both ends anywhere in a step.
TEST(text_search, counts_line_feeds) {
  on_each_search_kernel([] {
    for (unsigned seed = 1; seed <= 1000; ++seed) {
      std::mt19937 rng(seed);
      std::string text = random_text(rng, seed % 2 ? "\nx" : "\n\n\n\nx",
                                     seed % 3 ? 100 : 20000);
      std::size_t from =
          std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
      const char* b = text.data();
      std::size_t want = static_cast<std::size_t>(std::count(
          text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), '\n'));
      ASSERT_EQ(count_line_feeds(b + from, b + text.size()), want)
          << "seed " << seed;
    }
  });
}

namespace {

std::string small(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

}  // namespace

// In any case: the whole search, the search in pieces, the check at a
// place and the sweep's stops all fold 'A' to 'Z' alone; '@', '[', '`'
// and '{', next to the letters, and 0xC1 and 0xDA, capitals with the top
// bit set, stay. The letters at either end of the alphabet come first, in
// the middle and last in the tables, as a fold that stops short leaves them.
TEST(text_search, finds_a_text_in_any_case) {
  struct table {
    const char* modifier;
    std::string text;
  } tables[] = {
      {"zZaA@\xfa-", "zZaA{`\xda\xfa-\r\n\0\x1a"s + std::string(20, 'x')},
      {"aAzZ@\xe1-", "aA@[zZ\xc1\xe1-\r\n\0\x1a"s + std::string(20, 'x')},
      {"aAbB@[zZ", "aAbB@[`{\xc1\xe1-\r\n\0\x1azZ"s + std::string(20, 'x')},
      // No letter at all: the sweep still wants the middle byte.
      {"@-1", "@-1#\r\n\0\x1a"s + std::string(20, 'x')},
  };
  for (const table& tab : tables) on_each_search_kernel([&] {
    const std::string& bytes = tab.text;
    for (unsigned seed = 1; seed <= 1500; ++seed) {
      std::mt19937 rng(seed);
      std::string modifier =
          random_text(rng, tab.modifier, seed % 5 ? 4 : 40);
      text_search t = make_text_search(modifier, true);
      std::string text = random_text(rng, bytes, 120);
      std::string lower_text = small(text), lower_modifier = small(modifier);
      const char* b = text.data();
      const char* e = b + text.size();
      std::size_t at = lower_text.find(lower_modifier);
      const char* found = find_text(t, b, e);
      ASSERT_EQ(found == nullptr ? std::string::npos
                                 : static_cast<std::size_t>(found - b),
                at)
          << "seed " << seed;
      ASSERT_EQ(text_in(t, text), at != std::string::npos) << "seed " << seed;
      for (std::size_t i = 0; i + modifier.size() <= text.size(); ++i)
        ASSERT_EQ(text_at(t, b + i),
                  lower_text.compare(i, modifier.size(), lower_modifier) == 0)
            << "seed " << seed << ", at " << i;
      std::size_t matched = 0;
      for (const char* p = b; p < e;) {
        const char* q =
            p + std::uniform_int_distribution<std::ptrdiff_t>(1, e - p)(rng);
        matched = continue_text(t, matched, p, q);
        p = q;
      }
      ASSERT_EQ(matched == modifier.size(), at != std::string::npos)
          << "seed " << seed;

      std::size_t want = text.size();
      for (std::size_t i = 0; i < text.size() && want == text.size(); ++i) {
        char c = text[i];
        bool pair = modifier.empty()
                        ? c == '\n'
                        : i + modifier.size() <= text.size() &&
                              lower_text[i] == lower_modifier.front() &&
                              lower_text[i + modifier.size() / 2] ==
                                  lower_modifier[modifier.size() / 2] &&
                              lower_text[i + modifier.size() - 1] ==
                                  lower_modifier.back();
        if (c == '\0' || c == '\x1a' || pair ||
            (c == '\r' && i + 1 < text.size() && text[i + 1] != '\n'))
          want = i;
      }
      std::string buffer = text + "\r\0\x1a\r"s + modifier;
      ASSERT_NO_FATAL_FAILURE(
          expect_first_stop(t, buffer, text.size(), want, seed));
    }
  });
}

// Every three bytes of a group pass, and so do the last two bytes where
// they begin one; each kernel marks exactly what the tables pass.
TEST(text_search, finds_the_pairs_of_a_pair_set) {
  on_each_search_kernel([] {
    for (unsigned seed = 1; seed <= 2000; ++seed) {
      std::mt19937 rng(seed);
      std::vector<std::vector<std::uint8_t>> firsts;
      std::vector<std::array<bool, 256>> seconds, thirds;
      std::string some;  // the bytes of the groups, and a few others
      int groups = std::uniform_int_distribution<int>(0, 20)(rng);
      // Some sets leave the third byte free.
      bool any_third = seed % 3 == 0;
      auto pick = [&](std::array<bool, 256>& set) {
        for (int k = std::uniform_int_distribution<int>(1, 4)(rng); k > 0;
             --k) {
          auto b = static_cast<std::uint8_t>(
              std::uniform_int_distribution<int>(0, 255)(rng));
          set[b] = true;
          some += static_cast<char>(b);
        }
      };
      for (int g = 0; g < groups; ++g) {
        auto a = static_cast<std::uint8_t>(
            std::uniform_int_distribution<int>(0, 255)(rng));
        firsts.push_back({a, static_cast<std::uint8_t>(a ^ 0x20)});
        seconds.emplace_back();
        pick(seconds.back());
        thirds.emplace_back();
        if (any_third)
          thirds.back().fill(true);
        else
          pick(thirds.back());
        some += static_cast<char>(a);
      }
      pair_set s = any_third && seed % 2 == 0
                       ? make_pair_set(firsts, seconds)
                       : make_pair_set(firsts, seconds, thirds);
      std::string text = random_text(rng, some + "xyz\x80", 64);
      const char* p = text.data();
      std::size_t n = text.size();
      auto passes = [&](std::size_t i) {
        auto a = static_cast<unsigned char>(p[i]);
        unsigned bits = s.first_low[a & 15] & s.first_high[a >> 4];
        if (i + 1 == n) return bits != 0;
        auto b = static_cast<unsigned char>(p[i + 1]);
        bits &= s.second_low[b & 15] & s.second_high[b >> 4];
        if (i + 2 == n) return bits != 0;
        auto c = static_cast<unsigned char>(p[i + 2]);
        return (bits & s.third_low[c & 15] & s.third_high[c >> 4]) != 0;
      };
      auto at = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t g = 0; g < firsts.size(); ++g)
          for (std::uint8_t a : firsts[g])
            if (at(i) == a &&
                (i + 1 == n ||
                 (seconds[g][at(i + 1)] &&
                  (i + 2 == n || thirds[g][at(i + 2)])))) {
              ASSERT_TRUE(passes(i)) << "seed " << seed << ", at " << i;
            }
      std::size_t covered = 0;
      std::uint64_t got = pairs_in_set(s, p, n, covered);
      std::size_t first = n;
      for (std::size_t i = 0; i < n && first == n; ++i)
        if (passes(i)) first = i + 1;
      ASSERT_GE(covered, first) << "seed " << seed;
      ASSERT_LE(covered, n) << "seed " << seed;
      std::uint64_t want = 0;
      for (std::size_t i = 0; i < covered; ++i)
        if (passes(i)) want |= std::uint64_t{1} << i;
      ASSERT_EQ(got, want) << "seed " << seed << ", " << n << " bytes";
    }
  });
}
