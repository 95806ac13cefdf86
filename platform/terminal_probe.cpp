#include "platform/terminal_probe.h"

// term.h defines a macro for every capability name; it stays in this file.
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>

namespace quorvane::platform {

bool terminal_type_known(int fd) {
  TERMINAL* const previous = cur_term;
  int status = 0;  // given, so that a failure prints no message
  if (setupterm(nullptr, fd, &status) != OK) return false;
  del_curterm(set_curterm(previous));
  return true;
}

}  // namespace quorvane::platform
