// The benchmark's reference: reads a configuration, scans every file the
// log_file pattern selects the straightforward way, in the order the
// program scans them, and writes the report the program would write.
//
//   bench_reference [-w] [-i] [--log-format=auto] cfg_file log_file out_file
#include <cstdio>
#include <memory>
#include <string>

#include "config_reader.h"
#include "dos_text.h"
#include "log_set.h"
#include "platform.h"
#include "reference_scanner.h"
#include "report_writer.h"
#include "run_state.h"

int main(int argc, char** argv) {
  auto rs = std::make_unique<run_state>();
  const char* program = argv[0];
  for (; argc > 1 && argv[1][0] == '-'; --argc, ++argv) {
    if (std::string(argv[1]) == "-w")
      rs->options.word = true;
    else if (std::string(argv[1]) == "-i")
      rs->options.ignore_case = true;
    else if (std::string(argv[1]) == "--log-format=auto")
      rs->options.format = log_format::auto_detect;
    else
      break;
  }
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: %s [-w] [-i] [--log-format=auto] cfg_file log_file "
                 "out_file\n",
                 program);
    return 1;
  }
  std::unique_ptr<platform> p = make_host_platform();
  auto table = std::make_unique<entry_table>();
  std::string log_file = argv[2];
  int cfg = p->open_file(argv[1], open_mode::read);
  int out = p->open_file(argv[3], open_mode::write);
  if (cfg < 0 || out < 0) return 2;
  if (!read_config(*p, cfg, upper_cased(argv[1]), *rs, *table)) return 2;
  rs->log_path = cut_log_path(upper_cased(log_file), *p);
  // The host's own search, as the program's log set uses it: the same
  // files in the same order, so the same file's lines win.
  file_list files = p->find_files(log_file, file_order::usual);
  rs->run_start = p->now() / 1000000000;
  for (std::size_t i = 0; i < file_count(files); ++i)
    reference_scan_log_file(*p, *rs, *table, file_at(files, i));
  // In auto the earliest first line with a time is the first date.
  if (rs->has_first_time) rs->first_date = rs->first_timed;
  return write_report(*p, out, upper_cased(log_file), *rs, *table) ? 0 : 2;
}
