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
  std::size_t record_bytes() const { return record_bytes_; }

 private:
  BoardBounds bounds_;
  std::size_t record_bytes_ = 0;
  // The record as 16-bit little-endian words, every field being one word or
  // two. Per word: the largest value it may hold (unsigned, so that a
  // negative field is above it), and the least value the word after it must
  // hold for an excess here to count. The low word of a 4-byte field counts
  // only when the high word is at its own largest value; every other word
  // has 0 there, which every word holds.
  std::vector<std::uint16_t> most_;
  std::vector<std::uint16_t> next_at_least_;
  // Per byte: the mask it leaves the repairing check with (0 for a field
  // always cleared).
  std::vector<std::uint8_t> keep_;
  // Some conference's field allows no value at all.
  bool every_record_out_of_range_ = false;
};

}  // namespace quorvane::app
