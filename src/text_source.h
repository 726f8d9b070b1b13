// A log's text, as the scan reads it through another source: a file that
// starts with 1F 8B is gzip, and its text what it decompresses to; a UTF-8
// byte order mark at the start of the text is dropped. Everything else
// passes through untouched.
//
// A file read side by side (as large as an opening block or larger) is
// looked at as it opens, and a gzip one is then read front to back; a
// smaller one is looked at in its first read, which it needs anyway, so
// that a hundred thousand small logs cost no call more. Decoders are held
// only while their file is open, and only so many at once: an open, or a
// small file's first read, that would need one more answers
// no_decoder_left, and the pool waits for one of the run's files to give
// one back. A decoder whose memory cannot be had ends the scan with
// std::bad_alloc: its file's text is not to be taken as read short.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "file_list.h"
#include "gzip_reader.h"
#include "log_source.h"

struct text_state;

inline constexpr std::size_t state_rows = 1024;
inline constexpr std::size_t state_row_size = 1024;

struct text_source {
  log_source source;  ///< what the pool reads with; its context is this
  const log_source* base = nullptr;
  std::size_t look_at_open = 0;  ///< files this large are looked at as opened
  std::size_t decoders_most = 1;
  std::mutex lock;
  std::unordered_map<int, std::unique_ptr<text_state>> states;  ///< by handle
  std::atomic<std::size_t> state_count{0};  ///< read without the lock
  /// The same states by handle, read without the lock: handles below
  /// state_rows * state_row_size, in rows made as handles reach them.
  /// Larger handles are looked up in `states`.
  std::array<std::atomic<std::atomic<text_state*>*>, state_rows> by_handle{};
  std::vector<std::unique_ptr<std::atomic<text_state*>[]>> rows;  ///< owned
  std::size_t decoders = 0;                 ///< held by files, under the lock
  /// Large gzip files whose open found no decoder, until one has one.
  std::unordered_set<std::string> waiting;
  std::atomic<std::size_t> waiting_count{0};  ///< read without the lock
  std::size_t decoders_peak = 0;            ///< the most held at once
  std::atomic<std::uint64_t> decoders_freed{0};  ///< given back by closes
  bool decoders_fail = false;  ///< for tests: no decoder's memory is had
  /// Decoders of files that have ended, kept for the next: made and freed
  /// on whichever thread, they would otherwise leave memory in every
  /// thread's heap.
  std::vector<gzip_reader> idle;

  text_source();
  text_source(const text_source&) = delete;
  text_source& operator=(const text_source&) = delete;
  ~text_source();
};

/// Reads through `base`; files of `look_at_open` bytes or more are the
/// ones the pool reads in blocks side by side.
void start_text_source(text_source& ts, const log_source& base,
                       std::size_t look_at_open, std::size_t decoders_most);

/// Makes the decoders the source may hold, as many as memory allows, before
/// the scan's threads start: once those hold the memory, a file that finds
/// none left would end the run. For a set of compressed files.
void make_decoders_ahead(text_source& ts);

/// How many decoders a scan of `threads` threads may hold at once.
std::size_t decoders_for_threads(int threads);

/// True where most of the files' names end in ".gz": a hint for sizing the
/// scan's blocks only, as what a file is shows in its first bytes.
bool names_look_compressed(const file_list& files);
