#include "app/report_line.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::app {
namespace {

// "%-40s" of the name, then the verdict: a name shorter than 40 bytes is
// padded with blanks, a longer one kept whole; every byte of the name is
// kept, a NUL or a high byte included.
TEST(ReportLine, NamePaddedToFortyColumnsThenTheVerdict) {
  struct Case {
    std::string name;
    bool corrupted;
    std::size_t blanks;
  };
  const Case cases[] = {
      {"", false, 40},
      {"MICHELLE LEWIS", true, 26},
      {std::string(39, 'N'), false, 1},
      {std::string(40, 'F'), true, 0},
      {std::string(41, 'L'), false, 0},
      {std::string(90, 'X'), true, 0},
      {std::string("A\0\x01\xFF", 4), false, 36},
  };
  for (const Case& c : cases) {
    const std::string verdict = c.corrupted ? "CORRUPTED!!!!\n" : "Appears OK\n";
    std::string text = "before\n";
    append_report_line(text, c.name, c.corrupted);
    EXPECT_EQ(text, "before\n" + c.name + std::string(c.blanks, ' ') + verdict) << c.name.size() << " bytes";
  }
}

}  // namespace
}  // namespace quorvane::app
