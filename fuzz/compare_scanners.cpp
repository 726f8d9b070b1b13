// libFuzzer target: makes a configuration and a log file from its input,
// scans the log with the real scanner and with the reference, and stops
// at the first difference in output, first date or any entry's result.
//
// Input: one byte of settings, then the configuration text up to the
// first "\xff\xff", then the log's bytes. The configuration is read by the
// program's own reader, so names and modifier are what a user can write.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config_reader.h"
#include "fake_platform.h"
#include "log_scanner.h"
#include "scan_compare.h"
#include "text_search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  std::uint8_t settings = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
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
  in.month_filter = settings & 1;
  in.month_to_check = (settings >> 1) & 3 ? (settings >> 1) & 3 : 13;
  in.log = rest.substr(cut + 2);
  static const std::size_t chunks[] = {1, 5, 4096, 4096};
  in.read_chunk = chunks[(settings >> 3) & 3];
  if (settings & 0x20) in.fail_read_at = in.log.size() / 2;

  static const std::size_t blocks[] = {1, 2, 3, 7};
  std::size_t block =
      settings & 0x40 ? blocks[(settings >> 3) & 3] : scan_block_size;
  int helpers = settings & 0x80 ? 2 : 0;
  scan_outcome want = run_reference_scan(in);
  // Every version of the block searches that this processor runs.
  std::vector<std::string> kernels = search_kernels();
  for (const std::string& kernel : kernels) {
    use_search_kernel(kernel);
    scan_outcome got = run_block_scan(in, block, helpers);
    if (got.output != want.output || got.first_date != want.first_date ||
        got.results != want.results) {
      std::fprintf(stderr,
                   "kernel %s, block %zu, helpers %d\n%s\nwant %s\ngot  %s\n",
                   kernel.c_str(), block, helpers, describe(in).c_str(),
                   describe(want).c_str(), describe(got).c_str());
      std::abort();
    }
  }
  use_search_kernel(kernels.front());
  return 0;
}
