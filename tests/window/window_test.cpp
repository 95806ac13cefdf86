/*
 * Runs window::Window on the scripted PC and checks what it leaves in video memory, in the cursor
 * and in its own fields. The common path is to paint a known pattern, take a snapshot, open the
 * window, draw in it, close it and compare cells with the snapshot. Windows in a test share one
 * screen, one cursor and one event log, so the log is cleared after set-up whose events would
 * otherwise count, and the order of closing matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "screen/cells.h"
#include "screen/text.h"
#include "tests/window/window_fixture.h"
#include "window/window.h"

namespace quorvane::testing {
namespace {

using platform::PcEvent;
using Kind = PcEvent::Kind;
using window::Window;
namespace sc = quorvane::screen;

std::int16_t i16(int v) { return static_cast<std::int16_t>(v); }

// saved is compared as an address, not by the cells behind it. Nearly all members have the same
// type, so the initializer in fields_of must keep this order: a swapped pair would still compile.
struct Fields {
  std::int16_t top, left, bottom, right, attr, style, is_open;
  const std::uint8_t* saved;
  std::int16_t row, column, on, line, col;
  bool operator==(const Fields&) const = default;
};

Fields fields_of(const Window& w) {
  return {w.top,          w.left,  w.bottom,          w.right,
          w.attr,         w.style, w.is_open,         w.saved_cells,
          w.saved_cursor_row, w.saved_cursor_column, w.saved_cursor_on,
          w.cur_line,     w.cur_column};
}

TEST_F(WindowTest, ConstructedClosed) {
  Window w;
  EXPECT_EQ(w.is_open, 0);
  EXPECT_EQ(w.saved_cells, nullptr);
  EXPECT_TRUE(pc_.events().empty());
}

TEST_F(WindowTest, SecondOpenAndSecondCloseChangeNothing) {
  fill_pattern();
  const Buffer original = snapshot(platform::colour_segment);
  sc::cursor_move(10, 20);
  Window w;
  open_report(w);
  w.goto_xy(3, 5);
  const Fields opened = fields_of(w);
  const Buffer drawn = snapshot(platform::colour_segment);
  pc_.clear_events();
  // Each argument differs from those of open_report, so a field taken over from this call would
  // show in the comparison.
  w.open(1, 1, 10, 10, 0x4E, 0);
  EXPECT_TRUE(fields_of(w) == opened);
  EXPECT_TRUE(same_as(platform::colour_segment, drawn));
  EXPECT_TRUE(pc_.events().empty());

  w.close();
  EXPECT_EQ(w.is_open, 0);
  EXPECT_EQ(w.saved_cells, nullptr);
  EXPECT_TRUE(same_as(platform::colour_segment, original));
  pc_.clear_events();
  // Away from the saved place (10, 20): a second restore would pull the cursor back there. The
  // move follows the clearing of the log, so only video memory events are counted below.
  sc::cursor_move(2, 2);
  w.close();
  EXPECT_TRUE(same_as(platform::colour_segment, original));
  EXPECT_EQ(cursor_row(), 2);
  EXPECT_EQ(cursor_column(), 2);
  EXPECT_EQ(pc_.count(Kind::video_memory), 0U);
}

TEST_F(WindowTest, SavesAndRestoresExactlyTheSaveRectangle) {
  struct Case {
    int style;
    int last_row, last_column;  // of the save rectangle; it starts at (4, 6)
  };
  // With 80h in the style the save rectangle grows by one row and two columns, from (23, 75) to
  // (24, 77).
  const Case cases[] = {{0x81, 24, 77}, {0x01, 23, 75}, {0x82, 24, 77}, {0x00, 23, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style));
    fill_pattern();
    const Buffer original = snapshot(platform::colour_segment);
    Window w;
    w.open(report_top, report_left, report_bottom, report_right, 0x1F, i16(c.style));
    const auto columns = static_cast<std::size_t>(c.last_column - report_left + 1);
    for (int r = report_top; r <= c.last_row; ++r) {
      // The saved cells are packed row by row, two bytes a cell, without the screen's 80-column
      // stride. For style 81h a row is 77 - 6 + 1 = 72 columns, 144 bytes, so screen row 5 starts
      // at byte 144.
      const std::size_t row = static_cast<std::size_t>(r - report_top) * columns * 2;
      ASSERT_EQ(0, std::memcmp(w.saved_cells + row, original.data() + at(r, report_left),
                               columns * 2))
          << "row " << r;
    }
    // Overwrites the whole screen, so that close must bring back the saved cells and leave this
    // fill everywhere else.
    sc::fill_cells(1, 1, 25, 80, '#', 0x4F);
    w.close();
    for (int r = 1; r <= 25; ++r) {
      for (int col = 1; col <= 80; ++col) {
        const bool saved = r >= report_top && r <= c.last_row && col >= report_left &&
                           col <= c.last_column;
        ASSERT_EQ(char_at(r, col), saved ? original[at(r, col)] : '#') << r << "," << col;
        ASSERT_EQ(attr_at(r, col), saved ? original[at(r, col) + 1] : 0x4F) << r << "," << col;
      }
    }
  }
}

TEST_F(WindowTest, AttributeZeroDrawsNothingButTheFrameKindStillMovesTheInteriorIn) {
  struct Case {
    int style;
    int row, column;  // of line 1, column 1
  };
  const Case cases[] = {{0x81, 6, 11}, {0x01, 6, 11}, {0x00, 6, 11},
                        {0x03, 6, 11}, {0x02, 5, 10}, {0x82, 5, 10}};
  for (const Case& c : cases) {
    fill_pattern();
    const Buffer original = snapshot(platform::colour_segment);
    Window w;
    w.open(5, 10, 15, 30, 0, i16(c.style));
    EXPECT_TRUE(same_as(platform::colour_segment, original)) << "style " << c.style;
    EXPECT_EQ(cursor_row(), c.row) << "style " << c.style;
    EXPECT_EQ(cursor_column(), c.column) << "style " << c.style;
    EXPECT_EQ(w.cur_line, 1);
    EXPECT_EQ(w.cur_column, 1);
  }
}

TEST_F(WindowTest, GotoAndClearOnADoubleFrame) {
  sc::fill_cells(1, 1, 25, 80, '.', 0x07);
  Window w;
  w.open(10, 20, 15, 40, 0x1E, 0);
  sc::fill_cells(11, 21, 14, 39, 'x', 0x4E);
  w.goto_xy(2, 3);
  EXPECT_EQ(cursor_row(), 12);
  EXPECT_EQ(cursor_column(), 23);
  w.clear();
  EXPECT_EQ(w.cur_line, 1);
  EXPECT_EQ(w.cur_column, 1);
  EXPECT_EQ(cursor_row(), 11);
  EXPECT_EQ(cursor_column(), 21);
  // Looks one cell beyond the frame on each side, where the dots must survive both the drawing and
  // the clearing.
  for (int r = 9; r <= 16; ++r) {
    for (int col = 19; col <= 41; ++col) {
      std::uint8_t ch = '.';
      std::uint8_t at = 0x07;
      if (r >= 11 && r <= 14 && col >= 21 && col <= 39) {
        ch = ' ';
        at = 0x1E;
      } else if (r >= 10 && r <= 15 && col >= 20 && col <= 40) {
        at = 0x1E;
        const bool edge_row = r == 10 || r == 15;
        const bool edge_col = col == 20 || col == 40;
        if (edge_row && edge_col) {
          ch = r == 10 ? (col == 20 ? 0xC9 : 0xBB) : (col == 20 ? 0xC8 : 0xBC);
        } else {
          ch = edge_row ? 0xCD : 0xBA;
        }
      }
      ASSERT_EQ(char_at(r, col), ch) << r << "," << col;
      ASSERT_EQ(attr_at(r, col), at) << r << "," << col;
    }
  }
}

TEST_F(WindowTest, ClearLineBlanksFromTheColumnToTheRightEdge) {
  Window w;
  open_report(w);
  sc::fill_cells(5, 7, 22, 74, 'x', 0x2E);
  w.goto_xy(3, 5);
  w.clear_line();
  EXPECT_EQ(w.cur_line, 3);
  EXPECT_EQ(w.cur_column, 5);
  EXPECT_EQ(cursor_row(), 7);
  EXPECT_EQ(cursor_column(), 11);
  for (int r = 5; r <= 22; ++r) {
    for (int col = 6; col <= 75; ++col) {
      const bool blanked = r == 7 && col >= 11 && col <= 74;
      const bool interior = col >= 7 && col <= 74;
      if (!interior) {
        ASSERT_EQ(char_at(r, col), 0xB3) << r << "," << col;
        continue;
      }
      ASSERT_EQ(char_at(r, col), blanked ? ' ' : 'x') << r << "," << col;
      ASSERT_EQ(attr_at(r, col), blanked ? 0x1F : 0x2E) << r << "," << col;
    }
  }
}

TEST_F(WindowTest, CursorVisibilityAndPlaceComeBackOnClose) {
  for (const bool visible : {true, false}) {
    SCOPED_TRACE(visible ? "visible" : "hidden");
    // These are globals of the screen code; resetting them keeps the first pass from affecting the
    // second.
    sc::cursor_start = sc::cursor_end = -1;
    // The qualified call takes MemoryPc's own version, past any override. Bit 20h in the start
    // line turns the cursor off.
    pc_.MemoryPc::set_cursor_shape(visible ? 6 : 0x20, 7);
    sc::cursor_move(10, 20);
    Window w;
    open_report(w);
    EXPECT_EQ(w.saved_cursor_on, visible ? 1 : 0);
    EXPECT_EQ(sc::cursor_visible(), 0);
    EXPECT_EQ(cursor_row(), 5);
    EXPECT_EQ(cursor_column(), 7);
    w.printf("some text\n");
    w.close();
    EXPECT_EQ(cursor_row(), 10);
    EXPECT_EQ(cursor_column(), 20);
    EXPECT_EQ(sc::cursor_visible(), visible ? 1 : 0);
    if (visible) {
      EXPECT_EQ(pc_.cursor_state().start_line, 6);
      EXPECT_EQ(pc_.cursor_state().end_line, 7);
    }
  }
}

TEST_F(WindowTest, DestroyingAnOpenWindowRestoresLikeClose) {
  fill_pattern();
  const Buffer original = snapshot(platform::colour_segment);
  pc_.MemoryPc::set_cursor_shape(6, 7);
  sc::cursor_move(3, 4);
  {
    // The inner scope runs the destructor, without a close, before the checks below.
    Window w;
    open_report(w);
    w.printf("%s\n", "drawn over");
    w.scroll(1, 2, 1);
  }
  EXPECT_TRUE(same_as(platform::colour_segment, original));
  EXPECT_EQ(cursor_row(), 3);
  EXPECT_EQ(cursor_column(), 4);
  EXPECT_EQ(sc::cursor_visible(), 1);
}

TEST_F(WindowTest, DestroyingAClosedWindowTouchesNothing) {
  { Window w; }
  {
    Window w;
    open_report(w);
    w.close();
    // Cleared after close, so anything logged by the end of the scope comes from the destructor.
    pc_.clear_events();
  }
  EXPECT_TRUE(pc_.events().empty());
}

TEST_F(WindowTest, WindowsClosedInReverseOrderGiveTheScreenBack) {
  fill_pattern();
  const Buffer original = snapshot(platform::colour_segment);
  Window outer;
  Window inner;
  outer.open(2, 2, 20, 60, 0x1F, 0x81);
  inner.open(5, 30, 15, 78, 0x4E, 0x80);  // its shadow reaches into the next row
  // The inner window saved cells that the outer one had already drawn. Closed last, it would put
  // those pieces of the outer window back on the screen.
  inner.close();
  outer.close();
  EXPECT_TRUE(same_as(platform::colour_segment, original));
}

}  // namespace
}  // namespace quorvane::testing
