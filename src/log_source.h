// Where a log's bytes come from: the calls the scan pool reads a file with.
// A file the system can read at any offset is read in blocks side by side;
// one it can only read front to back (a pipe, or a decoder's output) is
// read with plain reads, one block after the other. A decoder slots in here
// as another source.
#pragma once

#include <cstddef>
#include <cstdint>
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
  void* context = nullptr;  ///< handed to each of them
  /// How many decoders closes have freed so far, or nullptr: a source
  /// without decoders.
  std::uint64_t (*decoders_freed)(void* context) = nullptr;
};

/// Files as the platform opens them.
const log_source& platform_source();
/// Files read only front to back, once: a pipe, a device, standard input
/// ("-"). Named without wildcards only.
const log_source& stream_source();
