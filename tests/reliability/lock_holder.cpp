/*
 * Runs a lock in a forked helper, with one pipe for its report and one for its dismissal. The
 * constructor returns after the report, a failure or a timeout. release() sends the byte and reaps
 * the helper, and the destructor repeats that call for tests that stop early.
 */
#include "tests/reliability/lock_holder.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quorvane::reliability {

bool wait_readable(int fd, int timeout_ms) {
  struct pollfd ready {fd, POLLIN, 0};
  for (;;) {
    int n = ::poll(&ready, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    // A hangup also counts as readable, so callers must still check what read() returns.
    return n > 0;
  }
}

LockHolder::LockHolder(const std::string& path, const HeldRegion& region) {
  int ready[2];
  // Close-on-exec, so that no program started meanwhile keeps them open.
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0) {
    throw std::runtime_error("fixture broken: pipe");
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fixture broken: fork");
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release_[1]);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Zeroed because F_OFD_SETLK refuses a nonzero l_pid.
    struct flock lock {};
    lock.l_type = region.type;
    lock.l_whence = SEEK_SET;
    lock.l_start = region.start;
    lock.l_len = region.length;
    const int command = region.kind == LockKind::classic ? F_SETLK : F_OFD_SETLK;
    if (fd < 0 || ::fcntl(fd, command, &lock) != 0) ::_exit(3);
    if (::write(ready[1], "L", 1) != 1) ::_exit(4);
    char byte = 0;
    if (!wait_readable(release_[0], 120000) || ::read(release_[0], &byte, 1) != 1) ::_exit(5);
    ::_exit(0);  // the lock goes with the process
  }
  ::close(ready[1]);
  ::close(release_[0]);
  char byte = 0;
  // A helper that exits early closes its end, so read() gives 0 at once and held_ stays false.
  held_ = wait_readable(ready[0], 10000) && ::read(ready[0], &byte, 1) == 1 && byte == 'L';
  ::close(ready[0]);
}

LockHolder::~LockHolder() { release(); }

int LockHolder::release() {
  // Later calls return the stored status without writing or waiting again.
  if (pid_ <= 0) return status_;
  // The holder may be gone already (released by the run): no SIGPIPE.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  ssize_t ignored = ::write(release_[1], "R", 1);
  static_cast<void>(ignored);
  ::sigaction(SIGPIPE, &previous, nullptr);
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  ::close(release_[1]);
  pid_ = -1;
  // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

}  // namespace quorvane::reliability
