#pragma once
// For backends inside platform/ that take part in the fatal-signal path: the
// set of signals it handles (to keep it out of their own critical sections,
// such as the terminal writing an escape sequence or changing modes) and the
// async-signal-safe pieces they share with it.

#include <signal.h>

#include <cstddef>

namespace quorvane::platform {

// Adds every signal that the fatal-signal path handles to set.
void add_fatal_signals(sigset_t& set);

// Adds those and the terminal's own (stop, continue, resize) to set: the
// signals whose handlers must not run in the middle of the terminal's
// release, which the ending steps and the terminal's handlers both make.
void add_ending_and_terminal_signals(sigset_t& set);

// Writes every byte to fd, retrying after EINTR; stops at the first failure.
// Async-signal-safe.
void write_all_signal_safe(int fd, const char* data, std::size_t length) noexcept;

// The signal's default action, now: disposition set to the default, the
// signal unblocked and raised. Returns only where that action does not end
// the process (a stop, once continued). Async-signal-safe.
void raise_default_action(int signal_number) noexcept;

}  // namespace quorvane::platform
