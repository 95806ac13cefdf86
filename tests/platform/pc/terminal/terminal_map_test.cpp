// How attributes look, how keys map and what part of the page a terminal
// shows: the terminal backend's decisions, without a terminal.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/pc/terminal/terminal_map.h"

// The library's key and colour numbers, for stating the expectations in its
// own terms.
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace {

using namespace quorvane::platform;

// Gives both numbers in decimal, so KeyStroke{97, 0x1E} reads "97/30". A plain KeyStroke converts
// to the optional, which lets the key tests compare expected and actual keys as text whether or
// not there is a key.
std::string describe(std::optional<KeyStroke> key) {
  if (!key) return "none";
  return std::to_string(key->ascii) + "/" + std::to_string(key->scan);
}

// Names only the flags that are set: attribute 0x09 without colours reads "fg 7 bg 0 bold
// underline".
std::string describe(const CellLook& l) {
  return "fg " + std::to_string(l.foreground) + " bg " + std::to_string(l.background) +
         (l.bold ? " bold" : "") + (l.underline ? " underline" : "") + (l.reverse ? " reverse" : "") +
         (l.hidden ? " hidden" : "");
}

// The PC keeps blue in bit 0 and red in bit 2, while curses has them the other way round. So PC 1
// (blue) becomes 4, PC 4 (red) becomes 1 and PC 3 (cyan) becomes 6; green, in the middle bit,
// stays put. The intensity bit carries over as +8, which makes PC 12 terminal colour 9.
TEST(TerminalColours, PcColoursInTerminalOrder) {
  struct Case {
    int pc;
    int terminal;
  };
  const Case cases[] = {
      {0, COLOR_BLACK},       {1, COLOR_BLUE},         {2, COLOR_GREEN},       {3, COLOR_CYAN},
      {4, COLOR_RED},         {5, COLOR_MAGENTA},      {6, COLOR_YELLOW},      {7, COLOR_WHITE},
      {8, COLOR_BLACK + 8},   {9, COLOR_BLUE + 8},     {10, COLOR_GREEN + 8},  {11, COLOR_CYAN + 8},
      {12, COLOR_RED + 8},    {13, COLOR_MAGENTA + 8}, {14, COLOR_YELLOW + 8}, {15, COLOR_WHITE + 8},
  };
  for (const Case& c : cases) EXPECT_EQ(terminal_colour(c.pc), c.terminal) << "PC colour " << c.pc;
}

// The low four bits of an attribute are the foreground, bits 4 to 6 the background and bit 7 is
// blink. 0x4E is therefore foreground 14 on background 4: bright yellow on red.
TEST(TerminalColours, AttributeLooks) {
  struct Case {
    std::uint8_t attribute;
    ColourDepth depth;
    CellLook look;
  };
  // The same attribute appears at several depths to show where the intensity bit goes: 0x1F is
  // foreground 15 with sixteen colours, but 7 plus bold with eight. In 0x9F the blink bit is
  // dropped, leaving background 1. The monochrome rows keep foreground 7 and background 0
  // throughout and express the attribute by flags alone: foreground 1 on black is underlined, 0x70
  // is reversed, and equal halves such as 0x00 and 0x77 are hidden.
  const Case cases[] = {
      // Sixteen colours: bright foregrounds as bright colours.
      {0x07, ColourDepth::sixteen, {COLOR_WHITE, COLOR_BLACK, false, false, false, false}},
      {0x1F, ColourDepth::sixteen, {COLOR_WHITE + 8, COLOR_BLUE, false, false, false, false}},
      {0x4E, ColourDepth::sixteen, {COLOR_YELLOW + 8, COLOR_RED, false, false, false, false}},
      {0x30, ColourDepth::sixteen, {COLOR_BLACK, COLOR_CYAN, false, false, false, false}},
      {0x00, ColourDepth::sixteen, {COLOR_BLACK, COLOR_BLACK, false, false, false, false}},
      // The blink bit neither blinks nor brightens the background.
      {0x9F, ColourDepth::sixteen, {COLOR_WHITE + 8, COLOR_BLUE, false, false, false, false}},
      {0xF0, ColourDepth::sixteen, {COLOR_BLACK, COLOR_WHITE, false, false, false, false}},
      // Eight colours: the intensity bit is bold.
      {0x1F, ColourDepth::eight, {COLOR_WHITE, COLOR_BLUE, true, false, false, false}},
      {0x4E, ColourDepth::eight, {COLOR_YELLOW, COLOR_RED, true, false, false, false}},
      {0x17, ColourDepth::eight, {COLOR_WHITE, COLOR_BLUE, false, false, false, false}},
      {0x8C, ColourDepth::eight, {COLOR_RED, COLOR_BLACK, true, false, false, false}},
      // Monochrome.
      {0x07, ColourDepth::none, {7, 0, false, false, false, false}},
      {0x0F, ColourDepth::none, {7, 0, true, false, false, false}},
      {0x70, ColourDepth::none, {7, 0, false, false, true, false}},
      {0x01, ColourDepth::none, {7, 0, false, true, false, false}},
      {0x09, ColourDepth::none, {7, 0, true, true, false, false}},
      {0x00, ColourDepth::none, {7, 0, false, false, false, true}},
      {0x77, ColourDepth::none, {7, 0, false, false, false, true}},
      {0x1F, ColourDepth::none, {7, 0, true, false, false, false}},
      {0x20, ColourDepth::none, {7, 0, false, false, true, false}},
      {0x74, ColourDepth::none, {7, 0, false, false, true, false}},
  };
  for (const Case& c : cases) {
    const CellLook got = cell_look(c.attribute, c.depth);
    // std::hex affects the attribute and depth only; describe() builds its text with
    // std::to_string, so the colours stay decimal.
    EXPECT_EQ(got, c.look) << "attribute " << std::hex << int{c.attribute} << " depth "
                           << static_cast<int>(c.depth) << ": got " << describe(got) << ", want "
                           << describe(c.look);
  }
}

// Without colours a box's shadow over the shaded backdrop shows as a blank
// band; with colours, and for every other glyph or attribute, the glyph is
// drawn as it is.
TEST(TerminalColours, ShadowOnShadesIsBlankOnlyWithoutColours) {
  struct Case {
    std::uint8_t character;
    std::uint8_t attribute;
    ColourDepth depth;
    bool space;
  };
  // 0xB0 to 0xB2 are the three shades; 0xAF sits just below them and 0xDB is the solid block, and
  // both must be drawn. 0x0F differs from 0x07 in the intensity bit alone, which is enough to keep
  // the shade.
  const Case cases[] = {
      {0xB0, 0x07, ColourDepth::none, true},     {0xB1, 0x07, ColourDepth::none, true},
      {0xB2, 0x07, ColourDepth::none, true},     {0xDB, 0x07, ColourDepth::none, false},
      {0xAF, 0x07, ColourDepth::none, false},    {'A', 0x07, ColourDepth::none, false},
      {0xB0, 0x1F, ColourDepth::none, false},    {0xB0, 0x0F, ColourDepth::none, false},
      {0xB0, 0x07, ColourDepth::eight, false},   {0xB0, 0x07, ColourDepth::sixteen, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shade_shown_as_space(c.character, c.attribute, c.depth), c.space)
        << std::hex << "character " << int{c.character} << " attribute " << int{c.attribute} << " depth "
        << static_cast<int>(c.depth);
  }
}

// Every colour combination gets its own pair, within the pairs the terminal
// must offer; pair 0 (the terminal's default, not definable) only for light
// grey on black on an eight-colour terminal.
TEST(TerminalColours, PairsAreDistinctAndInRange) {
  for (ColourDepth depth : {ColourDepth::eight, ColourDepth::sixteen}) {
    // With eight colours intensity is shown as bold and needs no pairs of its own. Backgrounds
    // number eight at both depths because the blink bit is not used for brightness, giving 64 or
    // 128 combinations.
    const int foregrounds = depth == ColourDepth::sixteen ? 16 : 8;
    std::set<int> seen;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < foregrounds; ++fg) {
        const int pair = colour_pair(fg, bg, depth);
        EXPECT_GE(pair, 0);
        // Together with the distinctness check this sets a lower bound: at sixteen colours the 128
        // pairs must also avoid 0, so colour_pairs_needed has to be at least 129.
        EXPECT_LT(pair, colour_pairs_needed(depth)) << "fg " << fg << " bg " << bg;
        // insert reports false in second when the number is already in the set, that is, when two
        // combinations share a pair.
        EXPECT_TRUE(seen.insert(pair).second) << "pair " << pair << " twice, fg " << fg << " bg " << bg;
        const bool default_pair = depth == ColourDepth::eight && fg == COLOR_WHITE && bg == COLOR_BLACK;
        // Comparing the two truth values checks both directions: the default combination must get
        // pair 0, and no other combination may.
        EXPECT_EQ(pair == 0, default_pair) << "fg " << fg << " bg " << bg;
      }
    }
  }
  // Without colours there are no pairs to define, so even a red on blue request falls back to pair
  // 0.
  EXPECT_EQ(colour_pair(COLOR_RED, COLOR_BLUE, ColourDepth::none), 0);
}

TEST(TerminalKeys, Characters) {
  struct Case {
    char32_t character;
    std::optional<KeyStroke> key;
  };
  // The scan code names the physical key, so 'a', 'A' and control code 1 share 0x1E. 127 and 8
  // both come back as Backspace, while '\n' keeps its own code 10 beside Enter's scan code.
  // Characters found only in the code page's upper half have no key and get scan code 0. The 0x80
  // row shows that the argument is a Unicode code point and not a code page byte: U+0080 is a
  // control character there, so it gives '?'.
  const Case cases[] = {
      {U'a', KeyStroke{97, 0x1E}},   {U'A', KeyStroke{65, 0x1E}},   {U'z', KeyStroke{122, 0x2C}},
      {U'q', KeyStroke{113, 0x10}},  {U'1', KeyStroke{49, 0x02}},   {U'!', KeyStroke{33, 0x02}},
      {U'0', KeyStroke{48, 0x0B}},   {U')', KeyStroke{41, 0x0B}},   {U' ', KeyStroke{32, 0x39}},
      {U'-', KeyStroke{45, 0x0C}},   {U'=', KeyStroke{61, 0x0D}},   {U'[', KeyStroke{91, 0x1A}},
      {U'}', KeyStroke{125, 0x1B}},  {U';', KeyStroke{59, 0x27}},   {U'"', KeyStroke{34, 0x28}},
      {U'`', KeyStroke{96, 0x29}},   {U'~', KeyStroke{126, 0x29}},  {U'\\', KeyStroke{92, 0x2B}},
      {U',', KeyStroke{44, 0x33}},   {U'>', KeyStroke{62, 0x34}},   {U'?', KeyStroke{63, 0x35}},
      {U'\r', KeyStroke{13, 0x1C}},  {U'\n', KeyStroke{10, 0x1C}},  {27, KeyStroke{27, 0x01}},
      {8, KeyStroke{8, 0x0E}},       {127, KeyStroke{8, 0x0E}},     {U'\t', KeyStroke{9, 0x0F}},
      {3, KeyStroke{3, 0x2E}},       {1, KeyStroke{1, 0x1E}},       {26, KeyStroke{26, 0x2C}},
      {0, KeyStroke{0, 0x03}},       {U'\u00E9', KeyStroke{0x82, 0}}, {U'\u2591', KeyStroke{0xB0, 0}},
      {U'\u00A0', KeyStroke{0xFF, 0}},
      // Outside code page 437: the stand-in '?' with scan code 0, so that the
      // key still ends a key wait.
      {U'\u4E2D', KeyStroke{'?', 0}}, {U'\u20AC', KeyStroke{'?', 0}}, {U'\u0142', KeyStroke{'?', 0}},
      {0x80, KeyStroke{'?', 0}},
  };
  for (const Case& c : cases) {
    const auto got = key_for_character(c.character);
    EXPECT_EQ(describe(got), describe(c.key)) << "character U+" << std::hex << static_cast<std::uint32_t>(c.character);
  }
}

// Every letter against the US keyboard's rows, whose scan codes run from
// left to right.
TEST(TerminalKeys, LettersFollowTheKeyboardRows) {
  struct Row {
    const char* letters;
    int first_scan;
  };
  // Scan codes rise by one per key, so 'e', at index 2 of the top row, must give 0x12. Each row
  // needs its own start because other keys lie between the rows.
  for (const Row& row : {Row{"qwertyuiop", 0x10}, Row{"asdfghjkl", 0x1E}, Row{"zxcvbnm", 0x2C}}) {
    for (int i = 0; row.letters[i] != '\0'; ++i) {
      const char letter = row.letters[i];
      // Each letter is tried in lower case, in upper case and as its Ctrl code: 'c' gives 99, 67
      // and 3.
      for (char32_t typed : {static_cast<char32_t>(letter), static_cast<char32_t>(letter - 'a' + 'A'),
                             static_cast<char32_t>(letter - 'a' + 1)}) {
        // Only the Ctrl forms of h, i, j and m reach these values. A terminal sends the same codes
        // for the named keys, whose scan codes lie outside the letter rows; the plain letters are
        // still checked.
        if (typed == 8 || typed == 9 || typed == 10 || typed == 13) continue;  // Backspace, Tab, Enter
        const KeyStroke key = key_for_character(typed);
        EXPECT_EQ(key.scan, row.first_scan + i) << "typed " << static_cast<int>(typed);
        EXPECT_EQ(key.ascii, typed) << "typed " << static_cast<int>(typed);
      }
    }
  }
}

TEST(TerminalKeys, FunctionAndCursorKeys) {
  struct Case {
    int code;
    const char* name;
    std::optional<KeyStroke> key;
  };
  // Keys without a character have ASCII 0 and are told apart by scan code alone. The optional
  // return type lets these rows stand beside the std::nullopt ones.
  auto scan = [](int s) { return std::optional<KeyStroke>(KeyStroke{0, static_cast<std::uint8_t>(s)}); };
  // The function key numbers run in blocks of twelve per modifier: 1 plain, 13 Shift, 25 Ctrl, 37
  // Ctrl+Shift, 49 Alt. Both ends of a block matter because F11 and F12 do not continue the run:
  // F10 is 68 but F11 is 133. Ctrl+Shift and numbers past 60 give no key. Neither do mouse and
  // resize, which curses delivers through the same channel as keys although nothing was typed.
  const Case cases[] = {
      {KEY_F(1), "F1", scan(59)},          {KEY_F(10), "F10", scan(68)},
      {KEY_F(11), "F11", scan(133)},       {KEY_F(12), "F12", scan(134)},
      {KEY_F(13), "Shift+F1", scan(84)},   {KEY_F(22), "Shift+F10", scan(93)},
      {KEY_F(24), "Shift+F12", scan(136)}, {KEY_F(25), "Ctrl+F1", scan(94)},
      {KEY_F(36), "Ctrl+F12", scan(138)},  {KEY_F(37), "Ctrl+Shift+F1", std::nullopt},
      {KEY_F(49), "Alt+F1", scan(104)},    {KEY_F(60), "Alt+F12", scan(140)},
      {KEY_F(61), "F61", std::nullopt},    {KEY_UP, "Up", scan(72)},
      {KEY_DOWN, "Down", scan(80)},        {KEY_LEFT, "Left", scan(75)},
      {KEY_RIGHT, "Right", scan(77)},      {KEY_HOME, "Home", scan(71)},
      {KEY_END, "End", scan(79)},          {KEY_PPAGE, "PgUp", scan(73)},
      {KEY_NPAGE, "PgDn", scan(81)},       {KEY_IC, "Ins", scan(82)},
      {KEY_DC, "Del", scan(83)},           {KEY_A1, "keypad Home", scan(71)},
      {KEY_C3, "keypad PgDn", scan(81)},   {KEY_B2, "keypad 5", scan(76)},
      {KEY_BTAB, "Shift+Tab", scan(0x0F)}, {KEY_ENTER, "keypad Enter", KeyStroke{13, 0x1C}},
      {KEY_BACKSPACE, "Backspace", KeyStroke{8, 0x0E}}, {KEY_MOUSE, "mouse", std::nullopt},
      {KEY_RESIZE, "resize", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(key_for_curses_code(c.code)), describe(c.key)) << c.name;
  }
}

TEST(TerminalRows, ShownArea) {
  struct Case {
    int rows, columns, cursor_row;
    ShownArea area;
  };
  // The area is first row, rows, columns, cut to the 25 by 80 page and never below zero. The first
  // row moves down just far enough to keep the cursor visible: with 10 rows and the cursor on row
  // 25 it is 25 - 10 + 1 = 16, and on row 11 it is 2. Cursor row 200 counts as 25, so 24 rows
  // start at 2. A terminal with no rows still reports first row 1. Columns do not follow the
  // cursor; a narrow terminal just gets fewer.
  const Case cases[] = {
      {25, 80, 1, {1, 25, 80}},    {25, 80, 25, {1, 25, 80}},   {24, 80, 1, {1, 24, 80}},
      {24, 80, 24, {1, 24, 80}},   {24, 80, 25, {2, 24, 80}},   {50, 132, 25, {1, 25, 80}},
      {10, 40, 5, {1, 10, 40}},    {10, 40, 25, {16, 10, 40}},  {10, 40, 11, {2, 10, 40}},
      {1, 1, 25, {25, 1, 1}},      {0, 0, 25, {1, 0, 0}},       {-3, -7, 1, {1, 0, 0}},
      // BIOS rows past the page (the byte goes to 255) count as the last.
      {24, 80, 200, {2, 24, 80}},  {24, 80, 0, {1, 24, 80}},
  };
  for (const Case& c : cases) {
    const ShownArea got = shown_area(c.rows, c.columns, c.cursor_row);
    EXPECT_EQ(got, c.area) << c.rows << "x" << c.columns << " cursor row " << c.cursor_row << ": got first "
                           << got.first_row << " rows " << got.rows << " columns " << got.columns;
  }
}

}  // namespace
