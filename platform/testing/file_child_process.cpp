/*
 * Forks a process and joins it to its parent with two pipes, one for each direction. Each side
 * closes the two ends it doesn't use, and send() and receive() pick the remaining ones by
 * in_child_. The parent collects the exit status through wait(), or the destructor kills and reaps
 * the child. A separate function takes from the calling process the right to start threads.
 */
#include "platform/testing/file_child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/testing/file_double.h"

namespace quorvane::platform::testing {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::function<int(ChildProcess&)>& body) {
  if (::pipe2(to_child_, O_CLOEXEC) != 0 || ::pipe2(to_parent_, O_CLOEXEC) != 0) {
    throw FixtureBroken(std::string("pipe: ") + std::strerror(errno));
  }
  pid_ = ::fork();
  if (pid_ < 0) throw FixtureBroken(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    in_child_ = true;
    close_fd(to_child_[1]);
    close_fd(to_parent_[0]);
    int result = 99;
    try {
      result = body(*this);
    } catch (...) {
      result = 98;
    }
    ::_exit(result);
  }
  // Were these ends left open here, a dead child would not show as end of file in receive(), which
  // would wait out its timeout instead.
  close_fd(to_child_[0]);
  close_fd(to_parent_[1]);
}

ChildProcess::~ChildProcess() {
  if (!in_child_ && !reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  close_fd(to_child_[0]);
  close_fd(to_child_[1]);
  close_fd(to_parent_[0]);
  close_fd(to_parent_[1]);
}

void ChildProcess::send(char message) {
  int fd = in_child_ ? to_parent_[1] : to_child_[1];
  ssize_t n;
  do {
    n = ::write(fd, &message, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1 && !in_child_) throw FixtureBroken(std::string("cannot write to the child: ") + std::strerror(errno));
}

char ChildProcess::receive(int timeout_ms) {
  int fd = in_child_ ? to_child_[0] : to_parent_[0];
  struct pollfd wanted{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&wanted, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    if (in_child_) ::_exit(97);
    throw FixtureBroken("the child said nothing within " + std::to_string(timeout_ms) + " ms");
  }
  char message = 0;
  ssize_t n;
  do {
    n = ::read(fd, &message, 1);
  } while (n < 0 && errno == EINTR);
  // A read of 0 bytes means the other side's end is closed, and a read error gives the same '\0'.
  return n == 1 ? message : '\0';
}

int ChildProcess::wait() {
  if (in_child_) throw FixtureBroken("wait() is for the parent");
  if (!reaped_) {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid_) throw FixtureBroken(std::string("waitpid: ") + std::strerror(errno));
    reaped_ = true;
    // The status is kept because a child can be reaped only once; a later wait() returns it again.
    // Death by signal 9 gives 128 + 9 = 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return status_;
}

bool refuse_new_threads() {
  if (::geteuid() == 0) {
    // Groups and group id go first: after setuid() the process no longer has the privilege to
    // change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return false;
  }
  const rlimit none{0, 0};
  return ::setrlimit(RLIMIT_NPROC, &none) == 0;
}

}  // namespace quorvane::platform::testing
