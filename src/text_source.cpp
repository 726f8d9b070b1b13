#include "text_source.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "dos_text.h"
#include "gzip_reader.h"

namespace {

constexpr std::size_t mark_size = byte_order_mark.size();

bool is_mark(const char* head, std::size_t size) {
  return size >= mark_size &&
         std::memcmp(head, byte_order_mark.data(), mark_size) == 0;
}

}  // namespace

struct text_state {
  platform* p = nullptr;
  int handle = -1;
  /// A plain file read by position: its text starts this far in.
  std::uint64_t skip = 0;
  /// Otherwise read front to back: a stream or a gzip file.
  bool in_order = false;
  gzip_pull raw;  ///< the file's own bytes, front to back
  bool decoding = false;
  gzip_reader reader;
  bool holds_decoder = false;
  bool head_done = false;     ///< the mark has been looked for
  std::string pending;        ///< text read to look at, not handed out yet
  bool failed_after_pending = false;
  /// Why the decoder stopped, where it was not a read underneath.
  int failure = 0;
};

namespace {

text_source& source_of(void* context) {
  return *static_cast<text_source*>(context);
}

// A handle's row and place in by_handle, or false past the rows.
bool place_of(int handle, std::size_t& row, std::size_t& at) {
  if (handle < 0) return false;
  auto h = static_cast<std::size_t>(handle);
  row = h / state_row_size;
  at = h % state_row_size;
  return row < state_rows;
}

// Every read asks for its handle's state: where it is one a system gives
// out, without a lock. A handle's number comes back only once the system
// has closed it, and its state is cleared before that.
text_state* state_of(text_source& ts, int handle) {
  if (ts.state_count.load(std::memory_order_acquire) == 0) return nullptr;
  std::size_t row = 0, place = 0;
  if (place_of(handle, row, place)) {
    std::atomic<text_state*>* r =
        ts.by_handle[row].load(std::memory_order_acquire);
    return r == nullptr ? nullptr : r[place].load(std::memory_order_acquire);
  }
  std::lock_guard<std::mutex> hold(ts.lock);
  auto at = ts.states.find(handle);
  return at == ts.states.end() ? nullptr : at->second.get();
}

text_state& add_state(text_source& ts, platform& p, int handle) {
  auto st = std::make_unique<text_state>();
  st->p = &p;
  st->handle = handle;
  text_state& made = *st;
  std::lock_guard<std::mutex> hold(ts.lock);
  std::size_t row = 0, at = 0;
  if (place_of(handle, row, at)) {
    std::atomic<text_state*>* r =
        ts.by_handle[row].load(std::memory_order_relaxed);
    if (r == nullptr) {
      std::unique_ptr<std::atomic<text_state*>[]> fresh(
          new std::atomic<text_state*>[state_row_size]);
      r = fresh.get();
      ts.rows.push_back(std::move(fresh));
      for (std::size_t i = 0; i < state_row_size; ++i)
        r[i].store(nullptr, std::memory_order_relaxed);
      ts.by_handle[row].store(r, std::memory_order_release);
    }
  }
  ts.states[handle] = std::move(st);
  if (place_of(handle, row, at))
    ts.by_handle[row].load(std::memory_order_relaxed)[at].store(
        &made, std::memory_order_release);
  ts.state_count.store(ts.states.size(), std::memory_order_release);
  return made;
}

// Under the lock.
void count_decoder(text_source& ts) {
  ts.decoders_peak = std::max(ts.decoders_peak, ++ts.decoders);
}

// Under the lock.
bool take_decoder(text_source& ts) {
  if (ts.decoders >= ts.decoders_most) return false;
  count_decoder(ts);
  return true;
}

// Under the lock: a decoder for the large file at `path` as it opens.
// Files open in list order, and one that found none is opened again later:
// while any such file waits, a decoder goes to one of them, not to a file
// further on, which would hold it while the caller has yet to reach it.
// Only where no file holds one (none could be freed) does a file go first.
bool take_decoder_in_turn(text_source& ts, const std::string& path) {
  auto waiting = ts.waiting.find(path);
  bool in_turn = waiting != ts.waiting.end() || ts.waiting.empty() ||
                 ts.decoders == 0;
  bool took = in_turn && take_decoder(ts);
  if (took && waiting != ts.waiting.end())
    ts.waiting.erase(waiting);
  else if (!took && waiting == ts.waiting.end())
    ts.waiting.insert(path);
  ts.waiting_count.store(ts.waiting.size(), std::memory_order_relaxed);
  return took;
}

// A file that waited for a decoder and, opened again, needs none now (it
// is gone, smaller or no longer gzip) waits no more.
void forget_waiting(text_source& ts, const std::string& path) {
  // A file's own refusal came before its next open, under the pool's lock.
  if (ts.waiting_count.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> hold(ts.lock);
  ts.waiting.erase(path);
  ts.waiting_count.store(ts.waiting.size(), std::memory_order_relaxed);
}

// Up to three bytes from the start of a file read by position.
long read_head_at(text_source& ts, platform& p, int handle, char* head) {
  std::size_t got = 0;
  while (got < mark_size) {
    long n = ts.base->read_at(ts.base->context, p, handle, got, head + got,
                              mark_size - got);
    if (n < 0) return got > 0 ? static_cast<long>(got) : -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

// The decoder's own reason for failing; 0 where a read underneath failed,
// which the system can tell. A decoder without memory is no failure of the
// file's: it ends the run.
int decoder_failure(const gzip_reader& r) {
  switch (gzip_failure(r)) {
    case gzip_error::truncated:
      return cut_short_error;
    case gzip_error::damaged:
      return damaged_data_error;
    default:
      return 0;
  }
}

// The next bytes of the file's own text, before the mark is looked for.
long read_underneath(text_source&, text_state& st, char* buf,
                     std::size_t size) {
  if (!st.decoding) return st.raw(buf, size);
  long n = read_gzip(st.reader, buf, std::min(size, max_gzip_read));
  if (n < 0 && gzip_failure(st.reader) == gzip_error::no_memory)
    throw std::bad_alloc();
  if (n < 0) st.failure = decoder_failure(st.reader);
  return n;
}

void start_decoding(text_source& ts, text_state& st, gzip_pull pull) {
  st.decoding = true;
  if (ts.decoders_fail) return;  // the reader stays without memory
  {
    std::lock_guard<std::mutex> hold(ts.lock);
    if (!ts.idle.empty()) {
      st.reader = std::move(ts.idle.back());
      ts.idle.pop_back();
    }
  }
  if (!restart_gzip_reader(st.reader, pull))
    st.reader = make_gzip_reader(std::move(pull));
}

// Reads the first bytes of a file read front to back: gzip, whose text is
// then looked at the same way, and the mark.
void look_at_head(text_source& ts, text_state& st) {
  while (!st.head_done) {
    while (st.pending.size() < mark_size) {
      char got[mark_size];
      long n = read_underneath(ts, st, got, mark_size - st.pending.size());
      if (n < 0) st.failed_after_pending = true;
      if (n <= 0) break;
      st.pending.append(got, static_cast<std::size_t>(n));
    }
    if (!st.decoding && !st.failed_after_pending && st.pending.size() >= 2 &&
        is_gzip(st.pending.data())) {
      // A stream's decoder is taken whatever the count: there is one.
      if (!st.holds_decoder) {
        std::lock_guard<std::mutex> hold(ts.lock);
        count_decoder(ts);
        st.holds_decoder = true;
      }
      start_decoding(ts, st, pull_after(std::move(st.pending), st.raw));
      st.pending.clear();
      continue;
    }
    if (is_mark(st.pending.data(), st.pending.size()))
      st.pending.erase(0, mark_size);
    st.head_done = true;
  }
}

long read_in_order(text_source& ts, text_state& st, char* buf,
                   std::size_t size) {
  look_at_head(ts, st);
  if (!st.pending.empty()) {
    std::size_t n = std::min(size, st.pending.size());
    std::memcpy(buf, st.pending.data(), n);
    st.pending.erase(0, n);
    return static_cast<long>(n);
  }
  if (st.failed_after_pending) return -1;
  return read_underneath(ts, st, buf, size);
}

// What a file just opened is, and how it is to be read.
int look_at_opened(text_source& ts, platform& p, const std::string& path,
                   int handle, file_info& info) {
  if (!info.positioned) {
    text_state& st = add_state(ts, p, handle);
    st.in_order = true;
    const log_source* base = ts.base;
    platform* on = &p;
    st.raw = [base, on, handle](char* buf, std::size_t size) {
      return base->read_next(base->context, *on, handle, buf, size);
    };
    return handle;
  }
  // Its blocks are read side by side: what it is must be known now.
  if (info.size < ts.look_at_open) return handle;
  char head[mark_size];
  long n = read_head_at(ts, p, handle, head);
  if (n >= 2 && is_gzip(head)) {
    bool free_decoder;
    {
      std::lock_guard<std::mutex> hold(ts.lock);
      free_decoder = take_decoder_in_turn(ts, path);
    }
    if (!free_decoder) {
      ts.base->close(ts.base->context, p, handle);
      return no_decoder_left;
    }
    text_state& st = add_state(ts, p, handle);
    st.in_order = true;
    st.holds_decoder = true;
    start_decoding(ts, st, pull_from_file_at(p, handle, 0));
    info.positioned = false;
    info.size = 0;
  } else if (n == static_cast<long>(mark_size) && is_mark(head, mark_size)) {
    add_state(ts, p, handle).skip = mark_size;
    info.size -= mark_size;
  }
  return handle;
}

void close_text(void* context, platform& p, int handle);

int open_text(void* context, platform& p, const std::string& path,
              file_info& info) {
  text_source& ts = source_of(context);
  int handle = ts.base->open(ts.base->context, p, path, info);
  // The pool learns of the handle only from the return: a read or an
  // allocation that throws before it must not leave the file open.
  if (handle >= 0) {
    try {
      handle = look_at_opened(ts, p, path, handle, info);
    } catch (...) {
      close_text(&ts, p, handle);
      throw;
    }
  }
  if (handle != no_decoder_left && handle != no_handle_left)
    forget_waiting(ts, path);
  return handle;
}

// The first read of a small file, which is read by position: it shows what
// the file is.
long read_first(text_source& ts, platform& p, int handle, char* buf,
                std::size_t size) {
  const log_source& base = *ts.base;
  char own[mark_size];
  char* head = buf;
  long n = 0;
  if (size >= mark_size) {
    n = base.read_at(base.context, p, handle, 0, buf, size);
    while (n > 0 && n < static_cast<long>(mark_size)) {
      long more = base.read_at(base.context, p, handle, n, buf + n, size - n);
      if (more <= 0) break;
      n += more;
    }
  } else {
    // Only the tests read in blocks this small.
    head = own;
    n = read_head_at(ts, p, handle, own);
  }
  if (n < 0) return n;
  std::size_t seen = static_cast<std::size_t>(n);
  if (seen >= 2 && is_gzip(head)) {
    {
      std::lock_guard<std::mutex> hold(ts.lock);
      if (!take_decoder(ts)) return no_decoder_left;
    }
    text_state& st = add_state(ts, p, handle);
    st.in_order = true;
    st.holds_decoder = true;
    start_decoding(ts, st,
                   pull_after(std::string(head, seen),
                              pull_from_file_at(p, handle, seen)));
    return read_in_order(ts, st, buf, size);
  }
  if (is_mark(head, seen)) {
    add_state(ts, p, handle).skip = mark_size;
    return base.read_at(base.context, p, handle, mark_size, buf, size);
  }
  if (head == buf) return n;
  std::size_t given = std::min(size, seen);
  std::memcpy(buf, own, given);
  return static_cast<long>(given);
}

long read_text_at(void* context, platform& p, int handle, std::uint64_t offset,
                  char* buf, std::size_t size) {
  text_source& ts = source_of(context);
  if (text_state* st = state_of(ts, handle)) {
    // A small gzip file's blocks are read one after the other.
    if (st->in_order) return read_in_order(ts, *st, buf, size);
    return ts.base->read_at(ts.base->context, p, handle, offset + st->skip, buf,
                            size);
  }
  if (offset == 0) return read_first(ts, p, handle, buf, size);
  return ts.base->read_at(ts.base->context, p, handle, offset, buf, size);
}

long read_text_next(void* context, platform& p, int handle, char* buf,
                    std::size_t size) {
  text_source& ts = source_of(context);
  if (text_state* st = state_of(ts, handle))
    return read_in_order(ts, *st, buf, size);
  return ts.base->read_next(ts.base->context, p, handle, buf, size);
}

int text_failure(void* context, platform& p, int handle) {
  text_source& ts = source_of(context);
  if (text_state* st = state_of(ts, handle))
    if (st->failure != 0) return st->failure;
  return ts.base->failure(ts.base->context, p, handle);
}

void close_text(void* context, platform& p, int handle) {
  text_source& ts = source_of(context);
  if (ts.state_count.load(std::memory_order_acquire) > 0) {
    std::unique_ptr<text_state> gone;
    std::lock_guard<std::mutex> hold(ts.lock);
    auto at = ts.states.find(handle);
    if (at != ts.states.end()) {
      gone = std::move(at->second);
      ts.states.erase(at);
      std::size_t row = 0, place = 0;
      if (place_of(handle, row, place))
        ts.by_handle[row].load(std::memory_order_relaxed)[place].store(
            nullptr, std::memory_order_release);
      ts.state_count.store(ts.states.size(), std::memory_order_release);
      if (gone->holds_decoder) {
        --ts.decoders;
        ts.decoders_freed.fetch_add(1, std::memory_order_relaxed);
      }
      if (gone->reader.state && ts.idle.size() < ts.decoders_most)
        ts.idle.push_back(std::move(gone->reader));
    }
  }
  ts.base->close(ts.base->context, p, handle);
}

bool decodes_text(void* context, int handle) {
  text_source& ts = source_of(context);
  text_state* st = state_of(ts, handle);
  return st != nullptr && st->in_order;
}

std::uint64_t decoders_freed(void* context) {
  return source_of(context).decoders_freed.load(std::memory_order_relaxed);
}

}  // namespace

text_source::text_source() = default;
text_source::~text_source() = default;

void start_text_source(text_source& ts, const log_source& base,
                       std::size_t look_at_open, std::size_t decoders_most) {
  ts.source = {open_text,    read_text_next, read_text_at, close_text,
               text_failure, &ts,            decodes_text, decoders_freed};
  ts.base = &base;
  ts.look_at_open = look_at_open;
  ts.decoders_most = std::max<std::size_t>(1, decoders_most);
  // A close keeps its decoder here: it must not need memory, as the pool
  // closes files as it stops, after memory ran out too.
  ts.idle.reserve(ts.decoders_most);
}

void make_decoders_ahead(text_source& ts) {
  if (ts.decoders_fail) return;
  while (ts.idle.size() < ts.decoders_most) {
    gzip_reader r = make_gzip_reader(gzip_pull{});
    if (gzip_failure(r) == gzip_error::no_memory) return;
    ts.idle.push_back(std::move(r));
  }
}

std::size_t decoders_for_threads(int threads) {
  // Each holds about a tenth of a MiB: enough for every thread to decode
  // one file and the caller's next, within the run's few MiB.
  return static_cast<std::size_t>(std::clamp(threads + 1, 2, 12));
}

bool names_look_compressed(const file_list& files) {
  // A few names spread over the list tell as well as all of them would.
  constexpr std::size_t looked_at_most = 64;
  std::size_t count = file_count(files);
  std::size_t looked = std::min(count, looked_at_most);
  std::size_t compressed = 0;
  for (std::size_t k = 0; k < looked; ++k) {
    std::string_view name = name_at(files, k * count / looked);
    if (name.size() >= 3 && name[name.size() - 3] == '.' &&
        (name[name.size() - 2] | 0x20) == 'g' &&
        (name[name.size() - 1] | 0x20) == 'z')
      ++compressed;
  }
  return looked > 0 && compressed * 2 > looked;
}
