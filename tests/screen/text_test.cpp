/*
 * Drives the screen routines against the fixture's simulated PC and checks what they leave in
 * character cells, attributes, cursor state and mouse events. A typical test fills an area with a
 * known character and attribute, makes one call, then reads cells back, untouched neighbours
 * included, so stray writes show as well as missing ones. Rows and columns passed to the routines
 * start at 1, while the simulated cursor state counts from 0. Cursor shape, hotkey attribute and
 * mouse level are state that outlasts a call, so the order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/cells.h"
#include "screen/text.h"
#include "tests/screen/allocation_failure.h"
#include "tests/screen/screen_fixture.h"
#include "tests/screen/screen_picture.h"

namespace quorvane::testing {
namespace {

using platform::PcEvent;
using Kind = PcEvent::Kind;
namespace sc = quorvane::screen;

std::int16_t i16(int v) { return static_cast<std::int16_t>(v); }

std::string expected_file(const char* name) {
  return std::string(QUORVANE_SCREEN_EXPECTED) + "/" + name;
}

// --- cursor ---------------------------------------------------------------

TEST_F(ScreenTest, CursorVisibleWhileTheStartLineIsBelow20h) {
  struct Case {
    std::uint8_t start;
    int visible;
  };
  const Case cases[] = {{0, 1}, {6, 1}, {0x1F, 1}, {0x20, 0}, {0x2F, 0}, {0xFF, 0}};
  for (const Case& c : cases) {
    // The qualified name calls MemoryPc's own function even if the type of pc_ overrides it.
    pc_.MemoryPc::set_cursor_shape(c.start, 7);
    EXPECT_EQ(sc::cursor_visible(), c.visible) << "start line " << int{c.start};
  }
}

// cursor_off must save 11 and 12 before it writes the hidden shape 0x20, 0. cursor_on then writes
// the saved pair, so the 3 and 4 set in between are lost.
TEST_F(ScreenTest, CursorShapeIsCapturedOnceAndRestored) {
  pc_.MemoryPc::set_cursor_shape(11, 12);
  sc::cursor_off();
  EXPECT_EQ(pc_.cursor_state().start_line, 0x20);
  EXPECT_EQ(pc_.cursor_state().end_line, 0x00);
  EXPECT_EQ(sc::cursor_start, 11);
  EXPECT_EQ(sc::cursor_end, 12);
  // A shape changed behind the saved one is not captured again.
  pc_.MemoryPc::set_cursor_shape(3, 4);
  sc::cursor_on();
  EXPECT_EQ(pc_.cursor_state().start_line, 11);
  EXPECT_EQ(pc_.cursor_state().end_line, 12);
}

TEST_F(ScreenTest, CursorOnFirstCapturesTheCurrentShape) {
  // No shape has been saved at this point, so cursor_on has to read the current one. That one is
  // hidden, and turning the cursor on leaves it hidden.
  pc_.MemoryPc::set_cursor_shape(0x20, 0);
  sc::cursor_on();
  EXPECT_EQ(sc::cursor_start, 0x20);
  EXPECT_EQ(pc_.cursor_state().start_line, 0x20);
}

TEST_F(ScreenTest, SetCursorShapeRoundTrip) {
  sc::set_cursor_shape(6, 7);
  EXPECT_EQ(pc_.cursor_state().start_line, 6);
  EXPECT_EQ(pc_.cursor_state().end_line, 7);
  sc::cursor_off();
  EXPECT_EQ(sc::cursor_visible(), 0);
  sc::cursor_on();
  EXPECT_EQ(pc_.cursor_state().start_line, 6);
  EXPECT_EQ(pc_.cursor_state().end_line, 7);
  EXPECT_EQ(sc::cursor_visible(), 1);
  // (-1, -1) captures the BIOS's shape again and sets it.
  pc_.MemoryPc::set_cursor_shape(2, 9);
  sc::set_cursor_shape(-1, -1);
  EXPECT_EQ(sc::cursor_start, 2);
  EXPECT_EQ(sc::cursor_end, 9);
  EXPECT_EQ(pc_.cursor_state().start_line, 2);
  EXPECT_EQ(pc_.cursor_state().end_line, 9);
}

TEST_F(ScreenTest, CursorMoveAndReadBackAreOneBased) {
  sc::cursor_move(1, 1);
  EXPECT_EQ(pc_.cursor_state().row, 0);
  EXPECT_EQ(pc_.cursor_state().column, 0);
  // The far corner has different row and column numbers, so swapping the two would show.
  sc::cursor_move(25, 80);
  EXPECT_EQ(pc_.cursor_state().row, 24);
  EXPECT_EQ(pc_.cursor_state().column, 79);
  EXPECT_EQ(sc::cursor_row(), 25);
  EXPECT_EQ(sc::cursor_column(), 80);
}

TEST_F(ScreenTest, IsColourByVideoMode) {
  // Odd or even does not decide it: 7, monochrome text, is odd without colour, and 4 is even with
  // it.
  const std::pair<std::uint8_t, int> cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1},
                                                {4, 1}, {7, 0}, {0x13, 1}};
  for (const auto& [mode, colour] : cases) {
    pc_.set_mode_value(mode);
    EXPECT_EQ(sc::is_colour(), colour) << "mode " << int{mode};
  }
}

// --- text, labels, frames, boxes -------------------------------------------

TEST_F(ScreenTest, PutCentredStartsHalfTheLengthLeftOfTheCentre) {
  struct Case {
    const char* text;
    int centre, first, last;
  };
  // The first column is the centre less half the length, rounded down: 12 characters on 40 start
  // at 40 - 6 = 34, and 5 characters start at 40 - 2 = 38. An even length therefore has one
  // character more to the left of the centre.
  const Case cases[] = {{"Quorvane 1.0", 40, 34, 45}, {"abcde", 40, 38, 42},
                        {"x", 10, 10, 10},            {"ab", 10, 9, 10}};
  for (const Case& c : cases) {
    sc::fill_cells(1, 1, 1, 80, '.', 0x17);
    sc::put_centred(1, i16(c.centre), c.text);
    std::string row;
    for (int col = 1; col <= 80; ++col) row.push_back(static_cast<char>(char_at(1, col)));
    const std::string expected = std::string(static_cast<std::size_t>(c.first - 1), '.') +
                                 c.text + std::string(static_cast<std::size_t>(80 - c.last), '.');
    EXPECT_EQ(row, expected) << c.text << " on " << c.centre;
    // Only characters are written; the attributes of the fill stay, under the text too.
    for (int col = 1; col <= 80; ++col) ASSERT_EQ(attr_at(1, col), 0x17) << col;
  }
}

TEST_F(ScreenTest, HotkeyLabelHighlightsOneCharacter) {
  sc::fill_cells(3, 1, 3, 80, ' ', 0x70);
  // The label takes its highlight from this variable, so it must be set before the calls.
  sc::hotkey_attr = 0x34;
  sc::put_hotkey_label(3, 10, 0, "File");
  // The third argument counts from 0 within the text: index 2 of a label at column 20 highlights
  // column 22.
  sc::put_hotkey_label(3, 20, 2, "Edit");
  EXPECT_EQ(char_at(3, 10), 'F');
  EXPECT_EQ(char_at(3, 23), 't');
  for (int col = 1; col <= 80; ++col) {
    const std::uint8_t want = (col == 10 || col == 22) ? 0x34 : 0x70;
    EXPECT_EQ(attr_at(3, col), want) << col;
  }
}

TEST_F(ScreenTest, DrawBoxWithFrameAndShadow) {
  sc::fill_cells(1, 1, 25, 80, 0xB0, 0x30);
  sc::draw_box(4, 6, 23, 75, 0x1F, 0x81);
  EXPECT_EQ(compare_with_expected(colour(), expected_file("box_81h.txt")), "");
}

struct FramePieces {
  std::uint8_t tl, h, tr, v, bl, br;
};
constexpr FramePieces single_lines{0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};
constexpr FramePieces double_lines{0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC};

TEST_F(ScreenTest, BoxStyles) {
  struct Case {
    int style;
    const FramePieces* frame;  // nullptr: no frame
    bool shadow;
  };
  // Bit 0x80 adds the shadow, and the remaining bits pick the frame: 0 is double, 2 is none, and
  // the other values tried, 0x7D among them, give single lines.
  const Case cases[] = {{0x00, &double_lines, false}, {0x01, &single_lines, false},
                        {0x02, nullptr, false},       {0x03, &single_lines, false},
                        {0x82, nullptr, true},        {0x80, &double_lines, true},
                        {0x7D, &single_lines, false}};
  const int top = 5, left = 10, bottom = 9, right = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style));
    sc::fill_cells(1, 1, 25, 80, '.', 0x4E);
    sc::draw_box(top, left, bottom, right, 0x1F, c.style);
    // The scan goes one cell beyond the box and its shadow on each side: rows 4 to 11 and columns
    // 9 to 23.
    for (int r = top - 1; r <= bottom + 2; ++r) {
      for (int col = left - 1; col <= right + 3; ++col) {
        const bool inside = r >= top && r <= bottom && col >= left && col <= right;
        // The shadow lies one row down and two columns right: columns 21 and 22 on rows 6 to 9,
        // then row 10 from column 12 to 22.
        const bool shaded = (col >= right + 1 && col <= right + 2 && r >= top + 1 && r <= bottom) ||
                            (r == bottom + 1 && col >= left + 2 && col <= right + 2);
        std::uint8_t ch = '.';
        std::uint8_t at = 0x4E;
        if (inside) {
          at = 0x1F;
          ch = ' ';
          if (c.frame != nullptr) {
            const bool edge_row = r == top || r == bottom;
            const bool edge_col = col == left || col == right;
            if (edge_row && edge_col) {
              ch = r == top ? (col == left ? c.frame->tl : c.frame->tr)
                            : (col == left ? c.frame->bl : c.frame->br);
            } else if (edge_row) {
              ch = c.frame->h;
            } else if (edge_col) {
              ch = c.frame->v;
            }
          }
        } else if (shaded && c.shadow) {
          // A shadow changes just the attribute; the background character still shows through.
          at = 0x07;
        }
        ASSERT_EQ(char_at(r, col), ch) << "row " << r << " column " << col;
        ASSERT_EQ(attr_at(r, col), at) << "row " << r << " column " << col;
      }
    }
  }
}

TEST_F(ScreenTest, FrameStylesAndSmallFrames) {
  // Style 5 is single lines, 0 double; a three-row frame has one cell on
  // each side edge; a two-column frame has no edge cells between corners.
  sc::fill_cells(1, 1, 25, 80, '.', 0x07);
  sc::draw_frame(2, 2, 4, 3, 5, 0x1E);
  sc::draw_frame(6, 2, 8, 3, 0, 0x1E);
  const char* const expected[] = {"....", ".\xDA\xBF.", ".\xB3\xB3.", ".\xC0\xD9.", "....",
                                  ".\xC9\xBB.", ".\xBA\xBA.", ".\xC8\xBC.", "...."};
  for (int r = 1; r <= 9; ++r) {
    std::string row;
    for (int col = 1; col <= 4; ++col) row.push_back(static_cast<char>(char_at(r, col)));
    EXPECT_EQ(row, expected[r - 1]) << "row " << r;
  }
  EXPECT_EQ(attr_at(3, 2), 0x1E);
  EXPECT_EQ(attr_at(3, 4), 0x07);
}

TEST_F(ScreenTest, FrameKeepsThePointerHiddenUntilItIsDrawn) {
  pc_.set_mouse(true, {});
  sc::mouse_reset();
  sc::mouse_show();
  // The pointer is visible by now, and the events of the setup must not be counted below.
  pc_.clear_events();
  sc::draw_frame(2, 2, 10, 20, 0, 0x1F);
  const auto mouse = pc_.events_of({Kind::mouse_hide, Kind::mouse_show});
  ASSERT_FALSE(mouse.empty());
  EXPECT_EQ(mouse.front().kind, Kind::mouse_hide);
  EXPECT_EQ(mouse.back().kind, Kind::mouse_show);
  // Visible (level 0) only after the last show.
  int level = 0;
  for (std::size_t i = 0; i + 1 < mouse.size(); ++i) {
    // Nested pairs pass: hide, hide, show, show gives -1, -2, -1 before the last event. Hide,
    // show, hide, show reaches 0 at the second event and fails, because the pointer would flicker
    // over a half-drawn frame.
    level += mouse[i].kind == Kind::mouse_hide ? -1 : 1;
    EXPECT_LT(level, 0) << i;
  }
  EXPECT_EQ(pc_.mouse_level(), 0);
}

// --- teletype ----------------------------------------------------------------

TEST_F(ScreenTest, PutchAtTheLastCellScrollsTheScreen) {
  // Each row gets its own character and attribute, so a scroll by one row can be told from none or
  // two.
  for (int r = 1; r <= 25; ++r) sc::fill_cells(i16(r), 1, i16(r), 80, 'a' + r, 0x10 + r);
  sc::cursor_move(25, 80);
  EXPECT_EQ(sc::screen_putch('Z'), 'Z');
  for (int r = 1; r <= 23; ++r) {
    EXPECT_EQ(char_at(r, 1), 'a' + r + 1) << r;
    EXPECT_EQ(attr_at(r, 1), 0x10 + r + 1) << r;
  }
  // Row 24 is checked apart from the loop: it is the old bottom row, moved up with the Z already
  // in its last cell.
  EXPECT_EQ(char_at(24, 80), 'Z');
  EXPECT_EQ(char_at(24, 79), 'a' + 25);
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(char_at(25, col), ' ') << col;
    EXPECT_EQ(attr_at(25, col), 0x10 + 25) << col;  // the bottom row keeps its attributes
  }
  EXPECT_EQ(sc::cursor_row(), 25);
  EXPECT_EQ(sc::cursor_column(), 1);
}

TEST_F(ScreenTest, PutchMovesTheCursor) {
  struct Case {
    int character;
    int row, column;
    int new_row, new_column;
  };
  // Back-space in column 1 goes to column 80 of the row above, but stays put at 1,1. Line feed
  // keeps the column and carriage return keeps the row. A glyph in column 80 moves the cursor to
  // the start of the next row.
  const Case cases[] = {{8, 5, 1, 4, 80},   {8, 1, 1, 1, 1},   {8, 7, 9, 7, 8},
                        {10, 10, 7, 11, 7}, {13, 10, 7, 10, 1}, {'x', 3, 79, 3, 80},
                        {'x', 3, 80, 4, 1}, {9, 2, 2, 2, 3},    {7, 2, 2, 2, 3}};
  for (const Case& c : cases) {
    sc::fill_cells(1, 1, 25, 80, '.', 0x07);
    sc::cursor_move(i16(c.row), i16(c.column));
    EXPECT_EQ(sc::screen_putch(c.character), c.character);
    EXPECT_EQ(sc::cursor_row(), c.new_row) << "character " << c.character << " at " << c.row
                                           << "," << c.column;
    EXPECT_EQ(sc::cursor_column(), c.new_column) << "character " << c.character << " at "
                                                 << c.row << "," << c.column;
    const bool moves_only = c.character == 8 || c.character == 10 || c.character == 13;
    // Back-space erases nothing; other bytes, tab and bell included, are glyphs.
    EXPECT_EQ(char_at(c.row, c.column), moves_only ? '.' : c.character);
  }
}

TEST_F(ScreenTest, ScreenPrintfTurnsLineFeedsIntoNewLines) {
  sc::fill_cells(1, 1, 25, 80, '.', 0x07);
  sc::cursor_move(3, 10);
  // The line feed counts in the result. Unlike character 10 given to screen_putch, it also returns
  // to column 1, so b lands at 4,1 and the next text starts at 4,2.
  EXPECT_EQ(sc::screen_printf("a\nb"), 3);
  EXPECT_EQ(char_at(3, 10), 'a');
  EXPECT_EQ(char_at(4, 1), 'b');
  EXPECT_EQ(sc::screen_printf("%d-%s", 42, "x"), 4);
  EXPECT_EQ(char_at(4, 2), '4');
  EXPECT_EQ(char_at(4, 5), 'x');
}

TEST_F(ScreenTest, ScreenPrintfPrintsTheFirst1023CharactersOfALongerText) {
  sc::fill_cells(1, 1, 25, 80, '.', 0x07);
  sc::cursor_move(1, 1);
  // Printed whole, 1500 characters would reach row 19, so the dot at 13,64 proves the cut.
  const std::string text(1500, 'q');
  EXPECT_EQ(sc::screen_printf("%s", text.c_str()), 1023);
  // 12 full rows and 63 characters of row 13.
  EXPECT_EQ(char_at(13, 63), 'q');
  EXPECT_EQ(char_at(13, 64), '.');
  EXPECT_EQ(sc::cursor_row(), 13);
  EXPECT_EQ(sc::cursor_column(), 64);
}

TEST_F(ScreenTest, ScreenPrintfWithoutMemoryPrintsNothing) {
  fill_pattern();
  sc::cursor_move(2, 2);
  const Buffer before = snapshot(platform::colour_segment);
  {
    // The block limits the shortage to the one call: the snapshot is taken before it and compared
    // after it.
    NoMemory none;
    EXPECT_EQ(sc::screen_printf("hello"), -1);
  }
  EXPECT_TRUE(same_as(platform::colour_segment, before));
  EXPECT_EQ(sc::cursor_column(), 2);
}

}  // namespace
}  // namespace quorvane::testing
