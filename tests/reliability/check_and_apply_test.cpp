// The check-only mode and --apply among failures and other programs: a check
// opens every file for reading only and writes nothing; apply waits for and
// then gives up on a node holding a record, and a failure anywhere in it
// leaves USERS.SUP with all its old records or all the new ones.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "bbsdata/user_batches.h"
#include "tests/e2e/board.h"
#include "tests/reliability/child_run.h"
#include "tests/reliability/fixture.h"
#include "tests/reliability/lock_holder.h"

namespace quorvane::reliability {
namespace {

using e2e::Board;
using e2e::Bytes;
using platform::OpenMode;
using platform::testing::kind_bit;
using platform::testing::Repeat;

TEST(CheckOnly, EveryOpenIsForReadingAndNothingIsWritten) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"-n"}, {"--check", "2"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Board board;
    write_small_board(board);
    const Snapshot before = snapshot(board.dir());
    RepairPlan plan;
    plan.home = board.dir();
    plan.args = args;
    plan.with_log = true;
    const RepairRun r = run_repair(plan);
    EXPECT_EQ(r.status, 4) << escaped(r.output) << ": user 2 is corrupted";
    std::size_t opens = 0;
    // The users' records are read in batches: the three users of this
    // board are one read under one lock in each of the two files.
    int users_handle = -1;
    int supplements_handle = -1;
    std::size_t user_locks = 0;
    std::size_t supplement_locks = 0;
    for (const LoggedCall& call : r.report.log) {
      EXPECT_NE(call.kind, CallKind::write);
      if (call.kind == CallKind::lock) {
        if (call.handle == users_handle) ++user_locks;
        if (call.handle == supplements_handle) ++supplement_locks;
      }
      if (call.kind != CallKind::open) continue;
      ++opens;
      EXPECT_EQ(call.mode, OpenMode::read_existing) << call.path;
      const std::string name = call.path.substr(call.path.find_last_of("\\/") + 1);
      if (name == "USERS.DAT") users_handle = static_cast<int>(call.result);
      if (name == "USERS.SUP") supplements_handle = static_cast<int>(call.result);
    }
    EXPECT_GE(opens, 6u) << "fixture broken: the run opened too little";
    EXPECT_EQ(user_locks, 1u);
    EXPECT_EQ(supplement_locks, 1u);
    EXPECT_EQ(r.report.locks_at_end, 0u);
    EXPECT_EQ(changed_files(before, snapshot(board.dir()), {}), std::vector<std::string>{});
  }
}

// A home directory with SYSDAT1.DAT and no MWORK: the repair cannot create
// the record files there, and a check, which creates nothing, must not read
// the missing folder as an empty board ("Done", status 0 to a cron job).
TEST(CheckOnly, FailsWhereTheRepairWouldWithoutMwork) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"2"}, {"-n"}, {"--check", "2"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Board board;
    write_small_board(board);
    for (const auto& [name, bytes] : snapshot(board.path("MWORK"))) {
      ASSERT_EQ(std::remove(board.path("MWORK/" + name).c_str()), 0);
    }
    ASSERT_EQ(::rmdir(board.path("MWORK").c_str()), 0);
    const Snapshot before = snapshot(board.dir());
    RepairPlan plan;
    plan.home = board.dir();
    plan.args = args;
    const RepairRun r = run_repair(plan);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "\nUnable to open: MCONF.DAT\n\n");
    EXPECT_EQ(changed_files(before, snapshot(board.dir()), {}), std::vector<std::string>{});
  }
}

// A board with USERS.NEW made by a run of its own.
void write_repaired_board(Board& board) {
  write_small_board(board);
  RepairPlan plan;
  plan.home = board.dir();
  const RepairRun made = run_repair(plan);
  ASSERT_EQ(made.status, 0) << escaped(made.output);
  ASSERT_NE(board.read_file("MWORK/USERS.NEW"), board.read_file("MWORK/USERS.SUP"))
      << "fixture broken: nothing to apply";
}

// Blocked on the real kernel's lock, with the double's virtual clock: the 60
// refusals cost no time.
TEST(Apply, ANodeHoldingARecordMakesItWaitAndThenGiveUp) {
  Board board;
  write_repaired_board(board);
  const Snapshot before = snapshot(board.dir());
  const auto sup = static_cast<off_t>(board_record_size);
  LockHolder holder(board.path("MWORK/USERS.SUP"), {"MWORK/USERS.SUP", LockKind::open_file_description, F_WRLCK,
                                                    2 * sup + 3, 1});
  ASSERT_TRUE(holder.held()) << "fixture broken: the helper could not take its lock";
  RepairPlan plan;
  plan.home = board.dir();
  plan.args = {"--apply"};
  const RepairRun r = run_repair(plan);
  EXPECT_EQ(holder.release(), 0) << "the helper lost its lock or its pipe";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.report.waits, 60u);
  EXPECT_EQ(r.report.locks_at_end, 0u);
  EXPECT_EQ(changed_files(before, snapshot(board.dir()), {}), std::vector<std::string>{})
      << "nothing written, no backup";
}

// For N = 1, 2, ...: the N-th write or disk flush fails (or the N-th write
// is cut short), until a run no longer reaches call N. Every run that fails
// leaves USERS.SUP with its old records, put back from the backup where the
// new ones had begun to go in; the one that does not applies them all.
TEST(Apply, AFailureAnywhereLeavesAllTheOldRecordsOrAllTheNew) {
  struct Fault {
    const char* name;
    bool shorten;
    int error;
  };
  for (const Fault& fault : {Fault{"EIO", false, EIO}, Fault{"ENOSPC", false, ENOSPC}, Fault{"short", true, 0}}) {
    std::size_t reached = 0;
    for (std::uint64_t n = 1; n < 100; ++n) {
      SCOPED_TRACE(std::string(fault.name) + " at call " + std::to_string(n));
      Board board;
      write_repaired_board(board);
      const Bytes old_records = board.read_file("MWORK/USERS.SUP");
      const Bytes new_records = board.read_file("MWORK/USERS.NEW");
      RepairPlan plan;
      plan.home = board.dir();
      plan.args = {"--apply"};
      plan.arrange = [&](FileDouble* files) {
        files->count_only(fault.shorten ? kind_bit(CallKind::write)
                                        : kind_bit(CallKind::write) | kind_bit(CallKind::sync));
        if (fault.shorten) {
          files->shorten_call(n, 5);
        } else {
          files->fail_call(n, fault.error);
        }
      };
      const RepairRun r = run_repair(plan);
      EXPECT_EQ(r.report.locks_at_end, 0u);
      if (!r.report.fault_reached) {
        EXPECT_EQ(r.status, 0) << escaped(r.output);
        EXPECT_EQ(board.read_file("MWORK/USERS.SUP"), new_records);
        break;
      }
      ++reached;
      if (r.status == 0) {
        // A short write that the file services' callers made up for.
        EXPECT_EQ(board.read_file("MWORK/USERS.SUP"), new_records);
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(board.read_file("MWORK/USERS.SUP"), old_records);
      }
    }
    EXPECT_GE(reached, 2u) << fault.name << ": fixture broken, the sweep reached too few calls";
  }
}

// USERS.NEW is read once: what is written is what was checked, so a change
// to USERS.NEW after the check cannot reach USERS.SUP unchecked. Every byte
// of it is read exactly once, in a few large reads, and nothing is read of
// it after the first write to USERS.SUP.
TEST(Apply, ReadsUsersNewOnceAndWritesOnlyWhatItChecked) {
  Board board;
  write_repaired_board(board);
  const Bytes new_records = board.read_file("MWORK/USERS.NEW");
  RepairPlan plan;
  plan.home = board.dir();
  plan.args = {"--apply"};
  plan.with_log = true;
  const RepairRun r = run_repair(plan);
  ASSERT_EQ(r.status, 0) << escaped(r.output);
  ASSERT_EQ(board.read_file("MWORK/USERS.SUP"), new_records);
  std::vector<int> users_new_handles;
  std::vector<int> users_sup_handles;
  std::uint64_t users_new_bytes = 0;
  std::size_t users_new_reads = 0;
  bool written = false;
  for (const LoggedCall& call : r.report.log) {
    if (call.kind == CallKind::open && call.result >= 0) {
      const bool is_new = call.path.ends_with("USERS.NEW");
      (is_new ? users_new_handles : users_sup_handles).push_back(call.handle);
      if (!is_new && !call.path.ends_with("USERS.SUP")) users_sup_handles.pop_back();
    }
    const auto in = [&call](const std::vector<int>& handles) {
      return std::find(handles.begin(), handles.end(), call.handle) != handles.end();
    };
    if (call.kind == CallKind::write && in(users_sup_handles)) written = true;
    if (call.kind == CallKind::read && in(users_new_handles) && call.result > 0) {
      EXPECT_FALSE(written) << "USERS.NEW read again after USERS.SUP began to change";
      users_new_bytes += static_cast<std::uint64_t>(call.result);
      ++users_new_reads;
    }
  }
  EXPECT_TRUE(written) << "fixture broken: the log shows no write to USERS.SUP";
  EXPECT_EQ(users_new_bytes, new_records.size()) << "every byte once";
  EXPECT_LE(users_new_reads, 2u) << "in batches, not record by record";
}

// A program that writes USERS.SUP without taking its locks is not kept out
// by the apply's lock. Between the check's read of USERS.SUP and the write
// phase's second read, such a writer (a process of its own) changes a
// record of the last batch once the first batch's repaired records are
// already in: the second read no longer gives the bytes that were checked,
// so the apply stops, puts every old record back from its journal (the
// first batch included) and says so.
constexpr std::size_t changed_conferences = 40;
constexpr std::size_t changed_record = changed_conferences * 10 + board_areas * 2;
// Two batches and a half of users.
constexpr std::size_t changed_users = bbsdata::batch_bytes * 5 / 2 / changed_record;

void write_batched_board(Board& board) {
  std::vector<e2e::User> users(changed_users);
  for (std::size_t u = 0; u < users.size(); ++u) {
    users[u].name = "User " + std::to_string(u + 1);
    users[u].states.assign(changed_conferences, e2e::State{1, 0, 7, 3});
    users[u].flags = {0, 1};
  }
  board.write(std::vector<std::int32_t>(changed_conferences, 100), board_areas, users);
  RepairPlan plan;
  plan.home = board.dir();
  plan.use_double = false;
  ASSERT_EQ(run_repair(plan).status, 0);
}

// The counted number of the first write to USERS.SUP when only writes are
// counted, from the log of a clean apply.
std::uint64_t first_supplement_write(const ChildReport& report) {
  int handle = -1;
  for (const LoggedCall& call : report.log) {
    if (call.kind == CallKind::open && call.result >= 0 && call.path.ends_with("USERS.SUP") &&
        call.mode != OpenMode::read_existing) {
      handle = static_cast<int>(call.result);
    }
    if (call.kind == CallKind::write && call.handle == handle) return call.number;
  }
  return 0;
}

TEST(Apply, ABatchChangedBetweenTheTwoReadsPutsEveryOldRecordBack) {
  std::uint64_t first_write = 0;
  {
    Board clean;
    write_batched_board(clean);
    RepairPlan plan;
    plan.home = clean.dir();
    plan.args = {"--apply"};
    plan.with_log = true;
    plan.arrange = [](FileDouble* files) { files->count_only(kind_bit(CallKind::write)); };
    const RepairRun r = run_repair(plan);
    ASSERT_EQ(r.status, 0) << escaped(r.output);
    first_write = first_supplement_write(r.report);
    ASSERT_NE(first_write, 0u) << "fixture broken: the log shows no write to USERS.SUP";
  }
  Board board;
  write_batched_board(board);
  const Bytes old_records = board.read_file("MWORK/USERS.SUP");
  ASSERT_GT(old_records.size(), 2 * bbsdata::batch_bytes) << "fixture broken: fewer than three batches";
  const std::string supplements = board.path("MWORK/USERS.SUP");
  const std::string errors = board.path("errors.txt");
  const auto last_user_last_read = static_cast<off_t>((changed_users - 1) * changed_record + 4);
  RepairPlan plan;
  plan.home = board.dir();
  plan.args = {"--apply"};
  plan.with_log = true;
  plan.arrange = [&](FileDouble* files) {
    const int error_fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (error_fd < 0 || ::dup2(error_fd, STDERR_FILENO) < 0) ::_exit(122);
    ::close(error_fd);
    files->count_only(kind_bit(CallKind::write));
    files->before_call(first_write, [&] {
      // The writer is a process of its own: a close here would drop the
      // run's own locks on the file.
      const pid_t writer = ::fork();
      if (writer == 0) {
        const int fd = ::open(supplements.c_str(), O_WRONLY);
        const std::uint8_t last_read = 8;
        ::_exit(fd >= 0 && ::pwrite(fd, &last_read, 1, last_user_last_read) == 1 ? 0 : 1);
      }
      int status = 0;
      if (writer < 0 || ::waitpid(writer, &status, 0) != writer || status != 0) ::_exit(123);
    });
  };
  const RepairRun r = run_repair(plan);
  EXPECT_EQ(r.status, 1) << escaped(r.output);
  const Bytes said = board.read_file("errors.txt");
  EXPECT_EQ(std::string(said.begin(), said.end()),
            "quorvane: --apply: writing USERS.SUP failed (its records changed under the lock since they were "
            "checked); its old records were put back, nothing was changed\n");
  EXPECT_TRUE(board.read_file("MWORK/USERS.SUP") == old_records) << "every old record back, the first batch too";
  EXPECT_FALSE(board.exists("MWORK/USERS.SUP.JNL"));
  EXPECT_FALSE(board.exists("MWORK/USERS.SUP.BAK"));
  EXPECT_EQ(r.report.locks_at_end, 0u);
  const auto written = std::count_if(r.report.log.begin(), r.report.log.end(), [&](const LoggedCall& call) {
    return call.kind == CallKind::write && call.number == first_write && call.result > 0;
  });
  EXPECT_EQ(written, 1) << "fixture broken: the first batch was not written before the change";
}

}  // namespace
}  // namespace quorvane::reliability
