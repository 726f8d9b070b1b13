#include "gzip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if QUORVEL_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

// The compressed bytes held at once. Reading a page-cached file in pieces
// of this size costs no measurable time beside inflating them.
static constexpr std::size_t input_size = 1 << 14;

struct gzip_state {
  gzip_pull pull;
  inflater which = inflater::zlib;
  unsigned char input[input_size];
  std::size_t pos = 0;  // input[pos, end) is not consumed yet
  std::size_t end = 0;
  bool input_ended = false;
  bool in_member = false;
  int header_part = 0;  // for ISA-L: how far the member's header was read
  unsigned header_flags = 0;
  std::size_t header_left = 0;
  uLong header_crc = 0;
  bool member_seen = false;
  bool finished = false;
  bool trailing_garbage = false;
  gzip_error error = gzip_error::none;

  z_stream z{};
  bool z_ready = false;
  std::size_t z_memory = 0;  // what zlib has allocated through us
#if QUORVEL_HAVE_ISAL
  inflate_state* isal = nullptr;
#endif
};

bool is_gzip(const char* first_two) {
  return static_cast<unsigned char>(first_two[0]) == 0x1f &&
         static_cast<unsigned char>(first_two[1]) == 0x8b;
}

gzip_pull pull_from_file(platform& p, int handle) {
  return [&p, handle](char* buf, std::size_t size) {
    long n = p.read_file(handle, buf, size);
    count_read(p, n);
    return n;
  };
}

gzip_pull pull_from_file_at(platform& p, int handle, std::uint64_t offset) {
  return [&p, handle, offset](char* buf, std::size_t size) mutable {
    long n = p.read_file_at(handle, offset, buf, size);
    if (n > 0) offset += static_cast<std::uint64_t>(n);
    count_read(p, n);
    return n;
  };
}

gzip_pull pull_after(std::string head, gzip_pull rest) {
  return [head = std::move(head), rest = std::move(rest),
          given = std::size_t{0}](char* buf, std::size_t size) mutable -> long {
    if (given == head.size()) return rest(buf, size);
    std::size_t n = std::min(size, head.size() - given);
    std::memcpy(buf, head.data() + given, n);
    given += n;
    if (given == head.size()) {  // the head's memory goes back at once
      std::string().swap(head);
      given = 0;
    }
    return static_cast<long>(n);
  };
}

std::vector<inflater> usable_inflaters() {
#if QUORVEL_HAVE_ISAL
  return {inflater::isa_l, inflater::zlib};
#else
  return {inflater::zlib};
#endif
}

const char* inflater_name(inflater which) {
  return which == inflater::isa_l ? "isa-l" : "zlib";
}

// zlib allocates through these so that the reader can say what it holds;
// each block carries its size in front.
static void* z_alloc(void* opaque, unsigned items, unsigned size) {
  std::size_t n = static_cast<std::size_t>(items) * size;
  auto* block = static_cast<std::size_t*>(std::malloc(n + sizeof(max_align_t)));
  if (!block) return Z_NULL;
  *block = n;
  static_cast<gzip_state*>(opaque)->z_memory += n;
  return reinterpret_cast<char*>(block) + sizeof(max_align_t);
}

static void z_free(void* opaque, void* address) {
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(address) -
                                               sizeof(max_align_t));
  static_cast<gzip_state*>(opaque)->z_memory -= *block;
  std::free(block);
}

void gzip_state_deleter::operator()(gzip_state* s) const {
  if (s->z_ready) inflateEnd(&s->z);
#if QUORVEL_HAVE_ISAL
  delete s->isal;
#endif
  delete s;
}

bool restart_gzip_reader(gzip_reader& r, gzip_pull pull) {
  if (!r.state) return false;
  gzip_state& s = *r.state;
  bool usable = s.which == inflater::zlib ? s.z_ready : false;
#if QUORVEL_HAVE_ISAL
  if (s.which == inflater::isa_l) usable = s.isal != nullptr;
#endif
  if (!usable) return false;
  // The inflater itself is reset as each member starts.
  s.pull = std::move(pull);
  s.pos = s.end = 0;
  s.input_ended = s.in_member = s.member_seen = false;
  s.finished = s.trailing_garbage = false;
  s.header_part = 0;
  s.header_flags = 0;
  s.header_left = 0;
  s.header_crc = 0;
  s.error = gzip_error::none;
  return true;
}

gzip_reader make_gzip_reader(gzip_pull pull, inflater which) {
  gzip_reader r;
  r.state.reset(new (std::nothrow) gzip_state);
  if (!r.state) return r;
  gzip_state& s = *r.state;
  s.pull = std::move(pull);
#if !QUORVEL_HAVE_ISAL
  which = inflater::zlib;
#endif
  s.which = which;
  if (which == inflater::zlib) {
    s.z.zalloc = z_alloc;
    s.z.zfree = z_free;
    s.z.opaque = &s;
    // 15 + 16: a 32 KiB window, the gzip wrapper only, its CRC and length
    // checked at the end of each member.
    s.z_ready = inflateInit2(&s.z, 15 + 16) == Z_OK;
    if (!s.z_ready) s.error = gzip_error::no_memory;
  }
#if QUORVEL_HAVE_ISAL
  if (which == inflater::isa_l) {
    s.isal = new (std::nothrow) inflate_state;
    if (s.isal)
      isal_inflate_init(s.isal);
    else
      s.error = gzip_error::no_memory;
  }
#endif
  return r;
}

// Moves what is left to the front and pulls more behind it; false on a
// read error.
static bool pull_more(gzip_state& s) {
  if (s.pos > 0) {
    std::memmove(s.input, s.input + s.pos, s.end - s.pos);
    s.end -= s.pos;
    s.pos = 0;
  }
  long n = s.pull(reinterpret_cast<char*>(s.input) + s.end, input_size - s.end);
  if (n < 0) {
    s.error = gzip_error::read_failed;
    return false;
  }
  if (n == 0) s.input_ended = true;
  s.end += static_cast<std::size_t>(n);
  return true;
}

// Between members: starts the next one, or finds the stream's end.
static void start_member(gzip_state& s) {
  while (s.end - s.pos < 2 && !s.input_ended)
    if (!pull_more(s)) return;
  std::size_t left = s.end - s.pos;
  const unsigned char* p = s.input + s.pos;
  if (left >= 2 && p[0] == 0x1f && p[1] == 0x8b) {
    s.in_member = true;
    s.member_seen = true;
    if (s.which == inflater::zlib) {
      if (inflateReset(&s.z) != Z_OK) s.error = gzip_error::damaged;
    }
#if QUORVEL_HAVE_ISAL
    if (s.which == inflater::isa_l) {
      isal_inflate_reset(s.isal);
      s.isal->crc_flag = ISAL_GZIP_NO_HDR_VER;
      s.header_part = 0;
      s.header_crc = crc32(0, Z_NULL, 0);
    }
#endif
    return;
  }
  if (!s.member_seen)
    s.error = left == 0 || (left == 1 && p[0] == 0x1f) ? gzip_error::truncated
                                                       : gzip_error::damaged;
  else if (left == 1 && p[0] == 0x1f)
    s.error = gzip_error::truncated;
  else if (left == 0)
    s.finished = true;
  else {
    s.trailing_garbage = true;
    s.finished = true;
  }
}

// The parts of a gzip header, in their order.
enum {
  header_fixed,
  header_extra_length,
  header_extra,
  header_name,
  header_comment,
  header_crc16,
  header_done
};

// Consumes n bytes of a header.
static void take(gzip_state& s, std::size_t n) {
  s.header_crc = crc32(s.header_crc, s.input + s.pos, static_cast<uInt>(n));
  s.pos += n;
}

// Reads as much of a member's header as is held; true once it is read.
// ISA-L is given the deflate data alone: it checks a header CRC over the
// header's last piece only when the header comes in pieces.
static bool read_header(gzip_state& s) {
  for (;;) {
    const unsigned char* p = s.input + s.pos;
    std::size_t left = s.end - s.pos;
    switch (s.header_part) {
      case header_fixed:
        if (left < 10) return false;
        // Deflate, and no flag that this format does not know, as zlib
        // and gzip want them.
        if (p[2] != 8 || (p[3] & 0xe0) != 0) {
          s.error = gzip_error::damaged;
          return false;
        }
        s.header_flags = p[3];
        take(s, 10);
        break;
      case header_extra_length:
        if (s.header_flags & 4) {
          if (left < 2) return false;
          s.header_left = p[0] | static_cast<std::size_t>(p[1]) << 8;
          take(s, 2);
        } else {
          s.header_left = 0;
        }
        break;
      case header_extra: {
        std::size_t n = std::min(left, s.header_left);
        take(s, n);
        s.header_left -= n;
        if (s.header_left > 0) return false;
        break;
      }
      case header_name:
      case header_comment:
        if (s.header_flags & (s.header_part == header_name ? 8 : 16)) {
          const void* zero = std::memchr(p, 0, left);
          if (!zero) {
            take(s, left);
            return false;
          }
          take(s, static_cast<const unsigned char*>(zero) - p + 1);
        }
        break;
      case header_crc16:
        if (s.header_flags & 2) {
          if (left < 2) return false;
          if (static_cast<uLong>(p[0] | p[1] << 8) != (s.header_crc & 0xffff)) {
            s.error = gzip_error::damaged;
            return false;
          }
          s.pos += 2;
        }
        break;
      default:
        return true;
    }
    ++s.header_part;
  }
}

enum class step { going, member_end, damaged, no_memory };

// Inflates from the input into out; in and given say how much it took and
// gave.
static step inflate_some(gzip_state& s, unsigned char* out,
                         std::size_t out_size, std::size_t& in,
                         std::size_t& given) {
  std::size_t in_size = s.end - s.pos;
#if QUORVEL_HAVE_ISAL
  if (s.which == inflater::isa_l) {
    inflate_state& st = *s.isal;
    st.next_in = s.input + s.pos;
    st.avail_in = static_cast<std::uint32_t>(in_size);
    st.next_out = out;
    st.avail_out = static_cast<std::uint32_t>(out_size);
    int ret = isal_inflate(&st);
    in = in_size - st.avail_in;
    given = out_size - st.avail_out;
    if (ret < 0) return step::damaged;
    return st.block_state == ISAL_BLOCK_FINISH ? step::member_end : step::going;
  }
#endif
  s.z.next_in = s.input + s.pos;
  s.z.avail_in = static_cast<uInt>(in_size);
  s.z.next_out = out;
  s.z.avail_out = static_cast<uInt>(out_size);
  int ret = inflate(&s.z, Z_NO_FLUSH);
  in = in_size - s.z.avail_in;
  given = out_size - s.z.avail_out;
  switch (ret) {
    case Z_STREAM_END:
      return step::member_end;
    case Z_OK:
    case Z_BUF_ERROR:  // no progress possible now; the caller sees why
      return step::going;
    case Z_MEM_ERROR:
      return step::no_memory;
    default:
      return step::damaged;
  }
}

long read_gzip(gzip_reader& r, char* out, std::size_t size) {
  if (!r.state) return -1;
  gzip_state& s = *r.state;
  // The libraries count in 32 bits, and a long may have no more.
  size = std::min(size, max_gzip_read);
  auto* o = reinterpret_cast<unsigned char*>(out);
  std::size_t produced = 0;
  while (produced < size && !s.finished && s.error == gzip_error::none) {
    if (!s.in_member) {
      start_member(s);
      continue;
    }
    if (s.pos == s.end && !s.input_ended && !pull_more(s)) break;
    if (s.which == inflater::isa_l && !read_header(s)) {
      if (s.error != gzip_error::none) break;
      if (s.input_ended)
        s.error = gzip_error::truncated;
      else if (!pull_more(s))
        break;
      continue;
    }
    std::size_t in = 0, given = 0;
    step got = inflate_some(s, o + produced, size - produced, in, given);
    s.pos += in;
    produced += given;
    if (got == step::member_end) {
      s.in_member = false;
    } else if (got == step::damaged) {
      s.error = gzip_error::damaged;
    } else if (got == step::no_memory) {
      s.error = gzip_error::no_memory;
    } else if (in == 0 && given == 0) {
      // Nothing more comes of the bytes held: the member needs more than
      // the stream has, or more than fits.
      if (s.input_ended)
        s.error = gzip_error::truncated;
      else if (s.end - s.pos == input_size)
        s.error = gzip_error::damaged;
      else if (!pull_more(s))
        break;
    }
  }
  if (produced > 0) return static_cast<long>(produced);
  return s.error == gzip_error::none ? 0 : -1;
}

gzip_error gzip_failure(const gzip_reader& r) {
  return r.state ? r.state->error : gzip_error::no_memory;
}

bool gzip_had_trailing_garbage(const gzip_reader& r) {
  return r.state && r.state->trailing_garbage;
}

std::size_t gzip_reader_memory(const gzip_reader& r) {
  if (!r.state) return 0;
  std::size_t n = sizeof(gzip_state) + r.state->z_memory;
#if QUORVEL_HAVE_ISAL
  if (r.state->isal) n += sizeof(inflate_state);
#endif
  return n;
}

std::size_t gzip_reader_size(inflater which) {
#if QUORVEL_HAVE_ISAL
  if (which == inflater::isa_l)
    return sizeof(gzip_state) + sizeof(inflate_state);
#endif
  (void)which;
  // zlib's state, a little over 7 KiB, and its 32 KiB window.
  return sizeof(gzip_state) + (8 << 10) + (32 << 10);
}
