/*
 * Turns a seek request into a checked absolute position and builds scratch file names, whose
 * serial is the only state kept between calls.
 */
#include "platform/files/file_backend.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace quorvane::platform {

std::int64_t resolve_seek(FileServices& files, int handle, std::int64_t offset, int origin) {
  std::int64_t base = 0;
  if (origin == SEEK_END) {
    base = files.length(handle);
    if (base < 0) return -1;
  } else if (origin != SEEK_SET) {
    errno = EINVAL;
    return -1;
  }
  // Tested before adding, so the sum cannot overflow: with base 100, offset -100 gives 0 and -101
  // is refused.
  if (offset < -base || (offset > 0 && base > INT64_MAX - offset)) {
    errno = EINVAL;
    return -1;
  }
  return base + offset;
}

std::string scratch_file_name(const std::string& target, const char* separators, unsigned long process_id) {
  // Shared by all threads; relaxed order is enough because only distinct values matter.
  static std::atomic<unsigned long> serial{0};
  const std::size_t cut = target.find_last_of(separators);
  const std::size_t start = cut == std::string::npos ? 0 : cut + 1;
  return target.substr(0, start) + "." + target.substr(start) + "." + std::to_string(process_id) + "." +
         std::to_string(serial.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace quorvane::platform
