// The fatal-signal path and the standard-output check, each case in a forked
// child that installs them and tells the test through a pipe what ran.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/process/run_endings.h"
#include "platform/testing/temp_base.h"

namespace {

namespace platform = quorvane::platform;

// The child's end of the report pipe (the steps write to it).
int report_fd = -1;

void say(const char* text) noexcept {
  const std::size_t length = std::strlen(text);
  if (::write(report_fd, text, length) != static_cast<ssize_t>(length)) ::_exit(120);
}
void cleanup_step() noexcept { say("cleanup\n"); }
void release_step() noexcept { say("release\n"); }

struct ChildResult {
  int status = -1;       // wait status
  std::string report;    // what the child and its steps said
  std::string errors;    // the child's standard error
};

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Runs body in a child whose standard error is captured. When signal_number
// is not 0, the test sends it once the child has said "ready\n".
ChildResult run_child(const std::function<void()>& body, int signal_number = 0) {
  int report[2];
  int errors[2];
  if (::pipe(report) != 0 || ::pipe(errors) != 0) ADD_FAILURE() << "fixture broken: pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ::close(errors[0]);
    ::dup2(errors[1], STDERR_FILENO);
    report_fd = report[1];
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    body();
    std::exit(0);
  }
  ::close(report[1]);
  ::close(errors[1]);
  ChildResult result;
  if (signal_number != 0) {
    char buffer[64];
    while (result.report.find("ready\n") == std::string::npos) {
      pollfd ready{report[0], POLLIN, 0};
      if (::poll(&ready, 1, 10000) <= 0) break;
      const ssize_t n = ::read(report[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.report.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(pid, signal_number);
  }
  result.report += read_all(report[0]);
  result.errors = read_all(errors[0]);
  ::close(report[0]);
  ::close(errors[0]);
  ::waitpid(pid, &result.status, 0);
  return result;
}

// Installs the path with both kinds of step, says so, and waits for signals.
void wait_with_steps() {
  platform::install_run_endings();
  ASSERT_TRUE(platform::add_signal_safe_cleanup(cleanup_step));
  platform::set_terminal_release(release_step);
  say("ready\n");
  for (;;) ::pause();
}

std::string signal_name(int n) {
  const char* name = ::sigabbrev_np(n);
  return name != nullptr ? std::string("SIG") + name : std::to_string(n);
}

TEST(FatalSignals, EveryEndingSignalRunsTheStepsInOrderThenEndsByIt) {
  int signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                   SIGPOLL, SIGPWR, SIGSTKFLT, SIGXCPU, SIGPIPE, SIGRTMIN, SIGRTMAX};
  for (const int n : signals) {
    SCOPED_TRACE(signal_name(n));
    const ChildResult r = run_child(wait_with_steps, n);
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == n) << "wait status " << r.status;
    EXPECT_EQ(r.report, "ready\ncleanup\nrelease\n");
  }
}

// Without a terminal on standard output (cron, a log) the ending is said on
// standard error, after the steps, as every status but 0 is.
TEST(FatalSignals, WithoutATerminalTheEndingIsSaidOnStandardError) {
  for (const int n : {SIGTERM, SIGHUP, SIGRTMIN}) {
    SCOPED_TRACE(signal_name(n));
    const ChildResult r = run_child(
        [] {
          const int null_fd = ::open("/dev/null", O_WRONLY);
          if (null_fd < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0) ::_exit(123);
          wait_with_steps();
        },
        n);
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == n) << "wait status " << r.status;
    EXPECT_EQ(r.errors, "quorvane: ended by signal " + std::to_string(n) + "\n");
  }
}

TEST(FatalSignals, EndAsSignalEndsByItEvenWhereItIsIgnored) {
  const ChildResult r = run_child([] {
    ::signal(SIGHUP, SIG_IGN);
    platform::install_run_endings();
    platform::set_terminal_release(release_step);
    platform::end_as_signal(SIGHUP);
  });
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGHUP) << "wait status " << r.status;
  EXPECT_EQ(r.report, "release\n");
}

// nohup, or a background job of a shell without job control: the signal the
// run was started with ignored stays ignored; others still end it.
TEST(FatalSignals, ASignalIgnoredAtStartStaysIgnored) {
  const ChildResult r = run_child([] {
    ::signal(SIGHUP, SIG_IGN);
    platform::install_run_endings();
    platform::set_terminal_release(release_step);
    ::raise(SIGHUP);
    say("still running\n");
    ::raise(SIGTERM);
  });
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGTERM) << "wait status " << r.status;
  EXPECT_EQ(r.report, "still running\nrelease\n");
}

// A reader that went away and a file-size limit are write errors that the
// writer reports, never the end of the run.
TEST(FatalSignals, BrokenPipeAndFileSizeLimitAreWriteErrors) {
  std::string path = platform::testing::temp_pattern("quorvane-fsize");
  const ChildResult r = run_child([&path] {
    platform::install_run_endings();
    platform::set_terminal_release(release_step);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) ::_exit(121);
    ::close(pipe_fds[0]);
    errno = 0;
    const ssize_t to_pipe = ::write(pipe_fds[1], "x", 1);
    say(to_pipe < 0 && errno == EPIPE ? "EPIPE\n" : "pipe write not refused\n");

    const int file = ::mkstemp(path.data());
    if (file < 0) ::_exit(122);
    ::unlink(path.c_str());
    const rlimit small{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &small);
    char bytes[64] = {};
    errno = 0;
    const ssize_t first = ::write(file, bytes, sizeof bytes);  // short: up to the limit
    const ssize_t second = ::write(file, bytes, sizeof bytes);
    say(first == 16 && second < 0 && errno == EFBIG ? "EFBIG\n" : "file write not refused\n");
  });
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "wait status " << r.status;
  EXPECT_EQ(r.report, "EPIPE\nEFBIG\n");
}

// What a held stretch printed is out before any ending signal can end the
// run: one that came during the stretch ends it at the release, after its
// note; one that comes after the release finds the lines written already.
TEST(HeldStretch, ItsOutputIsOutBeforeASignalEndsTheRun) {
  struct Case {
    const char* name;
    bool during;  // the signal comes while held, else just after the release
    const char* expected_errors;
  };
  const Case cases[] = {
      {"signal while held", true, "held: ended\nquorvane: ended by signal 15\n"},
      {"signal right after the release", false, "quorvane: ended by signal 15\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run_child([&c] {
      ::dup2(report_fd, STDOUT_FILENO);  // a pipe: standard output is buffered
      platform::install_run_endings();
      platform::hold_ending_signals();
      if (c.during) ::kill(::getpid(), SIGTERM);
      std::printf("the records went in\n");
      platform::release_ending_signals("held: ended\n");
      if (!c.during) ::kill(::getpid(), SIGTERM);
      say("not ended\n");
    });
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGTERM) << "wait status " << r.status;
    EXPECT_EQ(r.report, "the records went in\n");
    EXPECT_EQ(r.errors, c.expected_errors);
  }
}

// A broken pipe held during the stretch: the run's own write to a reader
// that went away is a write error, not an ending; one sent by another
// process ends the run like any other signal from outside.
TEST(HeldStretch, ABrokenPipeEndsTheRunOnlyWhenSentFromOutside) {
  struct Case {
    const char* name;
    bool from_outside;
    bool ends;
    const char* expected_errors;
  };
  const Case cases[] = {
      {"the run's own write", false, false, ""},
      {"sent by another process", true, true, "held: ended\nquorvane: ended by signal 13\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run_child([&c] {
      platform::install_run_endings();
      platform::hold_ending_signals();
      if (c.from_outside) {
        const pid_t parent = ::getpid();
        const pid_t sender = ::fork();
        if (sender == 0) {
          ::kill(parent, SIGPIPE);
          ::_exit(0);
        }
        ::waitpid(sender, nullptr, 0);
      } else {
        int dead[2];
        if (::pipe(dead) != 0) ::_exit(121);
        ::close(dead[0]);
        if (::write(dead[1], "x", 1) >= 0 || errno != EPIPE) ::_exit(122);
      }
      platform::release_ending_signals("held: ended\n");
      say("not ended\n");
      ::_exit(0);
    });
    if (c.ends) {
      EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGPIPE) << "wait status " << r.status;
      EXPECT_EQ(r.report, "");
    } else {
      EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "wait status " << r.status;
      EXPECT_EQ(r.report, "not ended\n");
    }
    EXPECT_EQ(r.errors, c.expected_errors);
  }
}

TEST(StandardOutputCheck, AFailedStandardOutputIsNamedAndFailsAnOtherwiseGoodRun) {
  struct Case {
    const char* name;
    const char* output;  // standard output opened on this
    int exit_status;
    int expected_status;
    const char* expected_errors;
  };
  const Case cases[] = {
      {"full device, good run", "/dev/full", 0, 1, "quorvane: standard output: No space left on device\n"},
      {"full device, failed run keeps its status", "/dev/full", 2, 2,
       "quorvane: standard output: No space left on device\n"},
      {"working output", "/dev/null", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run_child([&c] {
      const int out = ::open(c.output, O_WRONLY);
      ::dup2(out, STDOUT_FILENO);
      platform::install_run_endings();
      std::printf("a report line\n");
      std::exit(c.exit_status);
    });
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == c.expected_status) << "wait status " << r.status;
    EXPECT_EQ(r.errors, c.expected_errors);
  }
}

// The first failure is the one named, even when the last flush succeeds.
TEST(StandardOutputCheck, TheFirstNotedFailureIsNamed) {
  const ChildResult r = run_child([] {
    platform::install_run_endings();
    platform::note_write_failure(stdout, EPIPE);
    platform::note_write_failure(stdout, ENOSPC);
    platform::note_write_failure(stderr, EIO);  // not standard output: not this check's
    std::exit(0);
  });
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << "wait status " << r.status;
  EXPECT_EQ(r.errors, "quorvane: standard output: Broken pipe\n");
}

}  // namespace
