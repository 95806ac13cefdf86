// The batches with a look at the supplement records as they are read, on a
// generated board: a look that finds no memory ends the run as any other
// allocation would, and once the look stops the batches are read into their
// own buffers again.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <new>
#include <string>

#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/records.h"
#include "bbsdata/user_batches.h"
#include "tests/bbsdata/support.h"

namespace quorvane::bbsdata {
namespace {

using testing::BoardTest;
using testing::ChildResult;
using testing::run_in_child;

class UserBatchesTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    mkbbs::BoardOptions options;
    options.users = 10;
    options.conferences = 3;
    options.areas = 2;
    make_board(options);
    // Batches of three users read by two threads (so of six), a record or
    // two a piece.
    set_batch_budget_for_testing(3 * UserRecord::size);
    set_reading_for_testing(2, 2 * 34);
  }
  void TearDown() override {
    set_batch_budget_for_testing(batch_bytes);
    set_reading_for_testing(0, 0);
    BoardTest::TearDown();
  }
};

TEST_F(UserBatchesTest, ALookWithoutMemoryEndsWithTheMemoryMessage) {
  for (const int failing : {0, 1}) {
    SCOPED_TRACE("the look fails at piece " + std::to_string(failing));
    const ChildResult result = run_in_child([failing] {
      load_data_set();
      UserBatches batches;
      batches.look_at_supplements([failing](const std::uint8_t*, std::size_t first, std::size_t) {
        if (first == static_cast<std::size_t>(2 * failing)) throw std::bad_alloc();
      });
      batches.next();
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "\nNot enough memory!\n\n");
  }
}

TEST_F(UserBatchesTest, OnceTheLookStopsTheBatchesAreReadIntoTheirBuffers) {
  load_data_set();
  ASSERT_EQ(data_set.supplement_size, 34) << "fixture broken";
  // What the batches give without a look, by user.
  std::map<int, std::string> names;
  std::map<int, std::string> supplements;
  {
    UserBatches plain;
    while (plain.next()) {
      for (int i = 0; i < plain.count(); ++i) {
        names[plain.first_user() + i] = std::string(plain.user_name(i));
        supplements[plain.first_user() + i] = std::string(reinterpret_cast<const char*>(plain.supplement(i)), 34);
      }
    }
  }
  ASSERT_EQ(names.size(), 10u);
  UserBatches batches;
  std::atomic<std::size_t> looked{0};
  batches.look_at_supplements(
      [&looked](const std::uint8_t*, std::size_t, std::size_t count) { looked.fetch_add(count); });
  ASSERT_TRUE(batches.next());
  ASSERT_EQ(looked.load(), static_cast<std::size_t>(batches.count()));
  batches.stop_looking();
  // The batch in hand keeps the names read while looking.
  for (int i = 0; i < batches.count(); ++i) {
    EXPECT_EQ(batches.user_name(i), names[batches.first_user() + i]) << "user " << batches.first_user() + i;
  }
  int users = batches.count();
  while (batches.next()) {
    for (int i = 0; i < batches.count(); ++i) {
      const int user = batches.first_user() + i;
      EXPECT_EQ(batches.user_name(i), names[user]) << "user " << user;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(batches.supplement(i)), 34), supplements[user])
          << "user " << user;
    }
    users += batches.count();
  }
  EXPECT_EQ(users, 10);
  EXPECT_LT(looked.load(), 10u) << "the look went on after it was stopped";
}

}  // namespace
}  // namespace quorvane::bbsdata
