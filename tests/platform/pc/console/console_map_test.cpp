// The console backend's pure half: key events as BIOS keystrokes, the BIOS
// cursor shape on the console, cells as the console shows them.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "platform/pc/console/console_map.h"

namespace quorvane::platform {
namespace {

// Builds one console key event, by default a press with no modifiers. Fields not set here stay
// zero. The virtual key code is 0 unless a case passes one, so the mapping has to work from
// character, scan code and modifier state; only the lone Shift and Caps Lock cases supply it.
KEY_EVENT_RECORD key(wchar_t character, WORD scan, DWORD state = 0, WORD virtual_key = 0, BOOL down = TRUE) {
  KEY_EVENT_RECORD event{};
  event.bKeyDown = down;
  event.wRepeatCount = 1;
  event.wVirtualKeyCode = virtual_key;
  event.wVirtualScanCode = scan;
  event.uChar.UnicodeChar = character;
  event.dwControlKeyState = state;
  return event;
}

struct KeyCase {
  const char* what;
  KEY_EVENT_RECORD event;
  // Empty when the event must yield no keystroke at all, as for a release, a modifier alone or a
  // character outside code page 437.
  std::optional<KeyStroke> want;
};

// F1 to F10 unmodified keep their scan code (0x3B is 59), but F11's 0x57 (87) must become 133, and
// Shift moves F1 from 59 to 84. Left Alt drops the character to 0, while AltGr, which arrives as
// right Alt plus left Ctrl, must keep it.
TEST(ConsoleKeys, EachKeyAsTheBiosGivesIt) {
  const KeyCase cases[] = {
      {"letter", key(L'a', 0x1E), KeyStroke{'a', 0x1E}},
      {"capital", key(L'A', 0x1E, SHIFT_PRESSED), KeyStroke{'A', 0x1E}},
      {"Enter", key(L'\r', 0x1C), KeyStroke{13, 0x1C}},
      {"keypad Enter", key(L'\r', 0x1C, ENHANCED_KEY), KeyStroke{13, 0x1C}},
      {"Esc", key(27, 0x01), KeyStroke{27, 0x01}},
      {"Backspace", key(8, 0x0E), KeyStroke{8, 0x0E}},
      {"Ctrl+C is a key", key(3, 0x2E, LEFT_CTRL_PRESSED), KeyStroke{3, 0x2E}},
      {"F1", key(0, 0x3B), KeyStroke{0, 59}},
      {"F10", key(0, 0x44), KeyStroke{0, 68}},
      {"F11", key(0, 0x57), KeyStroke{0, 133}},
      {"F12", key(0, 0x58), KeyStroke{0, 134}},
      {"Shift+F1", key(0, 0x3B, SHIFT_PRESSED), KeyStroke{0, 84}},
      {"Ctrl+F10", key(0, 0x44, RIGHT_CTRL_PRESSED), KeyStroke{0, 103}},
      {"Alt+F12", key(0, 0x58, LEFT_ALT_PRESSED), KeyStroke{0, 140}},
      {"Shift+F12", key(0, 0x58, SHIFT_PRESSED), KeyStroke{0, 136}},
      {"Up (cursor block)", key(0, 0x48, ENHANCED_KEY), KeyStroke{0, 0x48}},
      {"Home (keypad)", key(0, 0x47), KeyStroke{0, 0x47}},
      {"Del", key(0, 0x53, ENHANCED_KEY), KeyStroke{0, 0x53}},
      {"Alt+X", key(L'x', 0x2D, LEFT_ALT_PRESSED), KeyStroke{0, 0x2D}},
      {"AltGr character", key(L'@', 0x10, RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), KeyStroke{'@', 0x10}},
      {"e acute", key(0x00E9, 0x03), KeyStroke{0x82, 0x03}},
      {"block", key(0x2588, 0), KeyStroke{0xDB, 0}},
      {"euro sign: not in code page 437", key(0x20AC, 0x12), std::nullopt},
      {"key release", key(L'a', 0x1E, 0, 0, FALSE), std::nullopt},
      {"Shift alone", key(0, 0x2A, SHIFT_PRESSED, VK_SHIFT), std::nullopt},
      {"Caps Lock alone", key(0, 0x3A, 0, VK_CAPITAL), std::nullopt},
  };
  for (const KeyCase& c : cases) {
    const auto got = key_for_console_event(c.event);
    // Presence is asserted first because the checks below dereference both optionals; a mismatch
    // ends the test.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->ascii, c.want->ascii) << c.what;
      EXPECT_EQ(got->scan, c.want->scan) << c.what;
    }
  }
}

TEST(ConsoleCursor, ShapeAndVisibility) {
  struct Case {
    std::uint8_t start, end;
    BOOL visible;
    DWORD size;
  };
  const Case cases[] = {
      {6, 7, TRUE, 25},     // the usual underline
      {0, 7, TRUE, 100},    // a full block
      {7, 7, TRUE, 12},     // one line
      {0x20, 0, FALSE, 12}, // the BIOS's way of hiding it
      {0x26, 7, FALSE, 25},
      {7, 6, TRUE, 100},    // end above start: the whole cell
  };
  for (const Case& c : cases) {
    const CONSOLE_CURSOR_INFO info = console_cursor(c.start, c.end);
    // The casts make a failure print numbers; a std::uint8_t would be streamed as a character.
    EXPECT_EQ(info.bVisible, c.visible) << int(c.start) << "," << int(c.end);
    EXPECT_EQ(info.dwSize, c.size) << int(c.start) << "," << int(c.end);
  }
}

// The glyph goes through code page 437 to Unicode, while the attribute byte passes unchanged.
TEST(ConsoleCells, GlyphAndAttributeByte) {
  struct Case {
    std::uint8_t character, attribute;
    WCHAR glyph;
  };
  const Case cases[] = {
      {0x00, 0x07, L' '},      // 0 is a space
      {'A', 0x1F, L'A'},       // bright white on blue
      {0x01, 0x70, 0x263A},    // a control code is a glyph
      {0xDB, 0x8E, 0x2588},    // bit 7: bright background
      {0xFF, 0x07, 0x00A0},
  };
  for (const Case& c : cases) {
    const CHAR_INFO cell = console_cell(c.character, c.attribute);
    EXPECT_EQ(cell.Char.UnicodeChar, c.glyph) << int(c.character);
    // Compares the whole attribute word, so a flag set above the low byte fails too.
    EXPECT_EQ(cell.Attributes, c.attribute) << int(c.character);
  }
}

}  // namespace
}  // namespace quorvane::platform
