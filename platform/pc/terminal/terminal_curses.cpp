/*
 * Takes the terminal for the curses screen and gives it back. Opening draws through a duplicate of
 * standard output, while descriptor 1 itself is turned into a holding pipe whose contents are
 * written out when the screen is given up. Steps that succeed leave a mark in the object, and the
 * undoing reads those marks, so it fits a half-finished opening as well as a complete one. The
 * leave string and the user's modes go into state shared with the signal handlers, and a clock
 * thread raises a flag when a drawing is due.
 */
#include "platform/pc/terminal/terminal_curses.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstring>

#include "platform/pc/terminal/terminal_held_output.h"
#include "platform/pc/terminal/terminal_probe.h"
#include "platform/pc/terminal/terminal_signals.h"
#include "platform/pc/terminal/terminal_terminfo.h"
#include "platform/process/process_thread.h"

namespace quorvane::platform {

bool TerminalPc::Curses::open(termios& user_modes) {
  terminal_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (terminal_fd < 0) return false;
  if (::tcgetattr(terminal_fd, &user_modes) != 0 || !terminal_can_draw(terminal_fd)) return false;
  output = ::fdopen(terminal_fd, "w");
  if (output == nullptr) return false;

  // Copied before use_user_ctype() runs, because a later setlocale() may overwrite the string
  // returned here.
  previous_ctype = std::setlocale(LC_CTYPE, nullptr);
  ctype_changed_ = true;
  glyphs = terminal::glyphs_for_terminal(terminal::use_user_ctype());

  // What the program printed so far goes out before the library's first
  // escape sequences (newterm already sends some); from here on it is held.
  std::fflush(stdout);
  if (!held_output::begin()) return false;
  holding_output_ = true;
  // Ours first, so that the library installs none of its own.
  terminal::install_signal_handlers();
  handlers_installed_ = true;
  ::use_tioctl(TRUE);  // the window's size wins over LINES and COLUMNS
  screen = ::newterm(nullptr, output, stdin);
  return screen != nullptr;
}

void TerminalPc::Curses::unwind() {
  if (handlers_installed_) terminal::uninstall_signal_handlers();
  if (ctype_changed_) std::setlocale(LC_CTYPE, previous_ctype.c_str());
  if (holding_output_) {
    // The pipe is emptied first, and descriptor 1 is pointed back at the terminal before end()
    // closes the read end: a write to a pipe without a reader raises SIGPIPE.
    held_output::release_to(terminal_fd);
    ::dup2(terminal_fd, STDOUT_FILENO);
    held_output::end();
  }
  if (output != nullptr) {
    std::fclose(output);  // closes terminal_fd as well
  } else if (terminal_fd >= 0) {
    ::close(terminal_fd);
  }
  handlers_installed_ = ctype_changed_ = holding_output_ = false;
  output = nullptr;
  terminal_fd = -1;
}

bool TerminalPc::Curses::note_how_to_leave(const termios& user_modes) {
  using terminal::append_capability;
  using terminal::has_capability;
  terminal::SignalState& state = terminal::signal_state;
  const bool mouse = has_capability("kmous");
  append_capability(enter, "smcup");
  std::string leave;
  append_capability(leave, "sgr0");
  if (mouse) leave += terminal::mouse_off;
  append_capability(leave, "cnorm");
  append_capability(leave, "rmkx");
  append_capability(leave, "rmcup");
  if (!has_capability("smcup")) {
    append_capability(clear_at_end, "clear");
    leave += clear_at_end;
  }
  // A fixed array, as a handler must not allocate; what exceeds it is cut off.
  state.leave_length = std::min(leave.size(), sizeof state.leave);
  std::memcpy(state.leave, leave.data(), state.leave_length);
  state.terminal_fd = terminal_fd;
  state.user_modes = user_modes;
  state.stopped = 0;
  state.continued = 0;
  state.resized = 0;
  state.taken = 1;
  return mouse;
}

void TerminalPc::Curses::start_clock(std::atomic<bool>& draw_due) {
  clock_ = start_thread_without_signals([this, &draw_due] {
    std::unique_lock<std::mutex> lock(clock_mutex_);
    // A timeout with the stop flag still down gives false and runs the body; a raised flag gives
    // true and ends the loop at once.
    while (!clock_stop_.wait_for(lock, std::chrono::milliseconds(draw_interval_ms),
                                 [this] { return clock_stopping_; })) {
      draw_due.store(true, std::memory_order_relaxed);
    }
  });
}

void TerminalPc::Curses::stop_clock() {
  if (!clock_.joinable()) return;
  {
    // Set under the mutex, so that it cannot slip between the thread's check and its wait, and
    // released before join(), since the thread needs the mutex to wake.
    std::lock_guard<std::mutex> lock(clock_mutex_);
    clock_stopping_ = true;
  }
  clock_stop_.notify_all();
  clock_.join();
}

}  // namespace quorvane::platform
