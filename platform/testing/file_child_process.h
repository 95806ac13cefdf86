#pragma once
// A second process for file-sharing tests: a forked child that runs a body
// and talks to the parent one byte at a time over two pipes, so that the two
// take turns without any sleep. The child never returns into the test
// framework: it ends with _exit(body's result).
//
// receive() waits at most `timeout_ms` and throws FixtureBroken when nothing
// came, so a broken exchange fails the test instead of hanging it.

#include <sys/types.h>

#include <functional>

namespace quorvane::platform::testing {

class ChildProcess {
 public:
  static constexpr int default_timeout_ms = 20000;

  // Forks and runs body in the child; the parent returns at once.
  explicit ChildProcess(const std::function<int(ChildProcess&)>& body);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills and reaps a child that was not waited for.
  ~ChildProcess();

  // From the parent to the child, or the child to the parent.
  void send(char message);
  // The next byte from the other side; 0 when the other side has gone.
  char receive(int timeout_ms = default_timeout_ms);
  // The child's exit status (128 + signal when killed). Parent only.
  int wait();

 private:
  pid_t pid_ = -1;
  bool in_child_ = false;
  bool reaped_ = false;
  int status_ = 0;
  int to_child_[2] = {-1, -1};
  int to_parent_[2] = {-1, -1};
};

// In a forked child only: from now on the host makes no more threads for
// the process (a process limit of 0, which holds for any user but root, so
// a child running as root gives up root first). False when that cannot be
// had here.
bool refuse_new_threads();

}  // namespace quorvane::platform::testing
