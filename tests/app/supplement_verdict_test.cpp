// The fast verdict and the repairing check held against the plain rule of
// each field (the table's out_of_range, field by field), on records of every
// length modulo the verdict's vector step: one field at a time set to a
// value at, just below or just above a bound, at every place in the record,
// and random records. Each record lies in a buffer of exactly its size, so
// that a read past its end shows under the address sanitizer.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "app/supplement_check.h"
#include "app/supplement_rules.h"

namespace {

using quorvane::app::BoardBounds;
using quorvane::app::element_bytes;
using quorvane::app::element_count;
using quorvane::app::element_offset;
using quorvane::app::field_value;
using quorvane::app::FieldRule;
using quorvane::app::highest_allowed;
using quorvane::app::RuleBound;
using quorvane::app::RulePart;
using quorvane::app::set_field_value;
using quorvane::app::supplement_rules;
using quorvane::app::SupplementCheck;

constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

// The plain rule: any field of any element out of its range.
bool plain_verdict(const std::vector<std::uint8_t>& record, const BoardBounds& bounds) {
  for (const FieldRule& rule : supplement_rules) {
    const auto count = static_cast<std::size_t>(element_count(rule.part, bounds));
    for (std::size_t e = 0; e < count; ++e) {
      const std::uint8_t* element = record.data() + element_offset(rule.part, e, bounds);
      if (quorvane::app::out_of_range(rule, field_value(rule, element), e, bounds)) return true;
    }
  }
  return false;
}

// Highest message numbers around the places where a 4-byte compare split
// into words or bytes could go wrong: word and byte edges, the low word at
// its extremes, the largest number.
const std::int32_t edge_highest[] = {0,          1,          50,         255,        256,        65534,
                                     65535,      65536,      65537,      0x0001FFFF, 0x00FF0000, 0x12345678,
                                     0x7FFEFFFF, 0x7FFF0000, 0x7FFFFFFE, int32_max};

// Values at, below and above a field's bounds, and ones that agree with the
// highest value in one word or byte only.
std::vector<std::int32_t> edge_values(const FieldRule& rule, std::int32_t highest) {
  const std::int64_t h = highest;
  std::vector<std::int64_t> values = {int32_min, -65536,       -65535,        -1,          0,
                                      1,         h - 1,        h,             h + 1,       h + 255,
                                      h + 256,   h + 65535,    h + 65536,     h - 65536,   h | 0xFFFF,
                                      h & ~0xFFFFLL, (h & ~0xFFFFLL) + 0x10000, h ^ 0x8000, h | 0xFF,
                                      h & ~0xFFLL, 256,         0x7FFF,        0x8000,      0xFFFF,
                                      0x10000,   int32_max};
  std::vector<std::int32_t> fitting;
  for (const std::int64_t v : values) {
    // A 2-byte field holds what its word holds: the value as stored.
    if (rule.width == 2 && (v < -32768 || v > 32767)) continue;
    if (v < int32_min || v > int32_max) continue;
    fitting.push_back(static_cast<std::int32_t>(v));
  }
  return fitting;
}

struct Board {
  int conferences;
  int areas;
  std::vector<std::int32_t> highest;
  BoardBounds bounds() const { return {conferences, areas, highest.empty() ? nullptr : highest.data()}; }
  std::size_t record_bytes() const {
    return static_cast<std::size_t>(conferences) * element_bytes(RulePart::conference) +
           static_cast<std::size_t>(areas) * element_bytes(RulePart::file_area);
  }
};

// A record in order whose fields take random values in their ranges (the
// low word of a last-read number often above the highest's low word, with
// the high word below).
std::vector<std::uint8_t> valid_record(const Board& board, std::mt19937& random) {
  std::vector<std::uint8_t> record(board.record_bytes());
  const BoardBounds bounds = board.bounds();
  for (const FieldRule& rule : supplement_rules) {
    const auto count = static_cast<std::size_t>(element_count(rule.part, bounds));
    for (std::size_t e = 0; e < count; ++e) {
      // A conference with a negative highest number allows nothing: 0 there.
      const std::int32_t highest = highest_allowed(rule, e, bounds);
      const auto value =
          highest < 0 ? 0 : static_cast<std::int32_t>(random() % (static_cast<std::uint32_t>(highest) + 1u));
      set_field_value(rule, record.data() + element_offset(rule.part, e, bounds), value);
    }
  }
  return record;
}

// Both checks against the plain rule on one record; the verdict leaves it
// as it is, and the repairing check gives the same answer.
void expect_same_verdict(const SupplementCheck& check, const Board& board, const std::vector<std::uint8_t>& record) {
  const bool expected = plain_verdict(record, board.bounds());
  ASSERT_EQ(check.corrupted(record.data()), expected);
  std::vector<std::uint8_t> repaired = record;
  ASSERT_EQ(check.check(repaired.data()), expected);
}

// Shapes whose records end at every place in the verdict's step of 16
// words, with none, one and many of each element.
std::vector<Board> edge_boards() {
  std::vector<Board> boards;
  const int counts[][2] = {{0, 0},  {0, 1},  {1, 0},  {0, 17}, {1, 1},  {2, 3},  {3, 0},   {3, 1},  {3, 2},
                           {4, 7},  {5, 5},  {6, 1},  {7, 9},  {8, 0},  {13, 3}, {16, 16}, {17, 1}, {31, 7},
                           {32, 0}, {33, 5}, {40, 13}};
  int next = 0;
  for (const auto& c : counts) {
    Board board{c[0], c[1], {}};
    for (int i = 0; i < board.conferences; ++i) {
      board.highest.push_back(edge_highest[static_cast<std::size_t>(next++) % std::size(edge_highest)]);
    }
    boards.push_back(board);
  }
  return boards;
}

TEST(SupplementVerdict, OneEdgeValueAtEveryPlaceAgreesWithThePlainRule) {
  std::mt19937 random(11);
  for (const Board& board : edge_boards()) {
    SCOPED_TRACE(testing::Message() << board.conferences << " conferences, " << board.areas << " areas");
    const SupplementCheck check(board.conferences, board.areas, board.highest.empty() ? nullptr : board.highest.data());
    ASSERT_EQ(check.record_bytes(), board.record_bytes());
    const BoardBounds bounds = board.bounds();
    const std::vector<std::uint8_t> good = valid_record(board, random);
    expect_same_verdict(check, board, good);
    ASSERT_FALSE(check.corrupted(good.data()));
    for (const FieldRule& rule : supplement_rules) {
      const auto count = static_cast<std::size_t>(element_count(rule.part, bounds));
      for (std::size_t e = 0; e < count; ++e) {
        for (const std::int32_t value : edge_values(rule, highest_allowed(rule, e, bounds))) {
          SCOPED_TRACE(testing::Message() << rule.name << " of element " << e << " = " << value);
          std::vector<std::uint8_t> record = good;
          set_field_value(rule, record.data() + element_offset(rule.part, e, bounds), value);
          expect_same_verdict(check, board, record);
        }
      }
    }
  }
}

// A conference whose highest number is negative allows no last-read number:
// every record is out of range, whatever it holds and wherever that
// conference is.
TEST(SupplementVerdict, NegativeHighestNumberMakesEveryRecordOutOfRange) {
  for (const int conferences : {1, 2, 17, 33}) {
    for (const int negative_at : {0, conferences / 2, conferences - 1}) {
      Board board{conferences, 3, std::vector<std::int32_t>(static_cast<std::size_t>(conferences), 1000)};
      board.highest[static_cast<std::size_t>(negative_at)] = negative_at % 2 == 0 ? -1 : int32_min;
      const SupplementCheck check(board.conferences, board.areas, board.highest.data());
      const std::vector<std::uint8_t> zeros(board.record_bytes(), 0);
      EXPECT_TRUE(plain_verdict(zeros, board.bounds()));
      expect_same_verdict(check, board, zeros);
    }
  }
}

TEST(SupplementVerdict, RandomRecordsAgreeWithThePlainRule) {
  std::mt19937 random(23);
  int corrupted = 0;
  int rounds = 0;
  for (; rounds < 3000; ++rounds) {
    Board board{static_cast<int>(random() % 70), static_cast<int>(random() % 50), {}};
    for (int c = 0; c < board.conferences; ++c) {
      // Edges and random numbers alike.
      const std::uint32_t pick = random() % 32;
      board.highest.push_back(pick < 16 ? edge_highest[pick] : static_cast<std::int32_t>(random() >> 1));
    }
    // Now and then one conference with a negative highest number.
    if (rounds % 16 == 7 && board.conferences > 0) {
      board.highest[random() % board.highest.size()] = -static_cast<std::int32_t>(random() % 100000) - 1;
    }
    const SupplementCheck check(board.conferences, board.areas, board.highest.empty() ? nullptr : board.highest.data());
    std::vector<std::uint8_t> record = valid_record(board, random);
    // A few bytes or words anywhere changed, the rest in order; or all random.
    if (rounds % 5 == 0) {
      for (auto& byte : record) byte = static_cast<std::uint8_t>(random());
    } else if (!record.empty()) {
      for (auto k = random() % 3; k > 0; --k) {
        const std::size_t at = random() % record.size();
        record[at] = static_cast<std::uint8_t>(random() % 4 == 0 ? record[at] ^ (1u << (random() % 8)) : random());
      }
    }
    SCOPED_TRACE(testing::Message() << "round " << rounds);
    expect_same_verdict(check, board, record);
    corrupted += plain_verdict(record, board.bounds()) ? 1 : 0;
  }
  // Both answers come up often, so that agreeing means something.
  EXPECT_GT(corrupted, rounds / 4);
  EXPECT_LT(corrupted, rounds * 3 / 4);
}

}  // namespace
