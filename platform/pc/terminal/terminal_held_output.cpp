/*
 * Holds what is written to descriptor 1 while the screen is up, and hands it back in the order it
 * was written. begin() puts a pipe in place of standard output, collect() moves the pipe's
 * contents into a nameless file or, once that fails, into memory, and release_to() sends file,
 * memory and pipe, oldest first. collect() has to run often enough that the pipe does not fill,
 * because a write to a full one fails instead of waiting.
 */
#include "platform/pc/terminal/terminal_held_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process/run_signal_safe.h"

namespace quorvane::platform::held_output {

namespace {

constexpr int conduit_bytes = 1 << 20;

// Read by release_to from a signal handler: changed only by begin, collect
// and end, which run with the ending signals blocked.
struct Hold {
  // Also tells whether anything is held: at -1, collect, release_to and end return at once.
  int conduit_read = -1;
  int conduit_write = -1;
  int file = -1;
  bool file_failed = false;  // from here on, memory
  off_t file_bytes = 0;
  std::size_t memory_bytes = 0;
  char memory[held_memory_bytes] = {};
};
Hold hold;

int make_held_file() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  // Not every file system supports O_TMPFILE, hence the named file below, unlinked at once; either
  // kind vanishes when its descriptor closes.
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = std::string(dir) + "/quorvane-stdout-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

// Into the file while it takes every byte; what it refuses, and all after,
// into memory (the excess beyond it is dropped).
void keep(const char* data, std::size_t length) {
  // A short write goes round again: if 1000 of 4096 bytes are taken, 3096 remain, and should the
  // next write fail, those go to memory. The file is not tried after that, so memory is always
  // newer than the file.
  while (!hold.file_failed && length > 0) {
    const ssize_t n = ::pwrite(hold.file, data, length, hold.file_bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      hold.file_failed = true;
      break;
    }
    hold.file_bytes += n;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  const std::size_t room = held_memory_bytes - hold.memory_bytes;
  const std::size_t taken = std::min(room, length);
  std::memcpy(hold.memory + hold.memory_bytes, data, taken);
  hold.memory_bytes += taken;
}

}  // namespace

bool begin() {
  int conduit[2];
  // Non-blocking, because this process holds the write end too: reading the empty pipe would
  // otherwise wait forever instead of ending the drain loops.
  if (::pipe2(conduit, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  ::fcntl(conduit[1], F_SETPIPE_SZ, conduit_bytes);  // best effort: the default holds 64 KiB
  if (::dup2(conduit[1], STDOUT_FILENO) < 0) {
    ::close(conduit[0]);
    ::close(conduit[1]);
    return false;
  }
  hold.conduit_read = conduit[0];
  hold.conduit_write = conduit[1];
  // Having no file is not a failure; everything then goes to memory.
  hold.file = make_held_file();
  hold.file_failed = hold.file < 0;
  hold.file_bytes = 0;
  hold.memory_bytes = 0;
  return true;
}

void collect() {
  if (hold.conduit_read < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(hold.conduit_read, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    keep(buffer, static_cast<std::size_t>(n));
  }
}

void release_to(int fd) noexcept {
  if (hold.conduit_read < 0) return;
  char buffer[4096];
  for (off_t at = 0; at < hold.file_bytes;) {
    const ssize_t n = ::pread(hold.file, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    write_all_signal_safe(fd, buffer, static_cast<std::size_t>(n));
    at += n;
  }
  write_all_signal_safe(fd, hold.memory, hold.memory_bytes);
  for (;;) {
    const ssize_t n = ::read(hold.conduit_read, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    write_all_signal_safe(fd, buffer, static_cast<std::size_t>(n));
  }
}

void end() {
  if (hold.conduit_read < 0) return;
  ::close(hold.conduit_read);
  ::close(hold.conduit_write);
  if (hold.file >= 0) ::close(hold.file);
  hold.conduit_read = -1;
  hold.conduit_write = -1;
  hold.file = -1;
  hold.file_failed = false;
  hold.file_bytes = 0;
  hold.memory_bytes = 0;
}

}  // namespace quorvane::platform::held_output
