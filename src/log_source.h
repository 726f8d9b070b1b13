// Where a log's bytes come from: the calls the scan pool reads a file with.
// A file the system can read at any offset is read in blocks side by side;
// one it can only read front to back (a pipe, or a decoder's output) is
// read with plain reads, one block after the other. A decoder slots in here
// as another source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform.h"

/// What an open, or the first read of a file, answers where the file
/// needs a decoder and none is free: the file is to wait for one.
inline constexpr int no_decoder_left = -3;

struct log_source {
  /// A handle, -1, no_handle_left or no_decoder_left; info.positioned says
  /// which reads the file takes.
  int (*open)(void* context, platform& p, const std::string& path,
              file_info& info);
  /// The next bytes, front to back: as platform::read_file.
  long (*read_next)(void* context, platform& p, int handle, char* buf,
                    std::size_t size);
  /// As platform::read_file_at; only where info.positioned.
  long (*read_at)(void* context, platform& p, int handle, std::uint64_t offset,
                  char* buf, std::size_t size);
  void (*close)(void* context, platform& p, int handle);
  /// Why the read of handle that just failed did, on the thread that saw
  /// it: the platform's last_error, or one of the codes below.
  int (*failure)(void* context, platform& p, int handle);
  void* context = nullptr;  ///< handed to each of them
  /// Whether the handle's reads give text decoded from the file rather than
  /// its bytes, so that a short read says nothing of its end; null: never.
  bool (*decodes)(void* context, int handle) = nullptr;
  /// How many decoders closes have freed so far, or nullptr: a source
  /// without decoders.
  std::uint64_t (*decoders_freed)(void* context) = nullptr;
};

/// Why a read failed where no system call did: a decoder's own verdicts.
inline constexpr int damaged_data_error = -1;  ///< not valid gzip
inline constexpr int cut_short_error = -2;     ///< gzip data cut short

/// A failure's text: the system's for its codes, the program's for those
/// above.
std::string failure_text(platform& p, int code);

/// Files as the platform opens them.
const log_source& platform_source();
/// Files read only front to back, once: a pipe, a device, standard input
/// ("-"). Named without wildcards only. before_waiting, where given, is
/// called before a FIFO's open waits for its writer.
log_source stream_source(std::function<void()>* before_waiting = nullptr);
