/*
 * Spreads the noted handles over the shards by handle number, so noting and forgetting the same
 * handle meet under one lock.
 */
#include "handle_registry.h"

static handle_registry::shard& shard_of(handle_registry& r, int handle) {
  // The cast keeps the index in range for a negative handle: -1 lands in shard 15 of 16.
  return r.shards[static_cast<unsigned>(handle) % r.shards.size()];
}

void note_open(handle_registry& r, int handle, bool temporary) {
  handle_registry::shard& s = shard_of(r, handle);
  std::lock_guard<std::mutex> hold(s.lock);
  s.handles.push_back({handle, temporary});
}

bool note_closed(handle_registry& r, int handle) {
  handle_registry::shard& s = shard_of(r, handle);
  std::lock_guard<std::mutex> hold(s.lock);
  for (std::size_t i = 0; i < s.handles.size(); ++i) {
    if (s.handles[i].handle != handle) continue;
    bool temporary = s.handles[i].temporary;
    // Order in a shard means nothing, so the last entry fills the gap.
    s.handles[i] = s.handles.back();
    s.handles.pop_back();
    return temporary;
  }
  return false;
}

int close_every_handle(handle_registry& r, int (*close_handle)(int)) {
  int count = 0;
  bool failed = false;
  for (handle_registry::shard& s : r.shards) {
    std::lock_guard<std::mutex> hold(s.lock);
    for (const handle_registry::noted& n : s.handles) {
      ++count;
      // Runs under the shard's lock, so close_handle must not call note_closed.
      if (close_handle(n.handle) != 0) failed = true;
    }
    s.handles.clear();
  }
  return failed ? -1 : count;
}
