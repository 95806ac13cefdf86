// Drawing: page 0, the cursor and the notices into the library's screen, and
// from there what changed to the terminal.
#include "platform/pc/terminal/terminal_pc.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc/terminal/terminal_curses.h"
#include "platform/pc/terminal/terminal_held_output.h"
#include "platform/pc/terminal/terminal_mouse.h"
#include "platform/pc/terminal/terminal_signals.h"

namespace quorvane::platform {


void TerminalPc::video_written() {
  if (draw_due_.load(std::memory_order_relaxed)) draw();
}

void TerminalPc::draw() {
  if (!drawing_ || handle_signals_seen()) return;
  terminal::SignalBlock block;
  draw_locked();
}

void TerminalPc::draw_locked() {
  held_output::collect();
  const int terminal_rows = ::getmaxy(stdscr);
  const int terminal_columns = ::getmaxx(stdscr);
  if (draw_small_terminal_notice(terminal_rows, terminal_columns)) return;
  const ShownArea area = shown_area(terminal_rows, terminal_columns, cursor_.row + 1);
  if (area.first_row != drawn_first_row_) repaint_all_ = true;
  if (repaint_all_) ::werase(stdscr);
  // The row that the wait notice covered, drawn whole again.
  const int stale_row = notice_row_stale_ ? area.rows - 1 : -1;

  const std::uint8_t* page = shown_memory();
  for (int y = 0; y < area.rows; ++y) {
    const std::size_t row_start = static_cast<std::size_t>(area.first_row - 1 + y) * 160;
    const std::uint8_t* now = page + row_start;
    std::uint8_t* drawn = drawn_.data() + row_start;
    const bool whole_row = repaint_all_ || y == stale_row;
    if (!whole_row && std::memcmp(now, drawn, 160) == 0) continue;
    for (int x = 0; x < area.columns; ++x) {
      const std::size_t at = static_cast<std::size_t>(x) * 2;
      if (!whole_row && now[at] == drawn[at] && now[at + 1] == drawn[at + 1]) continue;
      put_page_cell(y, x, now[at], now[at + 1]);
    }
    std::memcpy(drawn, now, 160);
  }
  notice_row_stale_ = false;
  draw_notice(area);

  // The BIOS cursor is the terminal's while it is visible and shown.
  const int cursor_y = cursor_.row + 1 - area.first_row;
  const int cursor_x = cursor_.column;
  const bool show_cursor = cursor_.start_line < 0x20 && cursor_y >= 0 && cursor_y < area.rows &&
                           cursor_x < area.columns;
  if (show_cursor) ::wmove(stdscr, cursor_y, cursor_x);
  if ((show_cursor ? 1 : 0) != cursor_shown_) {
    // Unknown (-1) after a stop: the library may believe the terminal has
    // the visibility wanted and send nothing, so it is told the other first.
    if (cursor_shown_ < 0) ::curs_set(show_cursor ? 0 : 1);
    cursor_shown_ = show_cursor ? 1 : 0;
    ::curs_set(cursor_shown_);
  }

  // The terminal reports the mouse only while the pointer is visible.
  const bool want_mouse = terminal_mouse_ && mouse_level_ == 0;
  if (want_mouse != mouse_reporting_) {
    ::mousemask(want_mouse ? terminal::mouse_events : 0, nullptr);
    mouse_reporting_ = want_mouse;
  }

  ::wnoutrefresh(stdscr);
  ::doupdate();
  repaint_all_ = false;
  drawn_first_row_ = area.first_row;
  draw_due_.store(false, std::memory_order_relaxed);
  ++draw_count_;
}

void TerminalPc::put_page_cell(int y, int x, std::uint8_t character, std::uint8_t attribute) {
  const CellLook look = cell_look(attribute, depth_);
  const terminal::Glyph glyph = look.hidden || shade_shown_as_space(character, attribute, depth_)
                                    ? terminal::Glyph{}
                                    : curses_->glyphs[character];
  const wchar_t text[2] = {glyph.character, L'\0'};
  attr_t attributes = A_NORMAL;
  if (look.bold) attributes |= A_BOLD;
  if (look.underline) attributes |= A_UNDERLINE;
  if (look.reverse) attributes |= A_REVERSE;
  if (glyph.line_drawing) attributes |= A_ALTCHARSET;
  const int pair = colour_pair(look.foreground, look.background, depth_);
  cchar_t cell{};
  ::setcchar(&cell, text, attributes, static_cast<short>(pair), nullptr);
  ::mvwadd_wchnstr(stdscr, y, x, &cell, 1);
}

namespace {

// Plain ASCII text into the library's screen from (y, x), at most count
// cells, the rest of the count filled with spaces; without moving the cursor
// (a write to the last cell must not scroll).
void put_plain_text(int y, int x, const std::string& text, int count, attr_t attributes) {
  for (int i = 0; i < count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const wchar_t character[2] = {at < text.size() ? static_cast<wchar_t>(text[at]) : L' ', L'\0'};
    cchar_t cell{};
    ::setcchar(&cell, character, attributes, 0, nullptr);
    ::mvwadd_wchnstr(stdscr, y, x + i, &cell, 1);
  }
}

}  // namespace

bool TerminalPc::draw_small_terminal_notice(int rows, int columns) {
  const bool small = rows < 24 || columns < 80;
  if (!small || small_notice_dismissed_) {
    if (small_notice_shown_) {
      small_notice_shown_ = false;
      repaint_all_ = true;
    }
    return false;
  }
  ::werase(stdscr);
  const std::vector<std::string> lines = wrap_words(small_terminal_notice(columns, rows), columns);
  const int first = std::max(0, (rows - static_cast<int>(lines.size())) / 2);
  for (int i = 0; i < static_cast<int>(lines.size()) && first + i < rows; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i)];
    put_plain_text(first + i, 0, line, static_cast<int>(line.size()), A_NORMAL);
  }
  if (cursor_shown_ != 0) {
    if (cursor_shown_ < 0) ::curs_set(1);
    ::curs_set(0);
    cursor_shown_ = 0;
  }
  ::wnoutrefresh(stdscr);
  ::doupdate();
  small_notice_shown_ = true;
  repaint_all_ = true;  // the page comes back whole
  draw_due_.store(false, std::memory_order_relaxed);
  ++draw_count_;
  return true;
}

void TerminalPc::draw_notice(const ShownArea& area) {
  if (notice_.empty() || area.rows == 0) return;
  put_plain_text(area.rows - 1, 0, notice_, area.columns, A_REVERSE);
}

void TerminalPc::set_notice(const std::string& text) {
  if (text == notice_) return;
  if (text.empty()) notice_row_stale_ = true;
  notice_ = text;
}

}  // namespace quorvane::platform
