#pragma once
// A look in the terminfo database before the terminal backend commits to a
// terminal: the curses library's failed screen set-up leaks what it
// allocated, a failed lookup does not.

namespace quorvane::platform {

// True when the terminfo database describes the terminal named by TERM.
// Nothing is sent to the terminal on descriptor fd and no state is kept.
bool terminal_type_known(int fd);

}  // namespace quorvane::platform
