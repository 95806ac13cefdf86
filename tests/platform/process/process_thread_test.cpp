// The second thread's start keeps the starter's signal mask as it was,
// whether the host makes the thread or refuses it; the new thread has every
// signal blocked. Each case runs in a forked child, so that a mask left
// wrong or a process limit cannot reach the test program.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process/process_thread.h"
#include "platform/testing/file_child_process.h"

namespace {

namespace platform = quorvane::platform;
using quorvane::platform::testing::refuse_new_threads;

// The child's exit codes.
constexpr int as_before = 0;
constexpr int mask_changed = 1;
constexpr int no_refusal = 2;
constexpr int thread_not_blocked = 3;
constexpr int cannot_limit = 4;

bool same_mask(const sigset_t& a, const sigset_t& b) {
  for (int n = 1; n < NSIG; ++n) {
    if (sigismember(&a, n) != sigismember(&b, n)) return false;
  }
  return true;
}

// In the child: a mask of the caller's own (SIGUSR1 and SIGTERM blocked),
// a start, and whether the mask is the same afterwards.
int start_in_child(bool refused) {
  if (refused && !refuse_new_threads()) return cannot_limit;
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, SIGUSR1);
  sigaddset(&own, SIGTERM);
  ::pthread_sigmask(SIG_SETMASK, &own, nullptr);
  bool blocked_in_thread = false;
  try {
    std::thread thread = platform::start_thread_without_signals([&blocked_in_thread] {
      sigset_t mask;
      ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
      blocked_in_thread = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                          sigismember(&mask, SIGHUP) == 1 && sigismember(&mask, SIGQUIT) == 1;
    });
    thread.join();
    if (refused) return no_refusal;
    if (!blocked_in_thread) return thread_not_blocked;
  } catch (const std::system_error&) {
    if (!refused) return no_refusal;
  }
  sigset_t now;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return same_mask(now, own) ? as_before : mask_changed;
}

TEST(SecondThread, TheStartersSignalMaskIsAsBeforeWhetherTheThreadStartsOrNot) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the host refuses the thread" : "the thread starts");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << "fixture broken: fork";
    if (pid == 0) ::_exit(start_in_child(refused));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    if (WEXITSTATUS(status) == cannot_limit) GTEST_SKIP() << "no way here to make the host refuse a thread";
    EXPECT_EQ(WEXITSTATUS(status), as_before)
        << (WEXITSTATUS(status) == mask_changed       ? "the starter's mask changed"
            : WEXITSTATUS(status) == no_refusal       ? "the host's refusal did not come through as it should"
                                                       : "a signal was not blocked in the new thread");
  }
}

}  // namespace
