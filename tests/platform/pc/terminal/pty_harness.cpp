/*
 * Forks a child onto a fresh pseudo-terminal and, in the parent, collects what it writes to the
 * terminal and to a report pipe. The waiting methods go through pump(), which polls both
 * descriptors and appends to output_ and report_, so waiting for one stream also records the
 * other. A second pipe carries bytes the other way to release wait_for_go. finish() reaps the
 * child and keeps its wait status, which tells the destructor that there is nothing left to kill
 * or reap.
 */
#include "tests/platform/pc/terminal/pty_harness.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace quorvane::terminal_test {

namespace {

using Clock = std::chrono::steady_clock;

// Stops at zero because poll takes a negative timeout as "wait without limit".
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// write may accept only part of the text, so the loop carries on from the first unsent byte. An
// interrupted call is repeated; any other failure ends the loop without telling the caller.
void write_all(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void report(const ChildIo& io, const std::string& text) { write_all(io.report, text); }

void wait_for_go(const ChildIo& io) {
  char byte = 0;
  while (::read(io.go, &byte, 1) < 0 && errno == EINTR) {
  }
}

PtyChild::PtyChild(const PtyOptions& options, const std::function<int(const ChildIo& io)>& body) {
  int pipe_fds[2];
  int go_fds[2];
  if (::pipe(pipe_fds) != 0 || ::pipe(go_fds) != 0) std::abort();
  winsize size{};
  size.ws_row = options.rows;
  size.ws_col = options.columns;
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) std::abort();
  // The child drops the test's pipe ends; if it kept the write end of the go pipe, its own read
  // could never see end of file.
  if (pid_ == 0) {
    ::close(pipe_fds[0]);
    ::close(go_fds[1]);
    // LINES and COLUMNS are removed further down because curses would take them over the window
    // size given to forkpty.
    if (options.term != nullptr) {
      ::setenv("TERM", options.term, 1);
    } else {
      ::unsetenv("TERM");
    }
    ::setenv("LC_ALL", options.locale, 1);
    ::unsetenv("LINES");
    ::unsetenv("COLUMNS");
    // std::exit runs the atexit handlers and flushes stdio, so the terminal also receives what
    // those produce.
    std::exit(body(ChildIo{pipe_fds[1], go_fds[0]}));
  }
  ::close(pipe_fds[1]);
  ::close(go_fds[0]);
  report_fd_ = pipe_fds[0];
  go_fd_ = go_fds[1];
}

PtyChild::~PtyChild() {
  if (status_ < 0 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (report_fd_ >= 0) ::close(report_fd_);
  if (go_fd_ >= 0) ::close(go_fd_);
}

bool PtyChild::pump(int timeout_ms) {
  // poll skips a negative descriptor, so the terminal keeps slot 0 after its end and the report
  // pipe stays in slot 1.
  pollfd fds[2] = {{master_eof_ ? -1 : master_, POLLIN, 0}, {report_fd_, POLLIN, 0}};
  const nfds_t count = report_fd_ >= 0 ? 2 : 1;
  if (master_eof_ && report_fd_ < 0) return false;
  const int ready = ::poll(fds, count, timeout_ms);
  // A timeout or an interrupted poll only means nothing came this time, hence true.
  if (ready <= 0) return true;
  char buffer[4096];
  // Any event leads to a read, since a hang-up can arrive without POLLIN and the read is what
  // finds the end.
  if (!master_eof_ && fds[0].revents != 0) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      master_eof_ = true;  // EIO: every slave descriptor is closed
    }
  }
  if (count == 2 && fds[1].revents != 0) {
    const ssize_t n = ::read(report_fd_, buffer, sizeof buffer);
    if (n > 0) {
      report_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(report_fd_);
      report_fd_ = -1;
    }
  }
  return !master_eof_ || report_fd_ >= 0;
}

// Passing an earlier report().size() as from makes the search skip older copies of the same
// marker.
bool PtyChild::wait_for_report(const std::string& text, int timeout_ms, std::size_t from) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (report_.find(text, from) == std::string::npos) {
    if (remaining_ms(deadline) == 0 || !pump(std::min(remaining_ms(deadline), 50))) {
      return report_.find(text, from) != std::string::npos;
    }
  }
  return true;
}

bool PtyChild::wait_for_output(const std::string& text, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (output_.find(text) == std::string::npos) {
    if (remaining_ms(deadline) == 0 || !pump(std::min(remaining_ms(deadline), 50))) {
      return output_.find(text) != std::string::npos;
    }
  }
  return true;
}

void PtyChild::drain(int quiet_ms) {
  for (;;) {
    const std::size_t before = output_.size();
    if (!pump(quiet_ms) || output_.size() == before) return;
  }
}

void PtyChild::type(const std::string& bytes) {
  if (!master_eof_) write_all(master_, bytes);
}

void PtyChild::hang_up() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  master_eof_ = true;
}

void PtyChild::go() {
  if (go_fd_ >= 0) write_all(go_fd_, "g");
}

int PtyChild::finish(int timeout_ms) {
  // A reaped child cannot be waited for twice, so later calls return the stored status.
  if (status_ >= 0) return status_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (remaining_ms(deadline) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    // Reading goes on during the wait; a child blocked on a full terminal buffer would otherwise
    // never exit.
    pump(20);
  }
  // What the child wrote before it ended; nobody else holds the terminal,
  // so its end comes at once.
  const auto rest_deadline = Clock::now() + std::chrono::milliseconds(1000);
  while (pump(50) && remaining_ms(rest_deadline) > 0) {
  }
  status_ = status;
  return status_;
}

}  // namespace quorvane::terminal_test
