#include "scan_schedule.h"

#include <algorithm>
#include <cassert>

namespace {

schedule_file& slot(scan_schedule& s, std::size_t file) {
  return s.window[slot_of(s, file)];
}

std::size_t claim(scan_schedule& s, block_kind kind, std::size_t file,
                  std::uint64_t number) {
  std::vector<std::size_t>& free =
      kind == block_kind::opening ? s.free_opening : s.free_large;
  std::size_t i = free.back();
  free.pop_back();
  schedule_block& b = s.blocks[i];
  b.state = block_state::reading;
  b.file = file;
  b.number = number;
  b.at_end = false;
  return i;
}

void make_free(scan_schedule& s, std::size_t i) {
  schedule_block& b = s.blocks[i];
  b.state = block_state::free;
  b.file = no_file;
  (b.kind == block_kind::opening ? s.free_opening : s.free_large).push_back(i);
}

// A file whose large blocks take_task must look for, from the oldest on.
void note_may_have_more(scan_schedule& s, schedule_file& f) {
  bool has = f.file != no_file && !f.ended && !f.finished && !f.opening &&
             (f.in_order || f.planned > 1);
  if (has != f.may_have_more) s.files_with_more += has ? 1 : -1;
  f.may_have_more = has;
}

// The file's handle is to be closed once it needs no more reads; its slot
// is free once the caller is done with it and no task of it is out.
bool release_if_done(schedule_file& f) {
  bool close = false;
  if ((f.ended || f.finished) && f.reading == 0 && f.has_handle) {
    f.has_handle = false;
    close = true;
  }
  if (f.finished && f.reading == 0) f = schedule_file{};
  return close;
}

// A large block leaves or joins what the file holds.
void count_large(scan_schedule& s, schedule_file& f, std::size_t file, int by) {
  f.large_held += by;
  if (file > s.oldest) s.large_held_later += by;
}

// Hands out the next block of file sf, a large one, as task t.
void take_large(scan_schedule& s, schedule_file& sf, schedule_task& t) {
  ++sf.reading;
  ++s.tasks_out;
  count_large(s, sf, sf.file, 1);
  sf.read_out = sf.in_order;
  t = {claim(s, block_kind::large, sf.file, sf.next), sf.file, sf.next, false,
       s.handle_closes, s.decoder_frees};
  ++sf.next;
}

bool task_for_waiting_open(scan_schedule& s, schedule_file& f,
                           schedule_task& t) {
  // Tried again once a handle has closed (a decoder has been freed) since;
  // or, where the scan holds none and no task is out that could have one,
  // a last time.
  bool nothing_new = f.needs_decoder ? s.decoder_frees == s.decoder_frees_used
                                     : s.handle_closes == s.handle_closes_used;
  if (nothing_new && (s.handles_open > 0 || s.tasks_out > 0)) return false;
  if (!nothing_new) ++(f.needs_decoder ? s.decoder_frees_used
                                       : s.handle_closes_used);
  f.needs_handle = f.needs_decoder = false;
  f.reading = 1;
  ++s.tasks_out;
  t = {f.opening_block, f.file, 0, true, s.handle_closes, s.decoder_frees};
  return true;
}

}  // namespace

scan_schedule make_schedule(std::size_t file_count, std::size_t opening_blocks,
                            std::size_t large_blocks, std::size_t large_reserve,
                            std::size_t handle_budget) {
  scan_schedule s;
  s.file_count = file_count;
  s.blocks.resize(opening_blocks + large_blocks);
  for (std::size_t i = s.blocks.size(); i-- > 0;) {
    s.blocks[i].kind =
        i < opening_blocks ? block_kind::opening : block_kind::large;
    make_free(s, i);
  }
  s.large_count = large_blocks;
  s.opening_count = opening_blocks;
  s.large_reserve = large_reserve;
  s.handle_budget = std::max<std::size_t>(1, handle_budget);
  s.window.assign(std::max<std::size_t>(1, opening_blocks), schedule_file{});
  return s;
}

bool take_task(scan_schedule& s, schedule_task& t, bool openings_only) {
  std::size_t limit = std::min(s.file_count, s.oldest + s.window.size());
  bool oldest_waits = s.oldest < s.next_file && slot(s, s.oldest).needs_handle;
  // Only files of several blocks and files waiting for a handle need a
  // look before the next file; without any, as in a run of small files,
  // the next file is all there is.
  bool from_oldest =
      !openings_only && (s.files_with_more > 0 || s.files_waiting_handle > 0);
  std::size_t f = from_oldest ? s.oldest : s.next_file;
  for (; f < limit; ++f) {
    bool oldest = f == s.oldest;
    // While the oldest waits for a handle, later files get no more work:
    // theirs are to be given up.
    if (oldest_waits && !oldest) return false;
    schedule_file& sf = slot(s, f);
    if (f == s.next_file) {
      if (oldest_waits || s.free_opening.empty() || sf.file != no_file)
        return false;
      if (!oldest && s.handles_open + s.opens_out >= s.handle_budget)
        return false;
      sf = schedule_file{};
      sf.file = f;
      sf.opening = true;
      sf.next = 1;
      sf.reading = 1;
      sf.opening_block = claim(s, block_kind::opening, f, 0);
      ++s.next_file;
      ++s.opens_out;
      ++s.tasks_out;
      t = {sf.opening_block, f, 0, true, s.handle_closes, s.decoder_frees};
      return true;
    }
    if (sf.needs_handle) {
      if (task_for_waiting_open(s, sf, t)) {
        --s.files_waiting_handle;
        return true;
      }
      continue;
    }
    if (sf.opening || sf.ended || sf.next >= sf.planned) continue;
    if (sf.in_order && sf.read_out) continue;
    if (s.free_large.empty()) return false;
    if (!oldest && s.large_held_later + s.large_reserve >= s.large_count)
      continue;
    take_large(s, sf, t);
    return true;
  }
  return false;
}

bool take_next_block(scan_schedule& s, const schedule_task& opening,
                     schedule_task& t) {
  if (opening.file < s.oldest || opening.file >= s.next_file) return false;
  schedule_file& sf = slot(s, opening.file);
  bool oldest = opening.file == s.oldest;
  if (sf.file != opening.file || sf.opening || sf.ended || sf.finished ||
      sf.in_order || sf.next >= sf.planned || s.free_large.empty())
    return false;
  if (!oldest && (slot(s, s.oldest).needs_handle ||
                  s.large_held_later + s.large_reserve >= s.large_count))
    return false;
  take_large(s, sf, t);
  return true;
}

void note_open(scan_schedule& s, const schedule_task& t, open_outcome outcome,
               std::uint64_t planned, bool in_order) {
  schedule_file& f = slot(s, t.file);
  if (outcome == open_outcome::no_handle ||
      outcome == open_outcome::no_decoder) {
    f.needs_handle = true;
    f.needs_decoder = outcome == open_outcome::no_decoder;
    // What was freed before this open looked is no news to it.
    if (f.needs_decoder)
      s.decoder_frees_used = std::max(s.decoder_frees_used, t.frees_before);
    else
      s.handle_closes_used = std::max(s.handle_closes_used, t.closes_before);
    --f.reading;
    --s.tasks_out;
    ++s.files_waiting_handle;
    // Fewer files open at once from now on: the limit said more than
    // there are. A decoder short says nothing of handles.
    if (outcome == open_outcome::no_handle)
      s.handle_budget = std::max<std::size_t>(1, s.handles_open);
    return;
  }
  --s.opens_out;
  f.opening = false;
  if (outcome == open_outcome::opened) {
    f.has_handle = true;
    ++s.handles_open;
    f.in_order = in_order;
    f.read_out = in_order;  // the opening block's, which follows
    f.planned = in_order ? 1 : std::max<std::uint64_t>(1, planned);
  }
  note_may_have_more(s, f);
}

bool note_in_order_read(scan_schedule& s, const schedule_task& t, bool at_end) {
  schedule_file& f = slot(s, t.file);
  f.read_out = false;
  if (at_end || f.ended || t.number + 1 != f.planned) return false;
  ++f.planned;
  return true;
}

bool open_hopeless(const scan_schedule& s, const schedule_task& t) {
  return s.handles_open == 0 && s.handle_closes == t.closes_before &&
         s.tasks_out == 1;
}

bool decoder_hopeless(const scan_schedule& s, const schedule_task& t) {
  return s.handles_open == 0 && s.decoder_frees == t.frees_before &&
         s.tasks_out == 1;
}

bool note_read(scan_schedule& s, const schedule_task& t, bool at_end,
               bool& close) {
  schedule_file& f = slot(s, t.file);
  schedule_block& b = s.blocks[t.block];
  --s.tasks_out;
  --f.reading;
  b.at_end = at_end;
  bool more = false;
  if (at_end) {
    f.ended = true;
  } else if (t.number + 1 == f.planned) {
    ++f.planned;  // the file is longer than it said, or read in order
    more = true;
  }
  bool freed = f.finished;
  if (freed) {
    // Read on past where the caller found the file's end.
    if (b.kind == block_kind::large) count_large(s, f, t.file, -1);
    make_free(s, t.block);
  } else {
    b.state = block_state::ready;
  }
  close = release_if_done(f);
  note_may_have_more(s, f);
  return more || freed || f.file == no_file;
}

void give_back(scan_schedule& s, std::size_t block, bool& close) {
  close = false;
  schedule_block& b = s.blocks[block];
  std::size_t file = b.file;
  bool file_done = b.at_end;
  make_free(s, block);
  if (!file_done) return;
  schedule_file& f = slot(s, file);
  f.finished = true;
  // Only large blocks can be ready past a file's end: a small file has
  // none to look for.
  for (std::size_t i = 0; f.large_held > 0 && i < s.blocks.size(); ++i) {
    schedule_block& other = s.blocks[i];
    if (other.state != block_state::ready || other.file != file) continue;
    if (other.kind == block_kind::large) count_large(s, f, file, -1);
    make_free(s, i);
  }
  s.oldest = file + 1;
  if (s.oldest < s.next_file) {
    schedule_file& next = slot(s, s.oldest);
    s.large_held_later -= next.large_held;
  }
  close = release_if_done(f);
  note_may_have_more(s, f);
}

std::size_t ready_block(const scan_schedule& s, std::size_t file,
                        std::uint64_t number) {
  // A file's opening block is known by its slot: a hundred thousand small
  // files then cost no search each.
  if (number == 0) {
    if (file >= s.next_file) return no_block;
    const schedule_file& f = s.window[slot_of(s, file)];
    if (f.file != file || f.opening_block == no_block) return no_block;
    const schedule_block& b = s.blocks[f.opening_block];
    bool ready =
        b.state == block_state::ready && b.file == file && b.number == 0;
    return ready ? f.opening_block : no_block;
  }
  for (std::size_t i = 0; i < s.blocks.size(); ++i) {
    const schedule_block& b = s.blocks[i];
    if (b.state == block_state::ready && b.file == file && b.number == number)
      return i;
  }
  return no_block;
}

void take_block(scan_schedule& s, std::size_t block) {
  schedule_block& b = s.blocks[block];
  b.state = block_state::taken;
  if (b.kind == block_kind::large) count_large(s, slot(s, b.file), b.file, -1);
}

void note_handle_closed(scan_schedule& s) {
  --s.handles_open;
  ++s.handle_closes;
}

bool handles_awaited(const scan_schedule& s) {
  return s.files_waiting_handle > 0 ||
         s.handles_open + s.opens_out >= s.handle_budget;
}

void note_decoders_freed(scan_schedule& s, std::uint64_t freed) {
  s.decoder_frees = freed;
}

bool should_drop_read_ahead(const scan_schedule& s) {
  if (s.oldest >= s.next_file || s.tasks_out > 0) return false;
  if (!s.window[slot_of(s, s.oldest)].needs_handle) return false;
  return s.handles_open > 0;
}

void drop_read_ahead(scan_schedule& s, std::vector<std::size_t>& close) {
  for (std::size_t i = 0; i < s.blocks.size(); ++i) {
    schedule_block& b = s.blocks[i];
    if (b.state != block_state::free && b.file != no_file &&
        b.file > s.oldest) {
      assert(b.state == block_state::ready ||
             (b.state == block_state::reading && b.number == 0));
      make_free(s, i);
    }
  }
  for (std::size_t file = s.oldest + 1; file < s.next_file; ++file) {
    schedule_file& f = slot(s, file);
    if (f.has_handle) close.push_back(slot_of(s, file));
    if (f.needs_handle) --s.files_waiting_handle;
    if (f.opening) --s.opens_out;
    if (f.may_have_more) --s.files_with_more;
    f = schedule_file{};
  }
  s.large_held_later = 0;
  s.next_file = std::min(s.next_file, s.oldest + 1);
}

std::size_t retire_large_block(scan_schedule& s) {
  if (s.free_large.empty() || s.large_count <= 1) return no_block;
  std::size_t count = s.large_count - 1;
  std::size_t reserve = std::min(s.large_reserve, count);
  if (s.large_held_later > 0 && s.large_held_later + reserve > count)
    return no_block;
  std::size_t i = s.free_large.back();
  s.free_large.pop_back();
  // Never free again, never ready, of no file: nothing hands it out.
  s.blocks[i].state = block_state::taken;
  s.large_count = count;
  s.large_reserve = reserve;
  return i;
}

// Every file in flight holds its opening block: the oldest has its own.
std::size_t retire_opening_block(scan_schedule& s) {
  if (s.free_opening.empty() || s.opening_count <= 1) return no_block;
  std::size_t i = s.free_opening.back();
  s.free_opening.pop_back();
  s.blocks[i].state = block_state::taken;
  --s.opening_count;
  return i;
}

bool oldest_can_progress(const scan_schedule& s, std::uint64_t wanted_block) {
  if (s.oldest >= s.file_count) return true;
  if (ready_block(s, s.oldest, wanted_block) != no_block) return true;
  scan_schedule c = s;
  if (should_drop_read_ahead(c)) {
    std::vector<std::size_t> close;
    drop_read_ahead(c, close);
    for (std::size_t i = 0; i < close.size(); ++i) note_handle_closed(c);
  }
  schedule_task t;
  while (take_task(c, t))
    if (t.file == s.oldest) return true;
  return false;
}

bool schedule_holds(const scan_schedule& s) {
  std::size_t later = 0, free_opening = 0, free_large = 0, handles = 0;
  int tasks = 0;
  for (std::size_t file = s.oldest; file < s.next_file; ++file) {
    const schedule_file& f = s.window[slot_of(s, file)];
    if (f.file != file) return false;
    std::size_t held = 0;
    for (const schedule_block& b : s.blocks)
      if (b.kind == block_kind::large && b.file == file &&
          (b.state == block_state::reading || b.state == block_state::ready))
        ++held;
    if (held != f.large_held) return false;
    if (file > s.oldest) later += held;
    handles += f.has_handle;
    tasks += f.reading;
  }
  for (const schedule_block& b : s.blocks) {
    if (b.state != block_state::free) continue;
    (b.kind == block_kind::opening ? free_opening : free_large) += 1;
  }
  // Files before the oldest may still have reads out past their end.
  for (const schedule_file& f : s.window)
    if (f.file != no_file && f.file < s.oldest) {
      tasks += f.reading;
      handles += f.has_handle;
    }
  return later == s.large_held_later &&
         (s.large_held_later + s.large_reserve <= s.large_count ||
          s.large_held_later == 0) &&
         free_opening == s.free_opening.size() &&
         free_large == s.free_large.size() && tasks == s.tasks_out &&
         handles <= s.handles_open;
}

void check_schedule([[maybe_unused]] const scan_schedule& s) {
  assert(schedule_holds(s));
}
