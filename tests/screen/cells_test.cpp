/*
 * Runs the screen layer's cell, mouse and keyboard calls against a scripted PC and checks the
 * bytes left in its video memory and the events it recorded on the way. The memory tests fill the
 * buffers with a pattern, edit a snapshot into the expected result, make the call and compare the
 * whole buffer, so a stray write shows as clearly as a missing one. The protocol tests queue port,
 * key or mouse input first and then check which events followed and in what order. Tests may
 * change the layer's globals freely, because the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "screen/cells.h"
#include "tests/screen/screen_fixture.h"

namespace quorvane::testing {
namespace {

using platform::KeyStroke;
using platform::MouseStatus;
using platform::PcEvent;
using Kind = PcEvent::Kind;
namespace sc = quorvane::screen;

// Narrows the plain int coordinates of the case tables to the 16-bit type handed to the screen
// calls. The values used here, at most row 1000, survive the conversion unchanged.
std::int16_t i16(int v) { return static_cast<std::int16_t>(v); }

// --- adapter set-up -------------------------------------------------------

struct InitCase {
  // start_mode and ega describe the machine before the call; the three fields after them are what
  // must hold once it returns.
  std::uint8_t start_mode;
  bool ega;
  bool mode_set;  // to 3
  std::uint16_t segment;
  std::uint16_t snow_free;
};

// Each case builds its own TestPc, since mode and adapter are constructor arguments. The
// ScreenTest base is still needed to reset the globals that video_init sets.
class VideoInit : public ScreenTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(VideoInit, ChoosesModeSegmentAndRetraceProtocol) {
  const InitCase c = GetParam();
  platform::TestPc pc(c.start_mode, c.ega);
  platform::ScopedPc installed(pc);
  sc::video_init();
  SCOPED_TRACE("start mode " + std::to_string(c.start_mode) + (c.ega ? " with" : " without") +
               " EGA");
  // A mode that is kept must see no mode set at all, so the count is compared with exactly 0
  // there.
  EXPECT_EQ(pc.count(Kind::set_video_mode), c.mode_set ? 1U : 0U);
  if (c.mode_set) {
    EXPECT_EQ(pc.events_of({Kind::set_video_mode})[0].value, 3);
  }
  EXPECT_EQ(sc::video_segment, c.segment);
  EXPECT_EQ(sc::snow_free, c.snow_free);
  EXPECT_EQ(sc::video_offset, 0);
  // The display is taken first, then page 0 is selected.
  ASSERT_FALSE(pc.events().empty());
  EXPECT_EQ(pc.events().front().kind, Kind::take_display);
  const auto pages = pc.events_of({Kind::set_display_page});
  ASSERT_EQ(pages.size(), 1U);
  EXPECT_EQ(pages[0].value, 0);
  EXPECT_EQ(pc.count(Kind::take_display), 1U);
}

// Modes 1 and 0x13 are replaced by mode 3, while 2, 3 and 7 stay. The last number, snow_free, is 1
// with an EGA or in mode 7 and 0 for a colour mode without an EGA, which is the one combination
// that needs the retrace waits.
INSTANTIATE_TEST_SUITE_P(
    Modes, VideoInit,
    ::testing::Values(InitCase{1, true, true, 0xB800, 1}, InitCase{1, false, true, 0xB800, 0},
                      InitCase{0x13, true, true, 0xB800, 1}, InitCase{2, false, false, 0xB800, 0},
                      InitCase{3, true, false, 0xB800, 1}, InitCase{3, false, false, 0xB800, 0},
                      InitCase{7, false, false, 0xB000, 1},
                      // Mode 7 shows B000h on an EGA or VGA too.
                      InitCase{7, true, false, 0xB000, 1}));

TEST_F(ScreenTest, CellsGoToTheMonochromeBufferAfterInitInMode7) {
  platform::TestPc pc(7, false);
  platform::ScopedPc installed(pc);
  sc::video_init();
  sc::put_cell(1, 1, 'M', 0x07);
  EXPECT_EQ(pc.memory(platform::mono_segment)[0], 'M');
  // The colour buffer still holds its initial blank at the same offset, so the cell was not
  // written to both buffers.
  EXPECT_EQ(pc.memory(platform::colour_segment)[0], 0x20);
  EXPECT_EQ(pc.shown_memory(), pc.memory(platform::mono_segment));
}

// The expected value is video_offset + (row - 1) * 160 + (column - 1) * 2, modulo 65536. Row 2,
// column 3 at 0x1000 gives 0x1000 + 160 + 4 = 0x10A4; row 0 gives -160, which wraps to 65376; row
// 411 gives 65600, which wraps to 64. Columns are not limited to 80, so (1, 81) is the same cell
// as (2, 1).
TEST_F(ScreenTest, CellOffsetIsLinearAndSixteenBit) {
  struct Case {
    int row, column;
    std::uint16_t video_offset, expected;
  };
  const Case cases[] = {
      {1, 1, 0, 0},      {25, 80, 0, 3998},  {1, 81, 0, 160},          {26, 1, 0, 4000},
      {0, 1, 0, 65376},  {1, 0, 0, 65534},   {2, 3, 0x1000, 0x10A4},   {411, 1, 0, 64}};
  for (const Case& c : cases) {
    sc::video_offset = c.video_offset;
    EXPECT_EQ(sc::cell_offset(i16(c.row), i16(c.column)), c.expected)
        << "row " << c.row << " column " << c.column << " offset " << c.video_offset;
  }
}

// --- the cell operations --------------------------------------------------

TEST_F(ScreenTest, SingleCellOperationsTouchOnlyTheirBytes) {
  // The pattern matters here: a put_char that also wrote the attribute, or a put_attr that also
  // wrote the character, would change a neighbouring byte.
  fill_pattern();
  const Buffer before = snapshot(platform::colour_segment);
  sc::put_cell(3, 5, 'A', 0x1E);
  sc::put_char(4, 6, 0x1B5);  // low byte only
  sc::put_attr(5, 7, 0x14F);
  Buffer expected = before;
  expected[at(3, 5)] = 'A';
  expected[at(3, 5) + 1] = 0x1E;
  expected[at(4, 6)] = 0xB5;
  expected[at(5, 7) + 1] = 0x4F;
  EXPECT_TRUE(same_as(platform::colour_segment, expected));
}

TEST_F(ScreenTest, FillsTouchTheirRectangleOnly) {
  struct Case {
    const char* name;
    int which;  // 0 cells, 1 attributes, 2 characters
    int top, left, bottom, right;
  };
  // Rows follow each other without a gap, so column 81 of row 3, at 2 * 160 + 160 = 480, is column
  // 1 of row 4. Rows 26 and 27 lie below the 25 visible rows but still inside the buffer, and are
  // filled like the others.
  const Case cases[] = {
      {"one cell", 0, 7, 9, 7, 9},          {"block", 0, 2, 3, 5, 10},
      {"attributes", 1, 10, 70, 12, 80},    {"characters", 2, 24, 1, 25, 80},
      {"past column 80", 0, 3, 79, 4, 82},  {"past the page", 1, 25, 1, 27, 80}};
  for (const Case& c : cases) {
    fill_pattern();
    Buffer expected = snapshot(platform::colour_segment);
    for (int r = c.top; r <= c.bottom; ++r) {
      for (int col = c.left; col <= c.right; ++col) {
        const std::size_t o = static_cast<std::size_t>((r - 1) * 160 + (col - 1) * 2);
        if (c.which != 1) expected[o] = 0xDB;
        if (c.which != 2) expected[o + 1] = 0x2A;
      }
    }
    const auto t = i16(c.top), l = i16(c.left), b = i16(c.bottom), r = i16(c.right);
    // The high bytes of 0x1DB and 0x22A must be dropped, leaving the 0xDB and 0x2A that the loop
    // above expects.
    if (c.which == 0) sc::fill_cells(t, l, b, r, 0x1DB, 0x22A);
    if (c.which == 1) sc::fill_attr(t, l, b, r, 0x2A);
    if (c.which == 2) sc::fill_chars(t, l, b, r, 0xDB);
    EXPECT_TRUE(same_as(platform::colour_segment, expected)) << c.name;
  }
}

TEST_F(ScreenTest, RectanglesWithoutCellsChangeNothing) {
  struct Case {
    const char* name;
    int top, left, bottom, right;
  };
  // In the last case rows and columns both come to -7, whose product is +49, so a test on the cell
  // count alone would take it for a real rectangle. Each dimension has to be checked by itself.
  const Case cases[] = {{"no columns", 5, 10, 8, 9},
                        {"right far left of left", 5, 10, 8, 3},
                        {"no rows", 6, 1, 5, 80},
                        {"bottom far above top", 20, 1, 2, 80},
                        {"both", 9, 9, 1, 1}};
  for (const Case& c : cases) {
    fill_pattern();
    const Buffer before = snapshot(platform::colour_segment);
    std::vector<std::uint8_t> buffer(64, 0xEE);
    const auto t = i16(c.top), l = i16(c.left), b = i16(c.bottom), r = i16(c.right);
    sc::fill_cells(t, l, b, r, 'x', 0x11);
    sc::fill_attr(t, l, b, r, 0x11);
    sc::fill_chars(t, l, b, r, 'x');
    sc::move_cells(t, l, b, r, 1, 1);
    // Restore runs while the buffer still holds only 0xEE, so a wrongly restored cell would show
    // on the screen; save runs after it, so a wrongly saved cell would show in the buffer.
    sc::restore_cells(t, l, b, r, buffer.data());
    sc::save_cells(t, l, b, r, buffer.data());
    EXPECT_TRUE(same_as(platform::colour_segment, before)) << c.name;
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, 0xEE)) << c.name;
  }
}

// Writes and reads past either end of the 32 KiB buffer: nothing outside it
// is touched (the other adapter's buffer lies right after it in the double),
// a store there is dropped and a read gives a blank cell.
TEST_F(ScreenTest, NothingOutsideTheBufferIsTouched) {
  struct Case {
    const char* name;
    int top, left, bottom, right;
  };
  // Row 205 starts at byte 32640: its cells from column 65 on lie past the end.
  const Case cases[] = {{"row 0", 0, 1, 0, 80},
                        {"straddling the end", 204, 60, 206, 80},
                        {"far below", 300, 1, 302, 80},
                        {"left of column 1", 1, -3, 2, 2},
                        {"huge", 1, 1, 1000, 80}};
  // The 80000 cells of the last case take 160000 bytes, more than twice the 16-bit range, so
  // offsets wrap to the start of the buffer again and again. The case checks only that the writes
  // stay out of the other buffer.
  for (const Case& c : cases) {
    fill_pattern();
    const Buffer mono_before = snapshot(platform::mono_segment);
    const auto t = i16(c.top), l = i16(c.left), b = i16(c.bottom), r = i16(c.right);
    sc::fill_cells(t, l, b, r, 'x', 0x11);
    sc::fill_attr(t, l, b, r, 0x22);
    sc::fill_chars(t, l, b, r, 'y');
    // The two moves cover both directions: first the rectangle's position is the destination, then
    // the source.
    sc::move_cells(1, 1, 25, 80, t, l);
    sc::move_cells(t, l, b, r, 1, 1);
    sc::put_cell(t, r, 'z', 0x33);
    sc::put_char(b, r, 'z');
    sc::put_attr(b, l, 0x33);
    sc::put_text(b, r, "a text that runs on well past the end of the row");
    const std::size_t rows = static_cast<std::size_t>(c.bottom - c.top + 1);
    const std::size_t columns = static_cast<std::size_t>(c.right - c.left + 1);
    // The buffer has room for every cell of the rectangle, including those with no place in video
    // memory. Columns -3 to 2 of two rows, for example, need 2 * 6 * 2 = 24 bytes.
    std::vector<std::uint8_t> saved(rows * columns * 2);
    sc::save_cells(t, l, b, r, saved.data());
    sc::restore_cells(t, l, b, r, saved.data());
    EXPECT_TRUE(same_as(platform::mono_segment, mono_before)) << c.name;
    EXPECT_EQ(pc_.mode(), 3) << c.name;
  }
  // Repeats the check with the roles exchanged. Row 200 starts at 31840, so the fill runs over the
  // end at 32768, and row 0 starts at the wrapped offset 65376, where the whole text falls
  // outside.
  sc::video_segment = platform::mono_segment;
  fill_pattern();
  const Buffer colour_before = snapshot(platform::colour_segment);
  sc::fill_cells(200, 1, 210, 80, 'x', 0x11);
  sc::put_text(0, 1, "before the start");
  EXPECT_TRUE(same_as(platform::colour_segment, colour_before));
}

TEST_F(ScreenTest, ReadsOutsideTheBufferGiveBlankCells) {
  fill_pattern();
  // Row 205, columns 61-68: bytes 32760..32775; the last four cells are past the end.
  std::vector<std::uint8_t> saved(8 * 2);
  sc::save_cells(205, 61, 205, 68, saved.data());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(saved[static_cast<std::size_t>(2 * i)], colour()[32760 + 2 * i]) << i;
    EXPECT_EQ(saved[static_cast<std::size_t>(2 * i + 1)], colour()[32761 + 2 * i]) << i;
  }
  // Column 65 of row 205 is at 204 * 160 + 128 = 32768, the first byte past the end. Cells from
  // there on read as a space with attribute 0x07, not as whatever follows in the double's memory.
  for (std::size_t i = 4; i < 8; ++i) {
    EXPECT_EQ(saved[2 * i], 0x20) << i;
    EXPECT_EQ(saved[2 * i + 1], 0x07) << i;
  }
  // A move from there brings the blanks in.
  sc::move_cells(205, 65, 205, 68, 1, 1);
  for (int col = 1; col <= 4; ++col) {
    EXPECT_EQ(char_at(1, col), 0x20) << col;
    EXPECT_EQ(attr_at(1, col), 0x07) << col;
  }
}

TEST_F(ScreenTest, PutTextFillsCharacterBytesAndWrapsIntoTheNextRow) {
  fill_pattern();
  Buffer expected = snapshot(platform::colour_segment);
  // Column 79 of row 3 leaves two cells in the row, so the third letter lands at column 1 of row
  // 4. Attribute bytes keep the pattern.
  sc::put_text(3, 79, "abc");
  expected[at(3, 79)] = 'a';
  expected[at(3, 80)] = 'b';
  expected[at(4, 1)] = 'c';
  EXPECT_TRUE(same_as(platform::colour_segment, expected));

  sc::put_text(10, 10, "");
  EXPECT_TRUE(same_as(platform::colour_segment, expected));

  sc::put_text(12, 1, "\x01\xB0\xFF");  // every byte is a glyph
  EXPECT_EQ(char_at(12, 1), 0x01);
  EXPECT_EQ(char_at(12, 2), 0xB0);
  EXPECT_EQ(char_at(12, 3), 0xFF);
}

// Each byte of a run goes into the character byte of its cell, at the cell
// offset plus two per byte in 16-bit arithmetic; a byte whose cell lies
// outside the buffer is dropped, those after it still land where they fall.
TEST_F(ScreenTest, PutCharsStoresEachByteInItsCellInsideTheBufferOnly) {
  struct Case {
    const char* name;
    int row, column;
    std::string text;
  };
  // Row 205, column 60 is offset 32758, so five characters end at 32766, the last cell; one column
  // further on the fifth would go to 32768 and is dropped. Row 410, column 48 is offset 65534: 'x'
  // is dropped, then 'y' and 'z' wrap to offsets 0 and 2. The NUL case needs std::string's length
  // argument, without which the text would stop after 'a'.
  const Case cases[] = {
      {"a row's worth", 7, 1, std::string(80, 'r')},
      {"ending in the buffer's last cell", 205, 60, "abcde"},
      {"one cell past the buffer's end", 205, 61, "abcde"},
      {"starting past the end, wrapping to offset 0", 410, 48, "xyz"},
      {"NUL and glyph bytes", 3, 10, std::string("a\0\x01\xFF", 4)},
      {"nothing", 4, 4, ""},
  };
  for (const Case& c : cases) {
    fill_pattern();
    const Buffer mono_before = snapshot(platform::mono_segment);
    Buffer expected = snapshot(platform::colour_segment);
    // The start comes from cell_offset itself, which has its own test above, so this loop only has
    // to model the step of two and the 16-bit wrap.
    const std::uint16_t first = sc::cell_offset(i16(c.row), i16(c.column));
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      const auto offset = static_cast<std::uint16_t>(first + 2 * i);
      if (offset < expected.size()) expected[offset] = static_cast<std::uint8_t>(c.text[i]);
    }
    sc::put_chars(i16(c.row), i16(c.column), c.text.data(), c.text.size());
    EXPECT_TRUE(same_as(platform::colour_segment, expected)) << c.name;
    EXPECT_TRUE(same_as(platform::mono_segment, mono_before)) << c.name;
  }
}

TEST_F(ScreenTest, SaveAndRestoreGiveBackEveryByteOfTheGuardsArea) {
  fill_pattern();
  const Buffer before = snapshot(platform::colour_segment);
  // An area 82 columns wide overlaps itself in memory: columns 81 and 82 of one row are columns 1
  // and 2 of the next. Those cells are saved twice, and a save row takes 164 bytes while screen
  // rows start 160 bytes apart.
  std::vector<std::uint8_t> saved(26 * 82 * 2, 0);
  sc::save_cells(1, 1, 26, 82, saved.data());
  // Row by row, 164 bytes from each row's start: the layout of the buffer.
  for (std::size_t r = 0; r < 26; ++r) {
    ASSERT_EQ(0, std::memcmp(saved.data() + r * 164, before.data() + r * 160, 164)) << r;
  }
  sc::fill_cells(1, 1, 27, 82, '#', 0x4F);
  sc::restore_cells(1, 1, 26, 82, saved.data());
  // The fill reached row 27 and, through its columns 81-82, row 28's first
  // two cells; the restore covers rows 1-26 and, through row 26's columns
  // 81-82, row 27's first two cells. The rest of the fill stays.
  Buffer expected = before;
  for (int col = 1; col <= 82; ++col) {
    const std::size_t o = static_cast<std::size_t>(26 * 160 + (col - 1) * 2);
    // Row 27 starts at 26 * 160 = 4160. Its first 4 bytes came back with the restore, so '#' is
    // expected from 4164 up to the end of column 82.
    if (o >= 26 * 160 + 4) {
      expected[o] = '#';
      expected[o + 1] = 0x4F;
    }
  }
  EXPECT_TRUE(same_as(platform::colour_segment, expected));
}

// A reference move through a separate buffer, by cell positions.
Buffer moved_through_copy(const Buffer& before, int top, int left, int bottom, int right,
                          int dest_row, int dest_column) {
  // Reads come from before and writes go to after, so an overlap of source and destination cannot
  // affect the result, whatever the loop order.
  Buffer after = before;
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      const auto from = static_cast<std::size_t>((r - 1) * 160 + (c - 1) * 2);
      const auto to = static_cast<std::size_t>((dest_row + r - top - 1) * 160 +
                                               (dest_column + c - left - 1) * 2);
      after[to] = before[from];
      after[to + 1] = before[from + 1];
    }
  }
  return after;
}

TEST_F(ScreenTest, MoveCellsEqualsACopyThroughASeparateBuffer) {
  struct Case {
    const char* name;
    int top, left, bottom, right, dest_row, dest_column;
  };
  // Every cell of a move shifts by the same number of bytes: -160 for scroll up, +2 for one column
  // right, -2 * 160 + 4 * 2 = -312 for up and right. With an overlap, a copy in place must start
  // at the low end for a negative shift and at the high end for a positive one, or it reads cells
  // it has already overwritten. The cases cover both signs, a shift of zero and no overlap.
  const Case cases[] = {{"scroll up", 2, 1, 25, 80, 1, 1},
                        {"scroll down", 1, 1, 24, 80, 2, 1},
                        {"one column right", 1, 1, 25, 79, 1, 2},
                        {"one column left", 5, 2, 9, 40, 5, 1},
                        {"onto itself", 3, 3, 20, 70, 3, 3},
                        {"down and right, overlapping", 5, 10, 15, 30, 7, 14},
                        {"up and left, overlapping", 7, 14, 17, 34, 5, 10},
                        {"up and right, overlapping", 7, 10, 17, 30, 5, 14},
                        {"window interior up", 6, 7, 22, 74, 5, 7},
                        {"apart", 1, 1, 3, 5, 20, 60}};
  for (const Case& c : cases) {
    fill_pattern();
    const Buffer expected = moved_through_copy(snapshot(platform::colour_segment), c.top, c.left,
                                               c.bottom, c.right, c.dest_row, c.dest_column);
    sc::move_cells(i16(c.top), i16(c.left), i16(c.bottom), i16(c.right), i16(c.dest_row),
                   i16(c.dest_column));
    EXPECT_TRUE(same_as(platform::colour_segment, expected)) << c.name;
  }
}

// --- mouse frame and CGA retrace protocol ---------------------------------

enum class Op {
  // name_of uses these values as an index, so its table must keep the same order.
  fill_cells, put_cell, fill_attr, put_attr, fill_chars, put_char, put_text, save_cells,
  restore_cells, move_cells
};

// Every operation here touches the cell at row 2, column 3, which lets the retrace tests watch
// that one place for all of them. Save and restore share the static buffer of 4 rows by 6 columns,
// so a restore writes back what the last save left there.
void run(Op op) {
  static std::uint8_t buffer[4 * 6 * 2];
  switch (op) {
    case Op::fill_cells: sc::fill_cells(2, 3, 5, 8, 'f', 0x1F); break;
    case Op::put_cell: sc::put_cell(2, 3, 'p', 0x2F); break;
    case Op::fill_attr: sc::fill_attr(2, 3, 5, 8, 0x3F); break;
    case Op::put_attr: sc::put_attr(2, 3, 0x4F); break;
    case Op::fill_chars: sc::fill_chars(2, 3, 5, 8, 'c'); break;
    case Op::put_char: sc::put_char(2, 3, 'h'); break;
    case Op::put_text: sc::put_text(2, 3, "t"); break;
    case Op::save_cells: sc::save_cells(2, 3, 5, 8, buffer); break;
    case Op::restore_cells: sc::restore_cells(2, 3, 5, 8, buffer); break;
    case Op::move_cells: sc::move_cells(3, 4, 6, 9, 2, 3); break;
  }
}

const char* name_of(Op op) {
  static const char* const names[] = {"fill_cells", "put_cell",   "fill_attr",    "put_attr",
                                      "fill_chars", "put_char",   "put_text",     "save_cells",
                                      "restore_cells", "move_cells"};
  return names[static_cast<int>(op)];
}

// save_cells comes before restore_cells, so in a loop over this list the restore has real screen
// bytes to put back.
constexpr Op all_ops[] = {Op::fill_cells, Op::put_cell,   Op::fill_attr,  Op::put_attr,
                          Op::fill_chars, Op::put_char,   Op::put_text,   Op::save_cells,
                          Op::restore_cells, Op::move_cells};

// Lists the operations on rectangles, which are expected to blank a CGA display. put_text is left
// out because it waits for a retrace at each byte instead.
bool is_block(Op op) {
  return op == Op::fill_cells || op == Op::fill_attr || op == Op::fill_chars ||
         op == Op::save_cells || op == Op::restore_cells || op == Op::move_cells;
}

TEST_F(ScreenTest, EveryCellOperationHidesThePointerAroundItsWork) {
  pc_.set_mouse(true, {});
  // A reset leaves the hide level at -1, so one show is needed before the level is 0 and the
  // pointer visible.
  sc::mouse_reset();
  sc::mouse_show();
  ASSERT_EQ(pc_.mouse_level(), 0);
  for (Op op : all_ops) {
    pc_.clear_events();
    run(op);
    const auto seen = pc_.events_of({Kind::mouse_hide, Kind::mouse_show, Kind::video_memory});
    // Exactly three events means one hide and one show per call, even for a rectangle of 24 cells;
    // hiding per cell or per row would fail here.
    ASSERT_EQ(seen.size(), 3U) << name_of(op);
    EXPECT_EQ(seen[0].kind, Kind::mouse_hide) << name_of(op);
    EXPECT_EQ(seen[1].kind, Kind::video_memory) << name_of(op);
    EXPECT_EQ(seen[2].kind, Kind::mouse_show) << name_of(op);
    EXPECT_EQ(pc_.mouse_level(), 0) << name_of(op);
    EXPECT_EQ(pc_.count(Kind::video_written), 1U) << name_of(op);
  }
  // A caller that hid the pointer keeps it hidden through any operation.
  sc::mouse_hide();
  // The operations must lower and raise the level, not set it: the inner show has to return to the
  // caller's -1 and not to 0.
  for (Op op : all_ops) {
    run(op);
    EXPECT_EQ(pc_.mouse_level(), -1) << name_of(op);
  }
}

TEST_F(ScreenTest, HideLevelNests) {
  pc_.set_mouse(true, {});
  sc::mouse_reset();
  EXPECT_EQ(sc::mouse_present, 1);
  EXPECT_EQ(pc_.mouse_level(), -1);  // a reset leaves the pointer hidden
  sc::mouse_show();
  // If this second show raised the level to 1, the two hides and one show that follow would end at
  // 0 instead of -1.
  sc::mouse_show();  // never above visible
  EXPECT_EQ(pc_.mouse_level(), 0);
  sc::mouse_hide();
  sc::mouse_hide();
  sc::mouse_show();
  EXPECT_EQ(pc_.mouse_level(), -1);
  sc::mouse_show();
  EXPECT_EQ(pc_.mouse_level(), 0);
}

TEST_F(ScreenTest, WithoutADriverTheMouseCallsDoNothing) {
  pc_.set_mouse(false);
  sc::mouse_reset();
  EXPECT_EQ(sc::mouse_present, 0);
  // Discards what the reset recorded, so the count below covers only the calls after it.
  pc_.clear_events();
  sc::mouse_show();
  sc::mouse_hide();
  sc::put_cell(1, 1, 'a', 7);
  EXPECT_EQ(pc_.count(Kind::mouse_show) + pc_.count(Kind::mouse_hide), 0U);
}

TEST_F(ScreenTest, WithSnowFreeNoPortIsTouched) {
  // The fixture leaves snow_free at 1, the setting under which no operation may read a port, write
  // one or touch the interrupt flag.
  for (Op op : all_ops) {
    pc_.clear_events();
    run(op);
    EXPECT_EQ(pc_.count(Kind::port_read) + pc_.count(Kind::port_write) +
                  pc_.count(Kind::disable_interrupts) + pc_.count(Kind::enable_interrupts),
              0U)
        << name_of(op);
  }
}

TEST_F(ScreenTest, SingleWriteOnACgaWaitsOutARetraceThenStores) {
  sc::snow_free = 0;
  pc_.watch(platform::colour_segment, static_cast<std::uint16_t>(at(2, 3)));
  // In a retrace (1, 1), out of it (0, 0), then a new one begins (1).
  pc_.queue_status({1, 1, 0, 0, 1});
  const std::uint8_t old_char = char_at(2, 3);
  sc::put_cell(2, 3, 'p', 0x2F);
  const auto seen = pc_.events_of(
      {Kind::disable_interrupts, Kind::port_read, Kind::enable_interrupts, Kind::port_write});
  // The second member is the status value expected from a port read; -1 marks an event without
  // one. The single disable and enable pair shows that character and attribute are stored in the
  // same retrace.
  const std::vector<std::pair<Kind, int>> expected = {
      {Kind::disable_interrupts, -1}, {Kind::port_read, 1}, {Kind::port_read, 1},
      {Kind::port_read, 0},           {Kind::port_read, 0}, {Kind::port_read, 1},
      {Kind::enable_interrupts, -1}};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].kind, expected[i].first) << i;
    if (expected[i].second >= 0) {
      EXPECT_EQ(seen[i].port, platform::cga_status_port) << i;
      EXPECT_EQ(seen[i].value, expected[i].second) << i;
    }
    // Stored after the last wait, before interrupts come back on.
    const std::uint8_t want = i + 1 < seen.size() ? old_char : 'p';
    // The watched bytes are recorded with each event, which dates the store: the first six events
    // must still show the old character, and only the seventh, interrupts coming back on, shows
    // 'p'.
    EXPECT_EQ(seen[i].watched[0], want) << i;
  }
  EXPECT_EQ(attr_at(2, 3), 0x2F);
  EXPECT_EQ(pc_.status_queued(), 0U);
}

TEST_F(ScreenTest, EveryByteOfAStringWaitsForItsOwnRetrace) {
  sc::snow_free = 0;
  sc::put_text(1, 1, "abc");
  // Three characters give three pairs, so interrupts are off for one byte at a time and not for
  // the length of the string. No port write means that the display stays on.
  EXPECT_EQ(pc_.count(Kind::disable_interrupts), 3U);
  EXPECT_EQ(pc_.count(Kind::enable_interrupts), 3U);
  EXPECT_EQ(pc_.count(Kind::port_write), 0U);
  EXPECT_EQ(char_at(1, 3), 'c');
}

TEST_F(ScreenTest, BlockOnACgaBlanksTheDisplayOnceAndRestoresTheBiosByte) {
  sc::snow_free = 0;
  pc_.set_bios_mode_control(0x2D);
  for (Op op : all_ops) {
    if (!is_block(op)) continue;
    SCOPED_TRACE(name_of(op));
    fill_pattern();
    pc_.watch(platform::colour_segment, static_cast<std::uint16_t>(at(2, 3)));
    const Buffer before = snapshot(platform::colour_segment);
    pc_.clear_events();
    // Not in vertical retrace (0, 1 = horizontal only), then in it (8).
    pc_.queue_status({0, 1, 8});
    run(op);
    const auto seen = pc_.events_of(
        {Kind::disable_interrupts, Kind::port_read, Kind::enable_interrupts, Kind::port_write});
    // Three reads and two writes leave no room for interrupt events: a block relies on the blanked
    // display and not on the timing of single bytes.
    ASSERT_EQ(seen.size(), 5U);
    EXPECT_EQ(seen[0].value, 0);
    EXPECT_EQ(seen[1].value, 1);
    EXPECT_EQ(seen[2].value, 8);
    EXPECT_EQ(seen[3].kind, Kind::port_write);
    EXPECT_EQ(seen[3].port, platform::cga_mode_port);
    // 0x25 is the BIOS byte 0x2D with bit 3, the video enable bit, cleared. The other bits must
    // stay as they were, and the write at the end puts the full 0x2D back.
    EXPECT_EQ(seen[3].value, 0x25);
    EXPECT_EQ(seen[4].kind, Kind::port_write);
    EXPECT_EQ(seen[4].port, platform::cga_mode_port);
    EXPECT_EQ(seen[4].value, 0x2D);
    // The whole block happens while the display is off.
    const std::uint8_t* m = before.data() + at(2, 3);
    EXPECT_EQ(seen[3].watched[0], m[0]);
    EXPECT_EQ(seen[3].watched[1], m[1]);
    // save_cells leaves the screen alone, and restore_cells writes back the same pattern bytes
    // that the save earlier in this loop took, so neither changes the watched cell. The others
    // replace at least one of its pattern bytes, 0x7C and 0x83.
    if (op != Op::save_cells && op != Op::restore_cells) {
      EXPECT_NE(seen[4].watched, seen[3].watched);
    }
    EXPECT_EQ(pc_.status_queued(), 0U);
  }
}

// --- keyboard --------------------------------------------------------------

TEST_F(ScreenTest, GetKeyGivesAsciiOrScanCodeAbove256) {
  struct Case {
    KeyStroke key;
    int expected;
  };
  // A nonzero ASCII code is returned as it is, even 0xE0 with a scan code beside it. With ASCII 0
  // the result is 256 plus the scan code: 59 gives 315, and a scan code of 0 still gives 256.
  const Case cases[] = {{{'a', 0x1E}, 97},  {{0, 59}, 315},  {{0, 72}, 328},
                        {{13, 0x1C}, 13},   {{0xE0, 0x48}, 224}, {{0, 0}, 256}};
  for (const Case& c : cases) {
    pc_.queue_key(c.key);
    EXPECT_EQ(sc::get_key(), c.expected)
        << "ascii " << int{c.key.ascii} << " scan " << int{c.key.scan};
  }
  EXPECT_EQ(pc_.keys_queued(), 0U);
}

TEST_F(ScreenTest, GetKeyIdlesBetweenPollsUntilAKeyArrives) {
  // The 3 makes the key arrive only after three idle calls, so get_key has to yield between polls
  // and must read the key just once.
  pc_.queue_key({'x', 0x2D}, 3);
  EXPECT_EQ(sc::get_key(), 'x');
  EXPECT_EQ(pc_.count(Kind::idle), 3U);
  EXPECT_EQ(pc_.count(Kind::key_read), 1U);
}

TEST_F(ScreenTest, KeyReadyLeavesTheKeyWaiting) {
  EXPECT_EQ(sc::key_ready(), 0);
  pc_.queue_key({'q', 0x10});
  EXPECT_EQ(sc::key_ready(), 1);
  EXPECT_EQ(sc::key_ready(), 1);
  EXPECT_EQ(pc_.count(Kind::key_read), 0U);
  EXPECT_EQ(sc::get_key(), 'q');
  EXPECT_EQ(sc::key_ready(), 0);
}

// --- mouse state -----------------------------------------------------------

TEST_F(ScreenTest, MouseReadWithoutAMouseClearsEveryWord) {
  // Starts from nonzero values, so that a word the call failed to clear would show.
  sc::mouse_row = sc::mouse_column = sc::mouse_left = sc::mouse_middle = sc::mouse_right = 5;
  pc_.set_mouse(true, {7, 100, 100});  // a driver, but none was reset
  sc::mouse_read();
  EXPECT_EQ(sc::mouse_row, 0);
  EXPECT_EQ(sc::mouse_column, 0);
  EXPECT_EQ(sc::mouse_left, 0);
  EXPECT_EQ(sc::mouse_middle, 0);
  EXPECT_EQ(sc::mouse_right, 0);
  EXPECT_EQ(pc_.count(Kind::mouse_status), 0U);
}

TEST_F(ScreenTest, MouseReadGivesCellsAndButtons) {
  struct Case {
    MouseStatus status;
    int row, column, left, middle, right;
  };
  // Pixels become cells by dividing by 8 and adding 1: x = 639 gives 79 + 1 = 80, and y = 15 gives
  // 1 + 1 = 2. Button bit 0 is left, bit 1 right and bit 2 middle. The 0xFF case checks that each
  // word is reduced to 1, whatever other bits are set.
  const Case cases[] = {{{0, 0, 0}, 1, 1, 0, 0, 0},      {{0, 639, 199}, 25, 80, 0, 0, 0},
                        {{1, 8, 15}, 2, 2, 1, 0, 0},     {{2, 7, 16}, 3, 1, 0, 0, 1},
                        {{4, 320, 96}, 13, 41, 0, 1, 0}, {{0xFF, 0, 0}, 1, 1, 1, 1, 1}};
  pc_.set_mouse(true, {});
  sc::mouse_reset();
  for (const Case& c : cases) {
    // Replaces only the scripted status; mouse_present keeps its value from the reset above, so no
    // further reset is needed.
    pc_.set_mouse(true, c.status);
    sc::mouse_read();
    const std::string where = "buttons " + std::to_string(c.status.buttons) + " at (" +
                              std::to_string(c.status.x) + ", " + std::to_string(c.status.y) + ")";
    EXPECT_EQ(sc::mouse_row, c.row) << where;
    EXPECT_EQ(sc::mouse_column, c.column) << where;
    EXPECT_EQ(sc::mouse_left, c.left) << where;
    EXPECT_EQ(sc::mouse_middle, c.middle) << where;
    EXPECT_EQ(sc::mouse_right, c.right) << where;
  }
}

}  // namespace
}  // namespace quorvane::testing

namespace quorvane::testing {
namespace {

// The double refuses what a real PC could never answer.
TEST(TestPcDeathTest, MisuseSaysFixtureBroken) {
  // The statement runs in a child process, so the abort does not end the test program, and the
  // message is matched against the child's error output. Here no key was queued for the read.
  EXPECT_DEATH(
      {
        platform::TestPc pc;
        pc.read_key();
      },
      "fixture broken");
  EXPECT_DEATH(
      {
        platform::TestPc pc;
        pc.idle();
      },
      "fixture broken");
  // This case installs the double because blank_display reaches the PC through the installed one,
  // while the two cases above call the double directly.
  EXPECT_DEATH(
      {
        platform::TestPc pc;
        platform::ScopedPc installed(pc);
        pc.set_status_default(0);
        sc::blank_display();  // vertical retrace never comes
      },
      "fixture broken");
}

}  // namespace
}  // namespace quorvane::testing
