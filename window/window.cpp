#include "window/window.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/pc/cp437.h"
#include "platform/process/run_endings.h"
#include "screen/cells.h"
#include "screen/text.h"

namespace quorvane::window {

Window screen_guard;

namespace {

namespace sc = quorvane::screen;

constexpr int space = 0x20;

std::int16_t i16(long value) { return static_cast<std::int16_t>(value); }

// The interior in screen coordinates, with its height and width. Computed
// in int so that the contract checks below see the true sizes; the screen
// calls take the 16-bit forms.
struct Interior {
  int top, left, bottom, right, height, width;
};

Interior interior_of(const Window& w) {
  const int f = (w.style & frame_mask) == frame_none ? 0 : 1;
  Interior in{};
  in.top = w.top + f;
  in.left = w.left + f;
  in.bottom = w.bottom - f;
  in.right = w.right - f;
  in.height = in.bottom - in.top + 1;
  in.width = in.right - in.left + 1;
  return in;
}

// The save rectangle as the 16-bit values passed to save_cells and
// restore_cells, and the exact number of bytes those two move for it.
struct SaveRect {
  std::int16_t top, left, bottom, right;
  std::size_t bytes;
};

SaveRect save_rect_of(const Window& w) {
  const int s = (w.style & shadow_bit) != 0 ? 1 : 0;
  SaveRect r{w.top, w.left, i16(w.bottom + s), i16(w.right + 2 * s), 0};
  const int rows = r.bottom - r.top + 1;
  const int columns = r.right - r.left + 1;
  if (rows > 0 && columns > 0) {
    r.bytes = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) * 2U;
  }
  return r;
}

// Reused between calls so that a transcript costs no allocation per text.
std::string transcript_text;

// A line feed and printable ASCII are their own glyphs.
bool own_glyph(std::uint8_t byte) { return byte == 10 || (byte >= 0x20 && byte < 0x7F); }

// The bytes are looked at in blocks of this many, each block with one
// branch: a report is almost all its own glyphs, and a loop of a fixed count
// without a branch per byte is one the compiler turns into vector compares.
constexpr std::size_t scan_block = 64;

// How many bytes from the start of [text, text + length) are their own
// glyphs.
std::size_t own_glyph_run(const std::uint8_t* text, std::size_t length) {
  std::size_t at = 0;
  for (; length - at >= scan_block; at += scan_block) {
    // Bytes, not ints: no widening in the vector form.
    std::uint8_t other = 0;
    for (std::size_t i = 0; i < scan_block; ++i) {
      const std::uint8_t b = text[at + i];
      other |= static_cast<std::uint8_t>(b != 10 && static_cast<std::uint8_t>(b - 0x20) >= 0x5F);
    }
    if (other != 0) break;
  }
  while (at < length && own_glyph(text[at])) ++at;
  return at;
}

void write_bytes(std::FILE* stream, const char* bytes, std::size_t length) {
  // A failing transcript (a reader that left, a full device) never stops
  // the run; its first failure is reported when the run ends.
  if (std::fwrite(bytes, 1, length, stream) != length) platform::note_write_failure(stream, errno);
}

void write_transcript(std::FILE* stream, const char* text, std::size_t length) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  std::size_t run = own_glyph_run(bytes, length);
  // A text that is all its own glyphs (a report of plain names) goes out as
  // it stands, without a copy.
  if (run == length) {
    write_bytes(stream, text, length);
    return;
  }
  transcript_text.clear();
  std::size_t i = 0;
  for (;;) {
    transcript_text.append(text + i, run);
    i += run;
    if (i == length) break;
    platform::append_cp437_utf8(transcript_text, bytes[i++]);
    run = own_glyph_run(bytes + i, length - i);
  }
  write_bytes(stream, transcript_text.data(), transcript_text.size());
}

bool moves_position(int c) { return c == 8 || c == 10 || c == 13; }

// Prints formatted text exactly as one putch per character would, a line
// feed as carriage return and line feed. A run of characters that fits on
// the current line of the interior is written with one screen call and the
// position moved once at its end: the cells and the final position are the
// same, and no one looks at the cursor in between.
void print_text(Window& w, const char* text, int length) {
  const Interior in = interior_of(w);
  int i = 0;
  while (i < length) {
    const int c = static_cast<unsigned char>(text[i]);
    const bool inside = w.cur_line >= 1 && w.cur_line <= in.height && w.cur_column >= 1 &&
                        w.cur_column <= in.width;
    if (moves_position(c) || !inside) {
      if (c == 10) w.putch(13);
      w.putch(c);
      ++i;
      continue;
    }
    const int room = in.width - w.cur_column + 1;
    int n = 1;
    while (n < room && i + n < length && !moves_position(static_cast<unsigned char>(text[i + n]))) ++n;
    sc::put_chars(i16(in.top + w.cur_line - 1), i16(in.left + w.cur_column - 1), text + i,
                  static_cast<std::size_t>(n));
    i += n;
    const int column = w.cur_column + n;
    if (column > in.width) {
      // The run filled the line's last column: on at column 1 of the next.
      w.cur_column = i16(column);
      w.putch(13);
      w.putch(10);
    } else {
      w.goto_xy(w.cur_line, i16(column));
    }
  }
}

// Draws a text that starts at column 1 of the last line of a blank interior
// and holds at least `height` line feeds, but no back-space or carriage
// return, as its teletype output would leave it: every line feed goes to
// column 1 of the next row (scrolling at the last), and a line runs on at
// column 1 of the next row after the interior's last column. So the text is
// a stream of rows, each of at most `width` bytes: a line of n bytes makes
// n / width + 1 of them (the last may be empty), and the rows its line feeds
// pushed out scroll away. Only the last `height` rows are left, the last one
// on the last line, and only those are drawn, each with one screen call,
// from the last row up; the position ends after the text's last byte.
void draw_last_rows(Window& w, const Interior& in, const char* text, std::size_t length) {
  const auto width = static_cast<std::size_t>(in.width);
  std::size_t end = length;  // the end of the line whose rows come next
  std::size_t start = end;
  while (start > 0 && text[start - 1] != 10) --start;
  const auto column = static_cast<std::int16_t>((end - start) % width + 1);
  int line = in.height;
  for (;;) {
    const std::size_t n = end - start;
    for (std::size_t row = n / width + 1; row-- > 0 && line >= 1; --line) {
      const std::size_t from = row * width;
      const std::size_t count = std::min(n - from, width);
      if (count > 0) sc::put_chars(i16(in.top + line - 1), i16(in.left), text + start + from, count);
    }
    if (line < 1 || start == 0) break;
    end = start - 1;
    start = end;
    while (start > 0 && text[start - 1] != 10) --start;
  }
  w.goto_xy(i16(in.height), column);
}

}  // namespace

Window::~Window() { close(); }

void Window::open(std::int16_t top_row, std::int16_t left_column, std::int16_t bottom_row,
                  std::int16_t right_column, std::int16_t attribute, std::int16_t style_word) {
  if (is_open != 0) return;
  top = top_row;
  left = left_column;
  bottom = bottom_row;
  right = right_column;
  attr = attribute;
  style = style_word;

  // The size is that of the rectangle save_cells copies, never a 16-bit
  // product that could wrap below it. An empty save rectangle still gets a
  // (one-byte) block so that an open window always owns one.
  const SaveRect r = save_rect_of(*this);
  saved_cells = new (std::nothrow) std::uint8_t[std::max<std::size_t>(r.bytes, 1)];
  if (saved_cells == nullptr) {
    platform::print_failure("Not enough memory to open window\n");
    std::exit(1);
  }
  sc::save_cells(r.top, r.left, r.bottom, r.right, saved_cells);

  // A box is drawn only where close can give the cells back: not for a
  // rectangle with no rows or columns (its save rectangle is empty, yet its
  // frame pieces would land on the screen), nor where the save rectangle's
  // 16-bit bottom or right edge wrapped below the window's.
  const bool restorable = top <= bottom && left <= right && r.bottom >= bottom && r.right >= right;
  if (attr != 0 && restorable) sc::draw_box(top, left, bottom, right, attr, style);

  saved_cursor_row = sc::cursor_row();
  saved_cursor_column = sc::cursor_column();
  saved_cursor_on = i16(sc::cursor_visible());
  if (saved_cursor_on != 0) sc::cursor_off();

  goto_xy(1, 1);
  is_open = 1;
}

void Window::close() {
  if (is_open != 0) {
    const SaveRect r = save_rect_of(*this);
    sc::restore_cells(r.top, r.left, r.bottom, r.right, saved_cells);
    sc::cursor_move(saved_cursor_row, saved_cursor_column);
    if (saved_cursor_on != 0) sc::cursor_on();
    delete[] saved_cells;
    saved_cells = nullptr;
  }
  is_open = 0;
}

void Window::goto_xy(std::int16_t line, std::int16_t column) {
  cur_line = line;
  cur_column = column;
  const Interior in = interior_of(*this);
  // The cursor follows even a position outside the interior; only drawing
  // is kept inside it.
  sc::cursor_move(i16(in.top + line - 1), i16(in.left + column - 1));
}

void Window::clear() {
  const Interior in = interior_of(*this);
  // Without an interior the rectangle is empty and nothing is blanked.
  sc::fill_cells(i16(in.top), i16(in.left), i16(in.bottom), i16(in.right), space, attr);
  goto_xy(1, 1);
}

void Window::clear_line() {
  const Interior in = interior_of(*this);
  // Only a line of the interior is blanked, from the current column (or the
  // interior's first, when the position lies left of it).
  if (cur_line < 1 || cur_line > in.height || cur_column > in.width) return;
  const int row = in.top + cur_line - 1;
  const int from = in.left + std::max<int>(cur_column, 1) - 1;
  sc::fill_cells(i16(row), i16(from), i16(row), i16(in.right), space, attr);
}

// A position outside the interior (set by goto_xy, or in a window without
// one) is never drawn at: a printable byte only advances the position there,
// so wrapping brings it back to column 1 of the next line. A line feed below
// the last line scrolls and lands on the last line.
int Window::putch(int character) {
  const Interior in = interior_of(*this);
  switch (character) {
    case 8:
      if (cur_column != 1) {
        goto_xy(cur_line, i16(cur_column - 1));
      } else if (cur_line != 1) {
        goto_xy(i16(cur_line - 1), i16(in.width));
      }
      break;
    case 10: {
      int line = cur_line + 1;
      if (line > in.height) {
        scroll(1, 0, 1);
        line = in.height;
      }
      goto_xy(i16(line), cur_column);
      break;
    }
    case 13:
      goto_xy(cur_line, 1);
      break;
    default: {
      if (cur_line >= 1 && cur_line <= in.height && cur_column >= 1 && cur_column <= in.width) {
        sc::put_char(i16(in.top + cur_line - 1), i16(in.left + cur_column - 1), character);
      }
      const int column = cur_column + 1;
      if (column > in.width) {
        cur_column = i16(column);
        putch(13);
        putch(10);
      } else {
        goto_xy(cur_line, i16(column));
      }
      break;
    }
  }
  return character;
}

int Window::printf(const char* format, ...) {
  sc::FormatBlock block;
  std::va_list args;
  va_start(args, format);
  const int printed = block.format(format, args);
  va_end(args);
  if (printed < 0) return -1;
  print_text(*this, block.text(), printed);
  if (transcript != nullptr) write_transcript(transcript, block.text(), static_cast<std::size_t>(printed));
  return printed;
}

void Window::print(const char* text, std::size_t length) {
  if (transcript != nullptr) write_transcript(transcript, text, length);
  // What scrolls out of sight within this text need not be drawn. When the
  // text holds no back-space (the one byte that moves up a line) and ends
  // with at least `height` line feeds after some line feed L, before which
  // it holds at least `height` more, then printing up to L leaves the
  // position at column 1 of the last line, and the rest scrolls every cell
  // drawn before it out of the interior (each scroll blanks the row that
  // comes in). So the cells and the position at the end are those of
  // blanking the interior, going to column 1 of the last line and printing
  // only the rest. The blanking comes first, so that a frame drawn while
  // the rest is printed never shows the lines from before beside new ones.
  // A rest without a carriage return (a report's lines) is drawn as the
  // rows it leaves, not scrolled through line by line.
  const Interior in = interior_of(*this);
  if (is_open != 0 && in.height >= 1 && in.width >= 1 && cur_line >= 1 && cur_line <= in.height) {
    const auto lines = static_cast<std::size_t>(in.height);
    std::size_t feeds = 0;
    std::size_t cut = 0;  // just past L
    for (std::size_t i = length; i-- > 0;) {
      if (text[i] == 10) ++feeds;
      if (feeds == lines + 1) {
        cut = i + 1;
        break;
      }
    }
    std::size_t before = 0;
    for (const char* p = text; before < lines && cut > 0;) {
      p = static_cast<const char*>(std::memchr(p, 10, static_cast<std::size_t>(text + cut - p)));
      if (p == nullptr) break;
      ++p;
      ++before;
    }
    if (cut > 0 && before >= lines && std::memchr(text, 8, length) == nullptr) {
      sc::fill_cells(i16(in.top), i16(in.left), i16(in.bottom), i16(in.right), space, attr);
      text += cut;
      length -= cut;
      if (std::memchr(text, 13, length) == nullptr) {
        draw_last_rows(*this, in, text, length);
        return;
      }
      goto_xy(i16(in.height), 1);
    }
  }
  // print_text counts in int: a longer text goes in parts, which changes
  // nothing, as every byte's effect depends only on the position it finds.
  constexpr std::size_t part = 1 << 20;
  for (std::size_t done = 0; done < length; done += part) {
    print_text(*this, text + done, static_cast<int>(std::min(part, length - done)));
  }
}

// Only cells of the interior are drawn: a line outside it draws nothing, and
// columns left of the interior are skipped while the position advances.
void Window::puts_at(std::int16_t line, std::int16_t column, const char* text) {
  goto_xy(line, column);
  const Interior in = interior_of(*this);
  if (line < 1 || line > in.height) return;
  for (const char* p = text; *p != '\0'; ++p) {
    if (cur_column > in.width) return;
    if (cur_column >= 1) {
      sc::put_char(i16(in.top + cur_line - 1), i16(in.left + cur_column - 1),
                   static_cast<unsigned char>(*p));
    }
    if (cur_column == in.width) return;
    goto_xy(cur_line, i16(cur_column + 1));
  }
}

// Without an interior nothing moves. A count above the interior's height
// (width sideways) blanks the whole interior; a count below 1 blanks nothing.
void Window::scroll(std::int16_t count, std::int16_t direction, std::int16_t blank) {
  const Interior in = interior_of(*this);
  if (in.height < 1 || in.width < 1) return;
  const auto t = i16(in.top);
  const auto l = i16(in.left);
  const auto b = i16(in.bottom);
  const auto r = i16(in.right);
  const bool vertical = direction == 0 || direction == 1;
  const int n = std::min<int>(count, vertical ? in.height : in.width);
  const bool fill = blank != 0 && n >= 1;
  switch (direction) {
    case 0:
      sc::move_cells(i16(t + 1), l, b, r, t, l);
      if (fill) sc::fill_cells(i16(b - n + 1), l, b, r, space, attr);
      break;
    case 1:
      sc::move_cells(t, l, i16(b - 1), r, i16(t + 1), l);
      if (fill) sc::fill_cells(t, l, i16(t + n - 1), r, space, attr);
      break;
    case 2:
      sc::move_cells(t, i16(l + 1), b, r, t, l);
      if (fill) sc::fill_cells(t, i16(r - n + 1), b, r, space, attr);
      break;
    default:
      sc::move_cells(t, l, b, i16(r - 1), t, i16(l + 1));
      if (fill) sc::fill_cells(t, l, b, i16(l + n - 1), space, attr);
      break;
  }
}

namespace {

// The thumb's place on a track of `span` + 1 cells starting at first.
// total 0 (or, outside the contract, below 0) is taken as position 0 of 1,
// and a position outside 0..total is held at the nearer end of the track.
int thumb_cell(int first, int span, std::int16_t position, std::int16_t total) {
  std::int32_t p = position;
  std::int32_t t = total;
  if (t <= 0) {
    p = 0;
    t = 1;
  }
  p = std::clamp<std::int32_t>(p, 0, t);
  return first + static_cast<int>(p * span / t);
}

// A bar needs its two end cells, two arrows and at least one track cell:
// a window shorter than five cells along the bar gets none, and the cursor
// is left alone.
constexpr int shortest_bar = 5;

}  // namespace

void Window::draw_hscroll(std::int16_t position, std::int16_t total) {
  if (right - left + 1 < shortest_bar) return;
  const bool was_visible = sc::cursor_visible() != 0;
  if (was_visible) sc::cursor_off();
  sc::put_cell(bottom, i16(left + 1), 0x1B, attr);
  sc::fill_cells(bottom, i16(left + 2), bottom, i16(right - 2), 0xB1, attr);
  sc::put_cell(bottom, i16(right - 1), 0x1A, attr);
  sc::put_cell(bottom, i16(thumb_cell(left + 2, right - left - 4, position, total)), 0xB0, attr);
  if (was_visible) sc::cursor_on();
}

void Window::draw_vscroll(std::int16_t position, std::int16_t total) {
  if (bottom - top + 1 < shortest_bar) return;
  const bool was_visible = sc::cursor_visible() != 0;
  if (was_visible) sc::cursor_off();
  sc::put_cell(i16(top + 1), right, 0x18, attr);
  sc::fill_cells(i16(top + 2), right, i16(bottom - 2), right, 0xB1, attr);
  sc::put_cell(i16(bottom - 1), right, 0x19, attr);
  sc::put_cell(i16(thumb_cell(top + 2, bottom - top - 4, position, total)), right, 0xB0, attr);
  if (was_visible) sc::cursor_on();
}

void screen_guard_open() {
  sc::video_init();
  // Attribute 0 draws nothing; the shadow bit makes the saved area rows 1-26
  // and columns 1-82, past the visible page.
  screen_guard.open(1, 1, 25, 80, 0, 0x81);
  sc::fill_cells(1, 1, 25, 80, space, 0x07);
  sc::mouse_reset();
  sc::mouse_show();
  if (sc::is_colour() != 0) {
    sc::bar_attr = 0x30;
    sc::hotkey_attr = 0x34;
    sc::accent_attr = 0x47;
  }
  // Registered after video_init, whose take_display registers the terminal's
  // own restore: exit handlers run in reverse, so the cells come back before
  // the terminal is given back.
  std::atexit(screen_guard_exit);
}

void screen_guard_exit() {
  screen_guard.close();
  sc::mouse_hide();
}

}  // namespace quorvane::window
