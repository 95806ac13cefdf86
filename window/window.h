#pragma once
// A Window is a rectangle of the text screen that the program takes over and
// later gives back exactly as it found it: open saves the cells under it (its
// shadow included), may draw a box, records and hides the hardware cursor;
// close puts cells, cursor position and visibility back. Inside, a text
// position (line, column, 1-based in the interior) that the hardware cursor
// follows takes teletype output with wrapping and scrolling.
//
// Windows stack only by the caller's order: each restores exactly what lay
// under it, so they must be closed in the reverse order of opening.
//
// Kept toolkit, not dead code: the scroll bars (draw_hscroll, draw_vscroll),
// clear, clear_line and puts_at are not called by this program (its Release
// link drops them); they are the window's surface, kept and tested.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace quorvane::window {

// Style word: bits 0-1 frame kind (0 double, 1 and 3 single, 2 none),
// bit 7 shadow; the other bits are ignored.
inline constexpr std::int16_t frame_mask = 0x03;
inline constexpr std::int16_t frame_none = 0x02;
inline constexpr std::int16_t shadow_bit = 0x80;

class Window {
 public:
  // Closed; open sets the rest.
  Window() = default;
  // An open window is closed first, as close() does.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Saves the save rectangle (rows top..bottom + s, columns left..right + 2s,
  // s = 1 with the shadow bit), draws the box unless attr is 0, records the
  // cursor and hides it, and goes to line 1, column 1. Does nothing while the
  // window is open. Without memory for the save buffer it prints
  // "Not enough memory to open window\n" on standard output and exits with
  // status 1.
  void open(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
            std::int16_t attr, std::int16_t style);
  // Restores the saved cells, the cursor position and its visibility, and
  // frees the buffer. The screen is left alone when the window is closed.
  void close();

  // Sets the text position and moves the hardware cursor to its cell.
  void goto_xy(std::int16_t line, std::int16_t column);
  // Blanks the interior with spaces in attr and goes to line 1, column 1.
  void clear();
  // Blanks the current line from the current column to the interior's right
  // edge; the position stays.
  void clear_line();

  // Teletype output of one byte into the interior (text goes into character
  // bytes only; cells keep their attributes). Back-space moves back without
  // erasing, line feed keeps the column and scrolls at the last line,
  // carriage return goes to column 1; every other byte is drawn as its glyph
  // and the text wraps at the right edge. Returns the character as passed.
  // Not copied to the transcript.
  int putch(int character);
  // Formats into a 1024-byte heap block and sends the text through putch, a
  // line feed as carriage return plus line feed. Prints the first 1023
  // characters of a longer text; returns the number printed, or -1 when the
  // block cannot be had (then nothing is printed).
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same output as printf("%s", text) gives for a text of any length:
  // the same cells, position and transcript. Lines that would scroll out of
  // the interior before the text ends are not drawn at all, so a text of
  // many lines costs about as much as its last ones.
  void print(const char* text, std::size_t length);
  // Draws the text from (line, column) on that line only, clipped at the
  // interior's right edge; control bytes are drawn as glyphs.
  void puts_at(std::int16_t line, std::int16_t column, const char* text);
  // Moves the interior's contents by one row or column (direction 0 up,
  // 1 down, 2 left, anything else right) and, when blank is nonzero, blanks
  // count rows or columns of the vacated edge with spaces in attr. The text
  // position and the cursor stay.
  void scroll(std::int16_t count, std::int16_t direction, std::int16_t blank);
  // Scroll bars on the bottom border row and the right border column, in
  // attr, with the thumb at position out of total.
  void draw_hscroll(std::int16_t position, std::int16_t total);
  void draw_vscroll(std::int16_t position, std::int16_t total);

  // Copies every text that printf formats to stream as it is printed: line
  // feeds as "\n", every other byte as its code-page-437 glyph in UTF-8.
  // nullptr turns it off. The stream is not owned.
  void set_transcript(std::FILE* stream) { transcript = stream; }

  // Fields in this order; all 16-bit but saved_cells.
  std::int16_t top = 0;
  std::int16_t left = 0;
  std::int16_t bottom = 0;
  std::int16_t right = 0;
  std::int16_t attr = 0;   // box fill and blanking attribute; 0: no box drawn
  std::int16_t style = 0;
  std::int16_t is_open = 0;
  std::uint8_t* saved_cells = nullptr;  // heap block owned from open to close
  std::int16_t saved_cursor_row = 0;
  std::int16_t saved_cursor_column = 0;
  std::int16_t saved_cursor_on = 0;
  std::int16_t cur_line = 0;
  std::int16_t cur_column = 0;
  std::FILE* transcript = nullptr;
};

// The screen guard: one closed Window that covers the whole screen. Opened
// once by screen_guard_open, which also sets the screen up; closed by
// screen_guard_exit, registered with atexit, so that every exit path gives
// the user's screen, cursor position and cursor visibility back.
extern Window screen_guard;
void screen_guard_open();
void screen_guard_exit();

}  // namespace quorvane::window
