// Field offsets, widths and byte order of the record layouts, checked against
// hand-written byte positions, and the carry-through of every other byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bbsdata/records.h"
#include "tests/bbsdata/support.h"

namespace quorvane::bbsdata {
namespace {

using testing::pattern_bytes;

// Fills the record from pattern_bytes with the given seed. A test can call pattern_bytes again
// with the same seed and size to learn what an untouched byte should hold, so it needs no copy
// from before the change.
template <typename Record>
Record patterned(std::uint8_t seed) {
  Record record{};
  const std::string bytes = pattern_bytes(Record::size, seed);
  for (std::size_t i = 0; i < Record::size; ++i) record.bytes[i] = static_cast<std::uint8_t>(bytes[i]);
  return record;
}

template <typename Record>
std::vector<std::uint8_t> bytes_of(const Record& record) {
  return {record.bytes.begin(), record.bytes.end()};
}

// Ties a field to its expected place and bytes. The record type appears inside the lambda alone,
// so cases for different record types can share one vector and one checking loop.
struct FieldCase {
  const char* field;
  std::size_t record_size;
  std::size_t offset;
  std::vector<std::uint8_t> stored;  // the little-endian bytes expected at offset
  // Stores the field on a patterned record and returns the record's bytes,
  // plus the value read back through the getter (as int64).
  std::function<std::vector<std::uint8_t>(std::int64_t&)> store_and_load;
};

TEST(RecordLayout, FieldsSitAtTheirOffsetsLittleEndianAndNothingElseMoves) {
  // The order of the cases carries meaning: case i is patterned with seed i + 1 and its getter
  // result is compared with expected_back[i]. A case put in the middle shifts the seeds of those
  // behind it.
  const std::vector<FieldCase> cases{
      {"SystemRecord.aliases_enabled", 256, 157, {0xFE, 0xFF},
       [](std::int64_t& back) {
         auto r = patterned<SystemRecord>(1);
         r.set_aliases_enabled(-2);
         back = r.aliases_enabled();
         return bytes_of(r);
       }},
      {"ConferenceRecord.highest_message", 256, 102, {0x78, 0x56, 0x34, 0x92},
       [](std::int64_t& back) {
         auto r = patterned<ConferenceRecord>(2);
         // The value has its top bit set, so as an int32 it is negative. Stored low byte first,
         // 0x92345678 becomes 78 56 34 92.
         r.set_highest_message(static_cast<std::int32_t>(0x92345678u));
         back = r.highest_message();
         return bytes_of(r);
       }},
      {"MessageIndexRecord.message_number", 16, 8, {0x01, 0x02, 0x03, 0x04},
       [](std::int64_t& back) {
         auto r = patterned<MessageIndexRecord>(3);
         r.set_message_number(0x04030201);
         back = r.message_number();
         return bytes_of(r);
       }},
      {"UserRecord.posted_total", 256, 181, {0xFF, 0xFF, 0xFF, 0xFF},
       [](std::int64_t& back) {
         auto r = patterned<UserRecord>(4);
         // With all bits set, an unsigned counter reads back into the int64 as 4294967295, where a
         // signed getter would give -1.
         r.set_posted_total(0xFFFFFFFFu);
         back = r.posted_total();
         return bytes_of(r);
       }},
      {"ConferenceState.switch_a", 10, 0, {0x01, 0x80},
       [](std::int64_t& back) {
         auto r = patterned<ConferenceState>(5);
         r.set_switch_a(static_cast<std::int16_t>(0x8001));
         back = r.switch_a();
         return bytes_of(r);
       }},
      {"ConferenceState.switch_b", 10, 2, {0x34, 0x12},
       [](std::int64_t& back) {
         auto r = patterned<ConferenceState>(6);
         r.set_switch_b(0x1234);
         back = r.switch_b();
         return bytes_of(r);
       }},
      {"ConferenceState.last_read", 10, 4, {0xFF, 0xFF, 0xFF, 0xFF},
       [](std::int64_t& back) {
         auto r = patterned<ConferenceState>(7);
         r.set_last_read(-1);
         back = r.last_read();
         return bytes_of(r);
       }},
      {"ConferenceState.waiting_count", 10, 8, {0x33, 0x00},
       [](std::int64_t& back) {
         auto r = patterned<ConferenceState>(8);
         r.set_waiting_count(51);
         back = r.waiting_count();
         return bytes_of(r);
       }},
      {"AreaFlag.value", 2, 0, {0x00, 0x80},
       [](std::int64_t& back) {
         auto r = patterned<AreaFlag>(9);
         r.set_value(-32768);
         back = r.value();
         return bytes_of(r);
       }},
      {"UserIndexEntry.key", 6, 0, {0x10, 0x20, 0x30, 0xC0},
       [](std::int64_t& back) {
         auto r = patterned<UserIndexEntry>(10);
         r.set_key(0xC0302010u);
         back = r.key();
         return bytes_of(r);
       }},
      {"UserIndexEntry.user_number", 6, 4, {0xFF, 0x7F},
       [](std::int64_t& back) {
         auto r = patterned<UserIndexEntry>(11);
         r.set_user_number(32767);
         back = r.user_number();
         return bytes_of(r);
       }},
  };
  // Getter results by case position, held as int64 so that sign extension shows: switch_a must
  // come back as -32767, not 32769, while the key 0xC0302010 must stay positive.
  const std::vector<std::int64_t> expected_back{-2,         static_cast<std::int32_t>(0x92345678u),
                                                0x04030201, 0xFFFFFFFFll,
                                                -32767,     0x1234,
                                                -1,         51,
                                                -32768,     0xC0302010ll,
                                                32767};
  // A fatal check, because the loop indexes expected_back with the positions of cases and would
  // run past its end if that list were shorter.
  ASSERT_EQ(cases.size(), expected_back.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const FieldCase& c = cases[i];
    SCOPED_TRACE(c.field);
    std::int64_t back = 0;
    const std::vector<std::uint8_t> bytes = c.store_and_load(back);
    ASSERT_EQ(bytes.size(), c.record_size);
    EXPECT_EQ(back, expected_back[i]);
    // The seed each case patterned its record with is its position + 1.
    const std::string before = pattern_bytes(c.record_size, static_cast<std::uint8_t>(i + 1));
    for (std::size_t at = 0; at < c.record_size; ++at) {
      // The field covers the half-open range from offset to offset + stored.size(). For last_read
      // that is bytes 4 to 7, compared with stored[0] to stored[3]; bytes 0 to 3 and 8 to 9 must
      // still equal the pattern.
      if (at >= c.offset && at < c.offset + c.stored.size()) {
        EXPECT_EQ(bytes[at], c.stored[at - c.offset]) << "field byte " << at;
      } else {
        EXPECT_EQ(bytes[at], static_cast<std::uint8_t>(before[at])) << "carried byte " << at;
      }
    }
  }
}

TEST(RecordLayout, GettersReadHandWrittenBytes) {
  ConferenceState state{};
  // Read low byte first, bytes 4 to 7 give 0x80000000, which is INT32_MIN as a signed value, and
  // CE FF gives 0xFFCE, which is -50. No setter is involved, so a setter and getter that agree on
  // a wrong layout would still fail here.
  state.bytes = {0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0xCE, 0xFF};
  EXPECT_EQ(state.switch_a(), -1);
  EXPECT_EQ(state.switch_b(), 1);
  EXPECT_EQ(state.last_read(), INT32_MIN);
  EXPECT_EQ(state.waiting_count(), -50);

  UserIndexEntry entry{};
  entry.bytes = {0x00, 0x00, 0x00, 0x80, 0x02, 0x01};
  EXPECT_EQ(entry.key(), 0x80000000u);
  EXPECT_EQ(entry.user_number(), 0x0102);
}

TEST(RecordLayout, UserNameStopsAtItsZeroOrAtTheRecordsEnd) {
  struct Case {
    const char* what;
    std::string stored;  // the record's first bytes; the rest is pattern
    bool terminated;
    std::string expected;
  };
  // The hex escapes end after 9a because R and L aren't hex digits; a letter from A to F right
  // behind would be taken into the escape.
  const std::vector<Case> cases{
      {"plain", "JOHN SMITH", true, "JOHN SMITH"},
      {"empty", "", true, ""},
      {"code page 437", "J\x9aRGEN M\x9aLLER", true, "J\x9aRGEN M\x9aLLER"},
      {"longer than 40", std::string(60, 'W'), true, std::string(60, 'W')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto user = patterned<UserRecord>(20);
    user.set_user_name(c.stored);
    EXPECT_EQ(user.user_name(), c.expected);
    EXPECT_EQ(user.user_name_length(), c.expected.size());
    // The bytes behind the terminator are still the pattern.
    EXPECT_EQ(user.bytes[c.stored.size() + 1], static_cast<std::uint8_t>(pattern_bytes(256, 20)[c.stored.size() + 1]));
  }

  // No zero byte anywhere: the name is the whole record, and no more.
  UserRecord full = patterned<UserRecord>(21);
  // This depends on pattern_bytes giving no zero byte in 256 bytes for seed 21; with one, the name
  // would stop there and the size check would fail.
  const std::string name = full.user_name();
  EXPECT_EQ(name.size(), UserRecord::size);
  EXPECT_EQ(name, pattern_bytes(UserRecord::size, 21));

  // A name of exactly the record's size leaves no room for a terminator.
  UserRecord exact{};
  // Of the 300 characters the first 256 are kept. They fill the record, so the getter has to stop
  // at the record's size instead of at a zero.
  exact.set_user_name(std::string(300, 'X'));
  EXPECT_EQ(exact.user_name(), std::string(UserRecord::size, 'X'));
}

TEST(RecordLayout, UserNameViewIsTheNameInPlace) {
  for (const std::string& stored : {std::string("JOHN SMITH"), std::string(), std::string("J\x9aRGEN"),
                                    std::string(60, 'W')}) {
    SCOPED_TRACE(stored);
    auto user = patterned<UserRecord>(22);
    user.set_user_name(stored);
    const std::string_view view = user.user_name_view();
    EXPECT_EQ(std::string(view), user.user_name());
    // Equal addresses show that the view points into the record and is no copy, so it is good only
    // while the record lives and its bytes stay unchanged. The casts give the two pointers a
    // common type.
    EXPECT_EQ(static_cast<const void*>(view.data()), static_cast<const void*>(user.bytes.data()));
  }
  // Without a zero byte the view ends at the record's last byte, not past it.
  const UserRecord full = patterned<UserRecord>(21);
  EXPECT_EQ(full.user_name_view().size(), UserRecord::size);
  EXPECT_EQ(std::string(full.user_name_view()), pattern_bytes(UserRecord::size, 21));
}

}  // namespace
}  // namespace quorvane::bbsdata
