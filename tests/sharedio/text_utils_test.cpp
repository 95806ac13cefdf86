// Path join, text clean-ups and the block cursors, including the bounds the
// C++ forms add.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "sharedio/text_utils.h"

namespace quorvane::sharedio {
namespace {

// The join adds one backslash unless the directory already ends in one, and it never cleans up
// what it is given. A name that starts with a backslash therefore yields two in a row, and an
// empty directory still gets the separator.
TEST(JoinPathTest, Joins) {
  struct Case {
    const char* directory;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\BBS", "USERS.DAT", "C:\\BBS\\USERS.DAT"},
      {"C:\\BBS\\", "USERS.DAT", "C:\\BBS\\USERS.DAT"},
      {"", "USERS.DAT", "\\USERS.DAT"},
      {"C:/BBS/", "USERS.DAT", "C:/BBS/\\USERS.DAT"},  // only the backslash separates
      {"C:\\BBS", "\\USERS.DAT", "C:\\BBS\\\\USERS.DAT"},
      {"C:\\BBS\\\\", "X", "C:\\BBS\\\\X"},
      {"C:\\BBS", "", "C:\\BBS\\"},
      {"", "", "\\"},
  };
  for (const auto& c : cases) {
    char destination[64];
    // With '#' in each byte beforehand, a join that forgot its terminator shows up as trailing '#'
    // characters instead of passing on a stray zero.
    std::memset(destination, '#', sizeof destination);
    EXPECT_EQ(join_path(destination, c.directory, c.name), destination) << c.directory << " + " << c.name;
    EXPECT_STREQ(destination, c.expected) << c.directory << " + " << c.name;
  }
}

TEST(JoinPathTest, NeverWritesPastTheDestination) {
  // "C:\BBS\USERS.DAT" is 16 characters and a NUL.
  struct Case {
    std::size_t size;
    bool fits;
  };
  // The sizes sit around the edges: 7 holds the directory and separator but no terminator, 16
  // holds the characters without the NUL, and 17 is the first size that works.
  const Case cases[] = {{0, false}, {1, false}, {7, false}, {16, false}, {17, true}, {18, true}};
  for (const auto& c : cases) {
    char guarded[32];
    std::memset(guarded, '#', sizeof guarded);
    char* result = join_path(guarded, c.size, "C:\\BBS", "USERS.DAT");
    if (c.fits) {
      EXPECT_EQ(result, guarded) << "size " << c.size;
      EXPECT_STREQ(guarded, "C:\\BBS\\USERS.DAT") << "size " << c.size;
    } else {
      EXPECT_EQ(result, nullptr) << "size " << c.size;
      if (c.size > 0) {
        EXPECT_EQ(guarded[0], '\0') << "size " << c.size << ": left as an empty string";
      }
    }
    // A good join writes 17 bytes. A refused one writes just the NUL at index 0, and with size 0
    // there is no room even for that.
    std::size_t written = c.fits ? 17 : (c.size > 0 ? 1 : 0);
    // The scan starts right after the permitted bytes, not at c.size, so a refused join that had
    // already copied part of the directory fails here too.
    for (std::size_t i = written; i < sizeof guarded; ++i) {
      ASSERT_EQ(guarded[i], '#') << "size " << c.size << ": byte " << i << " written";
    }
  }
  // The separator alone can be what does not fit.
  char exact[7];
  // No size is passed, so it has to come from the array itself. "C:\BBS\" is 7 characters and
  // needs 8 bytes with its NUL, one more than this array has.
  EXPECT_EQ(join_path(exact, "C:\\BBS", ""), nullptr);
  char enough[8];
  EXPECT_STREQ(join_path(enough, "C:\\BBS", ""), "C:\\BBS\\");
}

// Joining in place must keep the directory text that is already in the buffer. The second call
// builds on the result of the first, growing the path to 22 characters and a NUL in 32 bytes.
TEST(JoinPathTest, DirectoryMayBeTheDestination) {
  char path[32] = "C:\\BBS";
  EXPECT_STREQ(join_path(path, path, "MWORK"), "C:\\BBS\\MWORK");
  EXPECT_STREQ(join_path(path, path, "USERS.SUP"), "C:\\BBS\\MWORK\\USERS.SUP");
}

// At most one '\n' is taken, and only from the very end. A carriage return before it stays, as
// does a newline in the middle of the text.
TEST(StripNewlineTest, RemovesOneTrailingNewline) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"line\n", "line"}, {"line\r\n", "line\r"}, {"line\n\n", "line\n"}, {"\n", ""},
      {"", ""},           {"no newline", "no newline"}, {"mid\nline", "mid\nline"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    strip_newline(text.data());
    // The line is cut by a NUL in the buffer while the std::string keeps its old size, so the
    // comparison has to go through c_str().
    EXPECT_STREQ(text.c_str(), c.expected) << '"' << c.text << '"';
  }
}

// Only the space character is trimmed. A tab at either end stops the trimming on that side, so the
// space behind a leading tab survives.
TEST(StripSpacesTest, RemovesLeadingAndTrailingSpacesOnly) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"  two words  ", "two words"},
      {"     ", ""},
      {" ", ""},
      {"", ""},
      {"\t lead tab ", "\t lead tab"},
      {" trail tab\t", "trail tab\t"},
      {"inner   spaces", "inner   spaces"},
      {"x", "x"},
  };
  for (const auto& c : cases) {
    // Trimming happens in place and needs a writable buffer; the longest case is 14 characters,
    // well within 32.
    char text[32];
    std::strcpy(text, c.text);
    char* start = text;
    strip_spaces(text);
    EXPECT_STREQ(text, c.expected) << '"' << c.text << '"';
    EXPECT_EQ(start, text);
  }
}

// A word starts at the beginning of the text or after a space, and letters elsewhere are lowered.
// The apostrophe, hyphen, tab and bracket start nothing: in "(ABC)" the bracket takes the first
// position, so the A becomes small.
TEST(ProperCaseTest, CapitalisesSpaceSeparatedWords) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"hELLO o'CLOCK-tOWER", "Hello O'clock-tower"},
      {"two  spaces", "Two  Spaces"},
      {"(abc)", "(abc)"},
      {"(ABC) dEF", "(abc) Def"},
      {"123abc ABC", "123abc Abc"},
      {"\xE9T\xC9 tab\tSEP", "\xE9t\xC9 Tab\tsep"},  // bytes 128+ start words, unchanged
      {"  lead", "  Lead"},
      {"", ""},
      {"a", "A"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(proper_case(text.data()), text.data());
    // The text keeps its length, so whole strings can be compared, unlike in the stripping tests.
    EXPECT_EQ(text, c.expected) << '"' << c.text << '"';
  }
}

// Null is accepted by each of these calls. A null destination makes the join return null even
// though the size claims 10 bytes of room.
TEST(TextNullTest, NullTextIsLeftAlone) {
  strip_newline(nullptr);
  strip_spaces(nullptr);
  EXPECT_EQ(proper_case(nullptr), nullptr);
  EXPECT_EQ(join_path(nullptr, 10, "a", "b"), nullptr);
}

class BlockTest : public ::testing::Test {
 protected:
  // The block cursors and counters are shared by the whole namespace, so what one test leaves
  // behind would reach the next. Each test starts from null pointers and a length of zero.
  void SetUp() override {
    block_read_start(nullptr, 0);
    block_write_start(nullptr, 0);
  }
};

TEST_F(BlockTest, ReadHandsOutAtMostWhatRemains) {
  const std::uint8_t source[5] = {1, 2, 3, 4, 5};
  block_read_start(source, 5);
  std::uint8_t out[8] = {};
  EXPECT_EQ(block_read(out, 0), 0u);
  EXPECT_EQ(block_read_remaining, 5u);
  EXPECT_EQ(block_read(out, 2), 2u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(block_read_cursor, source + 2);
  EXPECT_EQ(block_read(out, 8), 3u);
  // Each read fills its buffer from the front, so the second one overwrote 1 and 2 with 3, 4, 5,
  // which puts the 5 at index 2.
  EXPECT_EQ(out[2], 5);
  EXPECT_EQ(block_read_remaining, 0u);
  EXPECT_EQ(block_read(out, 8), 0u);
  // A read with nothing left returns 0 and leaves the cursor one past the last byte.
  EXPECT_EQ(block_read_cursor, source + 5);
}

TEST_F(BlockTest, FiveRemainingAndEightAsked) {
  const std::uint8_t source[5] = {9, 8, 7, 6, 5};
  block_read_start(source, 5);
  std::uint8_t out[8];
  // The filler value does not occur in the source, so a copy of eight bytes instead of five would
  // be seen at index 5.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(block_read(out, 8), 5u);
  EXPECT_EQ(std::memcmp(out, source, 5), 0);
  EXPECT_EQ(out[5], 0xEE) << "nothing past the five";
  EXPECT_EQ(block_read_remaining, 0u);
  EXPECT_EQ(block_read(out, 8), 0u);
}

TEST_F(BlockTest, NothingIsCopiedBeforeAStart) {
  std::uint8_t out[4] = {};
  EXPECT_EQ(block_read(out, 4), 0u);
  EXPECT_EQ(block_write(out, 4), 0u);
  EXPECT_EQ(block_write_total, 0u);
}

TEST_F(BlockTest, WriteCopiesWhatFitsAndCounts) {
  std::uint8_t block[8];
  std::memset(block, 0xEE, sizeof block);
  // The block is announced as 6 bytes although the array has 8; the last two act as guards and
  // must still hold 0xEE at the end.
  block_write_start(block, 6);
  const std::uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(block_write(data, 0), 0u);
  EXPECT_EQ(block_write_total, 0u);
  EXPECT_EQ(block_write_cursor, block);
  EXPECT_EQ(block_write(data, 4), 4u);
  EXPECT_EQ(block_write_total, 4u);
  // A write that does not fit is shortened, not refused: 6 - 4 leaves room for the 1 and 2 of the
  // second round.
  EXPECT_EQ(block_write(data, 4), 2u) << "only two bytes of room were left";
  EXPECT_EQ(block_write_total, 6u);
  EXPECT_EQ(block_write_cursor, block + 6);
  EXPECT_EQ(block_write(data, 4), 0u);
  const std::uint8_t expected[8] = {1, 2, 3, 4, 1, 2, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(block, expected, 8), 0);
  block_write_start(block, 8);
  EXPECT_EQ(block_write_total, 0u) << "a start resets the total";
}

TEST_F(BlockTest, OverlappingCopiesAreSafe) {
  std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  block_read_start(bytes, 6);
  // The target starts inside the source, ahead of it. A plain front-to-back byte loop would reread
  // its own output and give 1, 2, 1, 2, 1, 2, 1, 2.
  EXPECT_EQ(block_read(bytes + 2, 6), 6u);
  const std::uint8_t after_read[8] = {1, 2, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(std::memcmp(bytes, after_read, 8), 0);

  std::uint8_t more[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  block_write_start(more, 8);
  // This overlap runs the other way, towards lower addresses, where a back-to-front loop would end
  // up with 7, 8 repeated. The two halves together rule out a copy in one fixed direction.
  EXPECT_EQ(block_write(more + 2, 6), 6u);
  const std::uint8_t after_write[8] = {3, 4, 5, 6, 7, 8, 7, 8};
  EXPECT_EQ(std::memcmp(more, after_write, 8), 0);
}

TEST_F(BlockTest, WholeSixteenBitBlock) {
  // 65535 is the largest length 16 bits can hold. It is moved as 65 chunks of 1000 and one of 535,
  // and the read that returns 0 ends the loop, so a counter that wrapped would show.
  std::string source(65535, 's');
  std::string target(65535, 't');
  block_read_start(source.data(), 65535);
  block_write_start(target.data(), 65535);
  char chunk[1000];
  std::uint16_t n;
  while ((n = block_read(chunk, sizeof chunk)) != 0) ASSERT_EQ(block_write(chunk, n), n);
  EXPECT_EQ(block_write_total, 65535u);
  EXPECT_EQ(target, source);
}

}  // namespace
}  // namespace quorvane::sharedio
