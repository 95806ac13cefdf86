// The batches with a look at the supplement records as they are read, on a
// generated board: a look that finds no memory ends the run as any other
// allocation would.

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "bbsdata/access.h"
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

}  // namespace
}  // namespace quorvane::bbsdata
