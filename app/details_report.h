#pragma once
// The details report's findings: every field of a user's supplement record
// that was out of range, with what it held, what its rule allows and what
// the check left in its place. A pure function of the record as found, the
// record as repaired and the board's bounds; writers (app/details_csv.h)
// turn findings into a file.

#include <cstdint>
#include <string>
#include <vector>

#include "app/supplement_rules.h"

namespace quorvane::app {

struct Finding {
  const FieldRule* rule;
  int number;  // of the conference or file area, from 1
  std::int32_t found;
  std::int32_t lowest;
  // May be below lowest: a conference whose highest message number is
  // negative allows no last-read number at all.
  std::int32_t highest;
  std::int32_t left;  // what the check left
};

// Appends the findings of one record, in the rule table's order per
// conference, then per file area. Both records are record_bytes of
// `bounds` long; nothing is appended for a record found good.
void append_findings(std::vector<Finding>& findings, const std::uint8_t* found, const std::uint8_t* repaired,
                     const BoardBounds& bounds);

// "conference 3: first switch", "file area 2: flag".
std::string finding_field(const Finding& finding);
// "0..1", or "none (highest message number -5)" where nothing is allowed.
std::string finding_allowed(const Finding& finding);

}  // namespace quorvane::app
