// libFuzzer target: reads its input as a gzip stream with every inflate
// library of the build, in pieces whose sizes the first byte sets, and
// stops where a reader gives more than asked, runs past its text, or reads
// a stream that zlib reads without an error otherwise than zlib. The other
// way round they may differ: ISA-L takes some Huffman tables that zlib
// rejects as invalid, and then only the CRC and length stand guard.
//
// Input: one byte of settings (bits 0-3: the pull size, bits 4-7: the
// output size, each 1 << bits, at most 1 << 12 and 1 << 15), then the
// stream. .ci/fuzz.sh makes its seeds with Python's gzip module.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gzip_reader.h"

namespace {

struct outcome {
  std::string text;
  gzip_error error;
};

outcome read_all(const std::uint8_t* data, std::size_t size, inflater which,
                 std::size_t pull, std::size_t out) {
  std::size_t given = 0;
  gzip_reader r = make_gzip_reader(
      [&](char* buf, std::size_t n) -> long {
        n = std::min({n, pull, size - given});
        std::copy_n(data + given, n, buf);
        given += n;
        return static_cast<long>(n);
      },
      which);
  outcome o;
  std::vector<char> block(out);
  long n;
  while ((n = read_gzip(r, block.data(), block.size())) > 0) {
    if (static_cast<std::size_t>(n) > out) std::abort();
    o.text.append(block.data(), static_cast<std::size_t>(n));
    // No deflate data expands more than 1032-fold.
    if (o.text.size() > 1100 * (size + 64)) std::abort();
  }
  o.error = gzip_failure(r);
  if ((n == 0) != (o.error == gzip_error::none)) std::abort();
  if (read_gzip(r, block.data(), block.size()) != n) std::abort();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  std::size_t pull = std::size_t{1} << std::min(data[0] & 15, 12);
  std::size_t out = std::size_t{1} << std::min(data[0] >> 4, 15);
  outcome zlib = read_all(data + 1, size - 1, inflater::zlib, pull, out);
  for (inflater which : usable_inflaters()) {
    if (which == inflater::zlib) continue;
    outcome o = read_all(data + 1, size - 1, which, pull, out);
    if (zlib.error == gzip_error::none &&
        (o.error != gzip_error::none || o.text != zlib.text)) {
      std::fprintf(stderr, "%s reads otherwise than zlib\n",
                   inflater_name(which));
      std::abort();
    }
  }
  return 0;
}
