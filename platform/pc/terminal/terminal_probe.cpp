#include "platform/pc/terminal/terminal_probe.h"

#include <cstdint>

// term.h defines a macro for every capability name; it stays in this file.
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>

#include "platform/pc/terminal/terminal_curses_library.h"

namespace quorvane::platform {

bool terminal_can_draw(int fd) {
  if (!terminal::load_curses()) return false;
  TERMINAL* const previous = cur_term;
  int status = 0;  // given, so that a failure prints no message
  if (setupterm(nullptr, fd, &status) != OK) return false;
  char name[] = "cup";
  const char* cup = tigetstr(name);
  const bool addressable = cup != nullptr && cup != reinterpret_cast<const char*>(std::intptr_t{-1}) && *cup != '\0';
  del_curterm(set_curterm(previous));
  return addressable;
}

}  // namespace quorvane::platform
