// The inflate on its own: decodes a gzip file through the program's reader
// with one inflate library into a block that is thrown away, as zcat into
// /dev/null does, and prints the text's size and the reader's memory.
//
//   bench_gunzip zlib|isa-l FILE
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "gzip_reader.h"
#include "platform.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s zlib|isa-l FILE\n", argv[0]);
    return 1;
  }
  bool found = false;
  inflater which = inflater::zlib;
  for (inflater i : usable_inflaters())
    if (std::strcmp(argv[1], inflater_name(i)) == 0) {
      which = i;
      found = true;
    }
  if (!found) {
    std::fprintf(stderr, "%s: not in this build\n", argv[1]);
    return 1;
  }
  std::unique_ptr<platform> p = make_host_platform();
  int handle = p->open_file(argv[2], open_mode::read);
  if (handle < 0) return 2;
  gzip_reader r = make_gzip_reader(pull_from_file(*p, handle), which);
  // The scanner's block size for large files: ISA-L gives about a tenth
  // more in 256 KiB a call than in 64 KiB.
  std::vector<char> block(256 << 10);
  unsigned long long total = 0;
  long n;
  while ((n = read_gzip(r, block.data(), block.size())) > 0) total += n;
  std::printf("%llu bytes, %zu bytes of decoder\n", total,
              gzip_reader_memory(r));
  return n < 0 ? 3 : 0;
}
