#pragma once
// The fast check of supplement records as they lie in the file, built from
// the rule table (app/supplement_rules.h): in place, over a batch's records
// one after another, with no copy and nothing allocated per record.
//
// This is the one check every mode goes through: the all-users run and the
// check-only run on their batches, the single-user run on its held record,
// and --apply on each record of USERS.SUP before it compares it with
// USERS.NEW's.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/supplement_rules.h"

namespace quorvane::app {

class SupplementCheck {
 public:
  // highest_numbers holds each conference's highest message number and
  // must outlive the check. Without memory for its tables the program ends
  // with "\nNot enough memory!\n\n", status 1.
  SupplementCheck(int conferences, int areas, const std::int32_t* highest_numbers);
  // Checks and resets one record of conferences * 10 + areas * 2 bytes in
  // place; true when any field was out of range. A field kept by its rule
  // keeps a valid value and takes its reset value when out of range; a
  // field always cleared leaves as 0.
  bool check(std::uint8_t* record) const;
  // The verdict alone, the record left as it is: what check() would return.
  // For a run that neither writes nor reports the repaired record.
  bool corrupted(const std::uint8_t* record) const;

  const BoardBounds& bounds() const { return bounds_; }
  std::size_t record_bytes() const { return limit_.size(); }

 private:
  // The fields of one rule whose range their bytes alone cannot say (a
  // bound from the board, or one beyond a byte), one per element: compared
  // as a whole after the byte loop. In range when (value - lowest) mod 2^32
  // is at most the element's span, highest - lowest: one unsigned compare
  // for both bounds.
  struct ComparedRule {
    std::uint32_t first_at;  // the first element's field, in the record
    std::uint32_t stride;    // element size
    std::uint32_t width;
    std::uint32_t lowest;
    std::vector<std::uint32_t> spans;
  };

  bool outside_compared_ranges(const std::uint8_t* record) const;

  BoardBounds bounds_;
  // Per byte of the record: the largest value the byte may hold in a record
  // in order (the compared fields aside), and the mask it leaves with.
  std::vector<std::uint8_t> limit_;
  std::vector<std::uint8_t> keep_;
  std::vector<ComparedRule> compared_;
  // Some compared field allows no value at all.
  bool every_record_out_of_range_ = false;
};

}  // namespace quorvane::app
