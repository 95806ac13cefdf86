#pragma once
// The pure half of the terminal backend: how a PC cell attribute looks on a
// terminal, how a key read from the terminal becomes a BIOS keystroke, and
// which part of the 80x25 page a terminal of a given size shows. Nothing here
// touches a terminal, so all of it is tested without one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc/pc.h"

namespace quorvane::platform {

// What the terminal can show of the PC's sixteen colours.
enum class ColourDepth {
  none,     // monochrome: attributes become bold, underline and reverse
  eight,    // eight colours: a bright foreground is shown bold
  sixteen,  // sixteen or more: bright foregrounds as the bright colours
};

// The terminal colour number (ANSI order: black, red, green, yellow, blue,
// magenta, cyan, white, then the bright eight) of a PC colour 0-15. The PC
// keeps blue in bit 0 and red in bit 2, the terminal the other way round;
// green and the intensity bit stay where they are.
int terminal_colour(int pc_colour);

// How one attribute byte is drawn. Colours are terminal colour numbers; they
// are 0-7 unless the depth is sixteen. The blink bit (bit 7) is not shown:
// the background is always one of the eight dark colours, as on a PC with
// blinking enabled, and nothing blinks.
struct CellLook {
  int foreground = 7;
  int background = 0;
  bool bold = false;
  bool underline = false;
  bool reverse = false;
  // The character is not visible (foreground equals background on a
  // monochrome terminal): drawn as a space.
  bool hidden = false;
  bool operator==(const CellLook&) const = default;
};
CellLook cell_look(std::uint8_t attribute, ColourDepth depth);

// A shade glyph (code page 437 B0h-B2h) at normal intensity (07h) on a
// terminal without colours: drawn as a space. That is where a box's shadow
// falls on a shaded backdrop; drawn as itself it would be the backdrop's
// glyph without bold beside the same glyph in bold, which many terminals
// show alike, so the shadow would not be seen at all.
bool shade_shown_as_space(std::uint8_t character, std::uint8_t attribute, ColourDepth depth);

// The colour pair that shows (foreground, background) at the given depth,
// one distinct pair per combination. Pair 0 is the terminal's own default
// and cannot be defined: at depth sixteen the pairs are 1-128; at depth eight
// (64 pairs on the common terminals) light grey on black takes pair 0, which
// the curses library assumes to be white on black, and the others 1-63.
// Depth none uses no pairs (0).
int colour_pair(int foreground, int background, ColourDepth depth);
// The number of pairs a depth needs, pair 0 included.
int colour_pairs_needed(ColourDepth depth);

// A character read from the keyboard as a BIOS keystroke: ASCII code plus the
// scan code of its key on a US keyboard. Enter is 13/1Ch, Esc 27/01h,
// Backspace (8 or DEL) 8/0Eh, Tab 9/0Fh, control letters their code with
// the letter's scan code (Ctrl+C is 3/2Eh), NUL (Ctrl+Space) 0/03h. A
// character beyond ASCII becomes its code-page-437 byte with scan code 0
// (the form the BIOS gives a character entered on the keypad with Alt) when
// the code page has it; otherwise the stand-in '?' with scan code 0, so that
// every key (€, ł, ...) still ends a key wait, and tells itself apart from
// the '?' key (scan 35h).
KeyStroke key_for_character(char32_t character);
// A curses function-key code (KEY_F(1), KEY_UP, ...) as a BIOS keystroke:
// F1-F10 scans 59-68, F11/F12 133/134 (and their Shift, Ctrl and Alt forms,
// which terminals report as F13-F36 and F49-F60), the cursor and editing
// keys with their keypad scan codes, Shift+Tab 0/0Fh, all with ASCII code 0;
// the keypad's Enter 13/1Ch and Backspace 8/0Eh. Codes that mean no key
// (mouse, resize) and unknown codes give none.
std::optional<KeyStroke> key_for_curses_code(int code);

// The part of the 80x25 page that a terminal of rows x columns shows, the
// page's row first_row (1-based) on the terminal's top line. A terminal with
// fewer than 25 rows shows the top of the page, unless the cursor lies below
// what that shows; then the page scrolls so that the cursor's row is the
// terminal's last (on 80x24: rows 1-24, or rows 2-25 while the cursor is on
// row 25). cursor_row is the BIOS cursor's row, 1-based.
struct ShownArea {
  int first_row = 1;
  int rows = 0;     // page rows shown, 0-25
  int columns = 0;  // page columns shown, 0-80
  bool operator==(const ShownArea&) const = default;
};
ShownArea shown_area(int terminal_rows, int terminal_columns, int cursor_row);

// How a code-page-437 glyph is drawn on a terminal whose character set is
// not Unicode: printable ASCII as itself (0 and FFh as a space), the frame
// and shade characters as the terminal's line-drawing set (the curses
// library's alternate character set, which falls back on '+', '-', '|' and
// '#' where the terminal has none; double lines become single ones), and
// every other glyph as a close ASCII character (an accented letter as its
// letter, an arrow as an arrow-like sign) or, failing that, '?'.
struct NarrowGlyph {
  char character = '?';
  bool line_drawing = false;  // character is a line-drawing code ('l' for the top-left corner)
  bool operator==(const NarrowGlyph&) const = default;
};
NarrowGlyph narrow_glyph(std::uint8_t byte);

// The notice a terminal smaller than 80x24 shows in place of the screen.
std::string small_terminal_notice(int columns, int rows);
// Text cut into lines of at most width characters at its spaces (a word
// longer than a line is cut where the line ends).
std::vector<std::string> wrap_words(const std::string& text, int width);

// The code-page-437 byte whose glyph is character, if there is one (space
// gives 20h, not the 0 that is also drawn as a space).
std::optional<std::uint8_t> cp437_from_unicode(char32_t character);

}  // namespace quorvane::platform
