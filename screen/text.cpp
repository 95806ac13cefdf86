#include "screen/text.h"

#include <algorithm>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/pc/pc.h"
#include "screen/cells.h"

namespace quorvane::screen {

std::int16_t cursor_start = -1;
std::int16_t cursor_end = -1;

std::uint16_t bar_attr = 0x70;
std::uint16_t hotkey_attr = 0x7F;
std::uint16_t accent_attr = 0x07;

namespace {

using platform::pc;

std::int16_t i16(long value) { return static_cast<std::int16_t>(value); }

struct FramePieces {
  std::uint8_t top_left, horizontal, top_right, vertical, bottom_left, bottom_right;
};

constexpr FramePieces single_frame{0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};
constexpr FramePieces double_frame{0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC};

}  // namespace

void capture_cursor_shape() {
  if (cursor_start != -1 || cursor_end != -1) return;
  const platform::CursorState state = pc().cursor();
  cursor_start = state.start_line;
  cursor_end = state.end_line;
}

void cursor_off() {
  capture_cursor_shape();
  pc().set_cursor_shape(hidden_cursor_start, 0x00);
}

void cursor_on() {
  capture_cursor_shape();
  pc().set_cursor_shape(static_cast<std::uint8_t>(cursor_start),
                        static_cast<std::uint8_t>(cursor_end));
}

void set_cursor_shape(std::int16_t start, std::int16_t end) {
  cursor_start = start;
  cursor_end = end;
  cursor_on();
}

void cursor_move(std::int16_t row, std::int16_t column) {
  // DH and DL take the low bytes, as the BIOS call does.
  pc().set_cursor_position(static_cast<std::uint8_t>(row - 1),
                           static_cast<std::uint8_t>(column - 1));
}

std::int16_t cursor_row() { return i16(pc().cursor().row + 1); }

std::int16_t cursor_column() { return i16(pc().cursor().column + 1); }

int cursor_visible() { return pc().cursor().start_line < hidden_cursor_start ? 1 : 0; }

void put_centred(std::int16_t row, std::int16_t centre, const char* text) {
  // A text too long for its row starts left of column 1 and, by the linear
  // addressing, at the end of the row above.
  const long half = static_cast<long>(std::strlen(text) / 2);
  put_text(row, i16(centre - half), text);
}

void put_hotkey_label(std::int16_t row, std::int16_t column, std::int16_t offset,
                      const char* text) {
  put_text(row, column, text);
  put_attr(row, i16(column + offset), hotkey_attr);
}

// A frame needs three rows and two columns. A flatter or narrower one still
// draws its corners and edges in the order below, a later piece overwriting
// an earlier one on a shared cell; an edge with no cells draws nothing.
void draw_frame(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                int style, int attribute) {
  const FramePieces& k = style == 0 ? double_frame : single_frame;
  mouse_hide();
  put_cell(top, left, k.top_left, attribute);
  fill_cells(top, i16(left + 1), top, i16(right - 1), k.horizontal, attribute);
  put_cell(top, right, k.top_right, attribute);
  fill_cells(i16(top + 1), left, i16(bottom - 1), left, k.vertical, attribute);
  fill_cells(i16(top + 1), right, i16(bottom - 1), right, k.vertical, attribute);
  put_cell(bottom, left, k.bottom_left, attribute);
  fill_cells(bottom, i16(left + 1), bottom, i16(right - 1), k.horizontal, attribute);
  put_cell(bottom, right, k.bottom_right, attribute);
  mouse_show();
}

void draw_box(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
              int attribute, int style) {
  fill_cells(top, left, bottom, right, 0x20, attribute);
  if ((style & 3) != 2) draw_frame(top, left, bottom, right, style & 3, attribute);
  if ((style & 0x80) != 0) {
    // Not clipped: a box at the right edge shades the next row's first
    // cells, one on row 25 shades past the visible page.
    fill_attr(i16(top + 1), i16(right + 1), bottom, i16(right + 2), 0x07);
    fill_attr(i16(bottom + 1), i16(left + 2), i16(bottom + 1), i16(right + 2), 0x07);
  }
}

int is_colour() {
  const std::uint8_t mode = pc().video_mode();
  return (mode == 0 || mode == 2 || mode == 7) ? 0 : 1;
}

int screen_putch(int character) {
  const std::int16_t row = cursor_row();
  const std::int16_t column = cursor_column();
  switch (character) {
    case 8:
      if (column > 1) {
        cursor_move(row, i16(column - 1));
      } else if (row > 1) {
        cursor_move(i16(row - 1), screen_columns);
      }
      break;
    case 10:
      if (row < screen_rows) {
        cursor_move(i16(row + 1), column);
      } else {
        // The new bottom row keeps the attributes of the old one.
        move_cells(2, 1, screen_rows, screen_columns, 1, 1);
        fill_chars(screen_rows, 1, screen_rows, screen_columns, 0x20);
      }
      break;
    case 13:
      cursor_move(row, 1);
      break;
    default:
      put_char(row, column, character);
      if (column >= screen_columns) {
        screen_putch(13);
        screen_putch(10);
      } else {
        cursor_move(row, i16(column + 1));
      }
      break;
  }
  return character;
}

int FormatBlock::format(const char* format, std::va_list args) {
  text_ = new (std::nothrow) char[bytes];
  if (text_ == nullptr) return -1;
  const int formatted = std::vsnprintf(text_, bytes, format, args);
  if (formatted < 0) return -1;
  // A longer text was cut by vsnprintf; only what the block holds counts.
  return std::min(formatted, static_cast<int>(bytes) - 1);
}

int screen_printf(const char* format, ...) {
  FormatBlock block;
  std::va_list args;
  va_start(args, format);
  const int printed = block.format(format, args);
  va_end(args);
  for (int i = 0; i < printed; ++i) {
    const int c = static_cast<unsigned char>(block.text()[i]);
    if (c == 10) {
      screen_putch(13);
      screen_putch(10);
    } else {
      screen_putch(c);
    }
  }
  return printed;
}

}  // namespace quorvane::screen
