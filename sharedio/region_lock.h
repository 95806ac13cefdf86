#pragma once
// The region lock as the shared-file layer takes it, for the transfers of
// this layer only (shared_file.cpp, record_batch.cpp): one place that asks
// the facility, applies the retry policy and releases.

#include <cstdint>

#include "platform/files/stream.h"

namespace quorvane::sharedio::detail {

// A byte range as the region lock takes it.
struct Region {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

enum class Guard {
  unlocked,  // no lock needed: facility absent or empty region
  locked,
  failed,    // refused on every attempt, or locking is unavailable
  refused,   // try_lock_once only: another process holds a byte of it now
};

// Takes the lock with the retry policy (60 attempts, 1000 ms after each
// refusal), telling the wait observer about a wait. record_size is the size
// of the records the region is made of (for the record number the wait
// names), 0 for a region that is the whole file. failed sets errno.
Guard take_lock(platform::Stream* stream, const Region& region, std::uint16_t record_size);
// One attempt, no wait: refused when another process holds any byte.
Guard try_lock_once(platform::Stream* stream, const Region& region);
// Releases a lock that guard says was taken; errno is kept as it was.
void release(platform::Stream* stream, const Region& region, Guard guard);
// How many waits for a held region (or file) have begun so far in this
// process: a transfer that changes it waited.
std::uint64_t waits_begun();

}  // namespace quorvane::sharedio::detail
