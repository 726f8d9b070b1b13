// Runs one log file held in memory through the real scanner or the
// reference, on the fake platform, and gives back everything a scan can
// change, so that the two can be compared byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct scan_input {
  std::string modifier;
  std::vector<std::string> names;
  bool month_filter = false;
  int month_to_check = 0;
  std::string log;                               ///< the file's bytes
  std::string first_date = "(earlier)";          ///< what an earlier file left
  std::size_t fail_read_at = std::string::npos;  ///< a read error past it
  bool missing = false;                          ///< the file cannot be opened
  std::size_t read_chunk = 4096;  ///< most bytes one read delivers
};

struct scan_outcome {
  std::string output;  ///< what the scan printed
  std::string first_date;
  std::vector<std::string> results;
};

scan_outcome run_reference_scan(const scan_input& in);
/// The program's scan with `helpers` threads beside the caller's.
scan_outcome run_block_scan(const scan_input& in, std::size_t block_size,
                            int helpers);

/// Several logs, /logs/f000.log on, with in's configuration (its log and
/// failure settings aside), scanned as one list.
scan_outcome run_reference_scan(const scan_input& in,
                                const std::vector<std::string>& logs);
scan_outcome run_block_scan(const scan_input& in,
                            const std::vector<std::string>& logs,
                            std::size_t block_size, int helpers);

/// Printable forms, control bytes escaped, for failure messages.
std::string describe(const scan_input& in);
std::string describe(const scan_outcome& out);
