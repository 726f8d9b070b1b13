// The progress line of a long run: on standard error where it is a
// terminal, after the run's first second, redrawn in place at most ten
// times a second by a thread of its own, and erased by every message
// printed meanwhile (the platform's print_message) and at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform.h"

/// What the line tells.
struct progress_figures {
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;  ///< as stored: compressed for gzip logs
  bool total_known = false;       ///< false for a stream
  std::size_t logs_done = 0;
  std::size_t logs_total = 0;
  double seconds = 0;  ///< since the scan began
};

/// "quorvel: 3.1 GiB of 10.4 GiB (30 %), 1 204 of 10 490 logs, 2.9 GiB/s,
/// 0:03 left"; without a total, the bytes so far and no time left. At most
/// `room` characters: the rate goes first, then the logs, then the end.
std::string progress_text(const progress_figures& f,
                          std::size_t room = SIZE_MAX);

using progress_clock = std::chrono::steady_clock;

struct progress_meter {
  platform* p = nullptr;
  status_line status;
  progress_figures totals;
  std::atomic<std::size_t> logs_done{0};
  progress_clock::time_point shown_from;  ///< a second after the run began
  progress_clock::time_point scan_start;
  int width = 0;  ///< of the terminal
  std::mutex wait_lock;
  std::condition_variable wake;
  bool stopping = false;
  std::thread timer;

  progress_meter() = default;
  progress_meter(const progress_meter&) = delete;
  progress_meter& operator=(const progress_meter&) = delete;
  /// However the scan ends, the line is erased.
  ~progress_meter();
};

/// Starts the meter where standard error is a terminal (else nothing is
/// ever drawn): `totals` gives what is to be read, `run_start` when the
/// run began. The scan's reads count their bytes from here on.
void start_progress(progress_meter& m, platform& p,
                    const progress_figures& totals,
                    progress_clock::time_point run_start);

/// Stops the meter and erases its line; the platform prints as before.
void stop_progress(progress_meter& m);
