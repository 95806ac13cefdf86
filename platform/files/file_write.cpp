/*
 * Both loops turn short transfers into whole ones, going on at offset + done until all bytes moved
 * or a call stops them.
 */
#include "platform/files/file_write.h"

#include <cerrno>

#include "platform/files/file_services.h"

namespace quorvane::platform {

// Success leaves `error` untouched, so a caller that tests it instead of the count must pass it in
// as 0.
std::size_t write_whole(int handle, const void* data, std::size_t bytes, std::int64_t offset, int& error) {
  auto& files = file_services();
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < bytes) {
    long moved = files.write_at(handle, in + done, bytes - done, offset + static_cast<std::int64_t>(done));
    if (moved < 0) {
      error = errno;
      break;
    }
    if (moved == 0) {
      // No progress and no error: the device is full, as far as we can tell.
      error = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(moved);
  }
  return done;
}

std::size_t read_whole(int handle, void* buffer, std::size_t bytes, std::int64_t offset, int& error) {
  auto& files = file_services();
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  error = 0;
  while (done < bytes) {
    const long moved = files.read_at(handle, out + done, bytes - done, offset + static_cast<std::int64_t>(done));
    // Zero ends the file here: 100 bytes asked of a 40-byte file from offset 0 return 40, with
    // error still 0.
    if (moved <= 0) {
      if (moved < 0) error = errno;
      break;
    }
    done += static_cast<std::size_t>(moved);
  }
  return done;
}

}  // namespace quorvane::platform
