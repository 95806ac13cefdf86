#include "platform/pc/terminal/terminal_terminfo.h"

#include <cstdint>
#include <cstring>

// Functions, not the function-like macros that would shadow names here.
#define NCURSES_NOMACROS 1
#include <curses.h>

#include "platform/pc/terminal/terminal_curses_library.h"

namespace quorvane::platform::terminal {

namespace {

// tigetstr answers (char*)-1 for a name that is no string capability.
bool is_string(const char* value) {
  return value != nullptr && value != reinterpret_cast<const char*>(std::intptr_t{-1});
}

}  // namespace

void append_capability(std::string& out, const char* name) {
  const char* value = ::tigetstr(name);
  if (!is_string(value)) return;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    out.push_back(*p);
  }
}

bool has_capability(const char* name) {
  const char* value = ::tigetstr(name);
  return is_string(value) && *value != '\0';
}

}  // namespace quorvane::platform::terminal
