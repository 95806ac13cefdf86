/*
 * Opens, positions, reads, writes, counts and closes files of fixed-size records numbered from 1.
 * Each record transfer seeks through seek_record and then uses the shared layer's locked calls, so
 * callers need not position the stream. The FileFamily passed in supplies the record size and the
 * failure messages. A failed seek or read in a transfer ends the program, while the result of a
 * write goes back to the caller.
 */
#include "bbsdata/record_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "bbsdata/data_set.h"
#include "bbsdata/memory_failure.h"
#include "platform/files/file_services.h"
#include "platform/process/run_endings.h"
#include "sharedio/shared_file.h"

namespace quorvane::bbsdata::detail {

[[noreturn]] void fail(const char* message) {
  platform::print_failure(message);
  std::exit(1);
}

[[noreturn]] void fail_open(const std::string& path, const char* message) {
  // errno is read before anything is printed, since output calls may change it; the permission
  // lookup runs only for EACCES.
  const bool by_permissions = errno == EACCES && platform::denied_by_permissions(path);
  platform::print_failure(message);
  if (by_permissions) {
    const platform::AccessDenial& denial = platform::last_access_denial();
    // Flushing first keeps the DOS message ahead of the stderr line when both share one
    // destination.
    std::fflush(stdout);
    std::fprintf(stderr, "quorvane: access to %s denied by its permissions: %s\n", denial.host_path.c_str(),
                 denial.reason.c_str());
  }
  std::exit(1);
}

namespace {

// Whether the folder of a file's path exists: the file services open only
// files, and say which a directory is.
bool folder_of_exists(const std::string& path) {
  const std::size_t separator = path.rfind('\\');
  if (separator == std::string::npos) return true;
  auto& files = platform::file_services();
  const int handle =
      files.open(path.substr(0, separator), platform::OpenMode::read_existing, platform::share_deny_none);
  // A successful open means the name is a file, not a folder.
  if (handle >= 0) {
    files.close(handle);
    return false;
  }
  return errno == EISDIR;
}

}  // namespace

std::string format_path(const char* pattern, ...) {
  std::va_list arguments;
  va_start(arguments, pattern);
  std::va_list measuring;
  // The measuring pass uses up its argument list, so the formatting pass needs one of its own.
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, pattern, measuring);
  va_end(measuring);
  std::string path;
  try {
    path.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
  } catch (const std::bad_alloc&) {
    va_end(arguments);
    fail_out_of_memory();
  }
  // The extra byte is for the terminating zero, which lands on the string's own terminator.
  std::vsnprintf(path.data(), path.size() + 1, pattern, arguments);
  va_end(arguments);
  return path;
}

Stream* open_record_file(const std::string& path, const char* open_failure) {
  if (data_set.read_only) {
    Stream* stream = sharedio::shared_open(path.c_str(), "rb", platform::share_deny_none);
    if (stream == nullptr && (errno != ENOENT || !folder_of_exists(path))) fail_open(path, open_failure);
    return stream;
  }
  Stream* stream = sharedio::shared_open(path.c_str(), "r+b", platform::share_deny_none);
  if (stream == nullptr && errno == ENOENT) {
    stream = sharedio::shared_open(path.c_str(), "w+b", platform::share_deny_none);
  }
  if (stream == nullptr) fail_open(path, open_failure);
  return stream;
}

bool seek_record(Stream* stream, std::int16_t n, long record_size) {
  // Record 3 of 256 bytes starts at 512; record 0 would give -256, which is refused below.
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
  // The item count is returned unchecked, so the caller must compare it with 1 to notice a failed
  // write.
  return static_cast<std::int16_t>(sharedio::locked_write(buffer, family.record_size, 1, stream));
}

long whole_records(Stream* stream, const FileFamily& family) {
  if (stream == nullptr) return 0;
  if (platform::stream_seek(stream, 0, SEEK_END) != 0) return -1;
  const long position = platform::stream_tell(stream);
  if (position < 0) return -1;
  // Division drops a partial last record: 600 bytes at 256 each count as 2.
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
  // Clearing the caller's pointer makes a second close do nothing, and seek_record and
  // whole_records then see a stream never opened.
  stream = nullptr;
}

}  // namespace quorvane::bbsdata::detail
