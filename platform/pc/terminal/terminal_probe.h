#pragma once
// A look in the terminfo database before the terminal backend commits to a
// terminal: the curses library's failed screen set-up leaks what it
// allocated, a failed lookup does not.

namespace quorvane::platform {

// True when the terminfo database describes the terminal named by TERM and
// that terminal can move its cursor to any cell (cup): the screen cannot be
// drawn on one that cannot (TERM=dumb, a printing terminal), which then gets
// the no-terminal report. Nothing is sent to the terminal on descriptor fd
// and no state is kept.
bool terminal_can_draw(int fd);

}  // namespace quorvane::platform
