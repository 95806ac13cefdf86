// The Windows entry point's first steps: the wide command line as UTF-8,
// and standard output buffered on a character device. Run on a console
// (see CMakeLists.txt): the console is the character device looked at.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/process/process_start.h"

namespace quorvane::platform {
namespace {

struct Conversion {
  const wchar_t* wide;
  const char* utf8;
};

TEST(Utf8Arguments, EachArgumentConvertedWhole) {
  const Conversion cases[] = {
      {L"quorvane.exe", "quorvane.exe"},
      {L"", ""},
      {L"C:\\BBS\\B\u00f6 ard", "C:\\BBS\\B\xc3\xb6 ard"},    // in code page 1252
      {L"J\u00f6rg \u0416\u03a9.csv", "J\xc3\xb6rg \xd0\x96\xce\xa9.csv"},  // outside it
      {L"\u677f", "\xe6\x9d\xbf"},                                 // three bytes
      {L"\U0001F4BE.csv", "\xf0\x9f\x92\xbe.csv"},                 // a surrogate pair: four bytes
      {L"a\xd800z", "a\xef\xbf\xbdz"},                             // a lone surrogate: U+FFFD
  };
  std::vector<const wchar_t*> argv;
  for (const Conversion& c : cases) argv.push_back(c.wide);
  Utf8Arguments arguments(static_cast<int>(argv.size()), argv.data());
  ASSERT_EQ(arguments.argc(), static_cast<int>(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(std::string(arguments.argv()[i]), cases[i].utf8) << "argument " << i;
  }
  EXPECT_EQ(arguments.argv()[arguments.argc()], nullptr);
}

// The console's character at the given cell of the active screen buffer.
wchar_t console_character(HANDLE console, COORD at) {
  wchar_t character = 0;
  DWORD read = 0;
  EXPECT_TRUE(::ReadConsoleOutputCharacterW(console, &character, 1, at, &read));
  return character;
}

// A standard stream on the console: what is written waits in the buffer
// until it is flushed, where the C run-time alone sends each byte as it
// comes. Standard error stands in for standard output (the C run-time
// treats the two alike): it is still as the program started, unbuffered
// and untouched, where standard output already carries the test's report.
TEST(BufferCharacterDevice, ConsoleOutputWaitsForTheFlush) {
  HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &info))
      << "fixture broken: no console (run through the pseudo-terminal wrapper)";
  const COORD start{0, info.dwCursorPosition.Y};
  DWORD written = 0;
  ::FillConsoleOutputCharacterW(console, L'.', 10, start, &written);
  ::SetConsoleCursorPosition(console, start);

  const int errors = ::_dup(2);
  const int console_fd = ::_wopen(L"CONOUT$", _O_WRONLY);
  ASSERT_TRUE(errors >= 0 && console_fd >= 0 && ::_dup2(console_fd, 2) == 0) << "fixture broken: no descriptors";
  ::_close(console_fd);

  buffer_character_device(stderr);
  const bool wrote = std::fwrite("buffered", 1, 8, stderr) == 8 && std::fputc('!', stderr) == '!';
  const wchar_t before_first = console_character(console, start);
  const wchar_t before_last = console_character(console, COORD{8, start.Y});
  const bool flushed = std::fflush(stderr) == 0;
  const wchar_t after_first = console_character(console, start);
  const wchar_t after_last = console_character(console, COORD{8, start.Y});

  std::setvbuf(stderr, nullptr, _IONBF, 0);
  ::_dup2(errors, 2);
  ::_close(errors);
  ::CloseHandle(console);
  ASSERT_TRUE(wrote && flushed);
  EXPECT_EQ(before_first, L'.');
  EXPECT_EQ(before_last, L'.');
  EXPECT_EQ(after_first, L'b');
  EXPECT_EQ(after_last, L'!');
}

}  // namespace
}  // namespace quorvane::platform
