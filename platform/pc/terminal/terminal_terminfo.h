#pragma once
// The terminal's own strings, as terminfo describes them. Internal to the
// terminal backend; the library's screen must be current (newterm).

#include <string>

namespace quorvane::platform::terminal {

// Appends the terminfo string as the terminal gets it: without its padding
// ("$<5>"), which only asks for delays. Nothing where the terminal lacks it.
void append_capability(std::string& out, const char* name);

// True when the terminal has the string and it is not empty.
bool has_capability(const char* name);

// Every mouse mode a terminal of the xterm family may have been switched to,
// switched off.
inline constexpr char mouse_off[] = "\033[?1006l\033[?1015l\033[?1003l\033[?1002l\033[?1000l";

}  // namespace quorvane::platform::terminal
