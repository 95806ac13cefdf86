// The end-to-end fixture's own scratch files go where TMPDIR says.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/board.h"

namespace quorvane::e2e {
namespace {

TEST(Fixture, BoardsAreMadeUnderTmpdir) {
  const Board outer;
  const std::string base = outer.dir() + "/scratch";
  ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TMPDIR", base.c_str(), 1);
  {
    const Board board;
    EXPECT_EQ(board.dir().rfind(base + "/quorvane-e2e-", 0), 0u) << board.dir();
    EXPECT_TRUE(std::filesystem::is_directory(board.dir() + "/MWORK"));
    // The run's captured output is made there too: a TMPDIR it cannot use
    // breaks the fixture rather than silently falling back.
    ::setenv("TMPDIR", (base + "/missing").c_str(), 1);
    EXPECT_THROW(run_in(board.dir(), "/bin/true", {}), std::runtime_error);
  }
  if (old != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace quorvane::e2e
