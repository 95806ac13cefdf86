#include "platform/process/run_endings.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/files/output_file.h"
#include "platform/process/run_signal_safe.h"
#include "platform/process/run_ending_steps.h"

namespace quorvane::platform {

namespace {

// Signals whose default action ends the process and that reach it from
// outside (a person, another process, the kernel's limits and timers), where
// this host has them; the real-time signals are added at run time.
constexpr int fixed_ending_signals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
#ifdef SIGVTALRM
    SIGVTALRM,
#endif
#ifdef SIGPROF
    SIGPROF,
#endif
#if defined(SIGPOLL)
    SIGPOLL,
#elif defined(SIGIO)
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGXCPU
    SIGXCPU,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

template <typename Visit>
void for_each_ending_signal(Visit visit) {
  for (const int n : fixed_ending_signals) visit(n);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int n = SIGRTMIN; n <= SIGRTMAX; ++n) visit(n);
#endif
}

// Raised by the first ending: the steps run once even if a fault or a
// second path comes through while they run.
volatile std::sig_atomic_t ending = 0;

bool fatal_path_installed = false;
bool run_endings_installed = false;

sigset_t blocked_while_ending() {
  sigset_t set;
  sigemptyset(&set);
  add_ending_and_terminal_signals(set);
  return set;
}

// The kernel raises SIGPIPE as if the writer had sent it to itself; that
// write then fails with EPIPE, which its caller reports. No ending.
bool own_broken_pipe(const siginfo_t& info) { return info.si_code == SI_USER && info.si_pid == ::getpid(); }

void on_ending_signal(int signal_number, siginfo_t* info, void* /*context*/) {
  if (signal_number == SIGPIPE && info != nullptr && own_broken_pipe(*info)) return;
  end_as_signal(signal_number);
}

// Without a terminal on standard output (cron, a log) the ending is said on
// standard error, as every other status but 0 is: "quorvane: ended by signal
// 15". Async-signal-safe: the number is formatted by hand.
void say_signal_ending(int signal_number) noexcept {
  if (standard_output_was_terminal()) return;
  char line[48] = "quorvane: ended by signal ";
  std::size_t length = sizeof "quorvane: ended by signal " - 1;
  char digits[12];
  std::size_t count = 0;
  for (unsigned n = static_cast<unsigned>(signal_number); count == 0 || n != 0; n /= 10) {
    digits[count++] = static_cast<char>('0' + n % 10);
  }
  while (count > 0) line[length++] = digits[--count];
  line[length++] = '\n';
  write_all_signal_safe(STDERR_FILENO, line, length);
}

void check_standard_output(int status, void* /*unused*/) {
  if (!standard_output_failed_at_exit()) return;
  if (status != 0) return;  // the run's own failure status stands
  std::fflush(nullptr);
  ::_exit(1);
}

}  // namespace

void add_fatal_signals(sigset_t& set) {
  for_each_ending_signal([&set](int n) { sigaddset(&set, n); });
}

void add_ending_and_terminal_signals(sigset_t& set) {
  add_fatal_signals(set);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGWINCH);
}

void install_fatal_signal_path() {
  if (fatal_path_installed) return;
  fatal_path_installed = true;
  // First of all: no scratch file of an output never committed outlives the
  // run.
  add_signal_safe_cleanup(discard_output_files_signal_safe);
  struct sigaction ours{};
  ours.sa_sigaction = on_ending_signal;
  ours.sa_mask = blocked_while_ending();
  ours.sa_flags = SA_SIGINFO | SA_RESTART;
  for_each_ending_signal([&ours](int n) {
    struct sigaction previous{};
    if (::sigaction(n, nullptr, &previous) != 0) return;
    // Ignored at start (nohup, a background job) or handled by someone
    // else: left as it is.
    if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL) return;
    ::sigaction(n, &ours, nullptr);
  });
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void install_run_endings() {
  if (run_endings_installed) return;
  run_endings_installed = true;
  note_standard_output_at_start(::isatty(STDOUT_FILENO) == 1);
  install_fatal_signal_path();
  ::on_exit(check_standard_output, nullptr);
}

namespace {

sigset_t held_signals() {
  sigset_t set;
  sigemptyset(&set);
  add_fatal_signals(set);
  return set;
}

}  // namespace

void hold_ending_signals() {
  const sigset_t set = held_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void release_ending_signals(const char* note) {
  const sigset_t set = held_signals();
  // A broken pipe held meanwhile is taken here and looked at as the handler
  // would: one that a write of the run's own raised is no ending (that
  // write failed and is reported), one sent from outside is.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  siginfo_t info{};
  const timespec no_wait{};
  const bool pipe_from_outside = ::sigtimedwait(&pipe_only, &info, &no_wait) == SIGPIPE && !own_broken_pipe(info);
  sigset_t pending;
  sigemptyset(&pending);
  bool came = pipe_from_outside;
  if (::sigpending(&pending) == 0) {
    for_each_ending_signal([&](int n) { came = came || sigismember(&pending, n) == 1; });
  }
  // What the stretch printed goes out now, whether or not a signal came:
  // one that comes after the release would end the run with it still in
  // the buffer. (Pending signals were looked at first, so a broken pipe
  // this flush raises is not taken for a signal from outside.)
  std::fflush(stdout);
  if (came && note != nullptr) write_all_signal_safe(STDERR_FILENO, note, std::strlen(note));
  // A held signal is delivered here and ends the run.
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  if (pipe_from_outside) end_as_signal(SIGPIPE);
}

void end_as_signal(int signal_number) noexcept {
  const sigset_t set = blocked_while_ending();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  if (ending == 0) {
    ending = 1;
    run_ending_steps();
    say_signal_ending(signal_number);
  }
  raise_default_action(signal_number);
  // Only reached where the default action does not end the process.
  ::_exit(128 + signal_number);
}

void write_all_signal_safe(int fd, const char* data, std::size_t length) noexcept {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

void raise_default_action(int signal_number) noexcept {
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
}

int stream_write_error(int error) noexcept { return error; }

}  // namespace quorvane::platform
