// The summary left on the terminal: at the terminal's width its lines break
// between words and lose nothing.

#include "app/run_summary.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace quorvane::app {
namespace {

// The text with every line break and the indent after it taken back out.
std::string unwrapped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two blanks after the newline mark a wrap; other newlines are kept. At a final newline the
    // compare sees an empty remainder and fails, so that newline stays too.
    if (text[i] == '\n' && text.compare(i + 1, 2, "  ") == 0) {
      out += ' ';
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(RunSummary, FitsTheTerminalBreakingBetweenWords) {
  struct Row {
    const char* what;
    std::string home;
    int corrupted;
    std::string details;
  };
  const Row rows[] = {
      {"a short line stays as it is", "/srv/bbs", 1, ""},
      {"the list of users", "/srv/bbs", 30, ""},
      {"a long home directory", "/srv/boards/the-long-named-board-of-the-northern-district", 12, "faults.csv"},
      {"a word longer than a line stays whole", "/" + std::string(100, 'x'), 3, "/" + std::string(90, 'y')},
  };
  for (const Row& row : rows) {
    RunSummary summary;
    summary.home_directory = row.home;
    summary.details_path = row.details;
    summary.written = Written::users_new;
    // Users 1 up to row.corrupted are noted as corrupted, the rest of the 100 as in order.
    for (int n = 1; n <= 100; ++n) summary.note_user(static_cast<std::int16_t>(n), n <= row.corrupted);
    const std::string whole = summary.text();
    const std::string fitted = summary.text(RunSummary::terminal_columns);
    // Holds only while text() without a width starts no line with two blanks itself, since
    // unwrapped() would join that line as well.
    EXPECT_EQ(unwrapped(fitted), whole) << row.what << "\n" << fitted;
    std::istringstream lines(fitted);
    for (std::string line; std::getline(lines, line);) {
      // The search starts at 2 to pass over a continuation's indent. Empty lines are skipped here
      // too, which back() below relies on.
      if (line.find(' ', 2) == std::string::npos) continue;  // one word: nowhere to break
      EXPECT_LE(line.size(), RunSummary::terminal_columns) << row.what << ": " << line;
      EXPECT_NE(line.back(), ' ') << row.what;
    }
  }
  RunSummary many;
  many.home_directory = "/srv/bbs";
  for (int n = 1; n <= 30; ++n) many.note_user(static_cast<std::int16_t>(n), true);
  // The nested find gives the end of the second line. The first is exactly 80 bytes up to "7,", so
  // " 8" must wrap; eight users are named, leaving 30 - 8 = 22.
  EXPECT_EQ(many.text(80).substr(0, many.text(80).find('\n', many.text(80).find('\n') + 1)),
            "quorvane: 30 users checked in /srv/bbs, 30 corrupted (users 1, 2, 3, 4, 5, 6, 7,\n"
            "  8 and 22 more).");
}

}  // namespace
}  // namespace quorvane::app
