#pragma once
// The terminal's signals: what the handlers need to give the terminal back,
// the handlers of stop, continue and resize, and the block that keeps every
// handled signal out of an escape sequence or a change of modes. Internal to
// the terminal backend.

#include <signal.h>
#include <termios.h>

#include <csignal>
#include <cstddef>

namespace quorvane::platform::terminal {

// What the signal handlers need to give the terminal back. Filled in while
// the handled signals are blocked, before `taken` is set; from then on the
// handlers only read it, with write(2), tcsetattr, dup2 and the held
// output's reads.
struct SignalState {
  volatile std::sig_atomic_t taken = 0;      // the terminal shows our screen
  volatile std::sig_atomic_t stopped = 0;    // put back for SIGTSTP, not yet resumed
  volatile std::sig_atomic_t continued = 0;  // SIGCONT seen since the last look
  volatile std::sig_atomic_t resized = 0;    // SIGWINCH seen since the last look
  int terminal_fd = -1;                      // duplicate of the original fd 1
  termios user_modes{};
  char leave[512] = {};  // escape strings that leave our screen
  std::size_t leave_length = 0;
};
extern SignalState signal_state;

// Async-signal-safe: everything held, in order, then fd 1 back to the
// terminal.
void release_held_output_now();

// The terminal's step of the fatal-signal path.
void release_terminal_now() noexcept;

// Our handlers replace only default dispositions: a signal that the program
// ignores or handles itself stays as it is.
void install_signal_handlers();
void uninstall_signal_handlers();

// Blocks the handled signals for its lifetime, so that no handler writes to
// the terminal in the middle of an escape sequence or of a state change.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace quorvane::platform::terminal
