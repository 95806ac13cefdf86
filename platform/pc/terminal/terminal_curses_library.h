#pragma once
// The curses library as the terminal backend reaches it: loaded when a
// terminal is first taken, not with the program. A run without a terminal
// (a check from cron, output to a file) never needs it, and loading it and
// binding its symbols was a good part of such a run's start. The functions
// the backend calls are defined in terminal_curses_library.cpp and forward
// to the loaded library; its variables are reached through the macros
// below. Include after <curses.h> and <term.h>.

#include <curses.h>

namespace quorvane::platform::terminal {

// Loads the library (once; later calls give the first answer). False, with
// one line on standard error that names it and says why, when it cannot
// be loaded or lacks a name the backend uses: the run then goes on without
// the terminal, as without a terminal at all.
bool load_curses();
// For tests: the next load_curses() loads the library of this name.
void load_curses_for_testing(const char* name);

// The library's own variables, once it is loaded.
struct CursesVariables {
  int* colours = nullptr;
  int* colour_pairs = nullptr;
  WINDOW** current_screen = nullptr;
  WINDOW** standard_screen = nullptr;
  struct term** current_terminal = nullptr;
};
const CursesVariables& curses_variables();

}  // namespace quorvane::platform::terminal

#define COLORS (*::quorvane::platform::terminal::curses_variables().colours)
#define COLOR_PAIRS (*::quorvane::platform::terminal::curses_variables().colour_pairs)
#define curscr (*::quorvane::platform::terminal::curses_variables().current_screen)
#define stdscr (*::quorvane::platform::terminal::curses_variables().standard_screen)
#define cur_term (*::quorvane::platform::terminal::curses_variables().current_terminal)
