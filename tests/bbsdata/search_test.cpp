// Message index searches on real index files (results against a simple
// oracle, probes counted through the file double), user index lookups, and
// message tallies on generated boards.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/records.h"
#include "bbsdata/search.h"
#include "platform/testing/file_double.h"
#include "tests/bbsdata/support.h"

namespace quorvane::bbsdata {
namespace {

using platform::testing::CallKind;
using platform::testing::FileDouble;
using platform::testing::Repeat;
using platform::testing::ScopedFileServices;
using testing::BoardTest;
using testing::ChildResult;
using testing::pattern_bytes;
using testing::record_of;
using testing::run_in_child;

// Fixture for searches over conference 1's index file. SetUp makes the board, and a test then
// calls open_index with the numbers it wants; a test that skips the call runs with no index open.
class MessageSearchTest : public BoardTest {
 protected:
  // Writes conference 1's index with these message numbers (ascending) and
  // opens it; the other bytes of each record are a pattern.
  void open_index(const std::vector<std::int32_t>& numbers) {
    std::string file;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      MessageIndexRecord record{};
      const std::string filler = pattern_bytes(16, static_cast<std::uint8_t>(i));
      // The pattern goes in before the number is set; the other way round it would overwrite the
      // number.
      std::copy(filler.begin(), filler.end(), record.bytes.begin());
      record.set_message_number(numbers[i]);
      file.append(record.bytes.begin(), record.bytes.end());
    }
    write("MWORK/M0001.IDX", file);
    // Some tests call open_index many times in one run, so the stream left by the previous call is
    // closed before the rewritten file is opened.
    if (data_set.message_index_stream != nullptr) platform::stream_close(data_set.message_index_stream);
    open_message_index(1);
  }

  void SetUp() override {
    BoardTest::SetUp();
    make_bare_board(false);
  }
};

// What the searches must answer: exact match, and first at or after.
std::int16_t oracle_exact(const std::vector<std::int32_t>& numbers, std::int32_t key) {
  // lower_bound needs the numbers in ascending order and gives the first one not below the key.
  // Record numbers count from 1, hence the + 1. The end check has to come before the dereference,
  // since a key above the last number has no element to look at.
  const auto at = std::lower_bound(numbers.begin(), numbers.end(), key);
  return at != numbers.end() && *at == key ? static_cast<std::int16_t>(at - numbers.begin() + 1) : -1;
}
std::int16_t oracle_at_or_after(const std::vector<std::int32_t>& numbers, std::int32_t key) {
  // A key between two numbers gets the record of the higher one, and a key above the last number
  // gets -1. With {1, 5}, key 3 gives 2 and key 6 gives -1.
  const auto at = std::lower_bound(numbers.begin(), numbers.end(), key);
  return at != numbers.end() ? static_cast<std::int16_t>(at - numbers.begin() + 1) : -1;
}

TEST_F(MessageSearchTest, EmptyIndexFindsNothing) {
  open_index({});
  EXPECT_EQ(find_message(5), -1);
  EXPECT_EQ(find_message_at_or_after(5), -1);
  EXPECT_EQ(find_message_at_or_after(INT32_MIN), -1);
}

TEST_F(MessageSearchTest, KeysBelowAboveEqualAndBetween) {
  // Signed order: negative numbers first.
  const std::vector<std::int32_t> numbers{INT32_MIN, -40, -3, 0, 7, 8, 100, 2000000000};
  open_index(numbers);
  struct Case {
    std::int32_t key;
    std::int16_t exact, at_or_after;
  };
  // Key -41 lies between INT32_MIN in record 1 and -40 in record 2, so the exact search misses and
  // the other gives 2. Key 2000000001 is above the last number, so both give -1.
  const std::vector<Case> cases{
      {INT32_MIN, 1, 1}, {-41, -1, 2}, {-40, 2, 2}, {-4, -1, 3}, {0, 4, 4},   {1, -1, 5},
      {7, 5, 5},         {8, 6, 6},    {9, -1, 7}, {100, 7, 7}, {2000000000, 8, 8}, {2000000001, -1, -1},
      {INT32_MAX, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key));
    EXPECT_EQ(find_message(c.key), c.exact);
    if (c.exact != -1) {
      // A hit leaves the matching record in data_set.message_index_record, so a caller can use it
      // without reading it again.
      EXPECT_EQ(data_set.message_index_record.message_number(), c.key);
    }
    EXPECT_EQ(find_message_at_or_after(c.key), c.at_or_after);
    if (c.at_or_after != -1) {
      // The result counts records from 1 and the vector from 0, so record 2 is numbers[1].
      EXPECT_EQ(data_set.message_index_record.message_number(), numbers[static_cast<std::size_t>(c.at_or_after - 1)]);
    }
  }
}

TEST_F(MessageSearchTest, AgreesWithTheOracleOnEverySizeUpTo40) {
  for (int n = 1; n <= 40; ++n) {
    std::vector<std::int32_t> numbers;
    // The numbers begin -19, -17, -14, -11, -7, -5: ascending, without duplicates, and with gaps
    // of 2, 3 and 4. Uneven gaps leave missing keys at varying distances from their neighbours.
    for (int i = 0; i < n; ++i) numbers.push_back(-20 + 3 * i + (i % 4 == 0 ? 1 : 0));
    open_index(numbers);
    // Running from two below the first number to two above the last covers hits, gaps and both
    // outer sides for every index size.
    for (std::int32_t key = numbers.front() - 2; key <= numbers.back() + 2; ++key) {
      ASSERT_EQ(find_message(key), oracle_exact(numbers, key)) << n << " records, key " << key;
      ASSERT_EQ(find_message_at_or_after(key), oracle_at_or_after(numbers, key)) << n << " records, key " << key;
    }
  }
}

TEST_F(MessageSearchTest, ProbesAboutLog2OfTheRecordCount) {
  // 32767 is the largest record number that the int16 result can hold.
  for (const int n : {1, 2, 1000, 1024, 32767}) {
    SCOPED_TRACE(std::to_string(n) + " records");
    std::vector<std::int32_t> numbers;
    for (int i = 0; i < n; ++i) numbers.push_back(2 * i + 10);  // only even numbers
    open_index(numbers);
    // The most probes a binary search needs when it halves the range each time: 1 for one record,
    // 10 for 1000, 11 for 1024 and 15 for 32767.
    const auto bound = static_cast<std::size_t>(std::floor(std::log2(n))) + 1;
    // The keys lie just below, on and just above the first number, about a third of the way in,
    // and around the last one. Odd keys miss, as the index holds even numbers.
    for (const std::int32_t key : {9, 10, 11, numbers[static_cast<std::size_t>(n / 3)], numbers.back() + 1,
                                   numbers.back(), numbers.back() - 1}) {
      SCOPED_TRACE("key " + std::to_string(key));
      FileDouble files;
      // The double is installed after open_index, so the calls that write and open the index don't
      // count as probes.
      ScopedFileServices installed(files);
      find_message(key);
      const auto exact_reads = files.calls_of(CallKind::read);
      // The log is emptied between the searches so that the second count starts from zero;
      // exact_reads keeps its own result.
      files.clear_log();
      find_message_at_or_after(key);
      const auto after_reads = files.calls_of(CallKind::read);
      EXPECT_LE(exact_reads.size(), bound);
      // The lower limit shows that the double saw the reads at all. With an empty log the upper
      // limits would pass without proving anything.
      EXPECT_GE(exact_reads.size(), 1u);
      EXPECT_LE(after_reads.size(), bound + 2);
      // One 16-byte record a probe; the file is never read whole.
      for (const auto& calls : {exact_reads, after_reads}) {
        for (const auto& call : calls) {
          EXPECT_EQ(call.length, 16u);
          // An offset that is a multiple of 16 starts on a record boundary, so no probe straddles
          // two records.
          EXPECT_EQ(call.offset % 16, 0);
        }
      }
    }
  }
}

TEST_F(MessageSearchTest, AFailedProbeGivesMinusOneAndPrintsNothing) {
  open_index({1, 2, 3, 4, 5, 6, 7});
  struct Case {
    const char* what;
    bool lock_refusal;  // else an I/O error from the first probe on
  };
  for (const Case& c : {Case{"locks refused", true}, Case{"I/O error", false}}) {
    SCOPED_TRACE(c.what);
    FileDouble files;
    ScopedFileServices installed(files);
    // The child's whole output is compared, so a message printed by a search would show up beside
    // the bracketed numbers. Status 0 shows that the searches returned and did not end the
    // program.
    const ChildResult result = run_in_child([&files, &c] {
      if (c.lock_refusal) {
        files.refuse_locks(FileDouble::always);
      } else {
        // Counting reads alone makes call 1 the first probe, whatever seeks come before it. The
        // fault then lasts, so all three searches meet it.
        files.count_only(platform::testing::kind_bit(CallKind::read));
        files.fail_call(1, EIO, Repeat::from_then_on);
      }
      // C++ doesn't fix the order in which these three arguments are evaluated. That does no harm
      // here, as each is expected to be -1.
      std::printf("[%d %d %d]", find_message(4), find_message_at_or_after(4), find_message_at_or_after(0));
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "[-1 -1 -1]");
  }
}

// The record count is the search's first seek (to the end): when it fails,
// the search fails as a failed probe does, quietly, and the program goes on.
TEST_F(MessageSearchTest, AFailedCountGivesMinusOneAndPrintsNothing) {
  open_index({1, 2, 3, 4, 5, 6, 7});
  FileDouble files;
  ScopedFileServices installed(files);
  const ChildResult result = run_in_child([&files] {
    for (auto* search : {&find_message, &find_message_at_or_after}) {
      // The faults are cleared and set again for each search, so that both meet a failure on their
      // own first seek.
      files.clear_faults();
      files.count_only(platform::testing::kind_bit(CallKind::seek));
      files.fail_call(1, EIO);
      std::printf("[%d]", search(4));
    }
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "[-1][-1]");
}

TEST_F(MessageSearchTest, NoIndexOpenFindsNothing) {
  EXPECT_EQ(find_message(1), -1);
  EXPECT_EQ(find_message_at_or_after(1), -1);
}

UserIndexEntry entry(std::uint32_t key, std::int16_t user) {
  UserIndexEntry e{};
  e.set_key(key);
  e.set_user_number(user);
  return e;
}

// Hands the DataSet an index it owns from then on (reset frees it).
UserIndexEntry* owned_index(const std::vector<UserIndexEntry>& entries) {
  // The array doesn't carry its length: data_set.user_count must be set to match it. Memory from
  // new[] has to be freed with delete[].
  auto* index = new UserIndexEntry[entries.size()];
  std::copy(entries.begin(), entries.end(), index);
  return index;
}

class UserSearchTest : public BoardTest {};

TEST_F(UserSearchTest, SearchesInUnsignedKeyOrder) {
  // Keys with the top bit set come last in unsigned order.
  const std::vector<UserIndexEntry> entries{entry(0, 9),           entry(5, 3),          entry(0x7FFFFFFFu, 1),
                                            entry(0x80000000u, 7), entry(0xC0000001u, 2), entry(0xFFFFFFFFu, 4)};
  data_set.user_count = static_cast<std::int16_t>(entries.size());
  data_set.user_index = owned_index(entries);
  struct Case {
    std::uint32_t key;
    std::int16_t user;
  };
  // The hits cover all six entries, among them the first, the last and both sides of the sign bit.
  // The misses fall between neighbours: 1 lies between 0 and 5, and 0xFFFFFFFE just below the last
  // key. A signed comparison would take the upper keys for negative and turn the wrong way.
  for (const Case& c : {Case{0, 9}, Case{5, 3}, Case{0x7FFFFFFFu, 1}, Case{0x80000000u, 7},
                        Case{0xC0000001u, 2}, Case{0xFFFFFFFFu, 4}, Case{1, -1}, Case{0x80000001u, -1},
                        Case{0xFFFFFFFEu, -1}}) {
    EXPECT_EQ(search_user_index(data_set.user_index, c.key), c.user) << "key " << std::hex << c.key;
  }
  // Only the first user_count entries are looked at.
  data_set.user_count = 3;
  // With a count of 3 the search range ends at 0x7FFFFFFF, which is still found, while 0xFFFFFFFF
  // in sixth place is not, though it is still in the array.
  EXPECT_EQ(search_user_index(data_set.user_index, 0x7FFFFFFFu), 1);
  EXPECT_EQ(search_user_index(data_set.user_index, 0xFFFFFFFFu), -1);
}

TEST_F(UserSearchTest, NoUsersFindNothing) {
  EXPECT_EQ(search_user_index(nullptr, 0), -1);
  EXPECT_EQ(find_user(0), -1);
}

TEST_F(UserSearchTest, TheUserIndexWinsAndAliasesCountOnlyWhenEnabled) {
  data_set.user_count = 3;
  data_set.user_index = owned_index({entry(10, 1), entry(20, 2), entry(30, 3)});
  // Key 20 is in both indexes with different users, so the result tells which index answered: user
  // 2 comes from the user index, user 1 would come from the aliases.
  data_set.alias_index = owned_index({entry(15, 3), entry(20, 1), entry(0x90000000u, 2)});
  struct Case {
    std::int16_t aliases_enabled;
    std::uint32_t key;
    std::int16_t user;
  };
  // Key 15 exists as an alias only: it gives user 3 with the switch at 1 or -1, and nothing at 0.
  // So a nonzero value other than 1 counts as on too.
  for (const Case& c : {Case{1, 20, 2}, Case{1, 15, 3}, Case{1, 0x90000000u, 2}, Case{1, 16, -1},
                        Case{0, 20, 2}, Case{0, 15, -1}, Case{0, 0x90000000u, -1}, Case{-1, 15, 3}}) {
    data_set.system_record.set_aliases_enabled(c.aliases_enabled);
    EXPECT_EQ(find_user(c.key), c.user) << "aliases " << c.aliases_enabled << ", key " << c.key;
  }
}

TEST_F(UserSearchTest, AliasesEnabledWithoutAnAliasIndexFindNothingThere) {
  // The system record can be re-read with aliases on after a load without them.
  data_set.user_count = 1;
  data_set.user_index = owned_index({entry(10, 1)});
  data_set.system_record.set_aliases_enabled(1);
  EXPECT_EQ(find_user(11), -1);
}

// Fixture for record_message_tally on a generated board. It keeps the bytes of both user files
// from before a call, and expected_users and expected_sup change just the one counter in a copy.
// Comparing whole files then also catches a write to a wrong place.
class TallyTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    mkbbs::BoardOptions options;
    options.users = 5;
    options.conferences = 3;
    options.areas = 2;
    options.aliases = true;
    make_board(options);
    users_before = read("MWORK/USERS.DAT");
    sup_before = read("MWORK/USERS.SUP");
    load_data_set();
  }

  std::uint32_t user_key(std::int16_t user) const { return key_in(data_set.user_index, user); }
  std::uint32_t alias_key(std::int16_t user) const { return key_in(data_set.alias_index, user); }
  static std::uint32_t key_in(const UserIndexEntry* index, std::int16_t user) {
    // The indexes are ordered by key, not by user, so finding a user's key takes a walk through
    // the entries. Both indexes are walked up to user_count, and 0 means that the user wasn't
    // found.
    for (int i = 0; i < data_set.user_count; ++i) {
      if (index[i].user_number() == user) return index[i].key();
    }
    return 0;
  }
  // A key in neither index.
  std::uint32_t unknown_key() const {
    // The loop has an end: two indexes of five entries hold at most ten keys, so one from 1 to 11
    // must be free.
    for (std::uint32_t key = 1;; ++key) {
      if (search_user_index(data_set.user_index, key) == -1 && search_user_index(data_set.alias_index, key) == -1) {
        return key;
      }
    }
  }

  // The files as they should be: posted_total of `sender` raised, and
  // waiting_count of `receiver` in `conference` raised (0 for none).
  std::string expected_users(std::int16_t sender, std::uint32_t by = 1) const {
    std::string bytes = users_before;
    if (sender > 0) {
      UserRecord record{};
      const std::string old = record_of(bytes, static_cast<std::size_t>(sender), 256);
      std::copy(old.begin(), old.end(), record.bytes.begin());
      record.set_posted_total(record.posted_total() + by);
      bytes.replace(static_cast<std::size_t>(sender - 1) * 256, 256, std::string(record.bytes.begin(), record.bytes.end()));
    }
    return bytes;
  }
  std::string expected_sup(std::int16_t receiver, std::int16_t conference) const {
    std::string bytes = sup_before;
    if (receiver > 0) {
      // A supplement record takes 34 bytes here, which fits three 10-byte conference states and
      // two 2-byte area flags, so the number depends on the options in SetUp. Receiver 4 in
      // conference 3 gives 3 * 34 + 2 * 10 = 122. Conference must be at least 1 when a receiver is
      // given.
      const std::size_t at = static_cast<std::size_t>(receiver - 1) * 34 + static_cast<std::size_t>(conference - 1) * 10;
      ConferenceState state{};
      std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 10),
                state.bytes.begin());
      state.set_waiting_count(static_cast<std::int16_t>(state.waiting_count() + 1));
      bytes.replace(at, 10, std::string(state.bytes.begin(), state.bytes.end()));
    }
    return bytes;
  }

  std::string users_before;
  std::string sup_before;
};

TEST_F(TallyTest, RaisesTheSendersTotalAndTheReceiversCount) {
  struct Case {
    const char* what;
    std::uint32_t sender_key, receiver_key;
    std::int16_t conference;
    std::int16_t sender, receiver;  // the records expected to change (0: none)
  };
  const std::uint32_t nobody = unknown_key();
  // The board has conferences 1 to 3. For 0, 4 and -1 the sender's total still rises, but no
  // waiting count changes, so the receiver is given as 0.
  const std::vector<Case> cases{
      {"both found", user_key(2), user_key(4), 3, 2, 4},
      {"sender by alias", alias_key(1), user_key(5), 1, 1, 5},
      {"only the sender found", user_key(3), nobody, 2, 3, 0},
      {"only the receiver found", nobody, alias_key(2), 2, 0, 2},
      {"neither found", nobody, nobody, 1, 0, 0},
      {"sender to itself", user_key(5), user_key(5), 1, 5, 5},
      {"conference 0", user_key(2), user_key(4), 0, 2, 0},
      {"conference above the count", user_key(2), user_key(4), 4, 2, 0},
      {"negative conference", user_key(2), user_key(4), -1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string users = read("MWORK/USERS.DAT");
    const std::string sup = read("MWORK/USERS.SUP");
    // Changes from earlier cases stay in the files, so the starting point is taken afresh for each
    // case.
    users_before = users;
    sup_before = sup;
    record_message_tally(c.sender_key, c.receiver_key, c.conference);
    // Comparing inside EXPECT_TRUE makes a failure name the file without printing its binary
    // contents.
    EXPECT_TRUE(read("MWORK/USERS.DAT") == expected_users(c.sender)) << "USERS.DAT";
    EXPECT_TRUE(read("MWORK/USERS.SUP") == expected_sup(c.receiver, c.conference)) << "USERS.SUP";
  }
}

TEST_F(TallyTest, CountersWrapAtTheirWidth) {
  // The counters are set through the shared records in data_set: read, change the field, write
  // back. The read keeps the record's other fields as they were.
  read_user(1);
  data_set.user_record.set_posted_total(0xFFFFFFFFu);
  write_user(1);
  read_supplement(2);
  data_set.conference_states[0].set_waiting_count(32767);
  write_supplement(2);

  record_message_tally(user_key(1), user_key(2), 1);
  // Read from the file again, so that the check sees what the tally stored. One more than
  // 0xFFFFFFFF is 0 in 32 unsigned bits, and one more than 32767 is -32768 in 16 signed bits.
  read_user(1);
  EXPECT_EQ(data_set.user_record.posted_total(), 0u);
  read_supplement(2);
  EXPECT_EQ(data_set.conference_states[0].waiting_count(), -32768);
}

TEST_F(TallyTest, AnIndexEntryPastTheUserFileEndsTheRun) {
  // The entry names user 9 of 5: the read of the user record fails.
  data_set.user_index[0].set_user_number(9);
  const std::uint32_t key = data_set.user_index[0].key();
  // The failed read ends the process with status 1, so the call runs in a child; run directly, it
  // would end the test program.
  const ChildResult result = run_in_child([key] { record_message_tally(key, 0, 1); });
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "\nDisk read error: USERS.DAT\n\n");
}

}  // namespace
}  // namespace quorvane::bbsdata
