#pragma once
// The upper half of the text screen: the BIOS cursor with a saved shape,
// centred text, hot-key labels, line frames, boxes with shadow, and teletype
// output on the bare screen. Built on the cell operations of screen/cells.h.
//
// Kept toolkit, not dead code: the teletype output (screen_putch,
// screen_printf), put_hotkey_label and set_cursor_shape are not called by
// this program (its Release link drops them); kept and tested.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace quorvane::screen {

// The cursor shape that cursor_on restores; both -1 until captured from the
// BIOS by the first cursor_off or cursor_on.
extern std::int16_t cursor_start;
extern std::int16_t cursor_end;

// Colour settings shared by the program's screens (PC text attributes).
// The screen guard and the repair run assign them; put_hotkey_label reads
// hotkey_attr.
extern std::uint16_t bar_attr;     // initially 70h
extern std::uint16_t hotkey_attr;  // initially 7Fh
extern std::uint16_t accent_attr;  // initially 07h

// Start line 20h hides the cursor; a start line below 20h shows it.
inline constexpr std::uint8_t hidden_cursor_start = 0x20;

void capture_cursor_shape();
void cursor_off();
void cursor_on();
// Stores the shape to restore and shows it; (-1, -1) captures the BIOS's
// current shape again.
void set_cursor_shape(std::int16_t start, std::int16_t end);
// Page-0 cursor, 1-based.
void cursor_move(std::int16_t row, std::int16_t column);
std::int16_t cursor_row();
std::int16_t cursor_column();
int cursor_visible();

// Writes the text's characters (attributes kept) so that it is centred on
// the column: it starts at centre - length / 2.
void put_centred(std::int16_t row, std::int16_t centre, const char* text);
// Writes the text's characters at (row, column) and gives the character at
// offset (counted from 0) the attribute hotkey_attr.
void put_hotkey_label(std::int16_t row, std::int16_t column, std::int16_t offset,
                      const char* text);

// A line frame on the rectangle's outer rows and columns; style 0 double
// lines, any other value single lines. The cells inside are untouched.
void draw_frame(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                int style, int attribute);
// Fills the rectangle with spaces in attribute, frames it by style bits 0-1
// (0 double, 1 and 3 single, 2 none) and, with bit 7, casts a shadow of
// attribute 07h two columns to the right and one row below.
void draw_box(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
              int attribute, int style);

// 0 in BIOS video modes 0, 2 and 7, else 1.
int is_colour();

// Teletype output at the BIOS cursor: back-space, line feed (scrolling the
// whole screen at row 25) and carriage return move the cursor; every other
// byte is drawn as its glyph. Returns the character as passed.
int screen_putch(int character);
// Formats into a 1024-byte heap block and sends the text through
// screen_putch, a line feed as carriage return plus line feed. Prints the
// first 1023 characters of a longer text; returns the number printed, or -1
// when the block cannot be had (then nothing is printed).
int screen_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The formatting block of one formatted-output call: 1024 bytes taken from
// the heap by format() and given back when the block goes.
class FormatBlock {
 public:
  static constexpr std::size_t bytes = 1024;
  FormatBlock() = default;
  FormatBlock(const FormatBlock&) = delete;
  FormatBlock& operator=(const FormatBlock&) = delete;
  ~FormatBlock() { delete[] text_; }

  // Formats by the printf conventions. Returns the characters the block
  // holds (a longer text is cut at 1023), or -1 when the block cannot be had
  // or the format fails.
  int format(const char* format, std::va_list args) __attribute__((format(printf, 2, 0)));
  const char* text() const { return text_; }

 private:
  char* text_ = nullptr;
};

}  // namespace quorvane::screen
