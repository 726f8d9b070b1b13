#include "text_file.h"

text_reader make_text_reader(platform& p, int handle, std::size_t block_size) {
  text_reader r;
  r.p = &p;
  r.handle = handle;
  // The first read must see the whole byte order mark, if there is one.
  r.block.resize(block_size < 3 ? 3 : block_size);
  return r;
}

// Reads the first bytes, at least three where the file has them, and
// steps over a byte order mark.
static long fill_first(text_reader& r) {
  r.started = true;
  std::size_t got = 0;
  while (got < 3) {
    long n =
        r.p->read_file(r.handle, r.block.data() + got, r.block.size() - got);
    if (n < 0) return got > 0 ? static_cast<long>(got) : -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (std::string_view(r.block.data(), got).starts_with(byte_order_mark))
    r.pos = byte_order_mark.size();
  return static_cast<long>(got);
}

// Makes at least one byte available; false at the end of the file.
static bool fill(text_reader& r, bool& error) {
  if (r.pos < r.end) return true;
  if (r.at_end) return false;
  r.pos = 0;
  long n = r.started ? r.p->read_file(r.handle, r.block.data(), r.block.size())
                     : fill_first(r);
  if (n < 0) {
    error = true;
    r.at_end = true;
    return false;
  }
  r.end = static_cast<std::size_t>(n);
  if (n == 0) r.at_end = true;
  return r.pos < r.end || (n > 0 && fill(r, error));
}

read_result read_line(text_reader& r, std::string& text, std::size_t keep,
                      bool* text_beyond_keep) {
  text.clear();
  if (text_beyond_keep) *text_beyond_keep = false;
  bool got_any = false;  // a line exists once any byte but CR was consumed
  bool zero_seen = false;
  bool error = false;
  while (fill(r, error)) {
    char c = r.block[r.pos++];
    dos_byte kind = dos_byte_kind(c);
    if (kind == dos_byte::dropped) continue;
    if (kind == dos_byte::ends_file) {
      r.at_end = true;
      r.pos = r.end;
      break;
    }
    got_any = true;
    if (kind == dos_byte::ends_text) zero_seen = true;
    if (!zero_seen) {
      if (text.size() < keep)
        text.push_back(c);
      else if (text_beyond_keep && !is_white_space(c))
        *text_beyond_keep = true;
    }
    if (kind == dos_byte::ends_line) return read_result::line;
  }
  if (error) return read_result::error;
  return got_any ? read_result::line : read_result::end;
}

text_writer make_text_writer(platform& p, int handle) {
  text_writer w;
  w.p = &p;
  w.handle = handle;
  return w;
}

static void flush(text_writer& w) {
  if (w.pending.empty()) return;
  if (!w.p->write_file(w.handle, w.pending.data(), w.pending.size()))
    w.failed = true;
  w.pending.clear();
}

void write_text(text_writer& w, std::string_view text) {
  if (w.pending.size() + text.size() < default_block_size) {
    w.pending.append(text);
    return;
  }
  // A report of many long texts is written from where it lies, not copied.
  flush(w);
  if (!w.failed && !w.p->write_file(w.handle, text.data(), text.size()))
    w.failed = true;
}

bool close_text_writer(text_writer& w) {
  flush(w);
  if (!w.p->close_file(w.handle)) w.failed = true;
  w.handle = -1;
  return !w.failed;
}
