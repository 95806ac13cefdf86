#include "platform/pc/terminal/terminal_signals.h"

#include <unistd.h>

#include <cerrno>

#include "platform/pc/terminal/terminal_held_output.h"
#include "platform/process/run_signal_safe.h"

namespace quorvane::platform::terminal {

SignalState signal_state;

namespace {

// Async-signal-safe: the terminal back to the user's state.
void leave_terminal_now() {
  write_all_signal_safe(signal_state.terminal_fd, signal_state.leave, signal_state.leave_length);
  ::tcsetattr(signal_state.terminal_fd, TCSANOW, &signal_state.user_modes);
}

struct sigaction stop_action{};

void on_stop_signal(int /*signal_number*/) {
  const int saved_errno = errno;
  if (signal_state.taken != 0 && signal_state.stopped == 0) {
    leave_terminal_now();
    signal_state.stopped = 1;
  }
  raise_default_action(SIGTSTP);
  // Running again (or the stop was discarded for an orphaned process group).
  ::sigaction(SIGTSTP, &stop_action, nullptr);
  signal_state.continued = 1;
  errno = saved_errno;
}

void on_continue_signal(int /*signal_number*/) { signal_state.continued = 1; }
void on_resize_signal(int /*signal_number*/) { signal_state.resized = 1; }

struct HandledSignal {
  int number;
  void (*handler)(int);
  struct sigaction previous;
  bool ours;
};
// The ending signals are the fatal-signal path's (platform/process/run_endings.h);
// the terminal handles only these, the three that
// add_ending_and_terminal_signals adds to the ending signals.
HandledSignal handled_signals[] = {
    {SIGTSTP, on_stop_signal, {}, false},
    {SIGCONT, on_continue_signal, {}, false},
    {SIGWINCH, on_resize_signal, {}, false},
};

// The terminal's signals and the fatal-signal path's.
sigset_t all_handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  add_ending_and_terminal_signals(set);
  return set;
}

}  // namespace

void release_held_output_now() {
  held_output::release_to(signal_state.terminal_fd);
  ::dup2(signal_state.terminal_fd, STDOUT_FILENO);
}

void release_terminal_now() noexcept {
  if (signal_state.taken == 0) return;
  signal_state.taken = 0;
  leave_terminal_now();
  release_held_output_now();
}

// SA_RESTART keeps a resize or a continue from failing a file transfer with
// EINTR.
void install_signal_handlers() {
  for (HandledSignal& s : handled_signals) {
    s.ours = false;
    if (::sigaction(s.number, nullptr, &s.previous) != 0) continue;
    if ((s.previous.sa_flags & SA_SIGINFO) != 0 || s.previous.sa_handler != SIG_DFL) continue;
    struct sigaction ours{};
    ours.sa_handler = s.handler;
    ours.sa_mask = all_handled_signals();
    ours.sa_flags = SA_RESTART;
    if (s.number == SIGTSTP) stop_action = ours;
    if (::sigaction(s.number, &ours, nullptr) == 0) s.ours = true;
  }
}

void uninstall_signal_handlers() {
  for (HandledSignal& s : handled_signals) {
    if (s.ours) ::sigaction(s.number, &s.previous, nullptr);
    s.ours = false;
  }
}

SignalBlock::SignalBlock() {
  const sigset_t set = all_handled_signals();
  ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalBlock::~SignalBlock() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace quorvane::platform::terminal
