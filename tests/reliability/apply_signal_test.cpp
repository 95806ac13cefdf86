// The built binary's --apply ended from outside: every catchable ending
// signal and kill -9, at a spread of instants across a run on a board large
// enough for the write phase to take a while. Whatever instant it lands at,
// the board is never left as a mix without its journal, and one more
// --apply ends 0 with USERS.SUP equal to USERS.NEW and the backup equal to
// the original records. And what each kind of run does when it finds an
// unfinished apply's journal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/board.h"
#include "tests/platform/pc/terminal/tmux_session.h"
#include "tests/reliability/lock_holder.h"

namespace quorvane::reliability {
namespace {

using e2e::Board;
using e2e::Bytes;
using e2e::contains;
using e2e::RunResult;
using e2e::Started;
using terminal_test::TmuxSession;

constexpr int users = 2000;
const std::string sup = "MWORK/USERS.SUP";
const std::string users_new = "MWORK/USERS.NEW";
const std::string journal = "MWORK/USERS.SUP.JNL";
const std::string backup = "MWORK/USERS.SUP.BAK";

void sleep_us(long us) {
  struct timespec delay{us / 1000000, (us % 1000000) * 1000};
  while (::nanosleep(&delay, &delay) != 0) {
  }
}

// A board of some thousands of users with USERS.NEW made from it, and the
// bytes to put back before each try.
class ApplyEnded : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunResult made = e2e::run_in("/tmp", MKBBS_BIN,
                                       {board.dir(), "--users", std::to_string(users), "--conferences", "100", "--areas", "40",
                                        "--seed", "5", "--corrupt", "30"});
    ASSERT_EQ(made.status, 0) << made.errors;
    ASSERT_EQ(e2e::run_in(board.dir(), QUORVANE_BIN, {}).status, 0);
    old_records = board.read_file(sup);
    new_records = board.read_file(users_new);
    ASSERT_NE(old_records, new_records) << "fixture broken: nothing to apply";
  }

  void reset() {
    board.write_file(sup, old_records);
    std::filesystem::remove(board.path(journal));
    std::filesystem::remove(board.path(backup));
  }

  // The board as an ended apply may leave it: the journal beside USERS.SUP,
  // or USERS.SUP all old or all new. A catchable signal that ends a run
  // whose records went in came while they were written, and was held until
  // the success line was out.
  void expect_no_mix(const RunResult& ended) {
    const Bytes records = board.read_file(sup);
    if (board.exists(journal)) {
      EXPECT_EQ(board.read_file(journal), old_records) << "the journal is the whole old file";
    } else {
      EXPECT_TRUE(records == old_records || records == new_records) << "a mix, and no journal to roll it back";
    }
    if (records == new_records && !board.exists(journal) && ended.status > 128 && ended.status != 128 + SIGKILL) {
      EXPECT_TRUE(contains(ended.output, "now holds")) << "a run ended after the records went in says so: "
                                                       << ended.output << ended.errors;
    }
  }

  void expect_one_more_apply_finishes() {
    const RunResult again = e2e::run_in(board.dir(), QUORVANE_BIN, {"--apply"});
    EXPECT_EQ(again.status, 0) << again.errors;
    EXPECT_EQ(board.read_file(sup), new_records);
    EXPECT_EQ(board.read_file(backup), old_records);
    EXPECT_FALSE(board.exists(journal));
  }

  Board board;
  Bytes old_records;
  Bytes new_records;
};

TEST_F(ApplyEnded, BySignalOrKillAtAnyInstantNeverLeavesAMix) {
  // How long a whole apply takes here, to spread the instants over it.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(e2e::run_in(board.dir(), QUORVANE_BIN, {"--apply"}).status, 0);
  const long whole_us = std::max<long>(
      2000, static_cast<long>(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                    .count()));
  const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ, SIGKILL};
  // Each signal at instants spread over the whole run and a little past it.
  constexpr int tries = 40;
  int ended_by_signal = 0;
  int seen_by_the_run = 0;
  for (int i = 0; i < tries; ++i) {
    const int number = signals[static_cast<std::size_t>(i) % std::size(signals)];
    const long instant_us = whole_us * 3 * i / (2 * tries);
    SCOPED_TRACE("signal " + std::to_string(number) + " at " + std::to_string(instant_us) + " of " +
                 std::to_string(whole_us) + " us");
    reset();
    Started apply(board.dir(), QUORVANE_BIN, {"--apply"});
    sleep_us(instant_us);
    apply.signal(number);
    const RunResult ended = apply.wait();
    // (A file-size limit signal is ignored once the run has begun; one
    // that comes before still ends it.)
    EXPECT_TRUE(ended.status == 0 || ended.status == 128 + number) << ended.status << ": " << ended.errors;
    if (ended.status == 128 + number) ++ended_by_signal;
    // A signal that the run itself caught, as against one that ended the
    // child before the binary had its handlers (or kill -9).
    if (ended.status == 128 + number && number != SIGKILL &&
        (contains(ended.errors, "ended by signal") || contains(ended.output, "now holds"))) {
      ++seen_by_the_run;
    }
    expect_no_mix(ended);
    expect_one_more_apply_finishes();
  }
  EXPECT_GT(ended_by_signal, 0) << "fixture broken: no signal came before the end of a run";
  EXPECT_GT(seen_by_the_run, 0) << "fixture broken: no signal reached the run";
}

// A node holding a record makes --apply wait for the whole-file lock; an
// interrupt ends that wait at once, and nothing has been written.
TEST_F(ApplyEnded, AnInterruptEndsTheWaitForAHeldRecordAtOnce) {
  reset();
  const auto before = std::filesystem::last_write_time(board.path(sup));
  LockHolder holder(board.path(sup), {sup, LockKind::open_file_description, F_WRLCK, 100, 1});
  ASSERT_TRUE(holder.held()) << "fixture broken: the helper could not take its lock";
  Started apply(board.dir(), QUORVANE_BIN, {"--apply"});
  // Without a terminal the run says on standard error that it waits, once
  // it has waited a second: the interrupt then comes inside the wait.
  const bool waiting = TmuxSession::wait_until(
      [&] {
        const std::string said = apply.errors_so_far();
        return contains(said, "Waiting for ") && contains(said, "held by another program");
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(waiting) << "fixture broken: the run never said it waits for the held record: "
                       << apply.errors_so_far();
  const auto sent = std::chrono::steady_clock::now();
  apply.signal(SIGINT);
  const RunResult ended = apply.wait();
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(ended.status, 128 + SIGINT) << ended.errors;
  EXPECT_LT(took, std::chrono::milliseconds(900)) << "ended at once, not after a retry wait";
  EXPECT_EQ(board.read_file(sup), old_records);
  EXPECT_EQ(std::filesystem::last_write_time(board.path(sup)), before);
  EXPECT_FALSE(board.exists(journal));
  EXPECT_FALSE(board.exists(backup));
}

// What each run does on a board with an unfinished apply: an apply cut off
// after its first batch left USERS.SUP a mix, with the journal beside it.
TEST_F(ApplyEnded, EachRunMeetsAnUnfinishedApplyAsItShould) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* says;      // on standard error
    bool rolled_back;      // USERS.SUP has the original records afterwards, the journal gone
  };
  const Row rows[] = {
      {"check", {"--check"}, 1, "an --apply did not finish", false},
      {"check with details", {"--check", "--details", "found.csv"}, 1, "an --apply did not finish", false},
      {"all users", {}, 0, "original records were put back", true},
      {"one user", {"7"}, 0, "original records were put back", true},
      {"apply", {"--apply"}, 0, "original records were put back", true},
  };
  const std::size_t cut = new_records.size() / 3;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    reset();
    Bytes mixed = old_records;
    std::copy_n(new_records.begin(), cut, mixed.begin());
    board.write_file(sup, mixed);
    board.write_file(journal, old_records);
    const Bytes earlier_new = board.read_file(users_new);
    const RunResult r = e2e::run_in(board.dir(), QUORVANE_BIN, row.args);
    EXPECT_EQ(r.status, row.status) << r.errors;
    EXPECT_TRUE(contains(r.errors, row.says)) << r.errors;
    if (!row.rolled_back) {
      EXPECT_EQ(board.read_file(sup), mixed) << "a check writes nothing";
      EXPECT_EQ(board.read_file(journal), old_records);
      EXPECT_EQ(board.read_file(users_new), earlier_new);
      EXPECT_FALSE(board.exists("found.csv"));
      continue;
    }
    EXPECT_FALSE(board.exists(journal));
    if (row.args.empty()) {
      EXPECT_TRUE(contains(r.output, "An unfinished --apply was rolled back")) << "and in the report";
      EXPECT_EQ(board.read_file(sup), old_records);
      EXPECT_EQ(board.read_file(users_new), earlier_new) << "USERS.NEW made from the original records again";
    } else if (row.args[0] == "7") {
      Bytes expected = old_records;
      const std::size_t record = old_records.size() / users;
      std::copy_n(new_records.begin() + static_cast<std::ptrdiff_t>(6 * record), record,
                  expected.begin() + static_cast<std::ptrdiff_t>(6 * record));
      EXPECT_EQ(board.read_file(sup), expected) << "user 7 repaired over the original records";
    } else {
      EXPECT_EQ(board.read_file(sup), new_records);
      EXPECT_EQ(board.read_file(backup), old_records);
    }
  }
}

}  // namespace
}  // namespace quorvane::reliability
