// libFuzzer target: makes a configuration and log files from its input,
// scans them with the real scanner and with the reference, and stops at
// the first difference in output, first date, any entry's result or, for a
// JSON report, the file, line number and text it was seen in.
//
// Input: five bytes of settings, then the configuration text up to the
// first "\xff\xff", then the log's bytes; with several files, each further
// "\xff\xff" begins the next file. The configuration is read by the
// program's own reader, so names and modifier are what a user can write.
//
// Settings, each from bits of its own so that every pairing runs:
//   0: bit 0 month filter, bits 1-2 month (0: 13), bit 3 several files,
//      bits 4-6 helpers, bit 7 the faulty file cannot be opened
//   1: bits 0-2 read chunk, bits 3-5 block size, bit 6 a read past the
//      error's position throws std::bad_alloc instead of failing, bit 7 the
//      size below is said of the faulty file only, not of every file
//   2, 3: 0 for no read error, else one more than where it happens, taken
//      modulo the faulty file's size plus one
//   4: bits 0-1 the faulty file, modulo the number of files; bit 2 -w,
//      bit 3 -i; bit 4 the report is JSON; bit 5 the log format auto
//      instead of dos; bits 6-7 the size opening says a file has: the
//      truth, 0, half or twice the truth
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config_reader.h"
#include "fake_platform.h"
#include "scan_compare.h"
#include "scan_pool.h"
#include "text_search.h"

namespace {

constexpr std::size_t settings_size = 5;

std::vector<std::string> split_logs(const std::string& text, bool several) {
  std::vector<std::string> logs;
  std::size_t from = 0;
  for (;;) {
    std::size_t cut = several ? text.find("\xff\xff", from) : text.npos;
    logs.push_back(text.substr(from, cut - from));
    if (cut == text.npos) return logs;
    from = cut + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < settings_size) return 0;
  const std::uint8_t* s = data;
  std::string rest(reinterpret_cast<const char*>(data + settings_size),
                   size - settings_size);
  std::size_t cut = rest.find("\xff\xff");
  if (cut == std::string::npos) return 0;

  fake_platform p;
  p.files["cfg"] = rest.substr(0, cut);
  auto rs = std::make_unique<run_state>();
  auto table = std::make_unique<entry_table>();
  if (!read_config(p, p.open_file("cfg", open_mode::read), "CFG", *rs, *table))
    return 0;

  scan_input in;
  in.modifier = rs->modifier;
  for (int i = 0; i < table->entry_count; ++i)
    in.names.push_back(table->entry_names[i]);
  in.month_filter = s[0] & 1;
  in.month_to_check = (s[0] >> 1) & 3 ? (s[0] >> 1) & 3 : 13;
  bool several = s[0] & 8;
  int helpers = (s[0] >> 4) & 7;
  in.missing = s[0] & 0x80;
  static const std::size_t chunks[] = {1, 2, 3, 5, 7, 64, 4096, 65536};
  static const std::size_t blocks[] = {1,  2,  3,    7,
                                       16, 64, 4096, scan_block_size};
  in.read_chunk = chunks[s[1] & 7];
  std::size_t block = blocks[(s[1] >> 3) & 7];

  std::vector<std::string> logs = split_logs(rest.substr(cut + 2), several);
  in.fault_file = (s[4] & 0x03) % logs.size();
  in.word = s[4] & 0x04;
  in.ignore_case = s[4] & 0x08;
  in.json = s[4] & 0x10;
  in.format = s[4] & 0x20 ? log_format::auto_detect : log_format::dos;
  static const reported_size sizes[] = {
      reported_size::truth, reported_size::zero, reported_size::half,
      reported_size::twice};
  in.size_said = sizes[s[4] >> 6];
  in.size_said_of_fault_only = s[1] & 0x80;
  unsigned error = s[2] | s[3] << 8;
  std::size_t at = (error - 1) % (logs[in.fault_file].size() + 1);
  bool throws = error != 0 && (s[1] & 0x40);
  if (error != 0 && !throws) in.fail_read_at = at;

  scan_outcome want;
  if (several) {
    want = run_reference_files_scan(logs, in);
  } else {
    in.log = logs[0];
    want = run_reference_scan(in);
  }
  if (throws) in.throw_read_at = at;
  // Every version of the block searches that this processor runs.
  for (const std::string& kernel : search_kernels()) {
    use_search_kernel(kernel);
    scan_outcome got = several ? run_files_scan(logs, in, block, helpers)
                               : run_block_scan(in, block, helpers);
    // A throw ends the scan wherever the reads had got to: whatever was
    // printed before it is what an untroubled scan prints first, and every
    // file is closed again.
    const std::string thrown = "<bad_alloc>";
    if (throws && got.output.size() >= thrown.size() &&
        got.output.compare(got.output.size() - thrown.size(), thrown.size(),
                           thrown) == 0) {
      std::string before =
          got.output.substr(0, got.output.size() - thrown.size());
      if (want.output.compare(0, before.size(), before) == 0) continue;
    }
    if (!same_outcome(got, want)) {
      std::fprintf(
          stderr, "kernel %s, block %zu, helpers %d, %zu file(s)\n%s\n",
          kernel.c_str(), block, helpers, logs.size(), describe(in).c_str());
      for (std::size_t i = 0; several && i < logs.size(); ++i) {
        scan_input shown;
        shown.log = logs[i];
        std::fprintf(stderr, "file %zu: %s\n", i, describe(shown).c_str());
      }
      std::fprintf(stderr, "want %s\ngot  %s\n", describe(want).c_str(),
                   describe(got).c_str());
      std::abort();
    }
  }
  return 0;
}
