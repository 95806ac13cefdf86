// USERS.SUP held whole for --apply: one region lock over the whole file and
// transfers at absolute offsets that take no lock of their own.

#include <cerrno>
#include <string>

#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/record_file.h"
#include "platform/files/file_services.h"
#include "sharedio/shared_file.h"

namespace quorvane::bbsdata {

using namespace detail;

namespace {

// The region hold_supplement_file took: the file's length then, cut to what
// a lock can name (a supplement file is at most 32767 records of 32767
// bytes, far below that).
std::uint32_t held_supplement_bytes = 0;

// Whole byte counts at absolute offsets, straight through the file services:
// the caller holds the region.
template <typename Move>
bool move_held_bytes(std::int64_t offset, std::size_t bytes, Move&& move) {
  Stream* stream = data_set.supplement_stream;
  if (stream == nullptr) return false;
  const int handle = platform::stream_handle(stream);
  std::size_t done = 0;
  while (done < bytes) {
    const long moved = move(handle, done, offset + static_cast<std::int64_t>(done));
    if (moved <= 0) {
      if (moved == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(moved);
  }
  return true;
}

}  // namespace

void reopen_supplements_for_writing() {
  close_stream(data_set.supplement_stream);
  data_set.read_only = false;
  const std::string path = format_path("%s\\MWORK\\USERS.SUP", data_set.home_directory.c_str());
  data_set.supplement_stream = sharedio::shared_open(path.c_str(), "r+b", platform::share_deny_none);
  if (data_set.supplement_stream == nullptr) fail_open(path, supplement_open_failure);
  supplement_stream_opened();
}

bool hold_supplement_file() {
  const std::int64_t length = held_supplement_length();
  if (length < 0) return false;
  held_supplement_bytes = length > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(length);
  return sharedio::hold_region(data_set.supplement_stream, 0, held_supplement_bytes);
}

std::int64_t held_supplement_length() {
  if (data_set.supplement_stream == nullptr) return -1;
  return platform::file_services().length(platform::stream_handle(data_set.supplement_stream));
}

bool read_held_supplement_bytes(std::int64_t offset, void* buffer, std::size_t bytes) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  return move_held_bytes(offset, bytes, [&](int handle, std::size_t done, std::int64_t at) {
    return platform::file_services().read_at(handle, out + done, bytes - done, at);
  });
}

bool write_held_supplement_bytes(std::int64_t offset, const void* data, std::size_t bytes) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  return move_held_bytes(offset, bytes, [&](int handle, std::size_t done, std::int64_t at) {
    return platform::file_services().write_at(handle, in + done, bytes - done, at);
  });
}

bool sync_supplement_file() {
  if (data_set.supplement_stream == nullptr) return false;
  return platform::file_services().sync(platform::stream_handle(data_set.supplement_stream)) == 0;
}

void release_supplement_file() {
  sharedio::release_region(data_set.supplement_stream, 0, held_supplement_bytes);
  held_supplement_bytes = 0;
}

}  // namespace quorvane::bbsdata
