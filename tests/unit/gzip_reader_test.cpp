/*
 * Builds gzip streams with zlib's own deflate, then cuts, damages or joins them and checks what
 * read_gzip makes of the result. decode feeds a reader from a string in pulls of a chosen size,
 * collects the text and only then asks for the error and the garbage flag; on_each_inflater
 * repeats a check for each usable library. Text handed out before a failure counts too: in the cut
 * and read-error tests it must be a prefix of the true text, and no shorter than what zlib alone
 * gets from the same bytes. The random texts come from fixed seeds, except in the damage test,
 * which draws its seed from test_seed.
 */
#include "gzip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The optional parts of a gzip header. Passing one of these to gzip_member sets all three
// pointers, so an empty string is still written as a field that is present but empty.
struct header_fields {
  std::string extra, name, comment;
  bool header_crc = false;
};

// One gzip member of text, made by zlib's own deflate.
std::string gzip_member(const std::string& text, int level = 6,
                        const header_fields* fields = nullptr) {
  z_stream z{};
  // Adding 16 to the 15 window bits asks zlib for a gzip header and trailer instead of its own
  // zlib wrapper.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  gz_header h{};
  // zlib keeps only pointers to these and reads them while deflate writes the header. They are
  // declared outside the if, as h is, so that they live until deflate has run.
  std::string extra, name, comment;
  if (fields) {
    extra = fields->extra;
    name = fields->name;
    comment = fields->comment;
    h.extra = reinterpret_cast<Bytef*>(extra.data());
    h.extra_len = static_cast<uInt>(extra.size());
    // The name and comment go without a length, so zlib reads them up to the zero byte that data()
    // ends with. The extra field may hold zero bytes and is given its length instead.
    h.name = reinterpret_cast<Bytef*>(name.data());
    h.comment = reinterpret_cast<Bytef*>(comment.data());
    h.hcrc = fields->header_crc;
    EXPECT_EQ(deflateSetHeader(&z, &h), Z_OK);
  }
  // A single deflate call with Z_FINISH reaches Z_STREAM_END only if the whole member fits. The
  // bound is therefore asked for after the header is set, with 64 bytes to spare.
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// How much text zlib alone makes of the start of a member, given all of
// it at once: what a reader must have handed out before it fails.
std::size_t decodable_prefix(const std::string& bytes) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  char out[1 << 14];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  // The text itself is thrown away and only total_out is kept. A full buffer may mean that more
  // text is waiting, so the loop goes on; a partly filled one means the input is used up, which is
  // how a cut member ends here.
  do {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
  } while (inflate(&z, Z_SYNC_FLUSH) == Z_OK && z.avail_out == 0);
  std::size_t n = z.total_out;
  inflateEnd(&z);
  return n;
}

// Log lines, some repeated, and a stretch of random bytes that deflate can
// only store.
std::string sample_text(std::mt19937& rng, std::size_t lines,
                        std::size_t random_bytes) {
  const char* names[] = {"JOHN SMITH", "MARY JONES", "PETER BROWN",
                         "SUSAN MILLER"};
  const char* acts[] = {"logged on at 28800 baud", "logged off after 4 min",
                        "read 38 new messages"};
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += std::to_string(10 + rng() % 18) + "/0" +
            std::to_string(1 + rng() % 9) + "/95 " + names[rng() % 4] + " " +
            acts[rng() % 3] + ", " + std::to_string(rng() % 1000) + "\r\n";
    // The random bytes follow the middle line, so ordinary text lies on both sides of them. The
    // 0x1A and zero bytes are added even when random_bytes is 0: a reader that took either for the
    // end of the text would lose the second half.
    if (i == lines / 2) {
      for (std::size_t j = 0; j < random_bytes; ++j)
        text += static_cast<char>(rng());
      text += "\x1a";
      text += '\0';
    }
  }
  return text;
}

// What one run of decode saw. The flags start out false, so a run stopped at its limit leaves
// ended false and fails the tests that expect it.
struct decoded {
  std::string text;
  gzip_error error = gzip_error::none;
  bool garbage = false;
  bool ended = false;    ///< read_gzip gave 0 or -1, and again when asked again
  bool overran = false;  ///< read_gzip said it gave more than asked for
  /// read_gzip gave fewer bytes than asked for, and then more.
  bool short_read = false;
};

// Reads a stream through a reader: the source gives at most `pull` bytes
// a call (and fails once `fail_at` bytes were given), the caller asks for
// `out` bytes a time. Stops at `limit` bytes of text, so that a reader
// that never ends fails the test instead of hanging it.
decoded decode(const std::string& bytes, inflater which, std::size_t out,
               std::size_t pull, std::size_t fail_at = std::string::npos,
               std::size_t limit = 1 << 24) {
  std::size_t given = 0;
  gzip_reader r = make_gzip_reader(
      [&](char* buf, std::size_t size) -> long {
        // With the default fail_at this is never reached, and the source ends by giving 0 bytes
        // once the string is used up.
        if (given >= fail_at) return -1;
        // The last term stops a pull exactly at fail_at, so the error comes on the next call and
        // never together with data.
        std::size_t n =
            std::min({size, pull, bytes.size() - given, fail_at - given});
        std::copy_n(bytes.data() + given, n, buf);
        given += n;
        return static_cast<long>(n);
      },
      which);
  decoded d;
  std::vector<char> block(out);
  long n;
  bool short_before = false;
  while ((n = read_gzip(r, block.data(), block.size())) > 0) {
    std::size_t got = static_cast<std::size_t>(n);
    // A count larger than the block is recorded as an overrun below, but must not make append read
    // past the end of the block.
    d.text.append(block.data(), std::min(got, out));
    d.overran = d.overran || got > out;
    // A short block is held against the reader only when another block follows it, so the flag
    // looks at the round before. The last block of a stream may be short.
    d.short_read = d.short_read || short_before;
    short_before = got < out;
    if (d.text.size() > limit) return d;
  }
  d.error = gzip_failure(r);
  d.garbage = gzip_had_trailing_garbage(r);
  // Asking again must repeat the same answer, and 0 must go with no error just as -1 goes with
  // one.
  d.ended = read_gzip(r, block.data(), block.size()) == n &&
            (n == 0) == (d.error == gzip_error::none);
  return d;
}

// Runs f once for each inflate library of this build.
template <class F>
void on_each_inflater(F f) {
  // The trace puts the library's name into each failure reported inside f.
  for (inflater which : usable_inflaters()) {
    SCOPED_TRACE(inflater_name(which));
    f(which);
  }
}

// Gives the seed from the environment, or a random one, and prints it so that a failing run can be
// repeated. Text that is not a number is read as 0.
unsigned test_seed() {
  const char* s = std::getenv("QUORVEL_TEST_SEED");
  unsigned seed = s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10))
                    : std::random_device{}();
  std::cout << "seed " << seed << " (QUORVEL_TEST_SEED repeats it)\n";
  return seed;
}

}  // namespace

TEST(gzip_reader, knows_gzip_by_its_first_two_bytes) {
  EXPECT_TRUE(is_gzip("\x1f\x8b"));
  EXPECT_FALSE(is_gzip("\x8b\x1f"));
  EXPECT_FALSE(is_gzip("\x1f\x8c"));
  EXPECT_FALSE(is_gzip("ab"));
}

TEST(gzip_reader, pulls_from_a_file_and_after_the_bytes_read_to_see_gzip) {
  std::mt19937 rng(2);
  std::string text = sample_text(rng, 3000, 0);
  // The short second member shows that each way of pulling carries on past the end of the first.
  std::string bytes = gzip_member(text) + gzip_member("x\n");
  text += "x\n";
  // The random number in the name keeps test runs going on at the same time from writing to one
  // another's file.
  std::string path =
      (std::filesystem::temp_directory_path() /
       ("quorvel-gzip-test-" + std::to_string(std::random_device{}()) + ".gz"))
          .string();
  std::unique_ptr<platform> p = make_host_platform();
  // Written as bytes: the platform writes text, with the host's line ends.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
  auto read_through = [&](gzip_pull pull) {
    gzip_reader r = make_gzip_reader(std::move(pull));
    std::string got;
    char block[5000];
    long n;
    while ((n = read_gzip(r, block, sizeof block)) > 0) got.append(block, n);
    EXPECT_EQ(n, 0);
    return got;
  };
  // The file is opened anew for each way of reading, so that each starts at its first byte.
  int h = p->open_file(path, open_mode::read);
  ASSERT_GE(h, 0);
  // Comparing inside EXPECT_TRUE reports a mismatch without printing both long texts.
  EXPECT_TRUE(read_through(pull_from_file(*p, h)) == text);
  ASSERT_TRUE(p->close_file(h));

  h = p->open_file(path, open_mode::read);
  EXPECT_TRUE(read_through(pull_from_file_at(*p, h)) == text);
  ASSERT_TRUE(p->close_file(h));

  // Two bytes are the least is_gzip can judge by. A head of 100 takes in the ten-byte header and
  // 90 bytes of what follows, so pull_after has to hand over compressed data as well.
  for (std::size_t head_size : {std::size_t{2}, std::size_t{100}}) {
    SCOPED_TRACE("head of " + std::to_string(head_size));
    h = p->open_file(path, open_mode::read);
    std::string head(head_size, '\0');
    ASSERT_EQ(p->read_file(h, head.data(), head.size()),
              static_cast<long>(head.size()));
    ASSERT_TRUE(is_gzip(head.data()));
    // The file handle already stands after the head, so the reader must get the head first and
    // then go on from the file without a gap or a repeat.
    EXPECT_TRUE(read_through(pull_after(head, pull_from_file(*p, h))) == text);
    ASSERT_TRUE(p->close_file(h));
  }
  std::remove(path.c_str());
}

struct stream_case {
  std::string name;
  std::string bytes;
  std::string text;
};

// The ways a text can be held as gzip.
std::vector<stream_case> streams_of(const std::string& text) {
  // The last part takes what the division leaves over, so the three always join to the whole text:
  // 100 bytes are split into 33, 33 and 34.
  std::size_t third = text.size() / 3;
  std::string a = text.substr(0, third), b = text.substr(third, third),
              c = text.substr(2 * third);
  header_fields all{std::string("\x01\x02", 2) + "ex", "auth.log.2", "rotated",
                    true};
  return {
      {"one member", gzip_member(text), text},
      {"stored blocks only", gzip_member(text, 0), text},
      {"fastest level", gzip_member(text, 1), text},
      {"best level", gzip_member(text, 9), text},
      {"header with extra field, name, comment and header CRC",
       gzip_member(text, 6, &all), text},
      {"several members, empty ones among them",
       gzip_member(a) + gzip_member("") + gzip_member(b, 0) +
           gzip_member(c, 9) + gzip_member(""),
       text},
      {"one empty member", gzip_member(""), ""},
      {"two empty members", gzip_member("") + gzip_member(""), ""},
  };
}

TEST(gzip_reader, gives_the_text_at_every_buffer_and_pull_size) {
  std::mt19937 rng(15);
  // The large buffers get more text than they hold; the small ones, one
  // call a byte or seven, a shorter one that still holds more deflate
  // data than the reader takes in at once.
  std::string large = sample_text(rng, 5000, 30000);
  std::string small = sample_text(rng, 600, 30000);
  // A text longer than the largest buffer makes sure that even reads of 256 KiB need more than one
  // call.
  ASSERT_GT(large.size(), std::size_t{256} << 10);
  std::vector<stream_case> large_cases = streams_of(large),
                           small_cases = streams_of(small);
  // Pulls of 1 and 3 bytes split headers, codes and trailers across calls; the large one can hand
  // over a trailer and the next member's header together.
  const std::size_t pulls[] = {1, 3, 64 << 10};
  on_each_inflater([&](inflater which) {
    for (std::size_t out : {1, 7, 4096, 256 << 10})
      for (const stream_case& k : out < 4096 ? small_cases : large_cases)
        for (std::size_t pull : pulls) {
          SCOPED_TRACE(k.name + ", out " + std::to_string(out) + ", pull " +
                       std::to_string(pull));
          decoded d = decode(k.bytes, which, out, pull);
          EXPECT_EQ(d.error, gzip_error::none);
          EXPECT_FALSE(d.garbage);
          EXPECT_TRUE(d.ended);
          EXPECT_FALSE(d.overran);
          // Even when the source gives a byte at a time, the reader has to go on pulling until the
          // caller's block is full or the text ends.
          EXPECT_FALSE(d.short_read);
          ASSERT_EQ(d.text.size(), k.text.size());
          EXPECT_TRUE(d.text == k.text);
        }
  });
}

TEST(gzip_reader, after_a_member_ignores_what_gzip_d_ignores) {
  std::string text = "01/08/95 00:00 Log opened by MAINT\r\n";
  std::string member = gzip_member(text);
  // After a complete member, the next two bytes decide: anything but 1F 8B is garbage and no
  // error, a stream that ends after 1F or 1F 8B is truncated, and a full magic number with a bad
  // header is damage. At the very start nothing counts as garbage, so an empty stream is truncated
  // and plain text is damaged. One literal is split after 8C because the hex escape would
  // otherwise take the letters abc as further digits.
  struct case_ {
    const char* name;
    std::string bytes;
    std::string text;
    gzip_error error;
    bool garbage;
  } cases[] = {
      {"trailing garbage", member + "garbage", text, gzip_error::none, true},
      {"trailing zeros", member + std::string(512, '\0'), text,
       gzip_error::none, true},
      {"1F then another byte",
       member + "\x1f\x8c"
                "abc",
       text, gzip_error::none, true},
      {"a lone 1F at the end", member + "\x1f", text, gzip_error::truncated,
       false},
      {"a magic number alone", member + "\x1f\x8b", text, gzip_error::truncated,
       false},
      {"a member with a bad header", member + "\x1f\x8bxxxxxxxxxxxxxxxx", text,
       gzip_error::damaged, false},
      {"nothing at all", "", "", gzip_error::truncated, false},
      {"not gzip", "plain text\n", "", gzip_error::damaged, false},
      {"1F alone", "\x1f", "", gzip_error::truncated, false},
  };
  on_each_inflater([&](inflater which) {
    for (const case_& k : cases)
      for (std::size_t pull : {1, 64 << 10}) {
        // With pulls of one byte the two magic bytes arrive in separate calls, so the reader must
        // remember the 1F while it waits for the next.
        SCOPED_TRACE(std::string(k.name) + ", pull " + std::to_string(pull));
        decoded d = decode(k.bytes, which, 4096, pull);
        EXPECT_EQ(d.text, k.text);
        EXPECT_EQ(d.error, k.error);
        EXPECT_EQ(d.garbage, k.garbage);
        EXPECT_TRUE(d.ended);
      }
  });
}

TEST(gzip_reader, checks_each_members_crc_length_and_method) {
  std::mt19937 rng(7);
  std::string text = sample_text(rng, 200, 100);
  std::string member = gzip_member(text);
  std::size_t n = member.size();
  header_fields named{"", "auth.log", "", true};
  std::string with_header_crc = gzip_member(text, 6, &named);
  // Gives a copy of the member with some bits of one byte turned over. The trailer is the last
  // eight bytes, low byte first: the CRC at n - 8 to n - 5, then the text length at n - 4 to n -
  // 1. Offsets 1 and 2 are the second magic byte and the method.
  auto flipped = [&](std::size_t at, int bits) {
    std::string m = member;
    m[at] = static_cast<char>(m[at] ^ bits);
    return m;
  };
  struct case_ {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"CRC", flipped(n - 8, 0x01)},
      {"CRC, last byte", flipped(n - 5, 0x80)},
      {"length", flipped(n - 4, 0x01)},
      {"length, high byte", flipped(n - 1, 0x40)},
      {"method", flipped(2, 0x01)},
      {"second magic byte", flipped(1, 0x01)},
      {"second member's CRC", member + flipped(n - 6, 0x10)},
      {"header CRC",
       with_header_crc.substr(0, 10) + "b" + with_header_crc.substr(11)},
  };
  on_each_inflater([&](inflater which) {
    for (const case_& k : cases) {
      SCOPED_TRACE(k.name);
      // The text is left unchecked here, since it can be handed out before the trailer that covers
      // it is reached.
      decoded d = decode(k.bytes, which, 4096, 64 << 10);
      EXPECT_EQ(d.error, gzip_error::damaged);
      EXPECT_TRUE(d.ended);
    }
  });
}

TEST(gzip_reader, truncated_at_every_offset_fails_after_what_came_before) {
  std::mt19937 rng(3);
  std::string a = sample_text(rng, 40, 300), b = sample_text(rng, 30, 0);
  // The second member holds stored blocks only, so the cuts fall inside both compressed and plain
  // data.
  std::string first = gzip_member(a, 6), second = gzip_member(b, 0);
  std::string whole = first + second;
  on_each_inflater([&](inflater which) {
    for (std::size_t at = 0; at < whole.size(); ++at)
      for (std::size_t pull : {1, 64 << 10}) {
        SCOPED_TRACE("cut at " + std::to_string(at) + " of " +
                     std::to_string(whole.size()) + ", pull " +
                     std::to_string(pull));
        decoded d = decode(whole.substr(0, at), which, 7, pull);
        EXPECT_TRUE(d.ended);
        // A cut exactly between the members cannot be told from a stream that was meant to end
        // there.
        if (at == first.size()) {
          // The first member alone is a whole stream.
          EXPECT_EQ(d.error, gzip_error::none);
          EXPECT_EQ(d.text, a);
          continue;
        }
        EXPECT_EQ(d.error, gzip_error::truncated);
        // The least text the reader owes for this cut: what zlib gets from the cut member, plus
        // all of the first text once the cut lies in the second member.
        std::size_t before = at < first.size()
                                 ? decodable_prefix(first.substr(0, at))
                                 : a.size() + decodable_prefix(second.substr(
                                                  0, at - first.size()));
        // A cut in a trailer loses no text at all.
        if (at >= first.size() - 8 && at < first.size()) before = a.size();
        // The trailer is eight bytes long, so from this offset on all the deflate data of the
        // second member is there.
        if (at >= whole.size() - 8) before = a.size() + b.size();
        // zlib's count is only a lower bound. A reader may give more, as long as what it gives is
        // the start of the true text.
        ASSERT_GE(d.text.size(), before);
        EXPECT_EQ(d.text, (a + b).substr(0, d.text.size()));
      }
  });
}

TEST(gzip_reader, a_read_error_fails_after_what_came_before) {
  std::mt19937 rng(4);
  std::string text = sample_text(rng, 300, 0);
  // Stored blocks give text nearly byte for byte, so a later read error must leave more text
  // behind it.
  std::string member = gzip_member(text, 0);
  on_each_inflater([&](inflater which) {
    // The offsets run from an error on the very first pull to one where only the last trailer byte
    // is lacking. Each must come out as a failed read, not as a truncated stream.
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{100},
                           member.size() / 2, member.size() - 1}) {
      SCOPED_TRACE("read error after " + std::to_string(at));
      decoded d = decode(member, which, 4096, 3, at);
      EXPECT_EQ(d.error, gzip_error::read_failed);
      EXPECT_TRUE(d.ended);
      EXPECT_GE(d.text.size(), decodable_prefix(member.substr(0, at)));
      EXPECT_EQ(d.text, text.substr(0, d.text.size()));
    }
  });
}

TEST(gzip_reader, damage_anywhere_is_an_error_or_changes_nothing) {
  std::mt19937 rng(test_seed());
  std::string a = sample_text(rng, 60, 200), b = sample_text(rng, 20, 0);
  std::string first = gzip_member(a), whole = first + gzip_member(b, 1);
  on_each_inflater([&](inflater which) {
    for (int round = 0; round < 3000; ++round) {
      std::string bytes = whole;
      int flips = 1 + static_cast<int>(rng() % 3);
      std::string where;
      for (int i = 0; i < flips; ++i) {
        std::size_t at = rng() % bytes.size();
        // The mask runs from 1 to 255 and is never 0, so each step changes its byte. Two steps
        // that hit the same offset may undo each other, and the stream is then whole again, which
        // the checks below allow.
        bytes[at] = static_cast<char>(bytes[at] ^ (1 + rng() % 255));
        where += " " + std::to_string(at);
      }
      SCOPED_TRACE("round " + std::to_string(round) + ", damage at" + where);
      // Damage can make a stream expand without end. Beyond 1 MiB of text decode returns with
      // ended false, and the assertion below fails.
      decoded d = decode(bytes, which, 1000, round % 2 ? 5 : 4096,
                         std::string::npos, 1 << 20);
      ASSERT_TRUE(d.ended);
      // Any error will do. What must not happen is wrong text that is passed off as good.
      if (d.error != gzip_error::none) continue;
      // A damaged second magic number leaves the first member as the
      // whole stream, followed by garbage; bytes the header does not
      // check (time, flags for text, system) change nothing.
      if (d.garbage)
        EXPECT_EQ(d.text, a);
      else
        EXPECT_EQ(d.text, a + b);
    }
  });
}

TEST(gzip_reader, reads_a_bomb_in_the_same_memory) {
  // About 1 MB that expands to 1 GiB of zeros, made quickly: deflate
  // codes each MiB of zeros after the first alike, so one MiB's code is
  // repeated, and the trailer is worked out from the CRC of one MiB.
  const std::size_t mib = 1 << 20, gib = std::size_t{1} << 30;
  std::string zeros(mib, '\0');
  z_stream z{};
  // The run-length strategy at level 1 is quick on zeros, and the gzip wrapper puts the header
  // into the first piece.
  ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_RLE), Z_OK);
  auto next_mib = [&] {
    std::string piece(mib, '\0');
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(mib);
    z.next_out = reinterpret_cast<Bytef*>(piece.data());
    z.avail_out = static_cast<uInt>(piece.size());
    // A sync flush ends the piece on a byte boundary, which is what lets the pieces be joined as
    // plain strings.
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    piece.resize(piece.size() - z.avail_out);
    return piece;
  };
  // The first piece carries the gzip header and so differs from the rest. The second is the one to
  // repeat, and a third is made only to show that it comes out the same.
  std::string bomb = next_mib(), second = next_mib();
  ASSERT_EQ(next_mib(), second);
  // The deflate stream is dropped unfinished; its last block and trailer are put together by hand
  // below.
  deflateEnd(&z);
  // Counting from 1 leaves room for the first piece: 1023 repeats and that one make 1024 MiB.
  for (std::size_t i = 1; i < gib / mib; ++i) bomb += second;
  uLong one = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), mib);
  uLong crc = one;
  for (std::size_t i = 1; i < gib / mib; ++i)
    crc = crc32_combine(crc, one, static_cast<z_off_t>(mib));
  bomb += std::string("\x03\x00", 2);  // an empty last block
  // The trailer holds the CRC and then the length, each as four bytes with the low byte first. One
  // GiB is 0x40000000, written as 00 00 00 40.
  for (std::uint32_t v :
       {static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(gib)})
    for (int i = 0; i < 4; ++i) bomb += static_cast<char>(v >> (8 * i));
  ASSERT_LT(bomb.size(), std::size_t{2} << 20);

  on_each_inflater([&](inflater which) {
    std::size_t given = 0;
    gzip_reader r = make_gzip_reader(
        [&](char* buf, std::size_t size) -> long {
          std::size_t n = std::min(size, bomb.size() - given);
          std::copy_n(bomb.data() + given, n, buf);
          given += n;
          return static_cast<long>(n);
        },
        which);
    std::vector<char> block(1 << 16);
    std::size_t memory = 0, total = 0;
    bool all_zero = true;
    long n;
    while ((n = read_gzip(r, block.data(), block.size())) > 0) {
      total += static_cast<std::size_t>(n);
      // The block is smaller than the 1 MiB of zeros, so the comparison stays within both.
      all_zero = all_zero && std::memcmp(block.data(), zeros.data(),
                                         static_cast<std::size_t>(n)) == 0;
      // Memory is measured after each read and the highest value kept, so a peak in the middle of
      // the stream is not missed.
      memory = std::max(memory, gzip_reader_memory(r));
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(total, gib);
    EXPECT_TRUE(all_zero);
    // Every allocation of the libraries counts here, and the reader makes
    // none of its own once made.
    EXPECT_LT(memory, std::size_t{256} << 10);
    EXPECT_LE(memory, gzip_reader_size(which));
  });
}

TEST(gzip_reader, a_restarted_reader_reads_the_next_stream_afresh) {
  std::mt19937 rng(5);
  std::string a = sample_text(rng, 40, 0), b = sample_text(rng, 30, 0);
  std::string good = gzip_member(a) + gzip_member(b);
  // Wherever the stream before it stopped: at its end, in the middle of a
  // member, after damage or trailing garbage.
  std::string cut = gzip_member(a).substr(0, 100);
  std::string damaged = gzip_member(b);
  damaged[damaged.size() / 2] ^= 0x40;
  std::string befores[] = {good, cut, damaged, gzip_member(a) + "garbage"};
  // The offset is shared because the lambda cannot change what it captured by value, and so that
  // copies of it go on from the same place. The bytes are held by reference, so the string has to
  // outlive the reader.
  auto pull_of = [](const std::string& bytes) {
    auto at = std::make_shared<std::size_t>(0);
    return [&bytes, at](char* buf, std::size_t size) -> long {
      std::size_t n = std::min(size, bytes.size() - *at);
      std::copy_n(bytes.data() + *at, n, buf);
      *at += n;
      return static_cast<long>(n);
    };
  };
  on_each_inflater([&](inflater which) {
    for (const std::string& before : befores) {
      gzip_reader r = make_gzip_reader(pull_of(before), which);
      std::vector<char> block(1000);
      // At most three blocks of 1000 bytes are read; an end or an error stops the loop earlier.
      for (int i = 0; i < 3 && read_gzip(r, block.data(), block.size()) > 0;)
        ++i;  // stopped part of the way through, or at its end
      ASSERT_TRUE(restart_gzip_reader(r, pull_of(good)));
      std::string text;
      long n;
      while ((n = read_gzip(r, block.data(), block.size())) > 0)
        text.append(block.data(), static_cast<std::size_t>(n));
      EXPECT_EQ(n, 0);
      // Neither the error nor the garbage flag of the earlier stream may survive the restart.
      EXPECT_EQ(gzip_failure(r), gzip_error::none);
      EXPECT_FALSE(gzip_had_trailing_garbage(r));
      EXPECT_EQ(text, a + b);
    }
  });
}
