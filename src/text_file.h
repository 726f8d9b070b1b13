// Text files the DOS way, by the rules of dos_text.h: reading drops a UTF-8
// byte order mark at the very start (an editor's, not the text's), every
// carriage return, ends the file at the first Ctrl-Z and ends a line's text
// at a zero byte. Writing buffers and remembers whether
// any write failed, so the caller can report it once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dos_text.h"
#include "platform.h"

inline constexpr std::size_t default_block_size = 1 << 16;

struct text_reader {
  platform* p = nullptr;
  int handle = -1;
  std::vector<char> block;
  std::size_t pos = 0;
  std::size_t end = 0;
  bool at_end = false;   ///< end of file or Ctrl-Z seen
  bool started = false;  ///< the first bytes have been read
};

text_reader make_text_reader(platform& p, int handle,
                             std::size_t block_size = default_block_size);

enum class read_result { line, end, error };

/// Reads the next line into text: its bytes up to and including the line
/// feed, or up to its first zero byte, the rest of the line being consumed.
/// Only the first `keep` bytes are stored; *text_beyond_keep tells whether a
/// byte other than white space was left out. A read error drops the line.
read_result read_line(text_reader& r, std::string& text,
                      std::size_t keep = std::string::npos,
                      bool* text_beyond_keep = nullptr);

struct text_writer {
  platform* p = nullptr;
  int handle = -1;
  std::string pending;
  bool failed = false;
};

text_writer make_text_writer(platform& p, int handle);
void write_text(text_writer& w, std::string_view text);
/// Flushes and closes; true when every write, the flush and the close held.
bool close_text_writer(text_writer& w);
