// Input: the terminal's keys as the BIOS keyboard's, the terminal's signal
// keys, and the idle wait that sees a terminal go away.
#include "platform/pc/terminal/terminal_pc.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/pc/terminal/terminal_curses.h"
#include "platform/pc/terminal/terminal_signals.h"
#include "platform/process/run_endings.h"

namespace quorvane::platform {

using terminal::signal_state;

bool TerminalPc::key_waiting() {
  if (drawing_) {
    handle_signals_seen();
    // The keyboard is asked: a key wait, where Ctrl-C is a key like any other.
    set_signal_keys(false);
    read_input();
  }
  return MemoryPc::key_waiting();
}

KeyStroke TerminalPc::read_key() {
  const KeyStroke key = MemoryPc::read_key();
  // The wait is over and the program works again.
  if (drawing_) set_signal_keys(true);
  return key;
}

void TerminalPc::idle() {
  if (!drawing_) return;
  draw();
  if (!keys_.empty()) return;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&input, 1, idle_wait_ms);
  if (ready > 0 && input_gone(input.revents)) {
    // No key can ever come: the terminal hung up (with SIGHUP ignored, or
    // not our controlling terminal) or its input ended. The run ends as a
    // hang-up ends it, never in a wait that polls for ever.
    end_as_signal(SIGHUP);
  }
}

bool TerminalPc::input_gone(short revents) {
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  // Readable with nothing to read: end of file.
  int waiting = 0;
  return (revents & POLLIN) != 0 && ::ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting == 0;
}

// ISIG turns Ctrl-C and Ctrl-\ into SIGINT and SIGQUIT (Ctrl-Z into SIGTSTP);
// BRKINT does the same for a break (Ctrl-Break on a console or a serial
// line). The library is told the new modes, so that a resume after a stop
// puts back these and not the ones it set last.
void TerminalPc::set_signal_keys(bool on) {
  if (on == signal_keys_) return;
  terminal::SignalBlock block;
  termios modes{};
  if (::tcgetattr(signal_state.terminal_fd, &modes) != 0) return;
  if (on) {
    modes.c_lflag |= ISIG;
    modes.c_iflag |= BRKINT;
  } else {
    modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    modes.c_iflag &= ~static_cast<tcflag_t>(BRKINT);
  }
  if (::tcsetattr(signal_state.terminal_fd, TCSANOW, &modes) != 0) return;
  ::def_prog_mode();
  signal_keys_ = on;
}

void TerminalPc::discard_typeahead() {
  // What the terminal has not handed over yet, and what it has.
  if (drawing_) ::flushinp();
  MemoryPc::discard_typeahead();
}

void TerminalPc::take_key(KeyStroke key) {
  if (small_notice_shown_) {
    small_notice_dismissed_ = true;
    draw_due_.store(true, std::memory_order_relaxed);
    return;
  }
  queue_key(key);
}

void TerminalPc::read_input() {
  for (;;) {
    wint_t got = 0;
    const int kind = ::wget_wch(stdscr, &got);
    if (kind == ERR) break;
    if (kind == KEY_CODE_YES) {
      const int code = static_cast<int>(got);
      if (code == KEY_MOUSE) {
        take_mouse_event();
      } else if (code == KEY_RESIZE) {
        signal_state.resized = 1;
      } else if (const auto key = key_for_curses_code(code)) {
        take_key(*key);
      }
    } else {
      take_key(key_for_character(static_cast<char32_t>(got)));
    }
  }
}

}  // namespace quorvane::platform
