/*
 * Tests text output, scrolling and scroll bars of a window by comparing the simulated PC's video
 * memory, the window's own position and the hardware cursor. Most tests use the ReportWindow
 * fixture, an open window with 18 interior lines of 68 columns; those about other geometry open
 * windows of their own. Expected results come from literal cells, from a picture file, or from a
 * second way to the same result: a reference scroll on a grid, and printf in pieces against one
 * print of the whole text. The transcript, a file that receives a UTF-8 copy of printed text, is
 * checked alongside.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/pc/cp437.h"
#include "platform/testing/temp_base.h"
#include "screen/cells.h"
#include "screen/text.h"
#include "tests/screen/allocation_failure.h"
#include "tests/screen/screen_picture.h"
#include "tests/window/window_fixture.h"
#include "window/window.h"

namespace quorvane::testing {
namespace {

using window::Window;
namespace sc = quorvane::screen;

// The tables and sums here are in int, while the screen and window calls are given 16-bit values;
// every value passed through this fits.
std::int16_t i16(int v) { return static_cast<std::int16_t>(v); }

// Interior line and column of the report window as screen cells.
int row_of(int line) { return 4 + line; }
int column_of(int column) { return 6 + column; }

// Opens the report window over a background of B0h cells in attribute 30h, so a cell drawn outside
// the window, or one missed inside it, differs from its surroundings.
class ReportWindow : public WindowTest {
 protected:
  ReportWindow() {
    sc::fill_cells(1, 1, 25, 80, 0xB0, 0x30);
    open_report(w_);
  }
  std::uint8_t interior_char(int line, int column) {
    return char_at(row_of(line), column_of(column));
  }
  std::string interior_line(int line) {
    std::string s;
    // Covers all 68 columns, so comparing a whole line also checks the blanks after the text.
    for (int c = 1; c <= 68; ++c) s.push_back(static_cast<char>(interior_char(line, c)));
    return s;
  }
  // The window keeps its position in interior coordinates and the PC its cursor in screen
  // coordinates; this holds both to the same place, so an update of one without the other fails.
  void expect_position(int line, int column) {
    EXPECT_EQ(w_.cur_line, line);
    EXPECT_EQ(w_.cur_column, column);
    EXPECT_EQ(cursor_row(), row_of(line));
    EXPECT_EQ(cursor_column(), column_of(column));
  }
  // Each interior line filled with its own letter: line 1 'a', line 2 'b'...
  void letter_lines() {
    for (int line = 1; line <= 18; ++line) {
      sc::fill_chars(i16(row_of(line)), 7, i16(row_of(line)), 74, 'a' + line - 1);
    }
  }

  Window w_;
};

// --- putch --------------------------------------------------------------------

TEST_F(ReportWindow, SixtyEightCharactersFillALineAndWrap) {
  for (int i = 0; i < 68; ++i) w_.putch('A' + i % 26);
  for (int c = 1; c <= 68; ++c) ASSERT_EQ(interior_char(1, c), 'A' + (c - 1) % 26) << c;
  expect_position(2, 1);
  w_.putch('!');
  EXPECT_EQ(char_at(6, 7), '!');
  expect_position(2, 2);
}

TEST_F(ReportWindow, LineFeedOnTheLastLineScrollsAndBlanksInTheWindowAttribute) {
  letter_lines();
  // Gives the last line an attribute other than the window's 1Fh, so the check below can tell a
  // line blanked in the window's attribute from one that kept its old colours.
  sc::fill_attr(22, 7, 22, 74, 0x2E);
  w_.goto_xy(18, 9);
  w_.putch(10);
  for (int line = 1; line <= 17; ++line) {
    EXPECT_EQ(interior_line(line), std::string(68, static_cast<char>('a' + line))) << line;
  }
  for (int col = 7; col <= 74; ++col) {
    EXPECT_EQ(char_at(22, col), ' ') << col;
    EXPECT_EQ(attr_at(22, col), 0x1F) << col;
  }
  EXPECT_EQ(char_at(22, 6), 0xB3);  // the frame stays
  expect_position(18, 9);
}

TEST_F(ReportWindow, ACharacterInTheLastCellScrolls) {
  w_.goto_xy(18, 68);
  w_.putch('z');
  EXPECT_EQ(char_at(21, 74), 'z');
  EXPECT_EQ(char_at(22, 74), ' ');
  expect_position(18, 1);
}

TEST_F(ReportWindow, BackSpaceMovesAndNeverErases) {
  struct Case {
    int line, column, new_line, new_column;
  };
  const Case cases[] = {{1, 1, 1, 1}, {3, 1, 2, 68}, {2, 5, 2, 4}, {18, 68, 18, 67}};
  letter_lines();
  for (const Case& c : cases) {
    w_.goto_xy(i16(c.line), i16(c.column));
    EXPECT_EQ(w_.putch(8), 8);
    EXPECT_EQ(w_.cur_line, c.new_line) << c.line << "," << c.column;
    EXPECT_EQ(w_.cur_column, c.new_column) << c.line << "," << c.column;
  }
  for (int line = 1; line <= 18; ++line) {
    EXPECT_EQ(interior_line(line), std::string(68, static_cast<char>('a' + line - 1))) << line;
  }
}

TEST_F(ReportWindow, LineFeedKeepsTheColumnAndCarriageReturnGoesToColumnOne) {
  w_.putch('x');
  w_.putch('y');
  // Through putch a line feed only moves down, here from column 3 to column 3; in printf, "\n"
  // also returns to column 1.
  w_.putch(10);
  expect_position(2, 3);
  w_.putch(13);
  expect_position(2, 1);
}

TEST_F(ReportWindow, TextGoesIntoCharacterBytesAndEveryOtherCodeIsAGlyph) {
  // Screen column 9 is interior column 3, where the third code will be drawn. Its attribute must
  // survive, which shows that putch writes character bytes alone.
  sc::put_attr(5, 9, 0x4E);
  // Back-space, line feed and carriage return are left out because they move the position. For
  // 1B3h the low byte B3h is drawn, while the return value is the full number passed in.
  const int codes[] = {'a', 0x4E, 9, 7, 12, 27, 0x80, 0xFF, 0, 0x1B3};
  for (int c : codes) EXPECT_EQ(w_.putch(c), c);
  const std::uint8_t drawn[] = {'a', 0x4E, 9, 7, 12, 27, 0x80, 0xFF, 0, 0xB3};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(interior_char(1, i + 1), drawn[i]) << i;
    EXPECT_EQ(attr_at(5, 7 + i), i == 2 ? 0x4E : 0x1F) << i;
  }
  expect_position(1, 11);
}

// --- printf -------------------------------------------------------------------

TEST_F(ReportWindow, PrintfReturnsTheCountAndEndsTheLine) {
  // The count includes the line feed: 31 characters of fixed text, one digit and "\n" make 33. The
  // 32 visible characters leave 36 blanks on the line.
  EXPECT_EQ(w_.printf("Number of Users Detected     : %d\n", 5), 33);
  EXPECT_EQ(interior_line(1), "Number of Users Detected     : 5" + std::string(36, ' '));
  expect_position(2, 1);
  // A line without "\n" leaves the next call on the same line.
  EXPECT_EQ(w_.printf("abc"), 3);
  EXPECT_EQ(w_.printf("def"), 3);
  EXPECT_EQ(interior_line(2).substr(0, 6), "abcdef");
  expect_position(2, 7);
}

TEST_F(ReportWindow, CarriageReturnBeforeALineFeedStaysACarriageReturn) {
  // If the carriage return were dropped or drawn as a glyph, the count or the blank after "ab"
  // would be wrong.
  EXPECT_EQ(w_.printf("ab\r\ncd"), 6);
  EXPECT_EQ(interior_line(1).substr(0, 3), "ab ");
  EXPECT_EQ(interior_line(2).substr(0, 3), "cd ");
  expect_position(2, 3);
}

TEST_F(ReportWindow, NamesArePaddedToFortyColumnsAndLongerOnesKeptWhole) {
  struct Case {
    std::string name;
    int verdict_column;
  };
  // A name of 10 characters is followed by 30 blanks, so the verdict starts at column 41. One of
  // 45 is longer than the field, is not cut, and pushes the verdict to column 46.
  const Case cases[] = {{"JOHN SMITH", 41},
                        {std::string(40, 'N'), 41},
                        {std::string(45, 'L'), 46},
                        {"", 41}};
  int line = 1;
  for (const Case& c : cases) {
    w_.printf("%-40s", c.name.c_str());
    w_.printf("Appears OK\n");
    const std::string text = interior_line(line);
    EXPECT_EQ(text.substr(0, c.name.size()), c.name) << c.name;
    EXPECT_EQ(text.substr(c.name.size(), static_cast<std::size_t>(c.verdict_column - 1) -
                                             c.name.size()),
              std::string(static_cast<std::size_t>(c.verdict_column - 1) - c.name.size(), ' '))
        << c.name;
    EXPECT_EQ(text.substr(static_cast<std::size_t>(c.verdict_column - 1), 10), "Appears OK")
        << c.name;
    ++line;
  }
}

TEST_F(ReportWindow, PrintfPrintsTheFirst1023CharactersOfALongerText) {
  const std::string text(3000, 'q');
  // The result is the number of characters printed, not the 3000 that the whole text would have
  // needed.
  EXPECT_EQ(w_.printf("%s", text.c_str()), 1023);
  // 15 full lines of 68 and 3 characters of line 16.
  EXPECT_EQ(interior_line(15), std::string(68, 'q'));
  EXPECT_EQ(interior_line(16).substr(0, 4), "qqq ");
  expect_position(16, 4);
}

TEST_F(ReportWindow, PrintfWithoutItsBufferReturnsMinusOneAndPrintsNothing) {
  w_.goto_xy(3, 3);
  const Buffer before = snapshot(platform::colour_segment);
  std::FILE* transcript = platform::testing::scratch_stream();
  ASSERT_NE(transcript, nullptr);
  w_.set_transcript(transcript);
  {
    // Limited to this block, so that the scratch file and the snapshot, made before it, and the
    // checks after it have memory to work with.
    NoMemory none;
    EXPECT_EQ(w_.printf("Number of Users Detected     : %d\n", 5), -1);
  }
  w_.set_transcript(nullptr);
  EXPECT_TRUE(same_as(platform::colour_segment, before));
  expect_position(3, 3);
  // A failed call must leave the transcript empty as well as the screen unchanged, so the two
  // cannot disagree.
  EXPECT_EQ(std::ftell(transcript), 0);
  std::fclose(transcript);
}

TEST_F(ReportWindow, ScrollingReportMatchesItsPicture) {
  for (int i = 1; i <= 19; ++i) w_.printf("Line %02d\n", i);
  std::string wrapped;
  for (int i = 0; i < 75; ++i) wrapped.push_back(static_cast<char>('a' + i % 26));
  w_.printf("%s", wrapped.c_str());
  EXPECT_EQ(compare_with_expected(colour(), expected_file("report_scroll.txt")), "");
  expect_position(18, 8);
}

// --- transcript --------------------------------------------------------------

std::string read_all(std::FILE* f) {
  // The stream was just written to, so it must be repositioned before it can be read; this also
  // brings the reading back to the start.
  std::rewind(f);
  std::string s;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
  return s;
}

std::string read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // The message is returned as the contents, so the comparison that uses it fails and shows the
  // reason.
  if (f == nullptr) return "fixture broken: cannot read " + path;
  const std::string s = read_all(f);
  std::fclose(f);
  return s;
}

TEST_F(ReportWindow, TranscriptCarriesWhatPrintfFormatsAsUtf8) {
  std::FILE* f = platform::testing::scratch_stream();
  ASSERT_NE(f, nullptr);
  w_.set_transcript(f);
  w_.printf("Users : %d\n", 5);
  // Control bytes are glyphs; only the line feed is a line end.
  w_.printf("A\x01\x07\x08\x09\x0D\x1B\x7F%c\n", 0);
  w_.putch('z');            // not printf: not copied
  w_.puts_at(5, 1, "abc");  // likewise
  // All 128 upper codes go out in one call; their expected UTF-8 is kept in a file rather than
  // spelled out here.
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high.push_back(static_cast<char>(b));
  w_.printf("%s\n", high.c_str());
  w_.set_transcript(nullptr);
  // The file is detached by now, so this line must be absent from the expected text.
  w_.printf("after\n");
  const std::string expected = "Users : 5\n"
                               "A\u263A\u2022\u25D8\u25CB\u266A\u2190\u2302 \n" +
                               read_file(expected_file("cp437_high.txt"));
  EXPECT_EQ(read_all(f), expected);
  std::fclose(f);
}

// The transcript of a long text is its bytes with each one that is not its
// own glyph (anything but a line feed and printable ASCII) as UTF-8,
// wherever in the text that byte falls.
TEST_F(ReportWindow, TranscriptOfALongTextConvertsEveryOtherByteWhereverItIs) {
  // The first and last byte, and both sides of multiples of 64, where code that handles the text
  // in blocks could lose or repeat a byte.
  const std::size_t places[] = {0, 1, 62, 63, 64, 65, 127, 128, 129, 1000, 4095};
  const std::uint8_t bytes[] = {0x00, 0x09, 0x0D, 0x1F, 0x7F, 0x80, 0xB0, 0xFF};
  std::string base;
  // Lines of 51 bytes, cut to 4096, which is more than printf would print in one call; hence the
  // use of print below.
  for (int i = 0; base.size() < 4096; ++i) base += std::string(40, static_cast<char>('A' + i % 26)) + "Appears OK\n";
  base.resize(4096);
  for (const std::size_t place : places) {
    for (const std::uint8_t byte : bytes) {
      std::string text = base;
      text[place] = static_cast<char>(byte);
      std::string expected = base.substr(0, place);
      // The expected text uses the same conversion routine, so this test is about where a byte
      // falls and what surrounds it; the glyphs themselves are compared with fixed text in the
      // test before.
      platform::append_cp437_utf8(expected, byte);
      expected += base.substr(place + 1);
      std::FILE* f = platform::testing::scratch_stream();
      ASSERT_NE(f, nullptr);
      w_.set_transcript(f);
      // The length is passed along because the text may contain a zero byte, which would end a C
      // string early.
      w_.print(text.data(), text.size());
      w_.set_transcript(nullptr);
      EXPECT_EQ(read_all(f), expected) << "byte " << int{byte} << " at " << place;
      std::fclose(f);
    }
  }
  // A text of only its own glyphs goes out as it stands.
  std::FILE* f = platform::testing::scratch_stream();
  ASSERT_NE(f, nullptr);
  w_.set_transcript(f);
  w_.print(base.data(), base.size());
  w_.set_transcript(nullptr);
  EXPECT_EQ(read_all(f), base);
  std::fclose(f);
}

// --- puts_at ------------------------------------------------------------------

TEST_F(ReportWindow, PutsAtClipsAtTheInteriorEdge) {
  // Only 'x' and 'y' fit; 'z' is dropped. The position then stays on column 68 instead of moving
  // past the edge or wrapping.
  w_.puts_at(1, 67, "xyz");
  EXPECT_EQ(interior_char(1, 67), 'x');
  EXPECT_EQ(interior_char(1, 68), 'y');
  EXPECT_EQ(char_at(5, 75), 0xB3);  // the frame
  EXPECT_EQ(char_at(6, 7), ' ');    // no wrap
  expect_position(1, 68);

  // Unlike putch, puts_at draws even line feed, carriage return and back-space as glyphs: seven
  // bytes from column 10 take seven cells and leave the position at column 17.
  w_.puts_at(2, 10, "a\nb\rc\bd");
  EXPECT_EQ(interior_line(2).substr(9, 8), "a\nb\rc\bd ");
  expect_position(2, 17);
}

TEST_F(ReportWindow, PutsAtOutsideTheInteriorDrawsOnlyInsideIt) {
  const Buffer before = snapshot(platform::colour_segment);
  w_.puts_at(0, 1, "above");
  w_.puts_at(19, 1, "below");
  // Nothing fits here, and the position remains where the call asked for it, outside the interior.
  w_.puts_at(3, 69, "right");
  EXPECT_TRUE(same_as(platform::colour_segment, before));
  expect_position(3, 69);
  w_.puts_at(4, -1, "abcd");  // columns -1 and 0 lie on and beyond the frame
  EXPECT_EQ(char_at(8, 6), 0xB3);
  EXPECT_EQ(char_at(8, 5), 0xB0);
  // 'a' and 'b' fall on columns -1 and 0 and are skipped, but still count, so 'c' lands on column
  // 1 and the position ends at column 3.
  EXPECT_EQ(interior_line(4).substr(0, 3), "cd ");
  expect_position(4, 3);
}

// --- scroll -------------------------------------------------------------------

// A reference scroll on a copy of the interior: contents move by one, and
// `blanked` rows or columns of the vacated edge become spaces in 1Eh.
using Grid = std::vector<std::vector<std::pair<std::uint8_t, std::uint8_t>>>;

Grid scrolled(Grid g, int direction, int blanked) {
  const int h = static_cast<int>(g.size());
  const int w = static_cast<int>(g[0].size());
  // Starting from a full copy gives the vacated edge its old contents, which is what a scroll
  // without blanking leaves: the edge row or column then appears twice. Reading from g keeps the
  // moves independent of loop order.
  Grid out = g;
  auto at = [&](int r, int c) -> auto& { return out[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]; };
  auto old = [&](int r, int c) { return g[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]; };
  if (direction < 0 || direction > 3) direction = 3;  // any other value scrolls right
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      if (direction == 0 && r < h - 1) at(r, c) = old(r + 1, c);
      if (direction == 1 && r > 0) at(r, c) = old(r - 1, c);
      if (direction == 2 && c < w - 1) at(r, c) = old(r, c + 1);
      if (direction == 3 && c > 0) at(r, c) = old(r, c - 1);
    }
  }
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      // Blanking comes after the move and may reach beyond the one vacated row. With H = 4,
      // direction 0 and two blanked rows, rows 2 and 3 become spaces although the contents moved
      // up by only one.
      const bool edge = (direction == 0 && r >= h - blanked) || (direction == 1 && r < blanked) ||
                        (direction == 2 && c >= w - blanked) || (direction == 3 && c < blanked);
      if (edge) at(r, c) = {' ', 0x1E};
    }
  }
  return out;
}

TEST_F(WindowTest, ScrollInEveryDirection) {
  struct Case {
    int count, direction, blank, blanked;
  };
  // The count does not change how far the contents move, only how much is blanked: a count of 0 or
  // -3 still moves them by one and blanks nothing, and 50 blanks the whole interior. Any nonzero
  // blank value turns blanking on.
  const Case cases[] = {{1, 0, 0, 0}, {1, 0, 1, 1}, {2, 0, 1, 2}, {1, 1, 0, 0}, {1, 1, 1, 1},
                        {2, 1, 1, 2}, {1, 2, 0, 0}, {1, 2, 1, 1}, {2, 2, 1, 2}, {1, 3, 0, 0},
                        {1, 3, 1, 1}, {2, 3, 1, 2}, {2, 7, 1, 2}, {2, -1, 5, 2},
                        // Counts outside 1..H: all of it, or nothing, is blanked.
                        {50, 0, 1, 4}, {50, 2, 1, 9}, {0, 0, 1, 0}, {-3, 1, 1, 0}};
  // Interior rows 4-7 (H = 4), columns 11-19 (W = 9).
  const int top = 3, left = 10, bottom = 8, right = 20;
  for (const Case& c : cases) {
    const std::string name = "count " + std::to_string(c.count) + " direction " +
                             std::to_string(c.direction) + " blank " + std::to_string(c.blank);
    fill_pattern();
    Window w;
    w.open(top, left, bottom, right, 0x1E, 0);
    Grid g(4, std::vector<std::pair<std::uint8_t, std::uint8_t>>(9));
    for (int r = 0; r < 4; ++r) {
      for (int col = 0; col < 9; ++col) {
        // Each of the 36 cells gets its own character and its own attribute, so a cell moved to
        // the wrong place, or a character parted from its attribute, shows up.
        const auto ch = static_cast<std::uint8_t>('A' + r * 9 + col);
        const auto at = static_cast<std::uint8_t>(0x10 + r * 9 + col);
        sc::put_cell(i16(top + 1 + r), i16(left + 1 + col), ch, at);
        g[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)] = {ch, at};
      }
    }
    w.goto_xy(2, 3);
    // Taken from the whole buffer after the cells and the cursor are set; only the interior is
    // then overwritten, so the frame and everything outside must stay as they are.
    Buffer expected = snapshot(platform::colour_segment);
    const Grid want = scrolled(g, c.direction, c.blanked);
    for (int r = 0; r < 4; ++r) {
      for (int col = 0; col < 9; ++col) {
        const std::size_t o = at(top + 1 + r, left + 1 + col);
        expected[o] = want[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)].first;
        expected[o + 1] = want[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)].second;
      }
    }
    w.scroll(i16(c.count), i16(c.direction), i16(c.blank));
    EXPECT_TRUE(same_as(platform::colour_segment, expected)) << name;
    // Scrolling moves the cells under the position, not the position itself.
    EXPECT_EQ(w.cur_line, 2) << name;
    EXPECT_EQ(w.cur_column, 3) << name;
    EXPECT_EQ(cursor_row(), 5) << name;
    EXPECT_EQ(cursor_column(), 13) << name;
    w.close();
  }
}

// --- scroll bars --------------------------------------------------------------

TEST_F(WindowTest, HorizontalBarThumbs) {
  struct Case {
    int position, total, thumb_column;
  };
  // The track runs over columns 8 to 73, which is 65 steps. 50 of 100 gives 32.5, cut to 32, so
  // column 40; 1 of 3 gives 21, so column 29. Positions are held between 0 and the total, and a
  // total of zero or less puts the thumb at the start.
  const Case cases[] = {{0, 0, 8},   {7, 0, 8},    {50, 100, 40}, {100, 100, 73}, {0, 100, 8},
                        {1, 3, 29},  {150, 100, 73}, {-5, 100, 8},  {5, -2, 8}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.position) + " of " + std::to_string(c.total);
    Window w;
    open_report(w);
    w.draw_hscroll(i16(c.position), i16(c.total));
    EXPECT_EQ(char_at(23, 6), 0xC0) << name;  // the corner stays
    EXPECT_EQ(char_at(23, 7), 0x1B) << name;
    EXPECT_EQ(char_at(23, 74), 0x1A) << name;
    EXPECT_EQ(char_at(23, 75), 0xD9) << name;
    for (int col = 8; col <= 73; ++col) {
      EXPECT_EQ(char_at(23, col), col == c.thumb_column ? 0xB0 : 0xB1) << name << " column " << col;
      EXPECT_EQ(attr_at(23, col), 0x1F) << name << " column " << col;
    }
    w.close();
  }
}

TEST_F(WindowTest, VerticalBarThumbs) {
  struct Case {
    int position, total, thumb_row;
  };
  // Track rows 6-21: 15 steps.
  const Case cases[] = {{0, 0, 6}, {50, 100, 13}, {100, 100, 21}, {2, 3, 16}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.position) + " of " + std::to_string(c.total);
    Window w;
    open_report(w);
    w.draw_vscroll(i16(c.position), i16(c.total));
    EXPECT_EQ(char_at(4, 75), 0xBF) << name;
    EXPECT_EQ(char_at(5, 75), 0x18) << name;
    EXPECT_EQ(char_at(22, 75), 0x19) << name;
    EXPECT_EQ(char_at(23, 75), 0xD9) << name;
    for (int row = 6; row <= 21; ++row) {
      EXPECT_EQ(char_at(row, 75), row == c.thumb_row ? 0xB0 : 0xB1) << name << " row " << row;
    }
    w.close();
  }
}

TEST_F(WindowTest, BarsHideAVisibleCursorWhileDrawingAndKeepAHiddenOneHidden) {
  pc_.MemoryPc::set_cursor_shape(6, 7);
  Window w;
  open_report(w);
  sc::cursor_on();
  pc_.clear_events();
  w.draw_hscroll(1, 2);
  w.draw_vscroll(1, 2);
  auto shapes = pc_.events_of({platform::PcEvent::Kind::set_cursor_shape});
  ASSERT_EQ(shapes.size(), 4U);
  EXPECT_EQ(shapes[0].value, 0x20);
  EXPECT_EQ(shapes[1].value, 6);
  EXPECT_EQ(sc::cursor_visible(), 1);

  sc::cursor_off();
  pc_.clear_events();
  w.draw_hscroll(1, 2);
  w.draw_vscroll(1, 2);
  // Showing the cursor after drawing without asking whether it was visible before would turn it on
  // here.
  EXPECT_EQ(pc_.count(platform::PcEvent::Kind::set_cursor_shape), 0U);
  EXPECT_EQ(sc::cursor_visible(), 0);
}

TEST_F(WindowTest, BarsNeedFiveCells) {
  sc::fill_cells(1, 1, 25, 80, '.', 0x07);
  Window narrow;
  // A bar needs two corners, two arrows and at least one track cell. This window is too narrow for
  // the horizontal bar, which must draw nothing at all, but tall enough for the vertical one.
  narrow.open(2, 2, 12, 5, 0x1F, 0);  // four columns, eleven rows
  const Buffer drawn = snapshot(platform::colour_segment);
  narrow.draw_hscroll(1, 2);
  EXPECT_TRUE(same_as(platform::colour_segment, drawn));
  narrow.draw_vscroll(1, 2);
  EXPECT_EQ(char_at(3, 5), 0x18);
  narrow.close();

  Window shortest;
  shortest.open(2, 2, 6, 6, 0x1F, 0);  // five by five: one track cell, the thumb
  shortest.draw_hscroll(3, 4);
  EXPECT_EQ(char_at(6, 3), 0x1B);
  // With a single track cell there are no steps to divide, so the thumb sits there whatever the
  // position; 3 of 4 shows it.
  EXPECT_EQ(char_at(6, 4), 0xB0);
  EXPECT_EQ(char_at(6, 5), 0x1A);
  shortest.close();

  Window flat;
  flat.open(2, 2, 5, 30, 0x1F, 0);  // four rows
  const Buffer flat_drawn = snapshot(platform::colour_segment);
  flat.draw_vscroll(1, 2);
  EXPECT_TRUE(same_as(platform::colour_segment, flat_drawn));
  flat.close();
}

// --- out-of-contract geometry -------------------------------------------------

TEST_F(WindowTest, WindowsWithoutAnInteriorDrawNothingWhenWrittenTo) {
  struct Case {
    const char* name;
    int top, left, bottom, right, style;
  };
  // In each of these the frame takes up all the rows or columns, or the edges are the wrong way
  // round or far down the buffer.
  const Case cases[] = {{"two framed rows", 5, 10, 6, 30, 0x01},
                        {"two framed columns", 5, 10, 15, 11, 0x81},
                        {"one framed row", 5, 10, 5, 30, 0x00},
                        {"upside down", 15, 10, 5, 30, 0x81},
                        {"inside out, unframed", 5, 30, 15, 10, 0x02},
                        {"at the end of the buffer", 205, 1, 206, 80, 0x81}};
  for (const Case& c : cases) {
    fill_pattern();
    const Buffer original = snapshot(platform::colour_segment);
    const Buffer mono_before = snapshot(platform::mono_segment);
    Window w;
    w.open(i16(c.top), i16(c.left), i16(c.bottom), i16(c.right), 0x1F, i16(c.style));
    // Opening may draw a frame, so the writes are compared with the screen after the open, and the
    // close with the screen before it.
    const Buffer opened = snapshot(platform::colour_segment);
    // More characters than a screen row holds, so that wrapping is tried as well as drawing.
    for (int i = 0; i < 200; ++i) w.putch('a' + i % 26);
    w.printf("Number of Users Detected     : %d\n", 5);
    for (int i = 0; i < 30; ++i) w.printf("line %d\n", i);
    w.putch(8);
    w.putch(13);
    w.puts_at(1, 1, "abc");
    w.goto_xy(0, 0);
    w.putch('x');
    w.clear_line();
    for (std::int16_t d = 0; d < 4; ++d) w.scroll(3, d, 1);
    w.clear();
    EXPECT_TRUE(same_as(platform::colour_segment, opened)) << c.name;
    w.close();
    EXPECT_TRUE(same_as(platform::colour_segment, original)) << c.name;
    EXPECT_TRUE(same_as(platform::mono_segment, mono_before)) << c.name;
  }
}

TEST_F(ReportWindow, PositionsOutsideTheInteriorAreNeverDrawnAt) {
  letter_lines();
  const Buffer before = snapshot(platform::colour_segment);
  // Above, below, left and right of the interior, near and far. A character put at any of these
  // must neither be drawn nor scroll the window.
  const std::pair<int, int> places[] = {{0, 1}, {19, 5}, {1, 0}, {5, -3}, {-40, 2}, {3, 69}};
  for (const auto& [line, column] : places) {
    w_.goto_xy(i16(line), i16(column));
    w_.putch('#');
  }
  // clear_line blanks only interior cells: nothing on a line outside it or
  // right of its edge.
  const std::pair<int, int> lines[] = {{0, 1}, {19, 5}, {-40, 2}, {3, 69}, {3, 300}};
  for (const auto& [line, column] : lines) {
    w_.goto_xy(i16(line), i16(column));
    w_.clear_line();
  }
  EXPECT_TRUE(same_as(platform::colour_segment, before));
  // Wrapping brings the position back inside.
  w_.goto_xy(1, 69);
  w_.putch('#');
  expect_position(2, 1);
  EXPECT_TRUE(same_as(platform::colour_segment, before));
  // A line feed below the last line scrolls and lands on the last line.
  w_.goto_xy(30, 4);
  w_.putch(10);
  expect_position(18, 4);
}

// --- print: a long text at once ----------------------------------------------

// The reference: the text through printf, in pieces that fit its block.
void print_in_pieces(Window& w, const std::string& text) {
  // Pieces of 500 stay under the 1023 characters that one printf prints. Since "%s" stops at a
  // zero byte, the texts compared this way contain none.
  for (std::size_t at = 0; at < text.size(); at += 500) w.printf("%s", text.substr(at, 500).c_str());
}

std::string transcript_of(std::FILE* file) {
  std::string out;
  std::rewind(file);
  // The result stays an int until it has been compared, because as a char the byte FFh could be
  // taken for the end of the file.
  for (int c; (c = std::fgetc(file)) != EOF;) out.push_back(static_cast<char>(c));
  return out;
}

// Lines of every length (wrapping past 68 columns), glyph bytes, and a
// back-space or carriage return where a row asks for one. Interior lines of
// letters beneath show any row that was not really scrolled away.
std::string report_text(int lines, int back_space_line, int carriage_return_line) {
  // Passing -1 for either line number matches no line and leaves that feature out.
  std::string text;
  for (int i = 0; i < lines; ++i) {
    // Wrapping lines first; the last ones short, so that the rows at the
    // end are exactly the last lines.
    const int length = lines - i > 40 ? i * 37 % 150 : i % 60;
    std::string line(static_cast<std::size_t>(length), static_cast<char>('A' + i % 26));
    // Alternates a low control code with a code above 7Fh, so each line that is not empty has a
    // byte the transcript must convert.
    if (!line.empty()) line[0] = static_cast<char>(i % 2 == 0 ? 1 : 0xB0);
    // Back-spaces at column 1 climb a line per 68 of them.
    if (i == back_space_line) line = std::string(68 * 20, '\b') + "X" + line;
    if (i == carriage_return_line) line += "\rY";
    text += line + "\n";
  }
  // No line feed follows, so the text ends in the middle of a line and the final column is
  // compared too.
  return text + "tail";
}

// Sixty short lines (every row drawn before them scrolls away), then the
// ending whose rows are the ones left.
std::string lines_then(const std::string& ending) {
  std::string text;
  // Lengths run from 20 to 49, so in the report window none of these lines wraps and each takes
  // one row.
  for (int i = 0; i < 60; ++i) text += std::string(static_cast<std::size_t>(20 + i % 30), static_cast<char>('a' + i % 26)) + "\n";
  return text + ending;
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(ReportWindow, PrintOfALongTextEqualsPrintfOfItsPieces) {
  struct Row {
    const char* what;
    std::string text;
    int start_line, start_column;
  };
  // The endings vary because the final rows decide what stays on the screen. Back-spaces are
  // placed early, with 18 lines after them, and with only four after them, since they can climb
  // back to rows drawn before.
  const std::vector<Row> rows = {
      {"a hundred lines from the top", report_text(100, -1, -1), 1, 1},
      {"a hundred lines from the middle of a line", report_text(100, -1, 40), 7, 30},
      {"a back-space early on (all drawn)", report_text(100, 3, -1), 1, 1},
      {"back-spaces just before the last lines", report_text(100, 81, -1), 18, 1},
      {"back-spaces among the last lines", report_text(100, 95, -1), 18, 1},
      {"fewer lines than twice the interior", report_text(30, -1, -1), 5, 1},
      {"exactly twice the interior and one", report_text(37, -1, -1), 18, 68},
      {"from below the interior", report_text(60, -1, -1), 30, 4},
      {"from above the interior", report_text(60, -1, -1), -5, 3},
      {"lines of the width and twice it among the last",
       lines_then(repeated("short\n", 4) + std::string(68, 'W') + "\n" + std::string(136, 'X') + "\n" +
                  std::string(100, 'Y') + "\n" + repeated("end\n", 3) + "tail"),
       1, 1},
      {"ending with a line feed", lines_then(repeated("line\n", 20)), 1, 1},
      {"ending mid-line in a line longer than the interior", lines_then(std::string(68 * 20 + 5, 'Z')), 1, 1},
      {"ending in the last column of a line", lines_then("last\n" + std::string(136, 'Q')), 3, 10},
      {"exactly as many line feeds as lines after the last drawn",
       repeated("first\n", 19) + repeated("next\n", 18) + std::string(70, 'R'), 1, 1},
      {"a carriage return among the last lines", lines_then(repeated("row\n", 10) + "abc\rX\n" + repeated("z\n", 5)),
       1, 1},
      {"glyph bytes among the last lines", lines_then(repeated("\x01\x07\x09\x1B\x7F\xFF name\n", 19)), 1, 1},
  };
  sc::fill_cells(1, 1, 25, 80, 0xB0, 0x30);
  // The fixture's window is closed so that both ways open their own on the same background.
  w_.close();
  const Buffer before = snapshot(platform::colour_segment);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Buffer cells[2];
    int line[2], column[2], cursor[2][2];
    std::string transcript[2];
    for (int way = 0; way < 2; ++way) {
      // Puts the starting cells back, so the second way does not inherit anything from the first.
      std::copy(before.begin(), before.end(), colour());
      Window w;
      open_report(w);
      letter_lines();  // cells that show whether a row was really scrolled away
      std::FILE* file = platform::testing::scratch_stream();
      ASSERT_NE(file, nullptr);
      w.set_transcript(file);
      w.goto_xy(i16(row.start_line), i16(row.start_column));
      if (way == 0) {
        print_in_pieces(w, row.text);
      } else {
        w.print(row.text.data(), row.text.size());
      }
      // Cells and cursor are taken before the close, which gives the covered screen back.
      cells[way] = snapshot(platform::colour_segment);
      line[way] = w.cur_line;
      column[way] = w.cur_column;
      cursor[way][0] = cursor_row();
      cursor[way][1] = cursor_column();
      std::fflush(file);
      transcript[way] = transcript_of(file);
      std::fclose(file);
      w.set_transcript(nullptr);
      w.close();
    }
    // Compared as a plain truth value, so a difference prints this message and not two whole
    // buffers.
    EXPECT_TRUE(cells[0] == cells[1]) << "the cells differ";
    EXPECT_EQ(line[1], line[0]);
    EXPECT_EQ(column[1], column[0]);
    EXPECT_EQ(cursor[1][0], cursor[0][0]);
    EXPECT_EQ(cursor[1][1], cursor[0][1]);
    EXPECT_EQ(transcript[1], transcript[0]);
  }
}

// Other shapes take a long text the same way: an interior of one line, of
// one column, a narrow one, and a window without a frame.
TEST_F(WindowTest, PrintEqualsPrintfInWindowsOfOtherShapes) {
  struct Shape {
    const char* what;
    std::int16_t top, left, bottom, right, style;
  };
  // The interiors are 1 by 29, 16 by 1, 9 by 5 and 25 by 80, rows first, so the same text wraps
  // and scrolls very differently in each.
  const Shape shapes[] = {
      {"one line", 10, 10, 12, 40, 0x00},
      {"one column", 3, 20, 20, 22, 0x01},
      {"five columns", 2, 2, 12, 8, 0x81},
      {"no frame", 1, 1, 25, 80, 0x02},
  };
  // Only ordinary characters and line feeds, which the pieces can carry through "%s" unchanged.
  const std::string text = lines_then(repeated("abcdefgh\n", 30) + std::string(12, 'T') + "\n" + repeated("xy\n", 3) + "end");
  sc::fill_cells(1, 1, 25, 80, 0xB0, 0x30);
  const Buffer before = snapshot(platform::colour_segment);
  for (const Shape& shape : shapes) {
    Buffer cells[2];
    int line[2], column[2];
    for (int way = 0; way < 2; ++way) {
      std::copy(before.begin(), before.end(), colour());
      Window w;
      w.open(shape.top, shape.left, shape.bottom, shape.right, 0x1F, shape.style);
      if (way == 0) {
        print_in_pieces(w, text);
      } else {
        w.print(text.data(), text.size());
      }
      cells[way] = snapshot(platform::colour_segment);
      line[way] = w.cur_line;
      column[way] = w.cur_column;
      w.close();
    }
    EXPECT_TRUE(cells[0] == cells[1]) << shape.what << ": the cells differ";
    EXPECT_EQ(line[1], line[0]) << shape.what;
    EXPECT_EQ(column[1], column[0]) << shape.what;
  }
}

// A PC that looks at the report window's interior at every cell operation
// (where a terminal may draw a frame): old lines are their letters 'a'..'r',
// new ones 'N'.
class FrameWatch : public platform::TestPc {
 public:
  // Runs inside the cell operation being watched, so it sees the screen between two operations of
  // one print, which a check after the call could not.
  void video_written() override {
    platform::TestPc::video_written();
    if (!watching) return;
    bool old = false;
    bool fresh = false;
    for (int row = report_top + 1; row < report_bottom; ++row) {
      for (int column = report_left + 1; column < report_right; ++column) {
        // A row is 160 bytes and a cell two, character first: row 5, column 7 lies at 4 * 160 + 6
        // * 2 = 652.
        const std::uint8_t c = memory(platform::colour_segment)[static_cast<std::size_t>((row - 1) * 160 + (column - 1) * 2)];
        // Spaces count as neither old nor new, so a frame that shows a blanked interior with only
        // one kind of line is accepted.
        old = old || (c >= 'a' && c <= 'r');
        fresh = fresh || c == 'N';
      }
    }
    ++frames;
    if (old && fresh) ++mixed_frames;
  }
  // Off while the test sets up its window, so those operations are not counted.
  bool watching = false;
  int frames = 0;
  int mixed_frames = 0;
};

// A text of more lines than the interior holds is printed without drawing
// the lines that scroll away; no frame drawn meanwhile may show the lines
// from before it beside lines of the text.
TEST(ReportWindowFrames, ALongTextNeverShowsOldLinesBesideNewOnes) {
  // The PC is declared before its installation and the window after both, so the window is
  // destroyed first and the PC last.
  FrameWatch pc;
  platform::ScopedPc installed(pc);
  reset_screen_state();
  sc::fill_cells(1, 1, 25, 80, 0xB0, 0x30);
  Window w;
  w.open(report_top, report_left, report_bottom, report_right, 0x1F, 0x81);
  for (int line = 1; line <= 18; ++line) {
    sc::fill_chars(i16(report_top + line), 7, i16(report_top + line), 74, 'a' + line - 1);
  }
  std::string text;
  for (int i = 0; i < 100; ++i) text += std::string(30, 'N') + "\n";
  w.goto_xy(5, 1);
  pc.watching = true;
  w.print(text.data(), text.size());
  pc.watching = false;
  // Without a single watched operation the next check would pass while proving nothing.
  EXPECT_GT(pc.frames, 0) << "fixture broken: no cell operation was seen";
  EXPECT_EQ(pc.mixed_frames, 0) << "of " << pc.frames << " frames";
  w.close();
  reset_screen_state();
}

}  // namespace
}  // namespace quorvane::testing
