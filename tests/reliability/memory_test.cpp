// Runs short of memory: a buffer --apply cannot have ends the run with the
// program's memory message and status 1, and USERS.SUP is left as it was.

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "tests/e2e/board.h"
#include "tests/reliability/child_run.h"
#include "tests/reliability/fixture.h"

namespace {

// The array allocation through nothrow new[] of exactly this many bytes
// fails from its occurrence-th time on (set in a child only).
std::size_t failing_bytes = 0;
int failing_countdown = 0;

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (failing_countdown > 0 && size == failing_bytes && --failing_countdown == 0) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace quorvane::reliability {
namespace {

using e2e::Board;
using e2e::Bytes;

TEST(Apply, NoMemoryForItsBuffersEndsWithTheMemoryMessage) {
  struct Case {
    const char* what;
    std::size_t bytes;
    int occurrence;
  };
  // The three users' records are one batch; bytes past them, of which the
  // board has none, are copied through a 64 KiB chunk all the same.
  const std::vector<Case> cases{
      {"a batch of USERS.NEW", 3 * board_record_size, 1},
      {"a batch of USERS.SUP", 3 * board_record_size, 2},
      {"the chunk for the bytes past the records", 64 * 1024, 1},
  };
  const CleanRun clean = clean_all_users_run(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    write_small_board(board);
    board.write_file("MWORK/USERS.NEW", clean.users_new);
    const Snapshot before = snapshot(board.dir());
    RepairPlan plan;
    plan.home = board.dir();
    plan.args = {"--apply"};
    plan.use_double = false;
    plan.arrange = [&c](FileDouble*) {
      failing_bytes = c.bytes;
      failing_countdown = c.occurrence;
    };
    const RepairRun r = run_repair(plan);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(escaped(r.output), escaped("\nNot enough memory!\n\n"));
    EXPECT_EQ(changed_files(before, snapshot(board.dir()), {}), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quorvane::reliability
