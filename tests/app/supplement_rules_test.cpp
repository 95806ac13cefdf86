// The rules of a supplement record, case by case: for one field set to one
// value (every other field valid), whether the check calls the record
// corrupted, what it leaves in the field, and the details report's finding.
// The records are built and read through the record types' accessors, not
// through the rule table, so that a wrong offset or width in the table
// shows here.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/details_csv.h"
#include "app/details_report.h"
#include "app/supplement_check.h"
#include "bbsdata/records.h"

namespace {

using quorvane::app::append_csv_rows;
using quorvane::app::append_findings;
using quorvane::app::Finding;
using quorvane::app::finding_allowed;
using quorvane::app::finding_field;
using quorvane::app::SupplementCheck;
using quorvane::bbsdata::AreaFlag;
using quorvane::bbsdata::ConferenceState;

enum class Field { switch_a, switch_b, last_read, waiting_count, area_flag };

// Two conferences and two file areas; the case's field is the second
// conference's (or the second area's), whose highest message number is the
// case's.
struct Record {
  static constexpr int conferences = 2;
  static constexpr int areas = 2;
  std::vector<std::int32_t> highest;
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(conferences * 10 + areas * 2, 0);

  ConferenceState state(int c) const {
    ConferenceState s{};
    std::memcpy(s.bytes.data(), bytes.data() + c * 10, 10);
    return s;
  }
  void set_state(int c, const ConferenceState& s) { std::memcpy(bytes.data() + c * 10, s.bytes.data(), 10); }
  AreaFlag flag(int a) const {
    AreaFlag f{};
    std::memcpy(f.bytes.data(), bytes.data() + conferences * 10 + a * 2, 2);
    return f;
  }
  void set_flag(int a, const AreaFlag& f) { std::memcpy(bytes.data() + conferences * 10 + a * 2, f.bytes.data(), 2); }

  void set(Field field, std::int32_t value) {
    if (field == Field::area_flag) {
      AreaFlag f = flag(1);
      f.set_value(static_cast<std::int16_t>(value));
      set_flag(1, f);
      return;
    }
    ConferenceState s = state(1);
    switch (field) {
      case Field::switch_a: s.set_switch_a(static_cast<std::int16_t>(value)); break;
      case Field::switch_b: s.set_switch_b(static_cast<std::int16_t>(value)); break;
      case Field::last_read: s.set_last_read(value); break;
      case Field::waiting_count: s.set_waiting_count(static_cast<std::int16_t>(value)); break;
      case Field::area_flag: break;
    }
    set_state(1, s);
  }
  std::int32_t get(Field field) const {
    const ConferenceState s = state(1);
    switch (field) {
      case Field::switch_a: return s.switch_a();
      case Field::switch_b: return s.switch_b();
      case Field::last_read: return s.last_read();
      case Field::waiting_count: return s.waiting_count();
      case Field::area_flag: return flag(1).value();
    }
    return 0;
  }
};

// A record every field of which is valid and none of which is 0, so that a
// field cleared or reset by mistake shows.
Record valid_record(std::int32_t highest) {
  Record r;
  r.highest = {7, highest};
  for (int c = 0; c < Record::conferences; ++c) {
    ConferenceState s{};
    s.set_switch_a(1);
    s.set_switch_b(1);
    s.set_last_read(r.highest[static_cast<std::size_t>(c)] > 0 ? 1 : 0);
    s.set_waiting_count(3);
    r.set_state(c, s);
  }
  for (int a = 0; a < Record::areas; ++a) {
    AreaFlag f{};
    f.set_value(1);
    r.set_flag(a, f);
  }
  return r;
}

struct RuleCase {
  const char* what;
  Field field;
  std::int32_t highest;  // of the second conference
  std::int32_t value;
  bool corrupted;
  std::int32_t left;
  // The finding's field and allowed columns; empty when none is expected.
  const char* report_field;
  const char* allowed;
};

const RuleCase rule_cases[] = {
    {"first switch 0", Field::switch_a, 100, 0, false, 0, "", ""},
    {"first switch 1 kept", Field::switch_a, 100, 1, false, 1, "", ""},
    {"first switch 2", Field::switch_a, 100, 2, true, 0, "conference 2: first switch", "0..1"},
    {"first switch -1", Field::switch_a, 100, -1, true, 0, "conference 2: first switch", "0..1"},
    {"first switch 256 (low byte 0)", Field::switch_a, 100, 256, true, 0, "conference 2: first switch", "0..1"},
    {"second switch 1 cleared", Field::switch_b, 100, 1, false, 0, "", ""},
    {"second switch 2", Field::switch_b, 100, 2, true, 0, "conference 2: second switch", "0..1"},
    {"second switch -32768", Field::switch_b, 100, -32768, true, 0, "conference 2: second switch", "0..1"},
    {"last read at the highest kept", Field::last_read, 100, 100, false, 100, "", ""},
    {"last read 0", Field::last_read, 100, 0, false, 0, "", ""},
    {"last read above the highest", Field::last_read, 100, 101, true, 0, "conference 2: last-read number",
     "0..100"},
    {"last read negative", Field::last_read, 100, -1, true, 0, "conference 2: last-read number", "0..100"},
    {"last read above a highest beyond a byte", Field::last_read, 300, 301, true, 0,
     "conference 2: last-read number", "0..300"},
    {"last read 256 below a highest of 300", Field::last_read, 300, 256, false, 256, "", ""},
    {"last read at the largest highest", Field::last_read, 2147483647, 2147483647, false, 2147483647, "", ""},
    {"last read lowest int32", Field::last_read, 2147483647, -2147483647 - 1, true, 0,
     "conference 2: last-read number", "0..2147483647"},
    {"last read 0 with a negative highest", Field::last_read, -5, 0, true, 0, "conference 2: last-read number",
     "none (highest message number -5)"},
    {"waiting count 50 cleared", Field::waiting_count, 100, 50, false, 0, "", ""},
    {"waiting count 51", Field::waiting_count, 100, 51, true, 0, "conference 2: waiting count", "0..50"},
    {"waiting count -1", Field::waiting_count, 100, -1, true, 0, "conference 2: waiting count", "0..50"},
    {"waiting count 306 (low byte 50)", Field::waiting_count, 100, 306, true, 0, "conference 2: waiting count",
     "0..50"},
    {"area flag 1 cleared", Field::area_flag, 100, 1, false, 0, "", ""},
    {"area flag 2", Field::area_flag, 100, 2, true, 0, "file area 2: flag", "0..1"},
    {"area flag -1", Field::area_flag, 100, -1, true, 0, "file area 2: flag", "0..1"},
};

TEST(SupplementRules, EachFieldsRangeVerdictAndWhatIsLeft) {
  for (const RuleCase& c : rule_cases) {
    SCOPED_TRACE(c.what);
    Record record = valid_record(c.highest);
    record.set(c.field, c.value);
    const Record found = record;
    const SupplementCheck check(Record::conferences, Record::areas, record.highest.data());
    ASSERT_EQ(check.record_bytes(), record.bytes.size());
    EXPECT_EQ(check.check(record.bytes.data()), c.corrupted);
    EXPECT_EQ(record.get(c.field), c.left);

    // The other fields: kept ones as they were, the always-cleared ones 0.
    for (int conference = 0; conference < Record::conferences; ++conference) {
      const ConferenceState before = found.state(conference);
      const ConferenceState after = record.state(conference);
      if (conference != 1 || c.field != Field::switch_a) {
        EXPECT_EQ(after.switch_a(), before.switch_a());
      }
      if (conference != 1 || c.field != Field::last_read) {
        EXPECT_EQ(after.last_read(), before.last_read());
      }
      EXPECT_EQ(after.switch_b(), 0);
      EXPECT_EQ(after.waiting_count(), 0);
    }
    EXPECT_EQ(record.flag(0).value(), 0);
    EXPECT_EQ(record.flag(1).value(), 0);

    std::vector<Finding> findings;
    append_findings(findings, found.bytes.data(), record.bytes.data(), check.bounds());
    if (*c.report_field == '\0') {
      EXPECT_TRUE(findings.empty());
      continue;
    }
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(finding_field(findings[0]), c.report_field);
    EXPECT_EQ(finding_allowed(findings[0]), c.allowed);
    EXPECT_EQ(findings[0].found, c.value);
    EXPECT_EQ(findings[0].left, c.left);
  }
}

TEST(SupplementRules, FindingsComeInRecordOrderPerConferenceThenPerArea) {
  Record record = valid_record(100);
  ConferenceState s = record.state(0);
  s.set_switch_b(9);
  s.set_waiting_count(99);
  s.set_last_read(-3);
  s.set_switch_a(4);
  record.set_state(0, s);
  record.set(Field::switch_a, 5);
  AreaFlag f{};
  f.set_value(7);
  record.set_flag(0, f);
  const Record found = record;
  const SupplementCheck check(Record::conferences, Record::areas, record.highest.data());
  ASSERT_TRUE(check.check(record.bytes.data()));
  std::vector<Finding> findings;
  append_findings(findings, found.bytes.data(), record.bytes.data(), check.bounds());
  std::vector<std::string> fields;
  for (const Finding& finding : findings) fields.push_back(finding_field(finding));
  EXPECT_EQ(fields, (std::vector<std::string>{"conference 1: first switch", "conference 1: last-read number",
                                              "conference 1: waiting count", "conference 1: second switch",
                                              "conference 2: first switch", "file area 1: flag"}));
}

// The fast check, its verdict alone and the details report read the same
// table three ways; on any record they agree on whether it is corrupted, and what the check
// leaves is a record in order (where the bounds allow one).
TEST(SupplementRules, CheckAndFindingsAgreeOnRandomRecords) {
  std::mt19937 random(20);
  for (int round = 0; round < 2000; ++round) {
    // Up to 100 conferences: records longer than the verdict's steps.
    const int conferences = static_cast<int>(random() % (round % 2 == 0 ? 5 : 100));
    const int areas = static_cast<int>(random() % (round % 2 == 0 ? 5 : 40));
    std::vector<std::int32_t> highest(static_cast<std::size_t>(conferences));
    for (auto& h : highest) h = static_cast<std::int32_t>(random() % 600) - (round % 2 == 0 ? 100 : 0);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(conferences * 10 + areas * 2));
    // Small records: mostly small values; long ones: zeros but for a byte
    // or two anywhere. Both outcomes are common either way.
    if (round % 2 == 0) {
      for (auto& byte : record) byte = static_cast<std::uint8_t>(random() % 8 == 0 ? random() : random() % 2);
    } else {
      for (auto k = random() % 3; k > 0 && !record.empty(); --k) {
        record[random() % record.size()] = static_cast<std::uint8_t>(random());
      }
    }
    const std::vector<std::uint8_t> found = record;
    const SupplementCheck check(conferences, areas, highest.data());
    const bool verdict = check.corrupted(record.data());
    ASSERT_EQ(record, found) << "the verdict alone changed the record; round " << round;
    const bool corrupted = check.check(record.data());
    ASSERT_EQ(verdict, corrupted) << "round " << round;
    std::vector<Finding> findings;
    append_findings(findings, found.data(), record.data(), check.bounds());
    ASSERT_EQ(corrupted, !findings.empty()) << "round " << round;
    // A conference with a negative highest number allows no last-read
    // number, not even the 0 it is reset to.
    bool resettable = true;
    for (const auto h : highest) resettable = resettable && h >= 0;
    if (!resettable) continue;
    std::vector<std::uint8_t> again = record;
    ASSERT_FALSE(check.check(again.data())) << "round " << round;
    ASSERT_EQ(again, record) << "round " << round;
  }
}

TEST(DetailsCsv, RowsQuoteWhatNeedsItAndGiveTheNameAsUtf8) {
  Record record = valid_record(-2);
  record.set(Field::last_read, 12);
  const Record found = record;
  const SupplementCheck check(Record::conferences, Record::areas, record.highest.data());
  ASSERT_TRUE(check.check(record.bytes.data()));
  std::vector<Finding> findings;
  append_findings(findings, found.bytes.data(), record.bytes.data(), check.bounds());
  struct NameCase {
    std::string name;  // code page 437 bytes
    std::string field;
  };
  const NameCase names[] = {
      {"JOHN DOE", "JOHN DOE"},
      {"DOE, JOHN", "\"DOE, JOHN\""},
      {"JOHN \"JD\" DOE", "\"JOHN \"\"JD\"\" DOE\""},
      {"J\x81RGEN", "J\xC3\xBCRGEN"},
  };
  for (const NameCase& n : names) {
    SCOPED_TRACE(n.field);
    std::string text;
    append_csv_rows(text, 42, n.name, findings);
    EXPECT_EQ(text, "42," + n.field + ",conference 2: last-read number,12,none (highest message number -2),0\r\n");
  }
  std::string none;
  append_csv_rows(none, 1, "A", {});
  EXPECT_EQ(none, "");
}

}  // namespace
