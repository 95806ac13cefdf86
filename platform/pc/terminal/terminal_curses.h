#pragma once
// TerminalPc's hold on the terminal: the ncursesw screen, the descriptor and
// stream it draws through, what it must put back, and the draw clock.
// Internal to the terminal backend; includes the library's header.

#include <termios.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/pc/terminal/terminal_glyphs.h"
#include "platform/pc/terminal/terminal_pc.h"

// Functions, not the function-like macros that would shadow names here.
#define NCURSES_NOMACROS 1
#include <curses.h>

#include "platform/pc/terminal/terminal_curses_library.h"

namespace quorvane::platform {

struct TerminalPc::Curses {
  SCREEN* screen = nullptr;
  int terminal_fd = -1;         // duplicate of the original fd 1
  std::FILE* output = nullptr;  // over terminal_fd
  std::string previous_ctype;
  std::string enter;  // the escape string that enters the alternate screen
  // Sent after the terminal is given back, where it has no alternate screen
  // that would bring the user's screen back: a cleared screen, the cursor at
  // the top left, rather than the program's last picture.
  std::string clear_at_end;
  std::array<terminal::Glyph, 256> glyphs{};

  // Opens the library's screen on a duplicate of fd 1, step by step: the
  // duplicate, the stream over it, the user's character type, standard
  // output held, the signal handlers, the screen. False at the first step
  // that fails; unwind() then undoes the steps that were done. The handled
  // signals are blocked by the caller.
  bool open(termios& user_modes);
  void unwind();

  // The strings that enter and leave our screen, and what the signal
  // handlers need to give the terminal back; from here on they may. True
  // when the terminal reports the mouse.
  bool note_how_to_leave(const termios& user_modes);

  // The draw clock: raises draw_due every draw_interval_ms until stopped.
  // Reading a clock on every cell write would cost about as much as the
  // write itself; the flag costs a load. The thread blocks every signal, so
  // that the handlers always run on the program's own thread.
  void start_clock(std::atomic<bool>& draw_due);
  void stop_clock();

 private:
  bool ctype_changed_ = false;
  bool holding_output_ = false;
  bool handlers_installed_ = false;

  std::mutex clock_mutex_;
  std::condition_variable clock_stop_;
  bool clock_stopping_ = false;
  std::thread clock_;
};

}  // namespace quorvane::platform
