#include "platform/process/process_thread.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace quorvane::platform {

namespace {

// Puts the caller's mask back when it goes, whether the thread was made or
// the host refused it (std::thread throws then).
class MaskBack {
 public:
  explicit MaskBack(const sigset_t& previous) : previous_(previous) {}
  ~MaskBack() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  MaskBack(const MaskBack&) = delete;
  MaskBack& operator=(const MaskBack&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

// The new thread inherits the mask in force when it is made: all blocked
// for that moment, then the caller's own mask back.
std::thread start_thread_without_signals(std::function<void()> body) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const MaskBack back(previous);
  return std::thread(std::move(body));
}

}  // namespace quorvane::platform
