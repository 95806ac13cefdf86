// An ending signal at every call of a run, sent by the process to itself
// just before call N: where it lands in a stretch that must not be cut off
// (apply's write phase, the outputs taking their names) it waits for the
// stretch's end; elsewhere it ends the run at once. Either way no file is
// left a mix, and a run that got its files in place ends only after saying
// so.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/board.h"
#include "tests/reliability/child_run.h"
#include "tests/reliability/fixture.h"

namespace quorvane::reliability {
namespace {

using e2e::Board;
using e2e::Bytes;
using e2e::contains;

RepairRun signalled_at(const Board& board, std::vector<std::string> args, std::uint64_t n) {
  RepairPlan plan;
  plan.home = board.dir();
  plan.args = std::move(args);
  plan.arrange = [n](FileDouble* files) { files->before_call(n, [] { ::kill(::getpid(), SIGTERM); }); };
  return run_repair(plan);
}

TEST(HeldSignal, AnAllUsersRunWithDetailsEndsWithBothOutputsOldOrBothNewAndDone) {
  const CleanRun whole = clean_all_users_run(true);
  const Bytes& whole_new = whole.users_new;
  const Bytes& whole_details = whole.details;
  std::size_t ended_with_new = 0;
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE("SIGTERM before call " + std::to_string(n));
    ASSERT_LT(n, 400u) << "fixture broken: the run never finishes";
    Board board;
    write_small_board(board);
    board.write_file("MWORK/USERS.NEW", earlier_file);
    board.write_file(details_name, earlier_file);
    const RepairRun r = signalled_at(board, {"--details", board.path(details_name)}, n);
    const Bytes users_new = board.read_file("MWORK/USERS.NEW");
    const Bytes found = board.read_file(details_name);
    if (r.status == 0) {
      EXPECT_EQ(users_new, whole_new);
      break;
    }
    ASSERT_EQ(r.status, 128 + SIGTERM) << escaped(r.output);
    if (users_new == earlier_file) {
      EXPECT_FALSE(contains(r.output, done_line)) << "Done... shown without the new USERS.NEW";
      continue;
    }
    ++ended_with_new;
    EXPECT_EQ(users_new, whole_new);
    EXPECT_EQ(found, whole_details) << "a new USERS.NEW beside the earlier details file";
    EXPECT_TRUE(contains(r.output, done_line)) << "the signal waited for the run's last step: " << escaped(r.output);
  }
  EXPECT_GE(ended_with_new, 1u) << "fixture broken: no signal landed while the outputs took their names";
}

TEST(HeldSignal, AnApplyEndsWithAllOldOrAllNewAndSaysWhichItIs) {
  std::size_t applied = 0;
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE("SIGTERM before call " + std::to_string(n));
    ASSERT_LT(n, 400u) << "fixture broken: the apply never finishes";
    Board board;
    write_small_board(board);
    RepairPlan made;
    made.home = board.dir();
    made.use_double = false;
    ASSERT_EQ(run_repair(made).status, 0);
    const Bytes old_records = board.read_file("MWORK/USERS.SUP");
    const Bytes new_records = board.read_file("MWORK/USERS.NEW");
    const RepairRun r = signalled_at(board, {"--apply"}, n);
    const Bytes records = board.read_file("MWORK/USERS.SUP");
    if (r.status == 0) {
      EXPECT_EQ(records, new_records);
      break;
    }
    ASSERT_EQ(r.status, 128 + SIGTERM) << escaped(r.output);
    EXPECT_FALSE(board.exists("MWORK/USERS.SUP.JNL")) << "a catchable signal leaves no journal behind";
    if (records == new_records) {
      ++applied;
      EXPECT_TRUE(contains(r.output, "now holds")) << escaped(r.output);
      EXPECT_EQ(board.read_file("MWORK/USERS.SUP.BAK"), old_records);
    } else {
      EXPECT_EQ(records, old_records) << "a mix";
      EXPECT_FALSE(contains(r.output, "now holds"));
    }
  }
  EXPECT_GE(applied, 1u) << "fixture broken: no signal landed in the write phase";
}

}  // namespace
}  // namespace quorvane::reliability
