// Power cuts swept over whole runs, the way a database tests its journal:
// for N = 1, 2, ... the power goes at the N-th call of the run (what was not
// flushed is lost, whole or in part), the machine comes back, and the next
// run must find every file all old or all new, never a mix, with an
// unfinished apply rolled back first.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/board.h"
#include "tests/reliability/child_run.h"
#include "tests/reliability/fixture.h"

namespace quorvane::reliability {
namespace {

using e2e::Board;
using e2e::Bytes;

const std::string journal = "MWORK/USERS.SUP.JNL";
const std::string backup = "MWORK/USERS.SUP.BAK";
constexpr int seeds = 2;

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The small board, USERS.NEW made from it by a run of its own, and a backup
// of an earlier apply.
struct AppliableBoard {
  Board board;
  Bytes old_records;
  Bytes new_records;

  AppliableBoard() {
    write_small_board(board);
    RepairPlan plan;
    plan.home = board.dir();
    plan.use_double = false;
    const RepairRun made = run_repair(plan);
    if (made.status != 0) throw std::runtime_error("fixture broken: the run that makes USERS.NEW failed");
    board.write_file(backup, earlier_file);
    old_records = board.read_file("MWORK/USERS.SUP");
    new_records = board.read_file("MWORK/USERS.NEW");
    if (old_records == new_records) throw std::runtime_error("fixture broken: nothing to apply");
  }
};

RepairRun cut_at(const Board& board, std::vector<std::string> args, std::uint64_t n, std::uint64_t seed) {
  RepairPlan plan;
  plan.home = board.dir();
  plan.args = std::move(args);
  plan.arrange = [n, seed](FileDouble* files) { files->cut_power_at(n, seed); };
  return run_repair(plan);
}

// After any cut, one more --apply makes the board what a clean apply makes.
void expect_one_more_apply_finishes(const AppliableBoard& b) {
  RepairPlan plan;
  plan.home = b.board.dir();
  plan.args = {"--apply"};
  plan.use_double = false;
  const RepairRun r = run_repair(plan);
  EXPECT_EQ(r.status, 0) << escaped(r.output);
  EXPECT_EQ(b.board.read_file("MWORK/USERS.SUP"), b.new_records);
  EXPECT_EQ(b.board.read_file(backup), b.old_records);
  EXPECT_FALSE(b.board.exists(journal));
}

// What the machine may find after a cut in an apply or its roll-back: the
// journal (then the whole old file) beside USERS.SUP, or USERS.SUP all old
// or all new; an earlier backup is never lost before a new one is there.
void expect_no_mix(const AppliableBoard& b) {
  const Bytes records = b.board.read_file("MWORK/USERS.SUP");
  const Bytes kept = b.board.read_file(backup);
  if (b.board.exists(journal)) {
    EXPECT_EQ(b.board.read_file(journal), b.old_records) << "the journal is whole";
    EXPECT_TRUE(kept == earlier_file || kept == b.old_records);
    return;
  }
  if (records == b.new_records) {
    EXPECT_EQ(kept, b.old_records) << "applied, so the backup holds the original records";
  } else {
    EXPECT_EQ(records, b.old_records) << "neither all old nor all new, and no journal";
    EXPECT_TRUE(kept == earlier_file || kept == b.old_records) << text(kept);
  }
}

// Sweeps n = 1, 2, ..., each with every seed, until a run finishes before
// its cut. `one` makes one try and tells whether the power was cut (false:
// the run finished, which ends the sweep). The number of calls reached.
std::uint64_t sweep_cuts(const std::function<bool(std::uint64_t n, std::uint64_t seed)>& one) {
  for (std::uint64_t n = 1; n < 400; ++n) {
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
      SCOPED_TRACE("cut at call " + std::to_string(n) + ", seed " + std::to_string(seed));
      if (!one(n, seed)) return n - 1;
    }
  }
  ADD_FAILURE() << "fixture broken: the run never finishes";
  return 0;
}

// Whether the run was cut (else it finished, with status 0).
bool was_cut(const RepairRun& r) {
  if (r.status == 0) return false;
  EXPECT_EQ(r.status, FileDouble::power_cut_status) << escaped(r.output);
  return true;
}

TEST(PowerCut, AnApplyCutAtAnyCallIsAllOldOrAllNewOrRolledBack) {
  const std::uint64_t reached = sweep_cuts([](std::uint64_t n, std::uint64_t seed) {
    AppliableBoard b;
    if (!was_cut(cut_at(b.board, {"--apply"}, n, seed))) {
      EXPECT_EQ(b.board.read_file("MWORK/USERS.SUP"), b.new_records);
      return false;
    }
    expect_no_mix(b);
    expect_one_more_apply_finishes(b);
    return true;
  });
  EXPECT_GE(reached, 20u) << "fixture broken: the sweep reached too few calls";
}

// An all-users run, with and without a details file: USERS.NEW (and the
// details file) are the earlier ones or the complete new ones, and
// USERS.SUP is never touched.
TEST(PowerCut, AnAllUsersRunCutAtAnyCallLeavesEachOutputOldOrWhole) {
  for (const bool details : {false, true}) {
    SCOPED_TRACE(details ? "with --details" : "without --details");
    const CleanRun whole = clean_all_users_run(details);
    const std::uint64_t reached = sweep_cuts([&](std::uint64_t n, std::uint64_t seed) {
      Board board;
      write_small_board(board);
      board.write_file("MWORK/USERS.NEW", earlier_file);
      if (details) board.write_file(details_name, earlier_file);
      const Bytes records = board.read_file("MWORK/USERS.SUP");
      std::vector<std::string> args;
      if (details) args = {"--details", board.path(details_name)};
      const bool cut = was_cut(cut_at(board, args, n, seed));
      EXPECT_EQ(board.read_file("MWORK/USERS.SUP"), records);
      const Bytes users_new = board.read_file("MWORK/USERS.NEW");
      if (!cut) {
        EXPECT_EQ(users_new, whole.users_new);
        return false;
      }
      EXPECT_TRUE(users_new == earlier_file || users_new == whole.users_new) << text(users_new);
      if (details) {
        const Bytes found = board.read_file(details_name);
        EXPECT_TRUE(found == earlier_file || found == whole.details) << text(found);
        // The details file takes its name first: a new USERS.NEW never
        // stands beside the old details.
        if (users_new == whole.users_new) {
          EXPECT_EQ(found, whole.details);
        }
      }
      return true;
    });
    EXPECT_GE(reached, 10u) << "fixture broken: the sweep reached too few calls";
  }
}

// A run that begins by rolling back an unfinished apply, cut at any call of
// it: the roll-back is made again by the next run, never half-made and
// forgotten.
TEST(PowerCut, ARollBackCutAtAnyCallIsMadeAgainByTheNextRun) {
  const std::uint64_t reached = sweep_cuts([](std::uint64_t n, std::uint64_t seed) {
    AppliableBoard b;
    // An apply cut off after its first record: the journal on the disk,
    // USERS.SUP a mix.
    Bytes mixed = b.old_records;
    std::copy_n(b.new_records.begin(), board_record_size, mixed.begin());
    b.board.write_file("MWORK/USERS.SUP", mixed);
    b.board.write_file(journal, b.old_records);
    if (!was_cut(cut_at(b.board, {}, n, seed))) {
      EXPECT_EQ(b.board.read_file("MWORK/USERS.SUP"), b.old_records);
      EXPECT_FALSE(b.board.exists(journal));
      return false;
    }
    if (b.board.exists(journal)) {
      EXPECT_EQ(b.board.read_file(journal), b.old_records);
    } else {
      EXPECT_EQ(b.board.read_file("MWORK/USERS.SUP"), b.old_records) << "the journal went before the roll-back was whole";
    }
    expect_one_more_apply_finishes(b);
    return true;
  });
  EXPECT_GE(reached, 5u) << "fixture broken: the sweep reached too few calls";
}

}  // namespace
}  // namespace quorvane::reliability
