#include "platform/files/stream.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "platform/files/file_services.h"
#include "platform/files/file_write.h"

namespace quorvane::platform {


class Stream {
 public:
  int handle = -1;
  std::int64_t position = 0;  // logical: where the next transfer happens
  bool readable = false;
  bool writable = false;
  bool buffered = false;
  bool error = false;
  bool eof = false;
  bool lost_write = false;  // buffered data that never reached the file
  std::string path;         // as stream_open was given it

  // Buffered streams only. While pending_bytes > 0 the pending bytes belong
  // at [pending_start, pending_start + pending_bytes) and that range ends at
  // `position`: every seek and read writes them out first.
  std::unique_ptr<std::uint8_t[]> pending;
  std::size_t pending_bytes = 0;
  std::int64_t pending_start = 0;

  // Registry of open streams, for stream_close_all.
  Stream* previous = nullptr;
  Stream* next = nullptr;
};

namespace {

// Plain pointer: usable by exit handlers at any stage of shutdown.
Stream* open_streams = nullptr;

void register_stream(Stream* stream) {
  stream->next = open_streams;
  if (open_streams != nullptr) open_streams->previous = stream;
  open_streams = stream;
}

void unregister_stream(Stream* stream) {
  if (stream->previous != nullptr) {
    stream->previous->next = stream->next;
  } else {
    open_streams = stream->next;
  }
  if (stream->next != nullptr) stream->next->previous = stream->previous;
  stream->previous = stream->next = nullptr;
}

bool parse_mode(const char* mode, OpenMode& open_mode) {
  if (mode == nullptr) return false;
  if (std::strcmp(mode, "r+b") == 0) {
    open_mode = OpenMode::read_write_existing;
  } else if (std::strcmp(mode, "w+b") == 0) {
    open_mode = OpenMode::create_read_write;
  } else if (std::strcmp(mode, "wb") == 0) {
    open_mode = OpenMode::create_write;
  } else if (std::strcmp(mode, "rb") == 0) {
    open_mode = OpenMode::read_existing;
  } else {
    return false;
  }
  return true;
}

// Reads up to `bytes` at the stream's position, repeating short reads until
// the end of the file; sets the flags and advances the position by what came.
std::size_t read_bytes(Stream* stream, void* buffer, std::size_t bytes) {
  int error = 0;
  const std::size_t done = read_whole(stream->handle, buffer, bytes, stream->position, error);
  stream->position += static_cast<std::int64_t>(done);
  if (done < bytes) {
    if (error != 0) {
      stream->error = true;
    } else {
      stream->eof = true;
    }
  }
  return done;
}

// Writes out a buffered stream's pending bytes. On failure the bytes that did
// not reach the file are dropped and the loss is remembered for the close.
bool flush_pending(Stream* stream) {
  if (stream->pending_bytes == 0) return true;
  int error = 0;
  std::size_t done = write_whole(stream->handle, stream->pending.get(), stream->pending_bytes, stream->pending_start, error);
  bool complete = done == stream->pending_bytes;
  stream->pending_bytes = 0;
  if (!complete) {
    stream->error = true;
    stream->lost_write = true;
    errno = error;
  }
  return complete;
}

bool element_bytes(std::size_t size, std::size_t count, std::size_t& bytes) {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return false;
  bytes = size * count;
  return true;
}

}  // namespace

Stream* stream_open(const char* path, const char* mode, int share, bool buffered) {
  OpenMode open_mode{};
  if (path == nullptr || !parse_mode(mode, open_mode)) {
    errno = EINVAL;
    return nullptr;
  }
  auto* stream = new (std::nothrow) Stream;
  if (stream == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  try {
    stream->path = path;
  } catch (const std::bad_alloc&) {
    delete stream;
    errno = ENOMEM;
    return nullptr;
  }
  int handle = file_services().open(path, open_mode, share);
  if (handle < 0) {
    int saved = errno;
    delete stream;
    errno = saved;
    return nullptr;
  }
  stream->handle = handle;
  stream->readable = open_mode != OpenMode::create_write;
  stream->writable = open_mode != OpenMode::read_existing;
  stream->buffered = buffered;
  register_stream(stream);
  return stream;
}

int stream_close(Stream* stream) {
  if (stream == nullptr) {
    errno = EINVAL;
    return EOF;
  }
  unregister_stream(stream);
  bool ok = flush_pending(stream) && !stream->lost_write;
  int saved = errno;
  if (file_services().close(stream->handle) != 0) {
    saved = errno;
    ok = false;
  }
  delete stream;
  errno = saved;
  return ok ? 0 : EOF;
}

namespace {

// The bytes of an element transfer that the stream allows (its readable or
// writable flag); 0, with the error flag and errno set where it is an error,
// when nothing is to be moved.
std::size_t transfer_bytes(Stream* stream, std::size_t size, std::size_t count, bool Stream::*allowed) {
  if (stream == nullptr) {
    errno = EINVAL;
    return 0;
  }
  std::size_t bytes = 0;
  if (!element_bytes(size, count, bytes)) {
    stream->error = true;
    errno = EOVERFLOW;
    return 0;
  }
  if (bytes == 0) return 0;
  if (!(stream->*allowed)) {
    stream->error = true;
    errno = EBADF;
    return 0;
  }
  return bytes;
}

}  // namespace

std::size_t stream_read(void* buffer, std::size_t size, std::size_t count, Stream* stream) {
  const std::size_t bytes = transfer_bytes(stream, size, count, &Stream::readable);
  if (bytes == 0) return 0;
  if (stream->eof) return 0;
  if (!flush_pending(stream)) return 0;
  return read_bytes(stream, buffer, bytes) / size;
}

std::size_t stream_write(const void* data, std::size_t size, std::size_t count, Stream* stream) {
  const std::size_t bytes = transfer_bytes(stream, size, count, &Stream::writable);
  if (bytes == 0) return 0;
  if (stream->buffered) {
    if (stream->pending == nullptr) {
      // Without a buffer the stream simply writes through.
      stream->pending.reset(new (std::nothrow) std::uint8_t[stream_buffer_bytes]);
    }
    if (stream->pending != nullptr) {
      if (stream->pending_bytes + bytes > stream_buffer_bytes && !flush_pending(stream)) return 0;
      if (bytes < stream_buffer_bytes) {
        if (stream->pending_bytes == 0) stream->pending_start = stream->position;
        std::memcpy(stream->pending.get() + stream->pending_bytes, data, bytes);
        stream->pending_bytes += bytes;
        stream->position += static_cast<std::int64_t>(bytes);
        return count;
      }
    }
  }
  int error = 0;
  std::size_t done = write_whole(stream->handle, data, bytes, stream->position, error);
  stream->position += static_cast<std::int64_t>(done);
  if (done < bytes) {
    stream->error = true;
    errno = error;
  }
  return done / size;
}

int stream_getc(Stream* stream) {
  unsigned char byte = 0;
  return stream_read(&byte, 1, 1, stream) == 1 ? byte : EOF;
}

int stream_putc(int ch, Stream* stream) {
  auto byte = static_cast<unsigned char>(ch);
  return stream_write(&byte, 1, 1, stream) == 1 ? byte : EOF;
}

char* stream_gets(char* buffer, int size, Stream* stream) {
  if (stream == nullptr || buffer == nullptr || size <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  if (!stream->readable) {
    stream->error = true;
    errno = EBADF;
    return nullptr;
  }
  auto room = static_cast<std::size_t>(size - 1);
  if (room == 0) {
    buffer[0] = '\0';
    return buffer;
  }
  if (stream->eof || !flush_pending(stream)) return nullptr;
  // Reads a chunk and keeps only up to the newline: the position is set just
  // past what the line used, so nothing read beyond it is held anywhere.
  auto& files = file_services();
  std::size_t got = 0;
  char chunk[512];
  while (got < room) {
    std::size_t want = std::min(room - got, sizeof chunk);
    long moved = files.read_at(stream->handle, chunk, want, stream->position);
    if (moved < 0) {
      stream->error = true;
      return nullptr;
    }
    if (moved == 0) {
      stream->eof = true;
      break;
    }
    auto available = static_cast<std::size_t>(moved);
    const void* newline = std::memchr(chunk, '\n', available);
    std::size_t take = newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - chunk) + 1 : available;
    std::memcpy(buffer + got, chunk, take);
    got += take;
    stream->position += static_cast<std::int64_t>(take);
    if (newline != nullptr) break;
  }
  if (got == 0) return nullptr;
  buffer[got] = '\0';
  return buffer;
}

int stream_puts(const char* text, Stream* stream) {
  if (text == nullptr) {
    errno = EINVAL;
    return EOF;
  }
  std::size_t bytes = std::strlen(text);
  if (bytes == 0) return stream != nullptr ? 0 : EOF;
  return stream_write(text, 1, bytes, stream) == bytes ? 0 : EOF;
}

int stream_seek(Stream* stream, long offset, int origin) {
  if (stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (!flush_pending(stream)) return -1;
  std::int64_t target;
  if (origin == SEEK_CUR) {
    // The position is never negative, so its negation cannot overflow; the
    // offset's could (LONG_MIN).
    if ((offset < 0 && offset < -stream->position) ||
        (offset > 0 && stream->position > std::numeric_limits<std::int64_t>::max() - offset)) {
      errno = EINVAL;
      return -1;
    }
    target = file_services().seek(stream->handle, stream->position + offset, SEEK_SET);
  } else if (origin == SEEK_SET || origin == SEEK_END) {
    target = file_services().seek(stream->handle, offset, origin);
  } else {
    errno = EINVAL;
    return -1;
  }
  if (target < 0) {
    if (errno == 0) errno = EINVAL;
    return -1;
  }
  stream->position = target;
  stream->eof = false;
  return 0;
}

long stream_tell(Stream* stream) {
  if (stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<long>(stream->position);
}

int stream_flush(Stream* stream) {
  if (stream == nullptr) {
    errno = EINVAL;
    return EOF;
  }
  return flush_pending(stream) ? 0 : EOF;
}

int stream_error(const Stream* stream) { return stream == nullptr || stream->error ? 1 : 0; }

int stream_eof(const Stream* stream) { return stream != nullptr && stream->eof ? 1 : 0; }

void stream_clearerr(Stream* stream) {
  if (stream == nullptr) return;
  stream->error = false;
  stream->eof = false;
}

const char* stream_path(const Stream* stream) { return stream == nullptr ? "" : stream->path.c_str(); }

int stream_handle(const Stream* stream) { return stream == nullptr ? -1 : stream->handle; }

int stream_permission_bits(const Stream* stream) {
  if (stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return file_services().permission_bits(stream->handle);
}

void stream_close_all() {
  while (open_streams != nullptr) stream_close(open_streams);
}

}  // namespace quorvane::platform
