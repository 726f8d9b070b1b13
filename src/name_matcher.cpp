#include "name_matcher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUORVEL_X86 1
#endif

#include "dos_text.h"
#include "text_search.h"

// Renumbers the states so that the rows along each name lie one after the
// other: stepping through a name then reads neighbouring memory. Only for
// a matcher whose every state has a row; the numbering by depth is gone.
static void number_depth_first(name_matcher& m) {
  std::uint32_t n = m.state_count;
  std::vector<std::uint16_t> order;  // new number -> old
  std::vector<std::uint32_t> stack{0};
  while (!stack.empty()) {
    std::uint32_t s = stack.back();
    stack.pop_back();
    order.push_back(static_cast<std::uint16_t>(s));
    for (std::uint32_t e = m.edge_begin[s + 1]; e-- > m.edge_begin[s];)
      stack.push_back(m.edge_target[e]);
  }
  std::vector<std::uint16_t> number(n);  // old -> new
  for (std::uint32_t i = 0; i < n; ++i)
    number[order[i]] = static_cast<std::uint16_t>(i);

  std::vector<std::uint16_t> dense(m.dense.size());
  std::vector<std::uint16_t> fail(n), shorter(n);
  std::vector<std::int16_t> lowest(n), first(n);
  std::vector<std::uint8_t> depth(n);
  std::vector<std::uint32_t> edge_begin(n + 1, 0);
  std::vector<std::uint8_t> edge_class;
  std::vector<std::uint16_t> edge_target;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t old = order[i];
    for (std::uint32_t c = 0; c < m.class_count; ++c)
      dense[(std::size_t{i} << m.row_shift) + c] =
          number[m.dense[(std::size_t{old} << m.row_shift) + c]];
    fail[i] = number[m.fail[old]];
    shorter[i] = m.shorter_name[old] == no_state ? no_state
                                                 : number[m.shorter_name[old]];
    lowest[i] = m.lowest[old];
    first[i] = m.first_entry[old];
    depth[i] = m.depth[old];
    for (std::uint32_t e = m.edge_begin[old]; e < m.edge_begin[old + 1]; ++e) {
      edge_class.push_back(m.edge_class[e]);
      edge_target.push_back(number[m.edge_target[e]]);
    }
    edge_begin[i + 1] = static_cast<std::uint32_t>(edge_class.size());
  }
  m.dense = std::move(dense);
  m.fail = std::move(fail);
  m.shorter_name = std::move(shorter);
  m.lowest = std::move(lowest);
  m.first_entry = std::move(first);
  m.depth = std::move(depth);
  m.edge_begin = std::move(edge_begin);
  m.edge_class = std::move(edge_class);
  m.edge_target = std::move(edge_target);
}

namespace {

// The names that can occur in a line; `longest` gets the longest of them.
std::vector<bool> usable_names(const entry_table& table, name_rules rules,
                               std::size_t& longest) {
  std::vector<bool> usable(table.entry_count);
  longest = 0;
  for (int i = 0; i < table.entry_count; ++i) {
    const std::string& name = table.entry_names[i];
    usable[i] = can_stand_in_text(name) && !(rules.whole_words && name.empty());
    if (usable[i]) longest = std::max(longest, table.entry_names[i].size());
  }
  return usable;
}

// Every byte of a usable name gets a class of its own, which a letter
// shares with its other case where case does not count; the others
// share 0.
void classify_bytes(name_matcher& m, const entry_table& table,
                    const std::vector<bool>& usable, bool ignore_case) {
  for (int i = 0; i < table.entry_count; ++i) {
    if (!usable[i]) continue;
    for (char c : table.entry_names[i]) {
      std::uint8_t& cls = m.byte_class[static_cast<unsigned char>(c)];
      if (cls != 0) continue;
      cls = static_cast<std::uint8_t>(m.class_count++);
      if (!ignore_case) continue;
      m.byte_class[static_cast<unsigned char>(lower_ascii(c))] = cls;
      m.byte_class[static_cast<unsigned char>(upper_ascii(c))] = cls;
    }
  }
}

// One name, however often listed (in whatever case, where case does not
// count), is found by a plain search.
void find_only_name(name_matcher& m, const entry_table& table,
                    const std::vector<bool>& usable, bool ignore_case) {
  int only = no_entry;
  text_search first;
  for (int i = 0; i < table.entry_count; ++i) {
    if (!usable[i] || table.entry_names[i].empty()) continue;
    text_search name = make_text_search(table.entry_names[i], ignore_case);
    if (only == no_entry) {
      only = i;
      first = std::move(name);
    } else if (name.text != first.text) {
      return;
    }
  }
  if (only == no_entry) return;
  m.only_name_entry = only;
  m.only_name = std::move(first);
}

// The trie, its children kept as sibling lists until the edges are laid
// out; `at` is where each name ends.
struct trie {
  std::vector<std::uint32_t> first_child{0}, next_sibling{0};
  std::vector<std::uint8_t> state_class{0};
  std::vector<std::uint8_t> depth{0};
  std::vector<std::uint32_t> at;
};

// Built one depth at a time, so that states are numbered by depth.
trie build_trie(const name_matcher& m, const entry_table& table,
                const std::vector<bool>& usable, std::size_t longest) {
  trie t;
  t.at.assign(table.entry_count, 0);
  for (std::size_t depth = 0; depth < longest; ++depth) {
    for (int i = 0; i < table.entry_count; ++i) {
      const std::string& name = table.entry_names[i];
      if (!usable[i] || name.size() <= depth) continue;
      std::uint8_t c = m.byte_class[static_cast<unsigned char>(name[depth])];
      std::uint32_t child = t.first_child[t.at[i]];
      while (child != 0 && t.state_class[child] != c)
        child = t.next_sibling[child];
      if (child == 0) {
        child = static_cast<std::uint32_t>(t.state_class.size());
        t.state_class.push_back(c);
        t.depth.push_back(static_cast<std::uint8_t>(depth + 1));
        t.next_sibling.push_back(t.first_child[t.at[i]]);
        t.first_child.push_back(0);
        t.first_child[t.at[i]] = child;
      }
      t.at[i] = child;
    }
  }
  return t;
}

// Each state's entries, in table order.
void note_entries(name_matcher& m, const trie& t,
                  const std::vector<bool>& usable) {
  int count = static_cast<int>(usable.size());
  m.first_entry.assign(m.state_count, no_entry);
  m.next_same_name.assign(count, no_entry);
  m.name_size.assign(count, 0);
  for (int i = count - 1; i >= 0; --i) {
    if (!usable[i]) continue;
    m.name_size[i] = m.depth[t.at[i]];
    m.next_same_name[i] = m.first_entry[t.at[i]];
    m.first_entry[t.at[i]] = static_cast<std::int16_t>(i);
  }
}

// Sorted by class within a state, so that a row and a lookup see edges
// the same way.
void lay_out_edges(name_matcher& m, const trie& t) {
  m.edge_begin.assign(m.state_count + 1, 0);
  std::vector<std::pair<std::uint8_t, std::uint16_t>> edges;
  for (std::uint32_t s = 0; s < m.state_count; ++s) {
    edges.clear();
    for (std::uint32_t c = t.first_child[s]; c != 0; c = t.next_sibling[c])
      edges.push_back({t.state_class[c], static_cast<std::uint16_t>(c)});
    std::sort(edges.begin(), edges.end());
    for (const auto& [cls, target] : edges) {
      m.edge_class.push_back(cls);
      m.edge_target.push_back(target);
    }
    m.edge_begin[s + 1] = static_cast<std::uint32_t>(m.edge_class.size());
  }
}

// The failure links, the lowest entries and, for the states that fit the
// budget, the full rows. In state order every state's failure link, and
// everything reached through it, is complete before the state itself.
void link_states(name_matcher& m, std::size_t dense_budget) {
  std::uint32_t n = m.state_count;
  while ((1u << m.row_shift) < m.class_count) ++m.row_shift;
  std::size_t row_bytes =
      (std::size_t{1} << m.row_shift) * sizeof(std::uint16_t);
  m.dense_count = static_cast<std::uint32_t>(
      std::clamp<std::size_t>(dense_budget / row_bytes, 1, n));
  m.dense.assign(std::size_t{m.dense_count} << m.row_shift, 0);
  m.fail.assign(n, 0);
  m.lowest.assign(n, no_entry);
  m.shorter_name.assign(n, no_state);
  for (std::uint32_t s = 0; s < n; ++s) {
    std::uint32_t f = m.fail[s];
    if (s > 0) {
      m.lowest[s] = std::min(m.first_entry[s], m.lowest[f]);
      m.shorter_name[s] = m.first_entry[f] != no_entry
                              ? static_cast<std::uint16_t>(f)
                              : m.shorter_name[f];
    } else {
      m.lowest[s] = m.first_entry[s];
    }
    if (s < m.dense_count) {
      std::uint16_t* row = &m.dense[std::size_t{s} << m.row_shift];
      for (std::uint32_t c = 0; c < m.class_count; ++c)
        row[c] = s == 0 ? 0
                        : static_cast<std::uint16_t>(
                              next_state(m, f, static_cast<std::uint8_t>(c)));
      for (std::uint32_t e = m.edge_begin[s]; e < m.edge_begin[s + 1]; ++e)
        row[m.edge_class[e]] = m.edge_target[e];
    }
    for (std::uint32_t e = m.edge_begin[s]; e < m.edge_begin[s + 1]; ++e)
      m.fail[m.edge_target[e]] =
          s == 0
              ? 0
              : static_cast<std::uint16_t>(next_state(m, f, m.edge_class[e]));
  }
}

// The three bytes that can begin a name, or the one or two that are a
// name: in the start state any other byte is passed over, since the state
// after it and the next two is the one the next two alone lead to, and no
// name ended on the way that those two do not show.
void note_pairs_leaving_start(name_matcher& m) {
  std::vector<std::vector<std::uint8_t>> firsts;
  std::vector<std::array<bool, 256>> seconds;
  std::vector<std::array<bool, 256>> thirds;
  std::vector<std::uint32_t> classes;
  auto after = [&m](std::uint32_t s, int c) {
    return m.dense[(std::size_t{s} << m.row_shift) + m.byte_class[c]];
  };
  for (int b = 0; b < 256; ++b) {
    std::uint32_t a = m.byte_class[b];
    if (m.dense[a] == 0 ||
        std::find(classes.begin(), classes.end(), a) != classes.end())
      continue;
    classes.push_back(a);  // in order of their lowest byte
    std::uint32_t s = m.dense[a];
    firsts.emplace_back();
    for (int c = 0; c < 256; ++c)
      if (m.byte_class[c] == a)
        firsts.back().push_back(static_cast<std::uint8_t>(c));
    seconds.emplace_back();
    thirds.emplace_back();
    bool any_third = m.first_entry[s] != no_entry;
    for (int c = 0; c < 256; ++c) {
      std::uint32_t two = after(s, c);
      seconds.back()[c] = any_third || m.depth[two] == 2;
      if (m.depth[two] != 2) continue;
      if (m.first_entry[two] != no_entry) any_third = true;
      for (int d = 0; d < 256; ++d)
        if (m.depth[after(two, d)] == 3) thirds.back()[d] = true;
    }
    if (any_third) thirds.back().fill(true);
  }
  m.pairs_leaving_start = make_pair_set(firsts, seconds, thirds);
  m.use_pairs = true;
}

// The rows of the walk without options (see ranked_rows), where they fit.
void rank_states(name_matcher& m) {
  std::uint32_t n = m.state_count;
  if (m.class_count > 32 || n >= 8192) return;
  // Equal entries keep the depth-first order, and with it its neighbours.
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&m](std::uint32_t a, std::uint32_t b) {
                     return m.lowest[a] < m.lowest[b];
                   });
  std::vector<std::uint16_t> rank(n);
  for (std::uint32_t i = 0; i < n; ++i)
    rank[order[i]] = static_cast<std::uint16_t>(i);
  // A row more than the states, for the walk's look ahead past the last.
  m.ranked_rows.assign(std::size_t{n + 1} * 32, 0);
  m.lowest_of_rank.assign(n, no_entry);
  for (std::uint32_t s = 0; s < n; ++s) {
    for (std::uint32_t c = 0; c < m.class_count; ++c)
      m.ranked_rows[std::size_t{rank[s]} * 32 + c] = static_cast<std::uint16_t>(
          rank[m.dense[(std::size_t{s} << m.row_shift) + c]] * 8);
    m.lowest_of_rank[rank[s]] = m.lowest[s];
  }
  m.start_rank = rank[0] * 8u;
}

}  // namespace

name_matcher make_name_matcher(const entry_table& table, name_rules rules,
                               std::size_t dense_budget) {
  name_matcher m;
  m.whole_words = rules.whole_words;
  std::size_t longest = 0;
  std::vector<bool> usable = usable_names(table, rules, longest);
  classify_bytes(m, table, usable, rules.ignore_case);
  find_only_name(m, table, usable, rules.ignore_case);
  trie t = build_trie(m, table, usable, longest);
  m.state_count = static_cast<std::uint32_t>(t.state_class.size());
  m.depth = std::move(t.depth);
  note_entries(m, t, usable);
  lay_out_edges(m, t);
  link_states(m, dense_budget);
  std::array<bool, 256> leaves{};
  for (int b = 0; b < 256; ++b)
    leaves[b] = next_state(m, 0, m.byte_class[b]) != 0;
  m.leaves_start = make_byte_set(leaves);
  if (m.dense_count == m.state_count) {
    number_depth_first(m);
    // Where case does not count, most small letters of a line leave the
    // start state; few of them begin a name with the letter after them.
    if (rules.ignore_case) note_pairs_leaving_start(m);
    if (!rules.ignore_case && !rules.whole_words && m.only_name.text.empty())
      rank_states(m);
  }
  return m;
}

namespace {

// The word test's view of a text: [begin, end) at hand, `carry` (if any)
// with the bytes before begin; the text goes on past end unless ends_text.
struct word_view {
  const char* begin;
  const char* end;
  bool ends_text;
  word_carry* carry;
};

// Whether the byte before a name of `length` bytes that ends with `last`
// is a word byte; none before the text's start is.
bool word_byte_before(const word_view& v, const char* last,
                      std::size_t length) {
  std::size_t upto = static_cast<std::size_t>(last + 1 - v.begin);
  if (length < upto)
    return is_word_byte(last[-static_cast<std::ptrdiff_t>(length)]);
  if (v.carry == nullptr) return false;
  std::size_t back = length - upto + 1;  // how far before begin
  const word_carry& c = *v.carry;
  return back <= c.behind_size && is_word_byte(c.behind[c.behind_size - back]);
}

// The names that end with the byte at `last`, the automaton in state s,
// tested as whole words: lowers `lowest`, or the carry's waiting entry
// where the byte after the name is still to come. Run only where a name
// lower than `lowest` ends, which is rare once a line has matched.
void note_words(const name_matcher& m, std::uint32_t s, const char* last,
                const word_view& v, int& lowest) {
  for (std::uint32_t t = m.first_entry[s] != no_entry ? s : m.shorter_name[s];
       t != no_state; t = m.shorter_name[t]) {
    int e = m.first_entry[t];
    if (e >= lowest || word_byte_before(v, last, m.depth[t])) continue;
    if (last + 1 < v.end) {
      if (is_word_byte(last[1])) continue;
    } else if (!v.ends_text) {
      v.carry->waiting = std::min(v.carry->waiting, e);
      continue;
    }
    lowest = e;
  }
}

// A run of the automaton over a text, where every state has a full row.
struct dense_run {
  const char* p;
  const char* q;
  std::uint32_t state;
  int lowest;
  // In the start state only the bytes that may leave it are stepped on,
  // found 64 at a time.
  const char* window = nullptr;
  const char* window_end = nullptr;
  std::uint64_t leaving = 0;
};

// One step, or one jump over bytes that leave the start state where it is;
// false once the text is done.
// With `pairs`, the start state is left only at the pairs that can begin a
// name (where case does not count).
template <bool whole_words, bool pairs>
inline bool step(const name_matcher& m, dense_run& r, const word_view& words) {
  if (r.p >= r.q) return false;
  if (r.state == 0) {
    if (r.p >= r.window_end) {
      std::size_t covered = 0;
      std::size_t n = std::min<std::size_t>(r.q - r.p, 64);
      if constexpr (pairs)
        r.leaving = pairs_in_set(m.pairs_leaving_start, r.p, n, covered);
      else
        r.leaving = bytes_in_set(m.leaves_start, r.p, n, covered);
      r.window = r.p;
      r.window_end = r.p + covered;
    }
    std::uint64_t ahead = r.leaving >> (r.p - r.window);
    if (ahead == 0) {
      r.p = r.window_end;
      return true;
    }
    r.p += std::countr_zero(ahead);
  }
  r.state = m.dense[(std::size_t{r.state} << m.row_shift) +
                    m.byte_class[static_cast<unsigned char>(*r.p)]];
  if constexpr (whole_words) {
    if (m.lowest[r.state] < r.lowest)
      note_words(m, r.state, r.p, words, r.lowest);
  } else {
    r.lowest = std::min<int>(r.lowest, m.lowest[r.state]);
  }
  ++r.p;
  return true;
}

// Runs on from `state` over [p, q); for whole words, `words` tells what
// lies around it.
template <bool whole_words>
std::uint32_t run_text(const name_matcher& m, std::uint32_t state,
                       const char* p, const char* q, int& lowest,
                       const word_view& words) {
  if (m.dense_count == m.state_count) {
    dense_run r{p, q, state, lowest};
    if (m.use_pairs)
      while (step<whole_words, true>(m, r, words)) {
      }
    else
      while (step<whole_words, false>(m, r, words)) {
      }
    lowest = r.lowest;
    return r.state;
  }
  const std::uint8_t* cls = m.byte_class.data();
  int best = lowest;
  for (; p < q; ++p) {
    state = next_state(m, state, cls[static_cast<unsigned char>(*p)]);
    if constexpr (whole_words) {
      if (m.lowest[state] < best) note_words(m, state, p, words, best);
    } else {
      best = std::min<int>(best, m.lowest[state]);
    }
  }
  lowest = best;
  return state;
}

// Keeps the last bytes of the text, for the next piece's word test.
void keep_behind(word_carry& c, const char* p, const char* q) {
  std::size_t room = c.behind.size();
  std::size_t n = static_cast<std::size_t>(q - p);
  if (n >= room) {
    std::memcpy(c.behind.data(), q - room, room);
    c.behind_size = room;
    return;
  }
  std::size_t keep = std::min(c.behind_size, room - n);
  std::memmove(c.behind.data(), c.behind.data() + c.behind_size - keep, keep);
  std::memcpy(c.behind.data() + keep, p, n);
  c.behind_size = keep + n;
}

// Where the only name stands in [p, q), a whole text, as the rules have it.
bool holds_only_name(const name_matcher& m, const char* p, const char* q) {
  if (!m.whole_words) return find_text(m.only_name, p, q) != nullptr;
  std::size_t size = m.only_name.text.size();
  for (const char* from = p;;) {
    const char* at = find_text(m.only_name, from, q);
    if (at == nullptr) return false;
    if ((at == p || !is_word_byte(at[-1])) &&
        (at + size == q || !is_word_byte(at[size])))
      return true;
    from = at + 1;
  }
}

}  // namespace

std::uint32_t run_names(const name_matcher& m, std::uint32_t state,
                        const char* p, const char* q, int& lowest,
                        word_carry& carry) {
  if (!m.whole_words) return run_text<false>(m, state, p, q, lowest, {});
  if (p == q) return state;
  // A name that ended the text before counts unless this byte is a word's.
  if (carry.waiting != no_entry) {
    if (!is_word_byte(*p)) lowest = std::min(lowest, carry.waiting);
    carry.waiting = no_entry;
  }
  state = run_text<true>(m, state, p, q, lowest, {p, q, false, &carry});
  keep_behind(carry, p, q);
  return state;
}

int lowest_entry_in(const name_matcher& m, const char* p, const char* q) {
  int lowest = m.lowest[0];
  if (!m.only_name.text.empty()) {
    if (holds_only_name(m, p, q)) lowest = std::min(lowest, m.only_name_entry);
    return lowest;
  }
  if (m.whole_words)
    run_text<true>(m, 0, p, q, lowest, {p, q, true, nullptr});
  else
    run_text<false>(m, 0, p, q, lowest, {});
  return lowest;
}

namespace {

// The bytes of [p, q) that leave the start state, from p on.
struct start_window {
  const char* begin;
  const char* end;
  std::uint64_t leaving;
};

inline start_window window_at(const name_matcher& m, const char* p,
                              const char* q) {
  std::size_t covered = 0;
  std::uint64_t leaving = bytes_in_set(
      m.leaves_start, p, std::min<std::size_t>(q - p, 64), covered);
  return {p, p + covered, leaving};
}

// run_group where names count anywhere and case counts, the lanes' hot
// fields apart from their windows and the tables' addresses held once: a
// lane's state then stays in a register from one step to the next, where
// through memory each step would wait for its store.
template <std::size_t n>
void run_plain_group(const name_matcher& m, const char* const p[],
                     const char* const q[], int lowest[]) {
  const std::uint16_t* dense = m.dense.data();
  const std::int16_t* lowest_of = m.lowest.data();
  const std::uint8_t* cls = m.byte_class.data();
  const std::uint32_t shift = m.row_shift;
  const char* at[n];
  std::uint32_t state[n];
  int best[n];
  start_window w[n];
  for (std::size_t i = 0; i < n; ++i) {
    at[i] = p[i];
    state[i] = 0;
    best[i] = lowest_of[0];
    w[i] = p[i] < q[i] ? window_at(m, p[i], q[i]) : start_window{};
  }
  for (bool any = true; any;) {
    any = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (at[i] >= q[i]) continue;
      any = true;
      if (state[i] == 0) {
        if (at[i] >= w[i].end) w[i] = window_at(m, at[i], q[i]);
        std::uint64_t ahead = w[i].leaving >> (at[i] - w[i].begin);
        if (ahead == 0) {
          at[i] = w[i].end;
          continue;
        }
        at[i] += std::countr_zero(ahead);
      } else if (at[i] + 1 < q[i]) {
        // Inside a name two steps a turn: the lanes' tests and moves are
        // then paid once for two steps, where they cost as much as a step.
        state[i] = dense[(std::size_t{state[i]} << shift) +
                         cls[static_cast<unsigned char>(*at[i])]];
        best[i] = std::min<int>(best[i], lowest_of[state[i]]);
        ++at[i];
      }
      state[i] = dense[(std::size_t{state[i]} << shift) +
                       cls[static_cast<unsigned char>(*at[i])]];
      best[i] = std::min<int>(best[i], lowest_of[state[i]]);
      ++at[i];
    }
  }
  for (std::size_t i = 0; i < n; ++i) lowest[i] = best[i];
}

// A text the ranked walk goes through; state and best are ranks times 8.
struct ranked_lane {
  const char* at;
  const char* end;
  std::size_t state;
  std::size_t best;
  start_window window;
};

// The windows through the search kernels.
struct kernel_windows {
  const name_matcher& m;
  start_window operator()(const char* p, const char* q) const {
    return window_at(m, p, q);
  }
};

#ifdef QUORVEL_X86
// The windows with their tables held in registers and no call: a line
// takes one or two of them.
struct avx2_windows {
  const byte_set& set;
  __m256i low;
  __m256i high;

  __attribute__((target("avx2"))) unsigned bits_32(const char* p) const {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i l = _mm256_shuffle_epi8(low, _mm256_and_si256(a, nibble));
    __m256i h = _mm256_shuffle_epi8(
        high, _mm256_and_si256(_mm256_srli_epi16(a, 4), nibble));
    return ~static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_and_si256(l, h), _mm256_setzero_si256())));
  }
  __attribute__((target("avx2"))) unsigned bits_16(const char* p) const {
    const __m128i nibble = _mm_set1_epi8(0x0f);
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i l =
        _mm_shuffle_epi8(_mm256_castsi256_si128(low), _mm_and_si128(a, nibble));
    __m128i h = _mm_shuffle_epi8(_mm256_castsi256_si128(high),
                                 _mm_and_si128(_mm_srli_epi16(a, 4), nibble));
    return ~static_cast<unsigned>(_mm_movemask_epi8(
               _mm_cmpeq_epi8(_mm_and_si128(l, h), _mm_setzero_si128()))) &
           0xffff;
  }
  // As bytes_in_set: two loads that overlap rather than read past q.
  __attribute__((target("avx2"))) start_window operator()(const char* p,
                                                          const char* q) const {
    std::size_t n = std::min<std::size_t>(q - p, 64);
    if (n >= 32)
      return {p, p + n,
              bits_32(p) | std::uint64_t{bits_32(p + n - 32)} << (n - 32)};
    if (n >= 16)
      return {p, p + n,
              bits_16(p) | std::uint64_t{bits_16(p + n - 16)} << (n - 16)};
    for (std::size_t i = 0; i < n; ++i)
      if (set.passes[static_cast<unsigned char>(p[i])])
        return {p, p + i + 1, std::uint64_t{1} << i};
    return {p, p + n, 0};
  }
};
#endif

// One turn of a lane, as in run_plain_group, on the ranked rows: a step is
// the byte, its class, and one load.
template <class Windows>
__attribute__((always_inline)) inline void ranked_turn(
    const char* rows, const std::uint8_t* cls, std::size_t start,
    const Windows& windows, ranked_lane& l, bool& live) {
  if (l.at >= l.end) return;
  live = true;
  auto step = [&] {
    const char* column = rows + 2 * std::size_t{cls[static_cast<unsigned char>(
                                        *l.at)]};
    std::uint16_t next;
    std::memcpy(&next, column + 8 * l.state, sizeof next);
    l.state = next;
    l.best = std::min(l.best, l.state);
    // The next state is most often the next row: a name's states are
    // numbered along it.
    __builtin_prefetch(rows + 8 * l.state + 64);
    ++l.at;
  };
  if (l.state == start) {
    if (l.at >= l.window.end) l.window = windows(l.at, l.end);
    std::uint64_t ahead = l.window.leaving >> (l.at - l.window.begin);
    if (ahead == 0) {
      l.at = l.window.end;
      return;
    }
    l.at += std::countr_zero(ahead);
  } else if (l.at + 1 < l.end) {
    step();  // two steps a turn inside a name, as run_plain_group takes
  }
  step();
}

// Up to four texts side by side, each lane a variable of its own so that
// its state stays in a register: the rows are mostly out of the first
// cache while the log streams through, and four lanes wait on them at once
// where three left that wait showing. Lanes without a text are done.
template <class Windows>
__attribute__((always_inline)) inline void run_ranked(
    const name_matcher& m, const Windows& windows, const char* const p[],
    const char* const q[], int lowest[], std::size_t n) {
  const char* rows = reinterpret_cast<const char*>(m.ranked_rows.data());
  const std::uint8_t* cls = m.byte_class.data();
  const std::size_t start = m.start_rank;
  for (; n > 0; p += 4, q += 4, lowest += 4, n -= std::min<std::size_t>(n, 4)) {
    auto lane = [&](std::size_t i) {
      return i < n ? ranked_lane{p[i], q[i], start, start, {}}
                   : ranked_lane{nullptr, nullptr, start, start, {}};
    };
    ranked_lane a = lane(0), b = lane(1), c = lane(2), d = lane(3);
    for (bool live = true; live;) {
      live = false;
      ranked_turn(rows, cls, start, windows, a, live);
      ranked_turn(rows, cls, start, windows, b, live);
      ranked_turn(rows, cls, start, windows, c, live);
      ranked_turn(rows, cls, start, windows, d, live);
    }
    const std::size_t best[4] = {a.best, b.best, c.best, d.best};
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 4); ++i)
      lowest[i] = m.lowest_of_rank[best[i] / 8];
  }
}

void run_ranked_kernels(const name_matcher& m, const char* const p[],
                        const char* const q[], int lowest[], std::size_t n) {
  run_ranked(m, kernel_windows{m}, p, q, lowest, n);
}

#ifdef QUORVEL_X86
__attribute__((target("avx2"))) void run_ranked_avx2(const name_matcher& m,
                                                     const char* const p[],
                                                     const char* const q[],
                                                     int lowest[],
                                                     std::size_t n) {
  const __m128i low = _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(m.leaves_start.low.data()));
  const __m128i high = _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(m.leaves_start.high.data()));
  run_ranked(m,
             avx2_windows{m.leaves_start, _mm256_broadcastsi128_si256(low),
                          _mm256_broadcastsi128_si256(high)},
             p, q, lowest, n);
}
#endif

template <bool pairs>
inline start_window window_from(const name_matcher& m, const char* p,
                                const char* q) {
  if constexpr (!pairs) return window_at(m, p, q);
  std::size_t covered = 0;
  std::uint64_t leaving = pairs_in_set(
      m.pairs_leaving_start, p, std::min<std::size_t>(q - p, 64), covered);
  return {p, p + covered, leaving};
}

// run_plain_group's lanes in registers for the runs with options: where
// case does not count (pairs) and where names count as whole words.
template <bool whole_words, bool pairs, std::size_t n>
void run_option_group(const name_matcher& m, const char* const p[],
                      const char* const q[], int lowest[]) {
  const std::uint16_t* dense = m.dense.data();
  const std::int16_t* lowest_of = m.lowest.data();
  const std::uint8_t* cls = m.byte_class.data();
  const std::uint32_t shift = m.row_shift;
  const char* at[n];
  std::uint32_t state[n];
  int best[n];
  std::uint64_t first[n];
  start_window w[n];
  for (std::size_t i = 0; i < n; ++i) {
    at[i] = p[i];
    state[i] = 0;
    best[i] = lowest_of[0];
    first[i] = std::uint64_t{static_cast<std::uint16_t>(lowest_of[0])} << 32;
    w[i] = p[i] < q[i] ? window_from<pairs>(m, p[i], q[i]) : start_window{};
  }
  for (bool any = true; any;) {
    any = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (at[i] >= q[i]) continue;
      any = true;
      if (state[i] == 0) {
        if (at[i] >= w[i].end) w[i] = window_from<pairs>(m, at[i], q[i]);
        std::uint64_t ahead = w[i].leaving >> (at[i] - w[i].begin);
        if (ahead == 0) {
          at[i] = w[i].end;
          continue;
        }
        at[i] += std::countr_zero(ahead);
      }
      state[i] = dense[(std::size_t{state[i]} << shift) +
                       cls[static_cast<unsigned char>(*at[i])]];
      if constexpr (whole_words) {
        // The lowest entry, and the first place its name ends, in one
        // key: the word test waits for the run's end, off the hot path.
        std::uint64_t key =
            std::uint64_t{static_cast<std::uint16_t>(lowest_of[state[i]])}
                << 32 |
            static_cast<std::uint32_t>(at[i] - p[i]);
        first[i] = std::min(first[i], key);
      } else {
        best[i] = std::min<int>(best[i], lowest_of[state[i]]);
      }
      ++at[i];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if constexpr (whole_words) {
      int e = static_cast<int>(first[i] >> 32);
      lowest[i] = e;
      if (e == no_entry) continue;
      std::size_t end = static_cast<std::uint32_t>(first[i]) + 1;
      std::string_view text(p[i], static_cast<std::size_t>(q[i] - p[i]));
      if (stands_as_word(text, end, m.name_size[e])) continue;
      // Where the lowest name does not stand as a word, the run for words
      // looks again.
      lowest[i] = m.lowest[0];
      run_text<true>(m, 0, p[i], q[i], lowest[i], {p[i], q[i], true, nullptr});
    } else {
      lowest[i] = best[i];
    }
  }
}

template <bool whole_words, bool pairs, std::size_t n>
void run_some(const name_matcher& m, const char* const p[],
              const char* const q[], int lowest[]) {
  if constexpr (!whole_words && !pairs)
    run_plain_group<n>(m, p, q, lowest);
  else
    run_option_group<whole_words, pairs, n>(m, p, q, lowest);
}

template <bool whole_words, bool pairs>
void run_any(const name_matcher& m, const char* const p[],
             const char* const q[], int lowest[], std::size_t n) {
  constexpr std::size_t width = 3;  // see side_by_side
  for (; n >= width; n -= width, p += width, q += width, lowest += width)
    run_some<whole_words, pairs, width>(m, p, q, lowest);
  if (n >= 2) {
    run_some<whole_words, pairs, 2>(m, p, q, lowest);
    n -= 2, p += 2, q += 2, lowest += 2;
  }
  if (n == 1) run_some<whole_words, pairs, 1>(m, p, q, lowest);
}

// The runs with options kept out of line: the loop of a run without them
// then stays as small, and as fast, as it was before they came.
template <bool whole_words, bool pairs>
__attribute__((noinline)) void run_any_apart(const name_matcher& m,
                                             const char* const p[],
                                             const char* const q[],
                                             int lowest[], std::size_t n) {
  run_any<whole_words, pairs>(m, p, q, lowest, n);
}

}  // namespace

void lowest_entries_in(const name_matcher& m, const char* const p[],
                       const char* const q[], int lowest[], std::size_t n) {
  if (!m.only_name.text.empty() || m.dense_count != m.state_count) {
    for (std::size_t i = 0; i < n; ++i)
      lowest[i] = lowest_entry_in(m, p[i], q[i]);
    return;
  }
  if (m.whole_words && m.use_pairs)
    run_any_apart<true, true>(m, p, q, lowest, n);
  else if (m.whole_words)
    run_any_apart<true, false>(m, p, q, lowest, n);
  else if (m.use_pairs)
    run_any_apart<false, true>(m, p, q, lowest, n);
#ifdef QUORVEL_X86
  else if (!m.ranked_rows.empty() && avx2_searches())
    run_ranked_avx2(m, p, q, lowest, n);
#endif
  else if (!m.ranked_rows.empty())
    run_ranked_kernels(m, p, q, lowest, n);
  else
    run_any<false, false>(m, p, q, lowest, n);
}
