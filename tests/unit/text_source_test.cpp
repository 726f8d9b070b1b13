// Gzip logs, streams and byte order marks through the real scan, against
// the reference scanner, which decompresses whole files with zlib.
#include "text_source.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "random_text.h"
#include "scan_compare.h"
#include "scan_pool.h"

namespace {

const std::string header = "Header one\nHeader two\n12/03/95 08:00 opened\n";

// Lines of a log that name the entries now and then, at random.
std::string random_log(std::mt19937& rng, std::size_t lines) {
  std::string log = header;
  for (std::size_t i = 0; i < lines; ++i) {
    int day = 1 + static_cast<int>(rng() % 28);
    log += std::to_string(day) + "/03/95 " + std::to_string(rng() % 24) + ":" +
           std::to_string(10 + rng() % 50) + " ";
    switch (rng() % 4) {
      case 0:
        log += "ALPHA logged on";
        break;
      case 1:
        log += "BRAVO logged on";
        break;
      default:
        break;
    }
    log += random_text(rng, "abcdefghijklmnopqrstuvwxyz0123456789 ", 60);
    log += "\r\n";
  }
  return log;
}

scan_input entries() {
  scan_input in;
  in.modifier = "logged on";
  in.names = {"ALPHA", "BRAVO", "CHARLIE"};
  return in;
}

// Damages a gzip file's last member: its CRC no longer matches.
std::string with_bad_crc(std::string gz) {
  gz[gz.size() - 6] = static_cast<char>(gz[gz.size() - 6] ^ 0x55);
  return gz;
}

struct named_log {
  const char* what;
  std::string bytes;
};

std::vector<named_log> odd_logs() {
  std::mt19937 rng(7);
  std::string a = random_log(rng, 40);
  std::string b = random_log(rng, 40);
  // Random enough that it stays larger than an opening block compressed.
  std::string big = random_log(rng, 900);
  const std::string bom = "\xEF\xBB\xBF";
  std::string z =
      "9/03/95 01:00 CHARLIE logged on\n\x1a"
      "10/03/95 01:00 ALPHA logged on\n";
  return {
      {"plain", a},
      {"plain with a mark", bom + b},
      {"a mark and nothing else", bom},
      {"half a mark", "\xEF\xBB" + a},
      {"a mark after a mark", bom + bom + a},
      {"gzip", gzip_members({a})},
      {"gzip of members, one empty, a Ctrl-Z inside",
       gzip_members({a, "", b, z, a})},
      {"gzip of a marked text, the mark split over members",
       gzip_members({"\xEF", "\xBB\xBF" + b})},
      {"gzip of gzip, decoded once", gzip_members({gzip_members({a})})},
      {"gzip with trailing garbage", gzip_members({a}) + "trailing"},
      {"large gzip", gzip_members({big, b})},
      {"empty", ""},
      {"a lone 1F", "\x1f"},
      {"gzip cut short", gzip_members({a, b}).substr(0, 400)},
      {"gzip with a bad CRC", with_bad_crc(gzip_members({b, a}))},
      {"gzip with a lone 1F after it", gzip_members({a}) + "\x1f"},
      {"large plain", big},
  };
}

TEST(text_source, logs_agree_with_the_reference_at_every_block_size) {
  std::vector<named_log> logs = odd_logs();
  std::vector<std::string> bytes;
  for (const named_log& l : logs) bytes.push_back(l.bytes);
  for (bool streams : {false, true}) {
    scan_input in = entries();
    in.as_streams = streams;
    // Each log alone, so that a difference names it.
    for (const named_log& l : logs) {
      SCOPED_TRACE(std::string(l.what) + (streams ? ", a stream" : ""));
      scan_outcome want = run_reference_files_scan({l.bytes}, in);
      for (std::size_t size : {1, 2, 3, 7, 64, 4096}) {
        SCOPED_TRACE("block " + std::to_string(size));
        EXPECT_EQ(describe(run_files_scan({l.bytes}, in, size, 0)),
                  describe(want));
      }
      EXPECT_EQ(describe(run_files_scan({l.bytes}, in, scan_block_size, 2)),
                describe(want));
    }
    // All of them as one run, many in flight; with handles numbered where
    // the source keeps its rows, past their first, across two rows and past
    // the last.
    scan_outcome want = run_reference_files_scan(bytes, in);
    for (int first : {3, 1020, 5000, 1 << 20, 1 << 30}) {
      in.first_handle = first;
      in.reuse_handles = true;  // as a system numbers them
      for (std::size_t size :
           std::initializer_list<std::size_t>{3, 7, 4096, scan_block_size}) {
        for (int helpers : {0, 1, 6}) {
          SCOPED_TRACE("block " + std::to_string(size) + ", helpers " +
                       std::to_string(helpers) + (streams ? ", streams" : "") +
                       ", handles from " + std::to_string(first));
          EXPECT_EQ(describe(run_files_scan(bytes, in, size, helpers)),
                    describe(want));
        }
      }
    }
  }
}

TEST(text_source, damaged_gzip_ends_its_file_and_the_run_goes_on) {
  std::string first = header + "01/03/95 10:00 ALPHA logged on\n";
  std::string damaged = header + "02/03/95 10:00 BRAVO logged on\n";
  std::string later = header + "03/03/95 10:00 CHARLIE logged on\n";
  struct damage {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut short", gzip_members({damaged, later})
                        .substr(0, gzip_members({damaged}).size() + 20)},
      {"bad CRC of its second member",
       with_bad_crc(gzip_members({damaged, later}))},
  };
  for (const damage& d : cases) {
    SCOPED_TRACE(d.what);
    std::vector<std::string> logs = {gzip_members({first}), d.bytes,
                                     gzip_members({later})};
    scan_input in = entries();
    for (int helpers : {0, 3}) {
      scan_outcome got = run_files_scan(logs, in, 7, helpers);
      EXPECT_EQ(got.output,
                "Reading /LOGS/f0.log...\n"
                "Reading /LOGS/f1.log...\n"
                "Error reading log_file: f1.log\n"
                "Reading /LOGS/f2.log...\n");
      // The damaged file's first member counts; the later file too.
      EXPECT_EQ(got.results,
                (std::vector<std::string>{"01/03/95 10:00", "02/03/95 10:00",
                                          "03/03/95 10:00"}));
      EXPECT_EQ(describe(got), describe(run_reference_files_scan(logs, in)));
    }
  }
}

// Guards the handle of a file whose first look (for gzip, for a mark) throws
// as an allocation can: the pool never learnt of it, so the source closes it.
TEST(text_source,
     a_read_that_throws_as_the_file_is_looked_at_leaves_it_closed) {
  scan_input in = entries();
  in.log = header + "04/03/95 10:00 ALPHA logged on\n";
  for (std::size_t at : {std::size_t{0}, std::size_t{2}})
    for (int helpers : {0, 2}) {
      SCOPED_TRACE("throws at " + std::to_string(at) + ", helpers " +
                   std::to_string(helpers));
      in.throw_read_at = at;
      EXPECT_EQ(run_block_scan(in, 3, helpers).output, "<bad_alloc>");
    }
}

TEST(text_source, many_gzip_files_hold_few_decoders) {
  std::mt19937 rng(11);
  std::vector<std::string> logs;
  for (int i = 0; i < 60; ++i) {
    // Small ones, found in their first read, and large ones, found as they
    // open, mixed with plain ones.
    std::string text = random_log(rng, i % 3 == 0 ? 900 : 20);
    logs.push_back(i % 5 == 4 ? text : gzip_members({text, text}));
  }
  scan_input in = entries();
  scan_outcome want = run_reference_files_scan(logs, in);
  for (std::size_t most : {1, 2}) {
    for (int helpers : {0, 7}) {
      for (std::size_t size :
           std::initializer_list<std::size_t>{7, 4096, scan_block_size}) {
        SCOPED_TRACE("decoders " + std::to_string(most) + ", helpers " +
                     std::to_string(helpers) + ", block " +
                     std::to_string(size));
        in.decoders_most = most;
        scan_outcome got = run_files_scan(logs, in, size, helpers);
        EXPECT_EQ(describe(got), describe(want));
        EXPECT_GE(got.decoders_peak, 1u);
        EXPECT_LE(got.decoders_peak, most);
      }
    }
  }
  in.decoders_most = 0;
  scan_outcome got = run_files_scan(logs, in, scan_block_size, 7);
  EXPECT_EQ(describe(got), describe(want));
  EXPECT_LE(got.decoders_peak, decoders_for_threads(8));
}

TEST(text_source, names_say_whether_a_set_looks_compressed) {
  struct set {
    std::vector<const char*> names;
    bool compressed;
  } sets[] = {
      {{}, false},
      {{"a.log"}, false},
      {{"a.log.gz"}, true},
      {{"A.LOG.GZ", "b.Gz", "c.log"}, true},
      {{"a.gz", "b.log", "c.tgz.log", "gz"}, false},
      {{"a.gz", "b.log"}, false},
  };
  for (const set& s : sets) {
    file_list files;
    for (const char* name : s.names) add_file(files, name);
    EXPECT_EQ(names_look_compressed(files), s.compressed)
        << (s.names.empty() ? "(none)" : s.names.front());
  }
  // Only a sample of a long list is looked at, spread over all of it.
  file_list files;
  for (int i = 0; i < 5000; ++i)
    add_file(files, i < 2000 ? "a.log" : "b.log.gz");
  EXPECT_TRUE(names_look_compressed(files));
}

// A set whose names say it is compressed gets a narrow window and more of
// the budget for the text read ahead; what it reads is the same, gzip or
// not, large or small, with few decoders or many.
TEST(text_source, a_set_that_looks_compressed_reads_as_any_other) {
  std::mt19937 rng(17);
  std::vector<std::string> logs;
  for (int i = 0; i < 40; ++i) {
    std::string text = random_log(rng, i % 4 == 0 ? 30 : 700);
    logs.push_back(i % 7 == 3 ? text : gzip_members({text}));
  }
  scan_input in = entries();
  in.name_ending = ".log.gz";
  scan_outcome want = run_reference_files_scan(logs, in);
  // With the sizes known, as a search by time learns them, the set is
  // taken for one of small files where its text would still be small.
  for (bool sizes_known : {false, true}) {
    in.sizes_known = sizes_known;
    for (std::size_t most : {1, 3, 0}) {
      for (int helpers : {1, 7}) {
        for (std::size_t size :
             std::initializer_list<std::size_t>{4096, scan_block_size}) {
          SCOPED_TRACE("decoders " + std::to_string(most) + ", helpers " +
                       std::to_string(helpers) + ", block " +
                       std::to_string(size) +
                       (sizes_known ? ", sizes known" : ""));
          in.decoders_most = most;
          EXPECT_EQ(describe(run_files_scan(logs, in, size, helpers)),
                    describe(want));
        }
      }
    }
  }
}

// Large gzip files open in list order, and a file whose open found no
// decoder is opened again later: the next decoder freed is its, not that of
// a file further on, which would hold it until the caller reached it.
TEST(text_source, a_file_that_waited_for_a_decoder_has_the_next_one) {
  fake_platform p;
  std::mt19937 rng(3);
  for (const char* name : {"a.gz", "b.gz", "c.gz", "d.gz", "e.gz"})
    p.files[name] = gzip_members({random_log(rng, 900)});
  text_source ts;
  start_text_source(ts, platform_source(), 4096, 2);
  auto open = [&](const char* name) {
    file_info info;
    return ts.source.open(ts.source.context, p, name, info);
  };
  int a = open("a.gz");
  int b = open("b.gz");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(open("c.gz"), no_decoder_left);
  ts.source.close(ts.source.context, p, a);
  EXPECT_EQ(open("d.gz"), no_decoder_left);  // c waits, and b holds one
  int c = open("c.gz");
  EXPECT_GE(c, 0);
  ts.source.close(ts.source.context, p, b);
  ts.source.close(ts.source.context, p, c);
  // d still waits, but with no decoder held none could come free for it:
  // the file that asks has one.
  int e = open("e.gz");
  EXPECT_GE(e, 0);
  int d = open("d.gz");
  EXPECT_GE(d, 0);
  ts.source.close(ts.source.context, p, d);
  ts.source.close(ts.source.context, p, e);
  EXPECT_EQ(ts.decoders, 0u);
  EXPECT_TRUE(ts.waiting.empty());
  EXPECT_EQ(ts.decoders_peak, 2u);
}

// Small files that expand to many blocks: one whose first read finds no
// free decoder waits for one, instead of inflating its text from the start
// again for every block.
TEST(text_source, small_gzip_files_short_of_a_decoder_are_each_inflated_once) {
  std::vector<std::string> logs;
  std::size_t compressed = 0;
  for (int i = 0; i < 12; ++i) {
    std::string text = header;
    while (text.size() < 60000)
      text += "14/03/95 10:" + std::to_string(10 + i) + " BRAVO logged on " +
              std::string(200, 'x') + "\n";
    text += "15/03/95 11:00 ALPHA logged on " + std::to_string(i) + "\n";
    logs.push_back(gzip_members({text}));
    compressed += logs.back().size();
    ASSERT_LT(logs.back().size(), 4096u);  // found in its first read
  }
  scan_input in = entries();
  scan_outcome want = run_reference_files_scan(logs, in);
  for (std::size_t most : {1, 2}) {
    for (int helpers : {0, 3}) {
      SCOPED_TRACE("decoders " + std::to_string(most) + ", helpers " +
                   std::to_string(helpers));
      in.decoders_most = most;
      scan_outcome got = run_files_scan(logs, in, 4096, helpers);
      EXPECT_EQ(describe(got), describe(want));
      EXPECT_LE(got.decoders_peak, most);
      // Each file read once, and again for the opens that waited: how many
      // do depends on the threads' timing (up to about 6 times the bytes
      // here). The fault this guards against inflated a waiting file from
      // its start again for each of its 15 blocks of text: 15 times its bytes.
      EXPECT_LE(got.bytes_read, (helpers == 0 ? 3 : 10) * compressed);
    }
  }
}

// A decoder that cannot be had for want of memory ends the scan as memory
// does; its file is never taken to have been read short.
TEST(text_source, a_decoder_without_memory_ends_the_scan_for_want_of_memory) {
  std::mt19937 rng(5);
  std::string text = random_log(rng, 300);
  for (std::size_t block : {std::size_t{4096}, std::size_t{256}}) {
    for (int helpers : {0, 2}) {
      SCOPED_TRACE("block " + std::to_string(block) + ", helpers " +
                   std::to_string(helpers));
      scan_input in = entries();
      in.decoders_fail = true;
      // Small (found in its first read) or large (found as it opens).
      scan_outcome got =
          run_files_scan({text, gzip_members({text})}, in, block, helpers);
      EXPECT_EQ(got.output.find("Error reading"), std::string::npos);
      EXPECT_NE(got.output.find("<bad_alloc>"), std::string::npos)
          << got.output;
      EXPECT_EQ(got.output.find("<file left open>"), std::string::npos);
    }
  }
}

}  // namespace
