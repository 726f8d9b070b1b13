// Reads the text a gzip file decompresses to, front to back, in the
// caller's buffers: every member of a multi-member file in turn, each one's
// CRC and length checked. It pulls compressed bytes through the caller's
// function and holds a fixed amount of memory however far the text expands.
// Finding the file, the text rules and the messages are the caller's.
//
// After a member, bytes that do not start another member (1F 8B) are
// ignored, as `gzip -d` ignores trailing garbage; a lone 1F at the very end
// is a truncated member, as there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

/// True for the two bytes a gzip file starts with, 1F 8B.
bool is_gzip(const char* first_two);

/// Compressed bytes into buf: how many (at most size), 0 at the end of the
/// stream, -1 on a read error.
using gzip_pull = std::function<long(char* buf, std::size_t size)>;

/// A gzip_pull that reads a handle of p front to back with read_file.
gzip_pull pull_from_file(platform& p, int handle);
/// The same with read_file_at from offset on, for a handle read only so.
gzip_pull pull_from_file_at(platform& p, int handle, std::uint64_t offset = 0);
/// A gzip_pull that first gives head, the bytes already read from a stream
/// to see whether it is gzip, then what rest gives.
gzip_pull pull_after(std::string head, gzip_pull rest);

/// The inflate libraries this build has. Each decodes the same streams to
/// the same text; isa_l is much faster and only built on x86-64 Linux.
enum class inflater { zlib, isa_l };

/// The inflaters of this build, the fastest first; zlib is always there.
std::vector<inflater> usable_inflaters();
const char* inflater_name(inflater which);

/// Why a stream ended early. Everything decoded before it was handed out.
enum class gzip_error {
  none,
  truncated,  ///< the input ended inside a member
  damaged,    ///< not gzip, a bad header, bad deflate data, a CRC or length
  read_failed,
  no_memory,
};

/// The decoder's state, opaque: the libraries' headers stay out of here.
struct gzip_state;
struct gzip_state_deleter {
  void operator()(gzip_state* s) const;
};

struct gzip_reader {
  std::unique_ptr<gzip_state, gzip_state_deleter> state;
};

/// A reader of the stream that pull yields, which must start with 1F 8B
/// for anything to come out of it; an inflater this build lacks is zlib.
gzip_reader make_gzip_reader(gzip_pull pull,
                             inflater which = usable_inflaters().front());

/// Makes r a reader of a new stream, keeping the memory it holds: false
/// where it has none to keep (make a new one then).
bool restart_gzip_reader(gzip_reader& r, gzip_pull pull);

/// The most one read_gzip gives.
inline constexpr std::size_t max_gzip_read = std::size_t{1} << 30;

/// Up to size (> 0) bytes of text into out, fewer only where the stream
/// ends or fails or size is over max_gzip_read: how many, 0 at its end, -1
/// once it has failed (see gzip_failure), after every byte decoded before
/// the failure.
long read_gzip(gzip_reader& r, char* out, std::size_t size);

gzip_error gzip_failure(const gzip_reader& r);
/// True once bytes after a member were ignored as trailing garbage.
bool gzip_had_trailing_garbage(const gzip_reader& r);
/// The memory the decoder holds, its buffers and the library's state.
std::size_t gzip_reader_memory(const gzip_reader& r);
/// The most a reader of `which` holds once it inflates, as that counts it.
std::size_t gzip_reader_size(inflater which = usable_inflaters().front());
