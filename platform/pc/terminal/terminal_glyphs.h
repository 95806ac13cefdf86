#pragma once
// The locale and the glyphs: which character set the terminal is taken to
// speak, and each code-page-437 byte as that set can show it. Internal to
// the terminal backend.

#include <array>

namespace quorvane::platform::terminal {

// ncursesw writes the glyphs in the character type's encoding, which is
// taken to be the terminal's: the user's. A UTF-8 locale that the
// environment names but the host lacks still means a UTF-8 terminal.
// Sets LC_CTYPE; true when the terminal is taken to speak UTF-8.
bool use_user_ctype();

// A page glyph as the terminal gets it: a character of its set, or a code of
// its line-drawing set.
struct Glyph {
  wchar_t character = L' ';
  bool line_drawing = false;
};

// The 256 glyphs in the terminal's character set. On a UTF-8 terminal each is
// its Unicode character; otherwise ASCII stays, frames and shades use the
// line-drawing set, what the locale's set has is drawn as it is, and the
// rest gets a stand-in. No UTF-8 byte ever goes to a terminal that does not
// speak it.
std::array<Glyph, 256> glyphs_for_terminal(bool unicode);

}  // namespace quorvane::platform::terminal
