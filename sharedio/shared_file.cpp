#include "sharedio/shared_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "platform/files/file_services.h"
#include "sharedio/region_lock.h"
#include "sharedio/wait_observer.h"

namespace quorvane::sharedio {

namespace {

using detail::Guard;
using detail::Region;
using detail::release;
using detail::take_lock;
using platform::file_services;
using platform::LockResult;

WaitObserver* wait_observer = nullptr;

// The last component of a DOS-shaped path (either separator).
std::string_view file_name(const char* path) {
  std::string_view whole = path == nullptr ? std::string_view{} : std::string_view{path};
  const std::size_t cut = whole.find_last_of("\\/");
  return cut == std::string_view::npos ? whole : whole.substr(cut + 1);
}

// One wait for a held file or record, told to the observer: begun at the
// first refusal, gone on at each later one, ended when the object goes.
// Whatever the observer does, errno stays as the open or lock left it.
std::uint64_t waits_begun_so_far = 0;

class ObservedWait {
 public:
  ObservedWait(std::string_view file, std::uint32_t record) {
    wait_.file = file;
    wait_.record = record;
    wait_.longest_ms = retry_attempts * retry_wait_ms;
  }
  ~ObservedWait() {
    if (!begun_ || wait_observer == nullptr) return;
    const int saved = errno;
    wait_observer->wait_ends(wait_);
    errno = saved;
  }
  ObservedWait(const ObservedWait&) = delete;
  ObservedWait& operator=(const ObservedWait&) = delete;

  // Refused again: waits once more, telling the observer first.
  void wait_after_refusal() {
    if (wait_observer != nullptr) {
      const int saved = errno;
      if (begun_) {
        wait_observer->wait_goes_on(wait_);
      } else {
        wait_observer->wait_begins(wait_);
      }
      errno = saved;
    }
    if (!begun_) ++waits_begun_so_far;
    begun_ = true;
    file_services().wait_ms(retry_wait_ms);
    wait_.waited_ms += retry_wait_ms;
  }

 private:
  HeldWait wait_;
  bool begun_ = false;
};

// Region of a record transfer: size * count bytes from the logical position.
// False (errno set) when the position cannot be named in 32 bits.
bool record_region(Stream* stream, std::uint16_t size, std::uint16_t count, Region& region) {
  long position = platform::stream_tell(stream);
  if (position < 0) return false;
  if (static_cast<unsigned long>(position) > std::numeric_limits<std::uint32_t>::max()) {
    errno = EOVERFLOW;
    return false;
  }
  region.offset = static_cast<std::uint32_t>(position);
  region.length = static_cast<std::uint32_t>(size) * count;
  return true;
}

// Region of the whole file at this moment. A length past 32 bits is cut to
// the largest region there is rather than wrapped to a small one.
bool whole_file_region(Stream* stream, Region& region) {
  std::int64_t length = file_services().length(platform::stream_handle(stream));
  if (length < 0) return false;
  region.offset = 0;
  region.length = length > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                      : static_cast<std::uint32_t>(length);
  return true;
}

// One locked transfer. The region is computed by the caller before anything
// else and is the one unlocked afterwards, whatever the transfer did.
template <typename Result, typename Transfer>
Result locked(Stream* stream, bool region_known, const Region& region, std::uint16_t record_size, Result failure,
              Transfer transfer) {
  if (!region_known) return failure;
  Guard guard = take_lock(stream, region, record_size);
  if (guard == Guard::failed) return failure;
  Result result = transfer();
  release(stream, region, guard);
  return result;
}

}  // namespace

namespace detail {

// record_size is the size of the records the region is made of, for the wait
// notice; 0 for a region that is the whole file.
Guard take_lock(Stream* stream, const Region& region, std::uint16_t record_size) {
  if (share_loaded() == 0 || region.length == 0) return Guard::unlocked;
  auto& files = file_services();
  int handle = platform::stream_handle(stream);
  ObservedWait wait(file_name(platform::stream_path(stream)),
                    record_size == 0 ? 0 : region.offset / record_size + 1);
  // A refusal is a held region or the lock service's ENOLCK; both are
  // retried alike. When the attempts run out the last one's reason stands:
  // EACCES for a held region, ENOLCK for a lock service that never came back.
  int refusal = EACCES;
  for (int attempt = 1; attempt <= retry_attempts; ++attempt) {
    LockResult result = files.lock(handle, region.offset, region.length);
    if (result == LockResult::granted) return Guard::locked;
    if (result == LockResult::unavailable) return Guard::failed;
    refusal = errno == ENOLCK ? ENOLCK : EACCES;
    wait.wait_after_refusal();
  }
  errno = refusal;
  return Guard::failed;
}

// The unlock's own outcome does not matter to the caller, and must not
// replace the errno that the transfer left.
void release(Stream* stream, const Region& region, Guard guard) {
  if (guard != Guard::locked) return;
  int saved = errno;
  file_services().unlock(platform::stream_handle(stream), region.offset, region.length);
  errno = saved;
}

std::uint64_t waits_begun() { return waits_begun_so_far; }

Guard try_lock_once(Stream* stream, const Region& region) {
  if (share_loaded() == 0 || region.length == 0) return Guard::unlocked;
  switch (file_services().lock(platform::stream_handle(stream), region.offset, region.length)) {
    case LockResult::granted:
      return Guard::locked;
    case LockResult::refused:
      return Guard::refused;
    case LockResult::unavailable:
      break;
  }
  return Guard::failed;
}

}  // namespace detail

void set_wait_observer(WaitObserver* observer) { wait_observer = observer; }

int share_loaded() { return file_services().share_installed(); }

Stream* shared_open(const char* path, const char* mode, int share) {
  ObservedWait wait(file_name(path), 0);
  for (int attempt = 1; attempt <= retry_attempts; ++attempt) {
    Stream* stream = platform::stream_open(path, mode, share);
    if (stream != nullptr) return stream;
    if (errno != EACCES) return nullptr;
    // The file's own permissions do not pass while we wait.
    if (platform::denied_by_permissions(path)) return nullptr;
    wait.wait_after_refusal();
    errno = EACCES;
  }
  return nullptr;
}

std::uint16_t locked_read(void* buffer, std::uint16_t size, std::uint16_t count, Stream* stream) {
  if (stream == nullptr) return 0;
  Region region;
  bool known = record_region(stream, size, count, region);
  return locked(stream, known, region, size, std::uint16_t{0}, [&] {
    return static_cast<std::uint16_t>(platform::stream_read(buffer, size, count, stream));
  });
}

std::uint16_t locked_write(const void* data, std::uint16_t size, std::uint16_t count, Stream* stream) {
  if (stream == nullptr) return 0;
  Region region;
  bool known = record_region(stream, size, count, region);
  return locked(stream, known, region, size, std::uint16_t{0}, [&] {
    return static_cast<std::uint16_t>(platform::stream_write(data, size, count, stream));
  });
}

bool hold_region(Stream* stream, std::uint32_t offset, std::uint32_t length) {
  if (stream == nullptr) return false;
  return take_lock(stream, Region{offset, length}, 0) != Guard::failed;
}

void release_region(Stream* stream, std::uint32_t offset, std::uint32_t length) {
  if (stream == nullptr || share_loaded() == 0 || length == 0) return;
  release(stream, Region{offset, length}, Guard::locked);
}

int locked_getc(Stream* stream) {
  if (stream == nullptr) return EOF;
  Region region;
  bool known = whole_file_region(stream, region);
  return locked(stream, known, region, 0, EOF, [&] { return platform::stream_getc(stream); });
}

int locked_putc(int ch, Stream* stream) {
  if (stream == nullptr) return EOF;
  Region region;
  bool known = whole_file_region(stream, region);
  return locked(stream, known, region, 0, EOF, [&] { return platform::stream_putc(ch, stream); });
}

char* locked_gets(char* buffer, int size, Stream* stream) {
  if (stream == nullptr) return nullptr;
  Region region;
  bool known = whole_file_region(stream, region);
  return locked(stream, known, region, 0, static_cast<char*>(nullptr),
                [&] { return platform::stream_gets(buffer, size, stream); });
}

int locked_puts(const char* text, Stream* stream) {
  if (stream == nullptr) return EOF;
  Region region;
  bool known = whole_file_region(stream, region);
  return locked(stream, known, region, 0, EOF, [&] { return platform::stream_puts(text, stream); });
}

char* locked_read_string(char* buffer, std::uint16_t max, Stream* stream) {
  if (buffer == nullptr) return nullptr;
  buffer[0] = '\0';
  if (stream == nullptr) return buffer;
  Region region;
  bool known = whole_file_region(stream, region);
  return locked(stream, known, region, 0, buffer, [&] {
    // Every byte before the cursor is non-NUL, so the cursor's distance from
    // the start is the string's length.
    char* cursor = buffer;
    while (cursor - buffer < max) {
      int ch = platform::stream_getc(stream);
      // End of stream (or a read error) ends the string where it stands.
      if (ch == EOF) break;
      *cursor = static_cast<char>(static_cast<unsigned char>(ch));
      if (*cursor == '\0') break;
      ++cursor;
      *cursor = '\0';
    }
    return cursor;
  });
}

int stream_printf(Stream* stream, const char* format, ...) {
  if (stream == nullptr || format == nullptr) return -1;
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  int needed = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (needed < 0) {
    va_end(again);
    return -1;
  }
  auto bytes = static_cast<std::size_t>(needed);
  std::unique_ptr<char[]> text(new (std::nothrow) char[bytes + 1]);
  if (text == nullptr) {
    va_end(again);
    return -1;
  }
  int made = std::vsnprintf(text.get(), bytes + 1, format, again);
  va_end(again);
  if (made != needed) return -1;
  if (bytes != 0 && platform::stream_write(text.get(), 1, bytes, stream) != bytes) return -1;
  return needed;
}

}  // namespace quorvane::sharedio
