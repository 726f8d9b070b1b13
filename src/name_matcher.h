// Finds the config entries whose names occur in a text, in one pass over
// the text whatever the number of names: an Aho-Corasick automaton over
// every name, each state knowing the lowest entry whose name ends there.
// Case is folded in its byte classes; whole words are tested only where a
// name ends. The modifier has a search of its own. Lines, files and the
// cut rule are the scanner's business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run_state.h"
#include "text_search.h"

/// Stands for "no entry" wherever an entry index is expected.
inline constexpr int no_entry = max_entries;
/// Room for the full transition rows (1000 names of the form "FIRST LAST"
/// take under 0.5 MiB); states beyond it keep their own edges and a
/// failure link, so memory stays bounded for any config.
inline constexpr std::size_t default_dense_budget = 2 << 20;

/// How names match: in any ASCII case, only as whole words.
struct name_rules {
  bool ignore_case = false;
  /// The bytes beside a name, where there are any, are no word bytes; an
  /// empty name never counts.
  bool whole_words = false;
};

/// ASCII letters, digits and '_': a name beside one is not a whole word.
inline bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

/// States are built in order of depth, so a failure link always points
/// lower and the states with full rows are the shallow ones; where every
/// state has a row they are then renumbered depth first. State 0 is the
/// empty text, where empty names end.
struct name_matcher {
  std::array<std::uint8_t, 256> byte_class{};  ///< 0 for bytes in no name
  bool whole_words = false;
  /// The bytes that leave the start state: the others, most bytes of a
  /// line, are passed over many at a time without stepping.
  byte_set leaves_start;
  std::uint32_t class_count = 1;
  std::uint32_t state_count = 1;
  std::uint32_t dense_count = 1;  ///< states below this have a full row
  /// A row takes 1 << row_shift entries, class_count or more: a shift finds
  /// it, which is quicker than a multiplication on the automaton's path.
  std::uint32_t row_shift = 0;
  std::vector<std::uint16_t> dense;       ///< the rows
  std::vector<std::uint32_t> edge_begin;  ///< per state, its trie edges
  std::vector<std::uint8_t> edge_class;   ///< sorted within a state
  std::vector<std::uint16_t> edge_target;
  std::vector<std::uint16_t> fail;  ///< longest proper suffix that is a state
  /// Lowest entry whose name is this state's text or a suffix of it.
  std::vector<std::int16_t> lowest;
  /// Lowest entry whose name is exactly this state's text; the others with
  /// the same name follow through next_same_name, in table order.
  std::vector<std::int16_t> first_entry;
  std::vector<std::int16_t> next_same_name;  ///< per entry
  /// Nearest proper suffix state where a name ends, or no_state.
  std::vector<std::uint16_t> shorter_name;
  std::vector<std::uint8_t> depth;  ///< the length of each state's text
  /// Per entry, the length of its name: a run for whole words that found
  /// the lowest name anywhere tests it as a word after the run.
  std::vector<std::uint8_t> name_size;
  /// The pairs of bytes that may begin a name, for the same jumps over the
  /// bytes that leave the start state, where every state has a full row.
  pair_set pairs_leaving_start;
  bool use_pairs = false;
  /// The rows again for the walk without options, where they fit (at most
  /// 32 classes, fewer than 8192 states): 32 a row, each target given as
  /// its rank times 8, its row's offset in eight-byte words, so that no
  /// step shifts by a width held in a variable. States are ranked by their
  /// lowest entry: the lowest rank a walk meets is then the lowest entry
  /// it met, and no step reads the entries. Empty where they do not fit.
  std::vector<std::uint16_t> ranked_rows;
  std::vector<std::int16_t> lowest_of_rank;  ///< by rank
  std::uint32_t start_rank = 0;              ///< times 8, as in the rows
  /// Where every name but the empty ones is one and the same text, a plain
  /// search finds it in a whole line faster than the automaton does.
  text_search only_name;
  int only_name_entry = no_entry;  ///< its first entry, or no_entry
};

inline constexpr std::uint16_t no_state = 0xffff;

/// Builds the automaton over the names of the table. A name holding a line
/// feed, carriage return, zero byte or Ctrl-Z never matches: those bytes
/// never stand inside a line's text (the config reader gives no such name).
name_matcher make_name_matcher(const entry_table& table, name_rules rules = {},
                               std::size_t dense_budget = default_dense_budget);

/// What the word test carries from one piece of a text to the next.
struct word_carry {
  /// The text's last bytes so far, the latest at the end: enough to see
  /// the byte before the longest name.
  std::array<char, max_name_length + 1> behind{};
  std::size_t behind_size = 0;
  /// The lowest entry whose name ends the text so far with no word byte
  /// before it: it counts unless a word byte follows.
  int waiting = no_entry;
};

inline std::uint32_t next_state(const name_matcher& m, std::uint32_t s,
                                std::uint8_t c) {
  while (s >= m.dense_count) {
    for (std::uint32_t e = m.edge_begin[s]; e < m.edge_begin[s + 1]; ++e)
      if (m.edge_class[e] == c) return m.edge_target[e];
    s = m.fail[s];
  }
  return m.dense[(std::size_t{s} << m.row_shift) + c];
}

/// Runs the automaton on from `state` over [p, q), a piece of a text,
/// lowering `lowest` to the lowest entry whose name ends in that piece;
/// returns the state reached. For whole words, `carry` holds what the
/// pieces before showed; a name that ends the piece waits in it.
std::uint32_t run_names(const name_matcher& m, std::uint32_t state,
                        const char* p, const char* q, int& lowest,
                        word_carry& carry);

/// The lowest entry whose name occurs in [p, q), a line's whole text.
int lowest_entry_in(const name_matcher& m, const char* p, const char* q);

/// The most texts that lowest_entries_in runs side by side.
inline constexpr std::size_t group_width = 4;
/// How many m runs side by side: the walk on ranked rows waits on rows out
/// of the first cache and gains from a fourth text; the others lose by it.
inline std::size_t side_by_side(const name_matcher& m) {
  return m.ranked_rows.empty() ? 3 : group_width;
}

/// lowest_entry_in for n texts at once, [p[i], q[i]) into lowest[i]:
/// quicker than one after the other.
void lowest_entries_in(const name_matcher& m, const char* const p[],
                       const char* const q[], int lowest[], std::size_t n);
inline void lowest_entries_in(const name_matcher& m, const char* const p[2],
                              const char* const q[2], int lowest[2]) {
  lowest_entries_in(m, p, q, lowest, 2);
}

/// True when the name of `length` bytes that ends before text[end] stands
/// as a whole word in text.
inline bool stands_as_word(std::string_view text, std::size_t end,
                           std::size_t length) {
  return (end == length || !is_word_byte(text[end - length - 1])) &&
         (end == text.size() || !is_word_byte(text[end]));
}

/// Calls f(entry) for every entry whose name occurs in text, each at least
/// once; for whole words, only where it stands as one. Meant for stamps:
/// short texts.
template <bool whole_words, class F>
void for_each_entry_as(const name_matcher& m, std::string_view text, F f) {
  std::uint32_t s = 0;
  for (std::size_t i = 0;; ++i) {
    for (std::uint32_t t = m.first_entry[s] != no_entry ? s : m.shorter_name[s];
         t != no_state; t = m.shorter_name[t]) {
      if (whole_words && !stands_as_word(text, i, m.depth[t])) continue;
      for (int e = m.first_entry[t]; e != no_entry; e = m.next_same_name[e])
        f(e);
    }
    if (i == text.size()) break;
    s = next_state(m, s, m.byte_class[static_cast<unsigned char>(text[i])]);
  }
}

template <class F>
void for_each_entry_in(const name_matcher& m, std::string_view text, F f) {
  if (m.whole_words)
    for_each_entry_as<true>(m, text, f);
  else
    for_each_entry_as<false>(m, text, f);
}
