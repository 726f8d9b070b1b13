#include "text_search.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUORVEL_X86 1
#endif

#include "dos_text.h"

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

// What find_line_event looks for: the bytes that end or change a line's
// text, and the first and last bytes of the modifier, distance apart.
struct event_bytes {
  char first;
  char last;
  std::size_t distance;
  // 0x20 where that byte is a small letter and case does not count: a
  // byte or'ed with it equals the small letter for either case.
  char first_fold = 0;
  char last_fold = 0;
  // Where case does not count, a third byte between them, `middle` bytes
  // on, folded by its own mask: "LD WILSON" has the first and last bytes of
  // "logged on" in either case. Elsewhere the first byte again.
  char mid = 0;
  char mid_fold = 0;
  std::size_t middle = 0;
};

// The mask that folds a byte onto c where c is a small letter.
char fold_mask(char c) { return c >= 'a' && c <= 'z' ? 0x20 : 0; }

template <bool any_case>
const char* byte_pair(const char* p, const char* q, char first, char last,
                      std::size_t distance);

// The kernels below find the same bytes many at a time: a byte the DOS
// rules act on inside a line (a carriage return before a line feed is
// only part of the line end), or where the modifier may stand.
bool is_line_event(const event_bytes& e, const char* p, const char* q) {
  char c = *p;
  switch (dos_byte_kind(c)) {
    case dos_byte::ends_text:
    case dos_byte::ends_file:
      return true;
    case dos_byte::dropped:
      if (p + 1 < q && p[1] != '\n') return true;
      break;
    default:
      break;
  }
  return static_cast<char>(c | e.first_fold) == e.first && p + e.distance < q &&
         static_cast<char>(p[e.distance] | e.last_fold) == e.last &&
         static_cast<char>(p[e.middle] | e.mid_fold) == e.mid;
}

const char* line_event_tail(const event_bytes& e, const char* p,
                            const char* q) {
  for (; p < q; ++p)
    if (is_line_event(e, p, q)) return p;
  return q;
}

counted_event counted_line_event_tail(const event_bytes& e, const char* p,
                                      const char* q, std::size_t line_feeds) {
  for (; p < q; ++p) {
    if (is_line_event(e, p, q)) return {p, line_feeds};
    line_feeds += *p == '\n';
  }
  return {q, line_feeds};
}

// With any_case, the modifier's first and last bytes are folded before
// they are compared; the bytes of the DOS rules never are. With count, the
// line feeds before the stop are counted.
template <bool any_case, bool count>
counted_event sweep_portable(const event_bytes& e, const char* p,
                             const char* q) {
  // Every lane may look one byte on, for the line feed after a CR, and
  // `distance` bytes on, for the modifier's last byte.
  std::ptrdiff_t reach =
      static_cast<std::ptrdiff_t>(width + std::max<std::size_t>(e.distance, 1));
  chunk first = splat(e.first), last = splat(e.last);
  chunk first_fold = splat(e.first_fold), last_fold = splat(e.last_fold);
  chunk mid = splat(e.mid), mid_fold = splat(e.mid_fold);
  chunk cr = splat('\r'), lf = splat('\n'), zero = {}, eof = splat(ctrl_z);
  std::size_t passed = 0;
  for (; q - p >= reach; p += width) {
    chunk a = load(p);
    chunk at_first = a, at_last = load(p + e.distance);
    chunk_mask pair;
    if constexpr (any_case) {
      at_first |= first_fold;
      at_last |= last_fold;
      pair = (at_first == first) & (at_last == last) &
             ((load(p + e.middle) | mid_fold) == mid);
    } else {
      pair = (at_first == first) & (at_last == last);
    }
    chunk_mask m = pair | ((a == cr) & (load(p + 1) != lf)) | (a == zero) |
                   (a == eof);
    if (const char* at = first_set(p, m)) {
      if constexpr (count)
        passed += static_cast<std::size_t>(std::count(p, at, '\n'));
      return {at, passed};
    }
    if constexpr (count) {
      chunk_mask feeds = a == lf;
      std::uint64_t half[2];
      std::memcpy(half, &feeds, width);
      passed += static_cast<std::size_t>(std::popcount(half[0]) +
                                         std::popcount(half[1])) /
                8;
    }
  }
  if constexpr (count) return counted_line_event_tail(e, p, q, passed);
  return {line_event_tail(e, p, q), 0};
}

template <bool any_case>
const char* line_event_portable(const event_bytes& e, const char* p,
                                const char* q) {
  return sweep_portable<any_case, false>(e, p, q).at;
}

template <bool any_case>
counted_event counted_line_event_portable(const event_bytes& e, const char* p,
                                          const char* q) {
  return sweep_portable<any_case, true>(e, p, q);
}

// The stops one call at a time, each search starting past the last stop.
template <const char* (*find)(const event_bytes&, const char*, const char*)>
std::size_t line_events_one_by_one(const event_bytes& e, const char* p,
                                   const char* q, const char** at,
                                   std::size_t room, const char** next) {
  std::size_t n = 0;
  for (; n < room; ++n) {
    const char* x = find(e, p, q);
    if (x == q) break;
    at[n] = x;
    p = x + 1;
  }
  *next = n < room ? q : p;
  return n;
}

// The same with the line feeds counted: before each stop, from p on, in
// `feeds`, and in [p, next) in `passed`.
template <counted_event (*find)(const event_bytes&, const char*, const char*)>
std::size_t counted_line_events_one_by_one(const event_bytes& e, const char* p,
                                           const char* q, const char** at,
                                           std::uint32_t* feeds,
                                           std::size_t room, const char** next,
                                           std::size_t* passed) {
  std::size_t n = 0, seen = 0;
  for (; n < room; ++n) {
    counted_event x = find(e, p, q);
    seen += x.line_feeds;
    if (x.at == q) break;
    at[n] = x.at;
    feeds[n] = static_cast<std::uint32_t>(seen);
    seen += *x.at == '\n';
    p = x.at + 1;
  }
  *next = n < room ? q : p;
  *passed = seen;
  return n;
}

const char* last_line_end_portable(const char* p, const char* q) {
  chunk lf = splat('\n');
  for (; q - p >= static_cast<std::ptrdiff_t>(width); q -= width)
    if (const char* at = last_set(q - width, load(q - width) == lf)) return at;
  for (; q > p; --q)
    if (q[-1] == '\n') return q - 1;
  return nullptr;
}

const char* line_feed_portable(const char* p, const char* q) {
  const void* at = p < q ? std::memchr(p, '\n', static_cast<std::size_t>(q - p))
                         : nullptr;
  return at != nullptr ? static_cast<const char*>(at) : q;
}

const char* line_around_portable(const char* floor, const char* x,
                                 const char* end, const char** begin) {
  const char* lf = last_line_end_portable(floor, x);
  *begin = lf != nullptr ? lf + 1 : floor;
  return line_feed_portable(x, end);
}

// Mostly called for the few hundred bytes between two matching lines.
std::size_t line_feeds_portable(const char* p, const char* q) {
  std::size_t count = 0;
  chunk lf = splat('\n');
  for (; q - p >= static_cast<std::ptrdiff_t>(width); p += width) {
    chunk_mask m = load(p) == lf;
    std::uint64_t half[2];
    std::memcpy(half, &m, width);
    count += static_cast<std::size_t>(std::popcount(half[0]) +
                                      std::popcount(half[1])) /
             8;
  }
  for (; p < q; ++p) count += *p == '\n';
  return count;
}

// Byte by byte, the work ends at the first byte that passes.
std::uint64_t in_set_portable(const byte_set& s, const char* p, std::size_t n,
                              std::size_t& covered) {
  for (std::size_t i = 0; i < n; ++i)
    if (s.passes[static_cast<unsigned char>(p[i])]) {
      covered = i + 1;
      return std::uint64_t{1} << i;
    }
  covered = n;
  return 0;
}

// The buckets the byte at p passes in with the two bytes after it, of the
// `left` bytes from p on (at least one) that may be looked at.
unsigned pair_buckets(const pair_set& s, const char* p, std::size_t left) {
  unsigned char a = static_cast<unsigned char>(p[0]);
  unsigned bits = s.first_low[a & 15] & s.first_high[a >> 4];
  if (left == 1 || bits == 0) return bits;
  unsigned char b = static_cast<unsigned char>(p[1]);
  bits &= s.second_low[b & 15] & s.second_high[b >> 4];
  if (left == 2 || bits == 0) return bits;
  unsigned char c = static_cast<unsigned char>(p[2]);
  return bits & s.third_low[c & 15] & s.third_high[c >> 4];
}

std::uint64_t pairs_portable(const pair_set& s, const char* p, std::size_t n,
                             std::size_t& covered) {
  for (std::size_t i = 0; i < n; ++i)
    if (pair_buckets(s, p + i, n - i) != 0) {
      covered = i + 1;
      return std::uint64_t{1} << i;
    }
  covered = n;
  return 0;
}

#ifdef QUORVEL_X86

unsigned line_feeds_32(const char* p);

// The bytes a sweep compares with, one in each lane.
struct event_vectors {
  __m256i first, last, cr, lf, zero, eof;
  __m256i first_fold, last_fold, mid, mid_fold, dos_bytes;
};

// At each low half of dos_bytes the byte below 0x80 that is looked for,
// else 0xff.
__attribute__((target("avx2"), always_inline)) inline event_vectors
event_vectors_of(const event_bytes& e) {
  return {_mm256_set1_epi8(e.first),
          _mm256_set1_epi8(e.last),
          _mm256_set1_epi8('\r'),
          _mm256_set1_epi8('\n'),
          _mm256_setzero_si256(),
          _mm256_set1_epi8(ctrl_z),
          _mm256_set1_epi8(e.first_fold),
          _mm256_set1_epi8(e.last_fold),
          _mm256_set1_epi8(e.mid),
          _mm256_set1_epi8(e.mid_fold),
          _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, ctrl_z, -1,
                           -1, '\r', -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1,
                           -1, ctrl_z, -1, -1, '\r', -1, -1)};
}

// The stops of 32 bytes: reads up to p[32 + max(distance, 1)].
template <bool any_case>
__attribute__((target("avx2"), always_inline)) inline unsigned event_bits_32(
    const event_vectors& v, const event_bytes& e, const char* p) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i at_last =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + e.distance));
  __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  __m256i m;
  if constexpr (any_case) {
    __m256i at_mid = _mm256_or_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + e.middle)),
        v.mid_fold);
    m = _mm256_and_si256(
        _mm256_cmpeq_epi8(_mm256_or_si256(a, v.first_fold), v.first),
        _mm256_cmpeq_epi8(_mm256_or_si256(at_last, v.last_fold), v.last));
    m = _mm256_and_si256(m, _mm256_cmpeq_epi8(at_mid, v.mid));
    // The modifier's three bytes leave the step fewer spare operations:
    // a zero byte, Ctrl-Z or carriage return found by one lookup of the
    // low half (each of them the only byte below 0x80 with its low half
    // that the table gives back), then a carriage return before a line
    // feed taken out.
    __m256i special = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(v.dos_bytes, a), a);
    __m256i crlf = _mm256_and_si256(_mm256_cmpeq_epi8(a, v.cr),
                                    _mm256_cmpeq_epi8(next, v.lf));
    m = _mm256_or_si256(m, _mm256_andnot_si256(crlf, special));
  } else {
    m = _mm256_and_si256(_mm256_cmpeq_epi8(a, v.first),
                         _mm256_cmpeq_epi8(at_last, v.last));
    m = _mm256_or_si256(m, _mm256_andnot_si256(_mm256_cmpeq_epi8(next, v.lf),
                                               _mm256_cmpeq_epi8(a, v.cr)));
    m = _mm256_or_si256(m, _mm256_or_si256(_mm256_cmpeq_epi8(a, v.zero),
                                           _mm256_cmpeq_epi8(a, v.eof)));
  }
  return static_cast<unsigned>(_mm256_movemask_epi8(m));
}

// 32 bytes a step. Nothing here keeps a vector in memory: MinGW does not
// align the stack for 32-byte spills. Where `count`, the line feeds the
// sweep passes are counted from the bytes it has loaded already: one more
// compare and a population count a step, where a second pass over the
// block would load them all again.
template <bool any_case, bool count>
__attribute__((target("avx2,popcnt"), always_inline)) inline counted_event
sweep_avx2(const event_bytes& e, const char* p, const char* q) {
  std::ptrdiff_t reach =
      static_cast<std::ptrdiff_t>(32 + std::max<std::size_t>(e.distance, 1));
  const event_vectors v = event_vectors_of(e);
  std::size_t passed = 0;  // line feeds, where count
  for (; q - p >= reach; p += 32) {
    unsigned bits = event_bits_32<any_case>(v, e, p);
    if constexpr (count) {
      unsigned feeds = line_feeds_32(p);
      if (bits != 0) {
        // The feeds before the stop: those below its lowest bit.
        passed +=
            static_cast<std::size_t>(std::popcount(feeds & (bits - 1) & ~bits));
        return {p + std::countr_zero(bits), passed};
      }
      passed += static_cast<std::size_t>(std::popcount(feeds));
    } else {
      if (bits != 0) return {p + std::countr_zero(bits), 0};
    }
  }
  if constexpr (count) return counted_line_event_tail(e, p, q, passed);
  return {line_event_tail(e, p, q), 0};
}

template <bool any_case>
__attribute__((target("avx2,popcnt"))) const char* line_event_avx2(
    const event_bytes& e, const char* p, const char* q) {
  return sweep_avx2<any_case, false>(e, p, q).at;
}

template <bool any_case>
__attribute__((target("avx2,popcnt"))) counted_event counted_line_event_avx2(
    const event_bytes& e, const char* p, const char* q) {
  return sweep_avx2<any_case, true>(e, p, q);
}

// Every stop, 64 bytes a step, without returning at each: the first two
// stops of a step, all that a step of log lines mostly holds, are written
// whether they are there or not, so that no branch depends on where the
// stops fall.
// With count, `feeds` gets the line feeds before each stop from p on, and
// `passed` those in [p, next), from the bytes the step has loaded anyway.
template <bool any_case, bool count>
__attribute__((target("avx2,popcnt"), always_inline)) inline std::size_t
line_events_sweep_avx2(const event_bytes& e, const char* p, const char* q,
                       const char** at, std::uint32_t* feeds, std::size_t room,
                       const char** next, std::size_t* passed) {
  std::ptrdiff_t reach =
      static_cast<std::ptrdiff_t>(64 + std::max<std::size_t>(e.distance, 1));
  const event_vectors v = event_vectors_of(e);
  const std::uint64_t top = std::uint64_t{1} << 63;
  std::size_t n = 0, seen = 0;
  // The line feeds of the step below bit k.
  auto below = [](std::uint64_t lf, unsigned k) {
    return static_cast<std::uint32_t>(
        std::popcount(lf & ((std::uint64_t{1} << k) - 1)));
  };
  for (; q - p >= reach; p += 64) {
    std::uint64_t bits = event_bits_32<any_case>(v, e, p) |
                         std::uint64_t{event_bits_32<any_case>(v, e, p + 32)}
                             << 32;
    std::size_t stops = static_cast<std::size_t>(std::popcount(bits));
    if (n + std::max<std::size_t>(stops, 2) > room) {
      *next = p;
      if constexpr (count) *passed = seen;
      return n;
    }
    std::uint64_t lf = 0;
    if constexpr (count)
      lf = line_feeds_32(p) | std::uint64_t{line_feeds_32(p + 32)} << 32;
    // The top bit or'ed in keeps the count of zeros from testing for no
    // bit at all: p + 63 is then written, within the block, never counted.
    unsigned k0 = static_cast<unsigned>(__builtin_ctzll(bits | top));
    at[n] = p + k0;
    bits &= bits - 1;
    unsigned k1 = static_cast<unsigned>(__builtin_ctzll(bits | top));
    at[n + 1] = p + k1;
    if constexpr (count) {
      feeds[n] = static_cast<std::uint32_t>(seen) + below(lf, k0);
      feeds[n + 1] = static_cast<std::uint32_t>(seen) + below(lf, k1);
    }
    if (stops > 2) {
      bits &= bits - 1;
      for (std::size_t k = n + 2; bits != 0; bits &= bits - 1) {
        unsigned b = static_cast<unsigned>(std::countr_zero(bits));
        at[k] = p + b;
        if constexpr (count)
          feeds[k] = static_cast<std::uint32_t>(seen) + below(lf, b);
        ++k;
      }
    }
    n += stops;
    if constexpr (count) seen += static_cast<std::size_t>(std::popcount(lf));
  }
  for (; p < q; ++p) {
    if (is_line_event(e, p, q)) {
      if (n == room) {
        *next = p;
        if constexpr (count) *passed = seen;
        return n;
      }
      at[n] = p;
      if constexpr (count) feeds[n] = static_cast<std::uint32_t>(seen);
      ++n;
    }
    if constexpr (count) seen += *p == '\n';
  }
  *next = q;
  if constexpr (count) *passed = seen;
  return n;
}

template <bool any_case>
__attribute__((target("avx2,popcnt"))) std::size_t line_events_avx2(
    const event_bytes& e, const char* p, const char* q, const char** at,
    std::size_t room, const char** next) {
  return line_events_sweep_avx2<any_case, false>(e, p, q, at, nullptr, room,
                                                 next, nullptr);
}

template <bool any_case>
__attribute__((target("avx2,popcnt"))) std::size_t counted_line_events_avx2(
    const event_bytes& e, const char* p, const char* q, const char** at,
    std::uint32_t* feeds, std::size_t room, const char** next,
    std::size_t* passed) {
  return line_events_sweep_avx2<any_case, true>(e, p, q, at, feeds, room, next,
                                                passed);
}

// The byte pairs that start in at[0, 32).
__attribute__((target("avx2"), always_inline)) inline unsigned pairs_at_32(
    __m256i first, __m256i last, std::size_t distance, const char* at) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  __m256i b =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + distance));
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(
      _mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
}

// The last step overlaps the one before rather than going on a byte at a
// time: the bytes it looks at again hold no pair, or it would not be taken.
__attribute__((target("avx2"))) const char* byte_pair_avx2(
    const char* p, const char* q, char first, char last, std::size_t distance) {
  if (static_cast<std::size_t>(q - p) <= distance + 32)
    return byte_pair<false>(p, q, first, last, distance);
  const char* stop = q - distance;  // the last byte pair starts before it
  const __m256i f = _mm256_set1_epi8(first);
  const __m256i l = _mm256_set1_epi8(last);
  for (; stop - p >= 32; p += 32)
    if (unsigned bits = pairs_at_32(f, l, distance, p))
      return p + std::countr_zero(bits);
  if (p == stop) return nullptr;
  unsigned bits = pairs_at_32(f, l, distance, stop - 32);
  return bits != 0 ? stop - 32 + std::countr_zero(bits) : nullptr;
}

__attribute__((target("avx2"))) const char* last_line_end_avx2(const char* p,
                                                               const char* q) {
  const __m256i lf = _mm256_set1_epi8('\n');
  for (; q - p >= 32; q -= 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 32));
    unsigned bits =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf)));
    if (bits != 0) return q - 1 - std::countl_zero(bits);
  }
  // The line before is often shorter than a step: two half steps that
  // overlap, rather than a byte at a time.
  if (q - p >= 16) {
    const __m128i lf16 = _mm_set1_epi8('\n');
    for (const char* at : {q - 16, p}) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      unsigned bits =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, lf16)));
      if (bits != 0) return at + 31 - std::countl_zero(bits);
    }
    return nullptr;
  }
  for (; q > p; --q)
    if (q[-1] == '\n') return q - 1;
  return nullptr;
}

__attribute__((target("avx2"))) unsigned line_feeds_32(const char* p) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('\n'))));
}

// A line's ends are mostly within 64 bytes of the byte found in it: two
// loads on each side find them without a call or a loop.
__attribute__((target("avx2"))) const char* line_around_avx2(
    const char* floor, const char* x, const char* end, const char** begin) {
  const char* lf = nullptr;
  if (x - floor >= 64) {
    std::uint64_t before = line_feeds_32(x - 64) |
                           std::uint64_t{line_feeds_32(x - 32)} << 32;
    lf = before != 0 ? x - 1 - std::countl_zero(before)
                     : last_line_end_avx2(floor, x - 64);
  } else {
    lf = last_line_end_avx2(floor, x);
  }
  *begin = lf != nullptr ? lf + 1 : floor;
  if (end - x < 64) return line_feed_portable(x, end);
  std::uint64_t after =
      line_feeds_32(x) | std::uint64_t{line_feeds_32(x + 32)} << 32;
  return after != 0 ? x + std::countr_zero(after)
                    : line_feed_portable(x + 64, end);
}

// Mostly called for the few hundred bytes between two matching lines: a
// step is two loads and one population count of both, and the last, short
// step reads the 32 bytes before q again rather than a byte at a time.
__attribute__((target("avx2,popcnt"))) std::size_t line_feeds_avx2(
    const char* p, const char* q) {
  if (q - p < 32) return line_feeds_portable(p, q);
  std::size_t count = 0;
  for (; q - p >= 64; p += 64)
    count += static_cast<std::size_t>(std::popcount(
        line_feeds_32(p) | std::uint64_t{line_feeds_32(p + 32)} << 32));
  for (; q - p >= 32; p += 32) count += std::popcount(line_feeds_32(p));
  if (p < q) {
    unsigned left = static_cast<unsigned>(q - p);
    count += std::popcount(line_feeds_32(q - 32) >> (32 - left));
  }
  return count;
}

__attribute__((target("avx2"))) unsigned in_set_32(__m256i low, __m256i high,
                                                   const char* p) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i l = _mm256_shuffle_epi8(low, _mm256_and_si256(a, nibble));
  __m256i h = _mm256_shuffle_epi8(
      high, _mm256_and_si256(_mm256_srli_epi16(a, 4), nibble));
  __m256i none =
      _mm256_cmpeq_epi8(_mm256_and_si256(l, h), _mm256_setzero_si256());
  return ~static_cast<unsigned>(_mm256_movemask_epi8(none));
}

__attribute__((target("avx2"))) unsigned in_set_16(__m128i low, __m128i high,
                                                   const char* p) {
  const __m128i nibble = _mm_set1_epi8(0x0f);
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i l = _mm_shuffle_epi8(low, _mm_and_si128(a, nibble));
  __m128i h =
      _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(a, 4), nibble));
  __m128i none = _mm_cmpeq_epi8(_mm_and_si128(l, h), _mm_setzero_si128());
  return ~static_cast<unsigned>(_mm_movemask_epi8(none)) & 0xffff;
}

// Two loads cover n bytes, overlapping where n is not a whole number of
// steps, so that no byte past p + n is read.
__attribute__((target("avx2"))) std::uint64_t in_set_avx2(
    const byte_set& s, const char* p, std::size_t n, std::size_t& covered) {
  if (n < 16) return in_set_portable(s, p, n, covered);
  covered = n;
  const __m128i low =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.low.data()));
  const __m128i high =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.high.data()));
  if (n < 32)
    return in_set_16(low, high, p) |
           std::uint64_t{in_set_16(low, high, p + n - 16)} << (n - 16);
  const __m256i low2 = _mm256_broadcastsi128_si256(low);
  const __m256i high2 = _mm256_broadcastsi128_si256(high);
  return in_set_32(low2, high2, p) |
         std::uint64_t{in_set_32(low2, high2, p + n - 32)} << (n - 32);
}

__attribute__((target("avx2"), always_inline)) inline __m256i halves_32(
    const std::array<std::uint8_t, 16>& low,
    const std::array<std::uint8_t, 16>& high, __m256i a) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i l = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(low.data())));
  __m256i h = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high.data())));
  return _mm256_and_si256(
      _mm256_shuffle_epi8(l, _mm256_and_si256(a, nibble)),
      _mm256_shuffle_epi8(h,
                          _mm256_and_si256(_mm256_srli_epi16(a, 4), nibble)));
}

// The bytes of p[0, 32) that pass with the two bytes after each: reads
// p[33].
__attribute__((target("avx2"), always_inline)) inline unsigned pairs_32(
    const pair_set& s, const char* p) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
  __m256i both = _mm256_and_si256(
      _mm256_and_si256(halves_32(s.first_low, s.first_high, a),
                       halves_32(s.second_low, s.second_high, b)),
      halves_32(s.third_low, s.third_high, c));
  __m256i none = _mm256_cmpeq_epi8(both, _mm256_setzero_si256());
  return ~static_cast<unsigned>(_mm256_movemask_epi8(none));
}

// v's bytes one place down, the last one all ones.
__attribute__((target("avx2"), always_inline)) inline __m256i next_byte_down(
    __m256i v) {
  const __m256i ones = _mm256_set1_epi8(-1);
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, ones, 0x21), v, 1);
}

// The bytes of p[0, 32) that pass, the last 32 of a text: the halves of
// the byte after each come from the same load, moved down a place, and
// past the text's end everything passes.
__attribute__((target("avx2"), always_inline)) inline unsigned last_pairs_32(
    const pair_set& s, const char* p) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i second = next_byte_down(halves_32(s.second_low, s.second_high, a));
  __m256i third =
      next_byte_down(next_byte_down(halves_32(s.third_low, s.third_high, a)));
  __m256i both = _mm256_and_si256(
      _mm256_and_si256(halves_32(s.first_low, s.first_high, a), second), third);
  __m256i none = _mm256_cmpeq_epi8(both, _mm256_setzero_si256());
  return ~static_cast<unsigned>(_mm256_movemask_epi8(none));
}

// Two steps cover the n bytes, overlapping, so that no byte past p + n is
// read; the last step takes the last two bytes as the rule has it.
__attribute__((target("avx2"))) std::uint64_t pairs_avx2(const pair_set& s,
                                                         const char* p,
                                                         std::size_t n,
                                                         std::size_t& covered) {
  if (n < 34) return pairs_portable(s, p, n, covered);
  covered = n;
  return pairs_32(s, p) | std::uint64_t{last_pairs_32(s, p + n - 32)}
                              << (n - 32);
}

#endif

struct kernel {
  const char* name;
  const char* (*line_event)(const event_bytes&, const char*, const char*);
  const char* (*line_event_any_case)(const event_bytes&, const char*,
                                     const char*);
  counted_event (*counted_line_event)(const event_bytes&, const char*,
                                      const char*);
  counted_event (*counted_line_event_any_case)(const event_bytes&,
                                               const char*, const char*);
  std::size_t (*line_events)(const event_bytes&, const char*, const char*,
                             const char**, std::size_t, const char**);
  std::size_t (*line_events_any_case)(const event_bytes&, const char*,
                                      const char*, const char**, std::size_t,
                                      const char**);
  std::size_t (*counted_line_events)(const event_bytes&, const char*,
                                     const char*, const char**, std::uint32_t*,
                                     std::size_t, const char**, std::size_t*);
  std::size_t (*counted_line_events_any_case)(const event_bytes&, const char*,
                                              const char*, const char**,
                                              std::uint32_t*, std::size_t,
                                              const char**, std::size_t*);
  std::uint64_t (*in_set)(const byte_set&, const char*, std::size_t,
                          std::size_t&);
  const char* (*last_line_end)(const char*, const char*);
  std::size_t (*line_feeds)(const char*, const char*);
  std::uint64_t (*pairs)(const pair_set&, const char*, std::size_t,
                         std::size_t&);
  const char* (*line_around)(const char*, const char*, const char*,
                             const char**);
  const char* (*byte_pair)(const char*, const char*, char, char, std::size_t);
};

const kernel portable_kernel = {
    "portable",
    line_event_portable<false>,
    line_event_portable<true>,
    counted_line_event_portable<false>,
    counted_line_event_portable<true>,
    line_events_one_by_one<line_event_portable<false>>,
    line_events_one_by_one<line_event_portable<true>>,
    counted_line_events_one_by_one<counted_line_event_portable<false>>,
    counted_line_events_one_by_one<counted_line_event_portable<true>>,
    in_set_portable,
    last_line_end_portable,
    line_feeds_portable,
    pairs_portable,
    line_around_portable,
    byte_pair<false>};
#ifdef QUORVEL_X86
const kernel avx2_kernel = {"avx2",
                            line_event_avx2<false>,
                            line_event_avx2<true>,
                            counted_line_event_avx2<false>,
                            counted_line_event_avx2<true>,
                            line_events_avx2<false>,
                            line_events_avx2<true>,
                            counted_line_events_avx2<false>,
                            counted_line_events_avx2<true>,
                            in_set_avx2,
                            last_line_end_avx2,
                            line_feeds_avx2,
                            pairs_avx2,
                            line_around_avx2,
                            byte_pair_avx2};
#endif

// The kernels this processor runs, the fastest first.
std::vector<const kernel*> usable_kernels() {
  std::vector<const kernel*> found;
#ifdef QUORVEL_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) found.push_back(&avx2_kernel);
#endif
  found.push_back(&portable_kernel);
  return found;
}

// Chosen once before main; tests switch it between scans.
std::atomic<const kernel*> active_kernel{usable_kernels().front()};

const kernel& active() {
  return *active_kernel.load(std::memory_order_relaxed);
}

}  // namespace

namespace {

// A byte or'ed with its fold mask before it is compared, where any_case.
template <bool any_case>
const char* byte_pair(const char* p, const char* q, char first, char last,
                      std::size_t distance) {
  if (static_cast<std::size_t>(q - p) <= distance) return nullptr;
  const char* stop = q - distance;  // the last byte pair starts before it
  char first_fold = any_case ? fold_mask(first) : 0;
  char last_fold = any_case ? fold_mask(last) : 0;
  chunk f = splat(first);
  chunk l = splat(last);
  chunk ff = splat(first_fold), lf = splat(last_fold);
  for (; stop - p >= static_cast<std::ptrdiff_t>(width); p += width) {
    chunk a = load(p), b = load(p + distance);
    if constexpr (any_case) {
      a |= ff;
      b |= lf;
    }
    chunk_mask m = (a == f) & (b == l);
    if (const char* at = first_set(p, m)) return at;
  }
  for (; p < stop; ++p)
    if (static_cast<char>(*p | first_fold) == first &&
        static_cast<char>(p[distance] | last_fold) == last)
      return p;
  return nullptr;
}

template <bool any_case>
std::size_t continue_text_as(const text_search& m, std::size_t matched,
                             const char* p, const char* q) {
  std::size_t size = m.text.size();
  for (; p < q && matched < size; ++p) {
    char c = any_case ? lower_ascii(*p) : *p;
    while (matched > 0 && m.text[matched] != c) matched = m.border[matched - 1];
    if (m.text[matched] == c) ++matched;
  }
  return matched;
}

}  // namespace

const char* find_byte_pair(const char* p, const char* q, char first, char last,
                           std::size_t distance) {
  return active().byte_pair(p, q, first, last, distance);
}

const char* find_byte_pair_any_case(const char* p, const char* q, char first,
                                    char last, std::size_t distance) {
  return byte_pair<true>(p, q, first, last, distance);
}

const char* find_last_line_end(const char* p, const char* q) {
  return active().last_line_end(p, q);
}

std::size_t count_line_feeds(const char* p, const char* q) {
  return active().line_feeds(p, q);
}

const char* find_line_around(const char* floor, const char* x,
                             const char* end, const char*& begin) {
  return active().line_around(floor, x, end, &begin);
}

text_search make_text_search(const std::string& text, bool ignore_case) {
  text_search m;
  m.text = text;
  m.ignore_case = ignore_case;
  if (ignore_case) {
    for (char& c : m.text) c = lower_ascii(c);
    for (char c : m.text) m.fold += fold_mask(c);
  }
  const std::string& s = m.text;
  m.border.assign(s.size(), 0);
  m.fits_in_a_line = can_stand_in_text(s);
  std::size_t k = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    while (k > 0 && s[i] != s[k]) k = m.border[k - 1];
    if (s[i] == s[k]) ++k;
    m.border[i] = k;
  }
  return m;
}

const char* find_text(const text_search& m, const char* p, const char* q) {
  std::size_t size = m.text.size();
  if (size == 0) return p;
  if (m.ignore_case) {
    while (const char* at = find_byte_pair_any_case(
               p, q, m.text[0], m.text[size - 1], size - 1)) {
      if (text_at_any_case(m, at)) return at;
      p = at + 1;
    }
    return nullptr;
  }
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
  return m.ignore_case ? continue_text_as<true>(m, matched, p, q)
                       : continue_text_as<false>(m, matched, p, q);
}

bool text_in_any_case(const text_search& t, std::string_view s) {
  // A stamp's few bytes are looked at one by one sooner than a vector
  // search is set up for them.
  std::size_t n = t.text.size();
  if (s.size() >= 64 || n == 0)
    return find_text(t, s.data(), s.data() + s.size()) != nullptr;
  for (std::size_t i = 0; i + n <= s.size(); ++i)
    if (static_cast<char>(s[i] | t.fold[0]) == t.text[0] &&
        text_at_any_case(t, s.data() + i))
      return true;
  return false;
}

namespace {

event_bytes event_bytes_of(const text_search& t, bool& any_case) {
  event_bytes e;
  std::size_t n = t.text.size();
  // Each field by itself: two bytes stored at once and read back one by
  // one would wait for the store.
  e.first = n > 0 ? t.text[0] : '\n';
  e.last = n > 0 ? t.text[n - 1] : '\n';
  e.distance = n > 0 ? n - 1 : 0;
  e.mid = e.first;
  any_case = t.ignore_case && n > 0;
  if (any_case) {
    e.first_fold = t.fold[0];
    e.last_fold = t.fold[n - 1];
    e.middle = n / 2;
    e.mid = t.text[n / 2];
    e.mid_fold = t.fold[n / 2];
  }
  return e;
}

}  // namespace

const char* find_line_event(const text_search& t, const char* p,
                            const char* q) {
  bool any_case;
  event_bytes e = event_bytes_of(t, any_case);
  if (any_case) return active().line_event_any_case(e, p, q);
  return active().line_event(e, p, q);
}

std::size_t find_line_events(const text_search& t, const char* p, const char* q,
                             const char** at, std::size_t room,
                             const char*& next) {
  bool any_case;
  event_bytes e = event_bytes_of(t, any_case);
  if (any_case) return active().line_events_any_case(e, p, q, at, room, &next);
  return active().line_events(e, p, q, at, room, &next);
}

std::size_t find_counted_line_events(const text_search& t, const char* p,
                                     const char* q, const char** at,
                                     std::uint32_t* feeds, std::size_t room,
                                     const char*& next, std::size_t& passed) {
  bool any_case;
  event_bytes e = event_bytes_of(t, any_case);
  if (any_case)
    return active().counted_line_events_any_case(e, p, q, at, feeds, room,
                                                 &next, &passed);
  return active().counted_line_events(e, p, q, at, feeds, room, &next, &passed);
}

counted_event find_counted_line_event(const text_search& t, const char* p,
                                      const char* q) {
  bool any_case;
  event_bytes e = event_bytes_of(t, any_case);
  if (any_case) return active().counted_line_event_any_case(e, p, q);
  return active().counted_line_event(e, p, q);
}

byte_set make_byte_set(const std::array<bool, 256>& member) {
  byte_set s;
  // Bytes with the same high half and the same low halves share a bit;
  // past eight such groups the last bit takes the rest, a wider net.
  std::array<std::uint16_t, 16> lows{};
  for (int b = 0; b < 256; ++b)
    if (member[b]) lows[b >> 4] |= static_cast<std::uint16_t>(1u << (b & 15));
  std::vector<std::uint16_t> groups;
  for (int h = 0; h < 16; ++h) {
    if (lows[h] == 0) continue;
    auto at = std::find(groups.begin(), groups.end(), lows[h]);
    std::size_t bit = static_cast<std::size_t>(at - groups.begin());
    if (at == groups.end()) {
      bit = std::min<std::size_t>(groups.size(), 7);
      if (groups.size() < 8) groups.push_back(0);
      groups[bit] |= lows[h];
    }
    s.high[h] |= static_cast<std::uint8_t>(1u << bit);
  }
  for (std::size_t bit = 0; bit < groups.size(); ++bit)
    for (int l = 0; l < 16; ++l)
      if (groups[bit] & (1u << l))
        s.low[l] |= static_cast<std::uint8_t>(1u << bit);
  for (int b = 0; b < 256; ++b)
    s.passes[b] = (s.low[b & 15] & s.high[b >> 4]) != 0;
  return s;
}

std::uint64_t bytes_in_set(const byte_set& s, const char* p, std::size_t n,
                           std::size_t& covered) {
  return active().in_set(s, p, n, covered);
}

pair_set make_pair_set(const std::vector<std::vector<std::uint8_t>>& firsts,
                       const std::vector<std::array<bool, 256>>& seconds,
                       const std::vector<std::array<bool, 256>>& thirds) {
  pair_set s;
  std::size_t groups = firsts.size();
  for (std::size_t k = 0; k < groups; ++k) {
    // Neighbouring groups share a bucket: given in order of their bytes,
    // they then share high halves, which keeps the tables tight.
    auto bit = static_cast<std::uint8_t>(1u << (k * 8 / groups));
    for (std::uint8_t a : firsts[k]) {
      s.first_low[a & 15] |= bit;
      s.first_high[a >> 4] |= bit;
    }
    for (int b = 0; b < 256; ++b)
      if (seconds[k][b]) {
        s.second_low[b & 15] |= bit;
        s.second_high[b >> 4] |= bit;
      }
    for (int c = 0; c < 256; ++c)
      if (thirds.empty() || thirds[k][c]) {
        s.third_low[c & 15] |= bit;
        s.third_high[c >> 4] |= bit;
      }
  }
  return s;
}

std::uint64_t pairs_in_set(const pair_set& s, const char* p, std::size_t n,
                           std::size_t& covered) {
  return active().pairs(s, p, n, covered);
}

std::vector<std::string> search_kernels() {
  std::vector<std::string> names;
  for (const kernel* k : usable_kernels()) names.push_back(k->name);
  return names;
}

bool avx2_searches() {
#ifdef QUORVEL_X86
  return &active() == &avx2_kernel;
#else
  return false;
#endif
}

bool use_search_kernel(const std::string& name) {
  for (const kernel* k : usable_kernels())
    if (name == k->name) {
      active_kernel.store(k, std::memory_order_relaxed);
      return true;
    }
  return false;
}
