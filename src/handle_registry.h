// For the platform backends: the handles they have open, so that
// close_all_files closes what the run left open.
#pragma once

#include <array>
#include <mutex>
#include <vector>

/// Noted and forgotten from several threads at once, in shards, so that a
/// hundred thousand small logs opened side by side seldom wait on each
/// other here.
struct handle_registry {
  struct noted {
    int handle;
    bool temporary;  ///< synced to disk as it is closed
  };
  struct shard {
    std::mutex lock;
    std::vector<noted> handles;
  };
  std::array<shard, 16> shards;
};

void note_open(handle_registry& r, int handle, bool temporary = false);
/// Forgets the handle; true if it was noted as a temporary.
bool note_closed(handle_registry& r, int handle);
/// Closes every handle still noted with close_handle (which returns 0 on
/// success); returns how many, or -1 if one failed.
int close_every_handle(handle_registry& r, int (*close_handle)(int));
