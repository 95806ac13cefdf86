#include "platform/pc/terminal/terminal_pc.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "platform/pc/terminal/terminal_curses.h"
#include "platform/pc/terminal/terminal_held_output.h"
#include "platform/pc/terminal/terminal_signals.h"
#include "platform/process/run_endings.h"
#include "platform/process/run_signal_safe.h"

namespace quorvane::platform {

using terminal::SignalBlock;
using terminal::signal_state;

namespace {

TerminalPc* holder = nullptr;
bool exit_handler_registered = false;

void restore_at_exit() {
  if (holder != nullptr) holder->restore();
}

// Standard input and output are terminals and TERM names one. newterm would
// fall back on a terminal type "unknown"; no TERM is no terminal.
bool terminal_named() {
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0';
}

// NO_COLOR set and not empty: the user wants no colours (no-color.org).
bool colours_wanted() {
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour == nullptr || *no_colour == '\0';
}

// The colours the terminal can show, its colour pairs made; none where it
// shows none.
ColourDepth start_colours() {
  if (!::has_colors() || ::start_color() != OK) return ColourDepth::none;
  ColourDepth depth = ColourDepth::none;
  if (COLORS >= 16 && COLOR_PAIRS >= colour_pairs_needed(ColourDepth::sixteen)) {
    depth = ColourDepth::sixteen;
  } else if (COLORS >= 8 && COLOR_PAIRS >= colour_pairs_needed(ColourDepth::eight)) {
    depth = ColourDepth::eight;
  }
  if (depth == ColourDepth::none) return depth;
  const int foregrounds = depth == ColourDepth::sixteen ? 16 : 8;
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < foregrounds; ++fg) {
      const int pair = colour_pair(fg, bg, depth);
      if (pair != 0) ::init_pair(static_cast<short>(pair), static_cast<short>(fg), static_cast<short>(bg));
    }
  }
  return depth;
}

}  // namespace

TerminalPc::TerminalPc() {
  // Until the terminal is taken this is the no-terminal backend.
  set_enter_always_waiting(true);
}

TerminalPc::~TerminalPc() { restore(); }

void TerminalPc::take_display() {
  if (attempted_) return;
  attempted_ = true;
  if (holder != nullptr || !terminal_named()) return;

  // Normally installed at start-up already; a screen program without that
  // call gets it here, before the first handled signal could find the
  // terminal taken.
  install_fatal_signal_path();
  set_terminal_release(terminal::release_terminal_now);
  SignalBlock block;
  auto curses = std::make_unique<Curses>();
  termios user_modes{};
  if (!curses->open(user_modes)) {
    curses->unwind();
    return;
  }
  terminal_mouse_ = curses->note_how_to_leave(user_modes);
  set_input_modes();
  depth_ = colours_wanted() ? start_colours() : ColourDepth::none;

  if (!exit_handler_registered) {
    exit_handler_registered = std::atexit(restore_at_exit) == 0;
  }
  curses_ = std::move(curses);
  holder = this;
  drawing_ = true;
  set_enter_always_waiting(false);
  // Without colours the BIOS reports the monochrome text mode.
  mode_ = depth_ == ColourDepth::none ? 7 : 3;
  set_mouse(terminal_mouse_, MouseStatus{0, 320, 96});
  mouse_reporting_ = false;
  mouse_buttons_ = 0;
  repaint_all_ = true;
  cursor_shown_ = -1;
  draw_due_.store(true, std::memory_order_relaxed);
  curses_->start_clock(draw_due_);
}

void TerminalPc::set_input_modes() {
  ::raw();
  ::noecho();
  ::nonl();
  ::intrflush(stdscr, FALSE);
  ::keypad(stdscr, TRUE);
  ::nodelay(stdscr, TRUE);
  ::meta(stdscr, TRUE);
  // After a lone ESC byte the library waits this long for the rest of an
  // escape sequence before it hands over the Esc key. Its default, a whole
  // second, would make Esc (which closes windows and leaves the program)
  // feel broken; a terminal sends the bytes of one sequence together, well
  // inside 25 ms, even over a network login.
  ::set_escdelay(25);
  // No click resolution: the library would hold a press back (a sixth of a
  // second by default) to see whether a release follows and make it a
  // click. The mouse driver reports the buttons as they are, so each press
  // and release is wanted as it happens.
  ::mouseinterval(0);
  // The report scrolls a line at a time: with the terminal's own line
  // insertion and deletion allowed, a draw after a batch of lines moves the
  // rows the terminal already shows instead of sending every row again.
  ::idlok(stdscr, TRUE);
  signal_keys_ = false;  // raw() turned them off
  set_signal_keys(true);
}

void TerminalPc::restore() {
  if (!drawing_) return;
  curses_->stop_clock();
  {
    SignalBlock block;
    if (signal_state.stopped == 0) draw_locked();
    if (mouse_reporting_) ::mousemask(0, nullptr);
    ::curs_set(1);
    ::endwin();
    write_all_signal_safe(signal_state.terminal_fd, curses_->clear_at_end.data(), curses_->clear_at_end.size());
    signal_state.taken = 0;
    terminal::release_held_output_now();
    // What stdio still buffers goes straight to the terminal, after all that
    // was held and without passing through a file that may be full.
    std::fflush(stdout);
    held_output::end();
    ::delscreen(curses_->screen);
    std::fclose(curses_->output);  // closes the duplicate; fd 1 is the terminal again
    signal_state.terminal_fd = -1;
    signal_state.stopped = 0;
    terminal::uninstall_signal_handlers();
  }
  std::setlocale(LC_CTYPE, curses_->previous_ctype.c_str());
  curses_.reset();
  holder = nullptr;
  drawing_ = false;
  mouse_reporting_ = false;
  set_mouse(false);
  set_enter_always_waiting(true);
}

bool TerminalPc::handle_signals_seen() {
  if (signal_state.continued == 0 && signal_state.resized == 0) return false;
  SignalBlock block;
  if (signal_state.continued != 0) {
    signal_state.continued = 0;
    signal_state.stopped = 0;
    // Whatever the shell did to the terminal meanwhile: our modes and the
    // keypad mode again (reset_prog_mode sends that), the alternate screen,
    // and below the cursor, the mouse mode and a repaint of everything. Not
    // the library's endwin-and-refresh: endwin would leave the alternate
    // screen once more and so put the shell's cursor back where the program
    // started, over the lines the shell printed while it was stopped.
    ::reset_prog_mode();
    write_all_signal_safe(signal_state.terminal_fd, curses_->enter.data(), curses_->enter.size());
    if (mouse_reporting_) {
      ::mousemask(0, nullptr);
      mouse_reporting_ = false;
    }
    cursor_shown_ = -1;
    signal_state.resized = 1;  // the size may have changed while stopped
  }
  if (signal_state.resized != 0) {
    signal_state.resized = 0;
    small_notice_dismissed_ = false;  // a new size: told again if still too small
    winsize size{};
    if (::ioctl(signal_state.terminal_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      ::resize_term(size.ws_row, size.ws_col);
    }
    ::clearok(curscr, TRUE);
  }
  repaint_all_ = true;
  draw_locked();
  return true;
}

std::unique_ptr<Pc> make_terminal_pc() { return std::make_unique<TerminalPc>(); }

}  // namespace quorvane::platform
