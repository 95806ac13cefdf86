#include "platform/process/process_thread.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace quorvane::platform {

// The new thread inherits the mask in force when it is made: all blocked
// for that moment, then the caller's own mask back.
std::thread start_thread_without_signals(std::function<void()> body) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread thread(std::move(body));
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

}  // namespace quorvane::platform
