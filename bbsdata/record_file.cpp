#include "bbsdata/record_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "bbsdata/data_set.h"
#include "platform/file_services.h"
#include "sharedio/shared_file.h"

namespace quorvane::bbsdata::detail {

[[noreturn]] void fail(const char* message) {
  std::printf("%s", message);
  std::exit(1);
}

std::string format_path(const char* pattern, ...) {
  std::va_list arguments;
  va_start(arguments, pattern);
  std::va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, pattern, measuring);
  va_end(measuring);
  std::string path;
  try {
    path.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
  } catch (const std::bad_alloc&) {
    va_end(arguments);
    fail(memory_failure);
  }
  std::vsnprintf(path.data(), path.size() + 1, pattern, arguments);
  va_end(arguments);
  return path;
}

Stream* open_record_file(const std::string& path, const char* open_failure) {
  if (data_set.read_only) {
    Stream* stream = sharedio::shared_open(path.c_str(), "rb", platform::share_deny_none);
    if (stream == nullptr && errno != ENOENT) fail(open_failure);
    return stream;
  }
  Stream* stream = sharedio::shared_open(path.c_str(), "r+b", platform::share_deny_none);
  if (stream == nullptr && errno == ENOENT) {
    stream = sharedio::shared_open(path.c_str(), "w+b", platform::share_deny_none);
  }
  if (stream == nullptr) fail(open_failure);
  return stream;
}

bool seek_record(Stream* stream, std::int16_t n, long record_size) {
  const long offset = (static_cast<long>(n) - 1) * record_size;
  if (stream == nullptr || offset < 0) return false;
  return platform::stream_seek(stream, offset, SEEK_SET) == 0;
}

void read_record(Stream* stream, const FileFamily& family, std::int16_t n, void* buffer) {
  if (!seek_record(stream, n, family.record_size)) fail(family.seek_failure_on_read);
  if (sharedio::locked_read(buffer, family.record_size, 1, stream) != 1) fail(family.read_failure);
}

std::int16_t write_record(Stream* stream, const FileFamily& family, std::int16_t n,
                          const void* buffer) {
  if (!seek_record(stream, n, family.record_size)) fail(family.seek_failure_on_write);
  return static_cast<std::int16_t>(sharedio::locked_write(buffer, family.record_size, 1, stream));
}

long whole_records(Stream* stream, const FileFamily& family) {
  if (stream == nullptr) return 0;
  if (platform::stream_seek(stream, 0, SEEK_END) != 0) return -1;
  const long position = platform::stream_tell(stream);
  if (position < 0) return -1;
  const long count = position / family.record_size;
  if (count > max_records) fail(family.too_many_records);
  return count;
}

// A length that cannot be had is a read error of the file: taking the
// position the stream happened to have (0 after an open) would count a full
// file as empty, and the run would then repair nothing, or lay every
// supplement record out wrongly, and still report success.
std::int16_t count_records(Stream* stream, const FileFamily& family) {
  const long count = whole_records(stream, family);
  if (count < 0) fail(family.seek_failure_on_read);
  return static_cast<std::int16_t>(count);
}

void close_stream(Stream*& stream) {
  if (stream != nullptr) platform::stream_close(stream);
  stream = nullptr;
}

}  // namespace quorvane::bbsdata::detail
