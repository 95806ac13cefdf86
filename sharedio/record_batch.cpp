#include "sharedio/record_batch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/files/file_services.h"
#include "sharedio/region_lock.h"
#include "sharedio/shared_file.h"

namespace quorvane::sharedio {

namespace {

using detail::Guard;
using detail::Region;

constexpr std::uint64_t largest_offset = std::numeric_limits<std::uint32_t>::max();

// Seeks to record `index` of `size` bytes; false (errno set) when the offset
// cannot be named in 32 bits or the seek fails.
bool seek_to(Stream* stream, std::uint16_t size, std::uint64_t index) {
  const std::uint64_t offset = index * size;
  if (offset > largest_offset) {
    errno = EOVERFLOW;
    return false;
  }
  return platform::stream_seek(stream, static_cast<long>(offset), SEEK_SET) == 0;
}

// The per-record transfers, one record after another from `first`: the
// records read before the first that could not be. The first is read with
// its retries; each later one is tried once first and, when it is held
// right now, the read stops there with `held` set instead of waiting. With
// `stop_after_wait`, a first record that had to be waited for is the only
// one read (`waited` set).
std::size_t read_one_by_one(std::uint8_t* buffer, std::uint16_t size, std::uint64_t first, std::size_t count,
                            Stream* stream, bool& held, bool stop_after_wait, bool& waited) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!seek_to(stream, size, first + i)) return i;
    std::uint8_t* record = buffer + i * size;
    if (i == 0) {
      const std::uint64_t waits_before = detail::waits_begun();
      if (locked_read(record, size, 1, stream) != 1) return i;
      if (stop_after_wait && detail::waits_begun() != waits_before) {
        waited = true;
        return 1;
      }
      continue;
    }
    const Region region{static_cast<std::uint32_t>((first + i) * size), size};
    const Guard guard = detail::try_lock_once(stream, region);
    if (guard == Guard::refused) {
      held = true;
      return i;
    }
    if (guard == Guard::failed) return i;
    const std::size_t got = platform::stream_read(record, size, 1, stream);
    detail::release(stream, region, guard);
    if (got != 1) return i;
  }
  return count;
}

// Records [first, first + count) under one lock, count > 0 and all of them
// inside the file as last measured. Sets `refused` instead of reading when
// another program holds a byte of them. With `pieces`, read and visited
// piece by piece under the one lock.
std::size_t read_under_one_lock(std::uint8_t* buffer, std::uint16_t size, std::uint64_t first, std::size_t count,
                                Stream* stream, const RecordPieces* pieces, bool& refused) {
  refused = false;
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * size;
  if (first * size + bytes > largest_offset + 1) {
    errno = EOVERFLOW;
    return 0;
  }
  if (!seek_to(stream, size, first)) return 0;
  const Region region{static_cast<std::uint32_t>(first * size), static_cast<std::uint32_t>(bytes)};
  const Guard guard = detail::try_lock_once(stream, region);
  if (guard == Guard::refused) {
    refused = true;
    return 0;
  }
  if (guard == Guard::failed) return 0;
  std::size_t got = 0;
  if (pieces == nullptr) {
    got = platform::stream_read(buffer, size, count, stream);
  } else {
    // Straight from the file at the record's offset: the seek above has
    // written out whatever the stream kept back. The stream is then left
    // after the records read, as its own read would leave it.
    // What a visit throws leaves no lock behind.
    try {
      got = pieces->readers->read(platform::stream_handle(stream), static_cast<std::int64_t>(first * size), size,
                                  count, pieces->visit);
    } catch (...) {
      detail::release(stream, region, guard);
      throw;
    }
    // (A seek from the start asks nothing of the file.)
    const int error = errno;
    seek_to(stream, size, first + got);
    errno = error;
  }
  detail::release(stream, region, guard);
  return got;
}

}  // namespace

std::size_t locked_read_records(void* buffer, std::uint16_t size, std::uint32_t first, std::size_t count,
                                Stream* stream, bool* held, bool* waited, const RecordPieces* pieces) {
  bool stopped = false;
  bool stopped_after_wait = false;
  const bool stop_after_wait = waited != nullptr;
  if (held != nullptr) *held = false;
  if (waited != nullptr) *waited = false;
  if (stream == nullptr || buffer == nullptr || size == 0) {
    errno = EINVAL;
    return 0;
  }
  if (count == 0) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::int64_t length = platform::file_services().length(platform::stream_handle(stream));
  if (length < 0) return 0;
  const auto whole = static_cast<std::uint64_t>(length) / size;
  const std::size_t inside = whole <= first ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(whole - first, count));

  std::size_t done = 0;
  if (inside > 0) {
    bool refused = false;
    done = read_under_one_lock(out, size, first, inside, stream, pieces, refused);
    if (refused) done = read_one_by_one(out, size, first, inside, stream, stopped, stop_after_wait, stopped_after_wait);
    if (done < inside) {
      if (held != nullptr) *held = stopped;
      if (waited != nullptr) *waited = stopped_after_wait;
      return done;
    }
  }
  done += read_one_by_one(out + done * size, size, std::uint64_t{first} + done, count - done, stream, stopped,
                          stop_after_wait, stopped_after_wait);
  if (held != nullptr) *held = stopped;
  if (waited != nullptr) *waited = stopped_after_wait;
  return done;
}

HeldRecord::HeldRecord(Stream* stream, std::uint16_t size) : stream_(stream), size_(size) {
  const long position = platform::stream_tell(stream);
  if (position < 0) return;
  if (static_cast<unsigned long>(position) > largest_offset) {
    errno = EOVERFLOW;
    return;
  }
  offset_ = static_cast<std::uint32_t>(position);
  switch (detail::take_lock(stream, Region{offset_, size_}, size_)) {
    case Guard::locked:
      state_ = State::locked;
      break;
    case Guard::unlocked:
      state_ = State::plain;
      break;
    case Guard::failed:
    case Guard::refused:
      state_ = State::failed;
      break;
  }
}

// The stream still stands at the region's start, where the constructor found
// it: the first transfer after the lock needs no seek.
bool HeldRecord::read(void* buffer) {
  if (state_ != State::locked && state_ != State::plain) return false;
  return size_ == 0 || platform::stream_read(buffer, size_, 1, stream_) == 1;
}

std::size_t HeldRecord::write(const void* data, std::size_t bytes) {
  if (state_ != State::locked && state_ != State::plain) return 0;
  if (bytes > size_) bytes = size_;
  if (platform::stream_seek(stream_, static_cast<long>(offset_), SEEK_SET) != 0) return 0;
  return platform::stream_write(data, 1, bytes, stream_);
}

void HeldRecord::release() {
  if (state_ == State::locked) detail::release(stream_, Region{offset_, size_}, Guard::locked);
  if (state_ != State::failed) state_ = State::released;
}

}  // namespace quorvane::sharedio
