#pragma once
// Another program holding a region lock on a board file: a forked process
// that takes the lock, says so through a pipe, and keeps it until a byte
// arrives on its release pipe (from the test, or from the run under test,
// which inherits the pipe).

#include <fcntl.h>
#include <sys/types.h>

#include <string>

namespace quorvane::reliability {

enum class LockKind { classic, open_file_description };

struct HeldRegion {
  std::string file;  // relative to the board
  LockKind kind;
  short type;        // F_WRLCK or F_RDLCK
  off_t start;
  off_t length;      // 0: to the end of the file and beyond
};

// Waits until fd can be read, at most timeout_ms; false when it cannot.
bool wait_readable(int fd, int timeout_ms);

class LockHolder {
 public:
  // Returns once the lock is held (held() true) or the helper failed.
  LockHolder(const std::string& path, const HeldRegion& region);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  // Writing a byte here makes the helper let go.
  int release_fd() const { return release_[1]; }
  // Releases (if not done already) and gives the helper's exit status.
  int release();

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
  int status_ = -1;
};

}  // namespace quorvane::reliability
