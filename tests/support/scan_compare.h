// Runs log files held in memory through the real scanner or the reference,
// on the fake platform, and gives back everything a scan can change, so
// that the two can be compared byte for byte: one file, or several scanned
// as one list, with the limits and faults the platform can have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "run_state.h"
#include "scan_pool.h"

struct scan_input {
  std::string modifier;
  std::vector<std::string> names;
  bool month_filter = false;
  int month_to_check = 0;
  log_format format = log_format::dos;
  bool word = false;                             ///< -w
  bool ignore_case = false;                      ///< -i
  std::string log;                               ///< the file's bytes
  std::string first_date = "(earlier)";          ///< what an earlier file left
  std::size_t fail_read_at = std::string::npos;  ///< a read error past it
  /// A read past it throws std::bad_alloc; the outcome's output then ends
  /// in "<bad_alloc>".
  std::size_t throw_read_at = std::string::npos;
  bool missing = false;           ///< the file cannot be opened
  std::size_t read_chunk = 4096;  ///< most bytes one read delivers
  /// Reads of read_chunk bytes or more may stop short too, as smaller
  /// chunks always may: a short read is never said to be the end.
  bool reads_stop_short = false;
  /// With several files: the one that the faults above apply to.
  std::size_t fault_file = 0;
  /// What opening says of each file's size, or of the faulty one's only.
  reported_size size_said = reported_size::truth;
  bool size_said_of_fault_only = false;
  bool as_streams = false;        ///< every file is read only front to back
  std::set<std::size_t> stream_files;  ///< these files are, at least
  std::size_t decoders_most = 0;  ///< as scan_settings says
  bool decoders_fail = false;     ///< as scan_settings says
  int first_handle = 3;           ///< the number the fake's handles start at
  bool reuse_handles = false;     ///< a closed handle's number comes back
  bool json = false;  ///< the report is JSON: each stamp's line is wanted
  /// Each file's modification time in nanoseconds; where not given, the
  /// fake platform's now.
  std::vector<std::int64_t> modified;
  line_time since;  ///< --since, --until
  line_time until;

  /// Digits of a file's number in its name, with leading zeros: 3 names
  /// them f000.log, f001.log ...; 1 names them f0.log ... f10.log.
  int name_digits = 1;
  /// How every name ends: ".log.gz" makes the set look compressed.
  std::string name_ending = ".log";
  /// Files the run holds open beside the logs (the configuration, out_file
  /// and its temporary), opened before any limit below applies.
  int own_files = 0;
  /// The fake platform's limits on handles, as it names them.
  std::size_t file_limit = 1024;
  std::size_t handles_most = SIZE_MAX;
  bool limit_counts_all = false;
  int fail_next_opens = 0;
  /// The program's scan only, as scan_settings says.
  std::size_t memory_budget = scan_memory_budget;
  /// The file list knows the files' sizes in all, as a search by time
  /// learns them: a set of small files then gets its own share of blocks.
  bool sizes_known = false;
  std::function<void(int)> before_thread_start;
  /// Anything else asked of the fake platform, after all of the above:
  /// faults at bytes of a file named by log_file_path, say.
  std::function<void(fake_platform&)> prepare;
};

struct scan_outcome {
  std::string output;  ///< what the scan printed
  std::string first_date;
  std::vector<std::string> results;
  bool month_read = false;          ///< as run_state has it after the scan
  bool timestamp_cut = false;       ///< likewise
  std::vector<sighting> sightings;  ///< one per entry where in.json
  std::size_t decoders_peak = 0;    ///< the program's scan only
  std::size_t bytes_read = 0;       ///< from the files, by every read
  /// What the fake platform counted.
  std::size_t most_open = 0;  ///< the run's own files among them
  std::size_t left_open = 0;  ///< after the scan, the run's own closed
  std::size_t opens_failed = 0;
  std::size_t positioned_reads_of_streams = 0;
  bool out_of_memory = false;  ///< the scan threw std::bad_alloc
};

/// The path of the i-th of several files, as run_files_scan names it.
std::string log_file_path(const scan_input& in, std::size_t i);

/// Everything but decoders_peak, bytes_read and the fake platform's counts
/// is the same.
bool same_outcome(const scan_outcome& a, const scan_outcome& b);

/// A gzip file of these members, one after the other.
std::string gzip_members(const std::vector<std::string>& members);

scan_outcome run_reference_scan(const scan_input& in);
/// The program's scan with `helpers` threads beside the caller's.
scan_outcome run_block_scan(const scan_input& in, std::size_t block_size,
                            int helpers);

/// Several files, /logs/f0.log, /logs/f1.log ..., scanned as one list:
/// `logs` gives their bytes and in.log is not used.
scan_outcome run_reference_files_scan(const std::vector<std::string>& logs,
                                      const scan_input& in);
scan_outcome run_files_scan(const std::vector<std::string>& logs,
                            const scan_input& in, std::size_t block_size,
                            int helpers);

/// Printable forms, control bytes escaped, for failure messages.
std::string describe(const scan_input& in);
/// "truth", "zero", "half" or "twice".
std::string describe(reported_size size);
std::string describe(const scan_outcome& out);
