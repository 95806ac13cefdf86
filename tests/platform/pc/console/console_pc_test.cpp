// The console backend on a real console. Run with standard input on a
// console and standard output in a file (under Wine: inside a pseudo-
// terminal, which Wine makes a console; see CMakeLists.txt), so that the
// test's own report stays out of the screen buffers it looks at.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/pc/console/console_pc.h"

namespace quorvane::platform {
namespace {

HANDLE open_console(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// The active screen buffer's cell at (row, column).
CHAR_INFO shown_cell(SHORT row, SHORT column) {
  HANDLE active = open_console(L"CONOUT$");
  CHAR_INFO cell{};
  SMALL_RECT region{column, row, column, row};
  EXPECT_TRUE(::ReadConsoleOutputW(active, &cell, COORD{1, 1}, COORD{0, 0}, &region));
  ::CloseHandle(active);
  return cell;
}

INPUT_RECORD key_down(wchar_t character, WORD scan, WORD virtual_key = 0, BOOL down = TRUE) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.wVirtualScanCode = scan;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  return record;
}

// The console as standard input and output while a test runs.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_in_ = ::GetStdHandle(STD_INPUT_HANDLE);
    saved_out_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
    in_ = open_console(L"CONIN$");
    users_ = open_console(L"CONOUT$");
    DWORD mode = 0;
    ASSERT_TRUE(::GetConsoleMode(in_, &mode) && ::GetConsoleMode(users_, &mode))
        << "fixture broken: no console (run through the pseudo-terminal wrapper)";
    ::SetStdHandle(STD_INPUT_HANDLE, in_);
    ::SetStdHandle(STD_OUTPUT_HANDLE, users_);
    ::FlushConsoleInputBuffer(in_);
  }
  void TearDown() override {
    ::SetStdHandle(STD_INPUT_HANDLE, saved_in_);
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved_out_);
    ::CloseHandle(in_);
    ::CloseHandle(users_);
  }
  // Whatever the console's own start put in its input (a terminal answering
  // Wine's queries) goes first.
  void empty_input(ConsolePc& pc) {
    ::FlushConsoleInputBuffer(in_);
    while (pc.key_waiting()) pc.read_key();
  }
  void write_users_text(const wchar_t* text) {
    DWORD written = 0;
    ::WriteConsoleOutputCharacterW(users_, text, static_cast<DWORD>(wcslen(text)), COORD{0, 0}, &written);
  }

  HANDLE in_ = INVALID_HANDLE_VALUE, users_ = INVALID_HANDLE_VALUE;
  HANDLE saved_in_ = nullptr, saved_out_ = nullptr;
};

TEST_F(ConsoleTest, PageOnItsOwnBufferAndTheUsersConsoleBackAsItWas) {
  write_users_text(L"the user's text");
  CONSOLE_CURSOR_INFO users_cursor{};
  ASSERT_TRUE(::GetConsoleCursorInfo(users_, &users_cursor));
  DWORD users_mode = 0;
  ASSERT_TRUE(::GetConsoleMode(in_, &users_mode));

  ConsolePc pc;
  pc.take_display();
  ASSERT_TRUE(pc.is_terminal());
  EXPECT_NE(shown_cell(0, 0).Char.UnicodeChar, L't');

  std::uint8_t* page = pc.video_memory(colour_segment);
  page[0] = 0xDB;  // row 1, column 1: a block, yellow on bright black
  page[1] = 0x8E;
  page[2 * (24 * 80 + 79)] = 0x00;  // row 25, column 80: NUL, white on blue
  page[2 * (24 * 80 + 79) + 1] = 0x1F;
  pc.set_cursor_position(3, 10);
  pc.set_cursor_shape(0x20, 0);
  pc.draw();
  EXPECT_EQ(shown_cell(0, 0).Char.UnicodeChar, 0x2588);
  EXPECT_EQ(shown_cell(0, 0).Attributes, 0x8E);
  EXPECT_EQ(shown_cell(24, 79).Char.UnicodeChar, L' ');
  EXPECT_EQ(shown_cell(24, 79).Attributes, 0x1F);
  HANDLE active = open_console(L"CONOUT$");
  CONSOLE_CURSOR_INFO cursor{};
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(::GetConsoleCursorInfo(active, &cursor));
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(active, &info));
  ::CloseHandle(active);
  EXPECT_FALSE(cursor.bVisible);
  EXPECT_EQ(info.dwCursorPosition.X, 10);
  EXPECT_EQ(info.dwCursorPosition.Y, 3);
  // The buffer holds the page and the whole window; beyond the page, blank.
  EXPECT_GE(info.dwSize.X, 80);
  EXPECT_GE(info.dwSize.Y, 25);
  if (info.dwSize.Y > 25) {
    EXPECT_EQ(shown_cell(25, 0).Char.UnicodeChar, L' ');
    EXPECT_EQ(shown_cell(25, 0).Attributes, 0x07);
  }
  // Raw keys: no line input, no echo, Ctrl+C not a signal.
  DWORD mode = 0;
  ASSERT_TRUE(::GetConsoleMode(in_, &mode));
  EXPECT_EQ(mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT), 0u);

  pc.restore();
  EXPECT_FALSE(pc.is_terminal());
  EXPECT_EQ(shown_cell(0, 0).Char.UnicodeChar, L't');
  EXPECT_EQ(shown_cell(0, 4).Char.UnicodeChar, L'u');
  CONSOLE_CURSOR_INFO after{};
  ASSERT_TRUE(::GetConsoleCursorInfo(users_, &after));
  EXPECT_EQ(after.bVisible, users_cursor.bVisible);
  EXPECT_EQ(after.dwSize, users_cursor.dwSize);
  ASSERT_TRUE(::GetConsoleMode(in_, &mode));
  EXPECT_EQ(mode, users_mode);
  // Given back, it draws nothing and a key wait ends at once.
  EXPECT_TRUE(pc.key_waiting());
  pc.restore();
}

TEST_F(ConsoleTest, KeysFromTheConsoleInput) {
  ConsolePc pc;
  pc.take_display();
  ASSERT_TRUE(pc.is_terminal());
  empty_input(pc);
  const INPUT_RECORD typed[] = {
      key_down(L'a', 0x1E),
      key_down(L'a', 0x1E, 0, FALSE),  // its release
      key_down(0, 0x2A, VK_SHIFT),     // Shift alone
      key_down(0, 0x3B),               // F1
      key_down(3, 0x2E),               // Ctrl+C
  };
  DWORD written = 0;
  ASSERT_TRUE(::WriteConsoleInputW(in_, typed, static_cast<DWORD>(std::size(typed)), &written));
  ASSERT_TRUE(pc.key_waiting());
  KeyStroke k = pc.read_key();
  EXPECT_EQ(k.ascii, 'a');
  EXPECT_EQ(k.scan, 0x1E);
  ASSERT_TRUE(pc.key_waiting());
  k = pc.read_key();
  EXPECT_EQ(k.ascii, 0);
  EXPECT_EQ(k.scan, 59);
  ASSERT_TRUE(pc.key_waiting());
  k = pc.read_key();
  EXPECT_EQ(k.ascii, 3);
  EXPECT_EQ(k.scan, 0x2E);
  if (pc.key_waiting()) {
    const KeyStroke extra = pc.read_key();
    ADD_FAILURE() << "extra key " << int(extra.ascii) << "/" << int(extra.scan);
  }
  pc.restore();
}

// Keys typed while the program worked, whether still in the console's
// input or already taken into the keyboard's queue, are thrown away; a key
// typed afterwards is read.
TEST_F(ConsoleTest, DiscardTypeaheadDropsEveryKeyNotYetRead) {
  ConsolePc pc;
  pc.take_display();
  ASSERT_TRUE(pc.is_terminal());
  empty_input(pc);
  auto type = [&](std::initializer_list<INPUT_RECORD> keys) {
    DWORD written = 0;
    ASSERT_TRUE(::WriteConsoleInputW(in_, keys.begin(), static_cast<DWORD>(keys.size()), &written));
  };
  type({key_down(L'a', 0x1E)});
  ASSERT_TRUE(pc.key_waiting());  // 'a' now in the keyboard's queue
  type({key_down(L'b', 0x30), key_down(L'c', 0x2E), key_down(3, 0x2E)});
  pc.discard_typeahead();
  EXPECT_FALSE(pc.key_waiting());
  type({key_down(L'd', 0x20)});
  ASSERT_TRUE(pc.key_waiting());
  EXPECT_EQ(pc.read_key().ascii, 'd');
  EXPECT_FALSE(pc.key_waiting());
  pc.restore();
}

// Before a batch the run asks for a draw only if one is due: within
// draw_interval_ms of the last draw nothing is sent, after it the page is.
TEST_F(ConsoleTest, PresentWhenDueDrawsOnlyOnceTheIntervalPassed) {
  ConsolePc pc;
  pc.take_display();
  ASSERT_TRUE(pc.is_terminal());
  std::uint8_t* page = pc.video_memory(colour_segment);
  page[2 * 80 + 1] = 0x1F;
  // A busy machine may take longer than the interval between the draw and
  // the call; such a try shows nothing and is made again.
  bool within_interval = false;
  for (int attempt = 0; attempt < 20 && !within_interval; ++attempt) {
    page[2 * 80] = 'a';
    const ULONGLONG before_draw = ::GetTickCount64();
    pc.draw();
    page[2 * 80] = 'b';
    pc.present_when_due();
    within_interval = ::GetTickCount64() - before_draw < ConsolePc::draw_interval_ms;
    if (within_interval) {
      EXPECT_EQ(shown_cell(1, 0).Char.UnicodeChar, L'a');
    }
  }
  ASSERT_TRUE(within_interval) << "no try came within the draw interval";
  ::Sleep(static_cast<DWORD>(ConsolePc::draw_interval_ms) + 20);
  pc.present_when_due();
  EXPECT_EQ(shown_cell(1, 0).Char.UnicodeChar, L'b');
  pc.restore();
}

// The wait notice over the bottom row of the page, black on grey, the
// video buffer untouched; taken away, the page's row shows again.
TEST_F(ConsoleTest, NoticeOverTheBottomRowUntilTakenAway) {
  ConsolePc pc;
  pc.take_display();
  ASSERT_TRUE(pc.is_terminal());
  std::uint8_t* page = pc.video_memory(colour_segment);
  for (std::size_t x = 0; x < 80; ++x) {
    page[2 * (24 * 80 + x)] = 0xB0;
    page[2 * (24 * 80 + x) + 1] = 0x1F;
  }
  pc.draw();
  ASSERT_EQ(shown_cell(24, 0).Char.UnicodeChar, 0x2591);

  const std::string text = "Waiting for USERS.SUP, record 3, held by another program: 2 s of 60";
  pc.set_notice(text);
  pc.present();
  for (SHORT x : {SHORT{0}, SHORT{11}, static_cast<SHORT>(text.size() - 1)}) {
    EXPECT_EQ(shown_cell(24, x).Char.UnicodeChar, static_cast<WCHAR>(text[static_cast<std::size_t>(x)])) << x;
    EXPECT_EQ(shown_cell(24, x).Attributes, 0x70) << x;
  }
  EXPECT_EQ(shown_cell(24, 79).Char.UnicodeChar, L' ');  // the rest of the row blank
  EXPECT_EQ(shown_cell(24, 79).Attributes, 0x70);
  EXPECT_EQ(shown_cell(23, 0).Attributes, 0x07);  // the row above is the page's
  EXPECT_EQ(page[2 * 24 * 80], 0xB0);  // the page itself unchanged
  EXPECT_EQ(pc.notice(), text);

  pc.set_notice("Waiting for USERS.SUP, record 3, held by another program: 3 s of 60");
  pc.present();
  EXPECT_EQ(shown_cell(24, 58).Char.UnicodeChar, L'3');

  pc.set_notice({});
  pc.present();
  EXPECT_EQ(shown_cell(24, 0).Char.UnicodeChar, 0x2591);
  EXPECT_EQ(shown_cell(24, 0).Attributes, 0x1F);
  EXPECT_EQ(shown_cell(24, 79).Char.UnicodeChar, 0x2591);
  pc.restore();
}

// A console window of fewer rows than the page (here 80x24) shows what the
// Linux build shows of a small terminal: rows 1-24, or 2-25 while the
// cursor is on row 25.
TEST_F(ConsoleTest, SmallWindowShowsThePartWithTheCursor) {
  // The user's console window made 24 rows high.
  CONSOLE_SCREEN_BUFFER_INFO users{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(users_, &users));
  const SMALL_RECT small{0, 0, 79, 23};
  ::SetConsoleWindowInfo(users_, TRUE, &small);
  ConsolePc pc;
  pc.take_display();
  ASSERT_TRUE(pc.is_terminal());
  auto window = [] {
    HANDLE active = open_console(L"CONOUT$");
    CONSOLE_SCREEN_BUFFER_INFO info{};
    EXPECT_TRUE(::GetConsoleScreenBufferInfo(active, &info));
    ::CloseHandle(active);
    return info;
  };
  const CONSOLE_SCREEN_BUFFER_INFO first = window();
  const int rows = first.srWindow.Bottom - first.srWindow.Top + 1;
  if (rows >= 25) GTEST_SKIP() << "the console has " << rows << " rows";
  EXPECT_EQ(first.dwSize.Y, 25);  // the whole page is there
  pc.set_cursor_position(24, 0);
  pc.draw();
  EXPECT_EQ(window().srWindow.Top, 25 - rows);
  EXPECT_EQ(window().srWindow.Bottom, 24);
  pc.set_cursor_position(3, 0);
  pc.draw();
  EXPECT_EQ(window().srWindow.Top, 0);
  // The notice on the last row the window shows.
  pc.set_notice("Waiting");
  pc.present();
  EXPECT_EQ(shown_cell(static_cast<SHORT>(rows - 1), 0).Char.UnicodeChar, L'W');
  EXPECT_EQ(shown_cell(static_cast<SHORT>(rows - 1), 0).Attributes, 0x70);
  EXPECT_NE(shown_cell(24, 0).Attributes, 0x70);
  pc.restore();
  ::SetConsoleWindowInfo(users_, TRUE, &users.srWindow);
}

// Standard output redirected (a file, a pipe): the no-terminal backend.
TEST_F(ConsoleTest, RedirectedOutputIsNoTerminal) {
  write_users_text(L"x");
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved_out_);
  DWORD mode = 0;
  if (::GetConsoleMode(saved_out_, &mode)) GTEST_SKIP() << "standard output is the console here";
  ConsolePc pc;
  pc.take_display();
  EXPECT_FALSE(pc.is_terminal());
  ASSERT_TRUE(pc.key_waiting());
  const KeyStroke k = pc.read_key();
  EXPECT_EQ(k.ascii, 13);
  EXPECT_EQ(k.scan, 0x1C);
  EXPECT_EQ(shown_cell(0, 0).Char.UnicodeChar, L'x');  // the user's buffer is still shown
}

}  // namespace
}  // namespace quorvane::platform
