#pragma once
// The rules a supplement record is checked against: one table, read by the
// fast check (app/supplement_check.h), which builds its word tables and byte
// masks from it, and by the details report (app/details_report.h), which
// builds its rows from it. A new rule is a new line here, its case in the table's
// test, and its line in the docs.
//
// A supplement record is conference_count conference entries
// (bbsdata::ConferenceState) followed by file_area_count area flags
// (bbsdata::AreaFlag). Each rule names one signed field of one of the two
// kinds of element, so it holds once per conference or once per file area.
// Every range starts at 0 and every field is whole 16-bit words at an even
// offset: the fast check compares the record word by word and refuses to
// build otherwise.

#include <cstddef>
#include <cstdint>

#include "bbsdata/records.h"

namespace quorvane::app {

// The board's side of the rules, fixed for the run.
struct BoardBounds {
  int conferences = 0;
  int areas = 0;
  // Each conference's highest message number, `conferences` entries (null
  // with none); owned by the caller and alive for as long as the bounds are.
  const std::int32_t* highest_numbers = nullptr;
};

enum class RulePart {
  conference,  // once per conference entry
  file_area,   // once per area flag
};

enum class RuleBound {
  fixed,            // highest is the rule's own `highest`
  highest_message,  // highest is the conference's highest message number
};

struct FieldRule {
  RulePart part;
  std::size_t offset;  // in the element, from records.h
  std::size_t width;   // 2 or 4 bytes, little-endian, signed
  std::int32_t lowest;
  RuleBound bound;
  std::int32_t highest;  // for a fixed bound
  // What a field out of range is set to when the field is kept. A field
  // that is always cleared leaves as 0 whatever it held.
  std::int32_t reset_to;
  bool always_cleared;
  // The field's name in the details report ("conference 3: first switch").
  const char* name;
};

inline constexpr std::int32_t most_waiting = 50;

// In the order the details report lists a user's findings: per conference
// entry these rules, then per file area its rule.
inline constexpr FieldRule supplement_rules[] = {
    {RulePart::conference, bbsdata::ConferenceState::switch_a_offset, 2, 0, RuleBound::fixed, 1, 0, false,
     "first switch"},
    {RulePart::conference, bbsdata::ConferenceState::last_read_offset, 4, 0, RuleBound::highest_message, 0, 0, false,
     "last-read number"},
    {RulePart::conference, bbsdata::ConferenceState::waiting_count_offset, 2, 0, RuleBound::fixed, most_waiting, 0,
     true, "waiting count"},
    {RulePart::conference, bbsdata::ConferenceState::switch_b_offset, 2, 0, RuleBound::fixed, 1, 0, true,
     "second switch"},
    {RulePart::file_area, bbsdata::AreaFlag::value_offset, 2, 0, RuleBound::fixed, 1, 0, true, "flag"},
};

// The size of one element of the part.
constexpr std::size_t element_bytes(RulePart part) {
  return part == RulePart::conference ? bbsdata::ConferenceState::size : bbsdata::AreaFlag::size;
}

constexpr bool rules_are_sound() {
  for (const FieldRule& rule : supplement_rules) {
    if (rule.width != 2 && rule.width != 4) return false;
    if (rule.offset + rule.width > element_bytes(rule.part)) return false;
    if (rule.always_cleared && rule.reset_to != 0) return false;
    if (rule.bound == RuleBound::highest_message && rule.part != RulePart::conference) return false;
    if (rule.bound == RuleBound::fixed && rule.highest < rule.lowest) return false;
  }
  return true;
}
static_assert(rules_are_sound(), "a rule names a field outside its element or an impossible range");

// Where element `index` (0-based) of the part starts in a record.
inline std::size_t element_offset(RulePart part, std::size_t index, const BoardBounds& bounds) {
  const std::size_t before =
      part == RulePart::conference ? 0 : static_cast<std::size_t>(bounds.conferences) * element_bytes(RulePart::conference);
  return before + index * element_bytes(part);
}

inline int element_count(RulePart part, const BoardBounds& bounds) {
  return part == RulePart::conference ? bounds.conferences : bounds.areas;
}

// The field's value in an element as it lies in the file.
inline std::int32_t field_value(const FieldRule& rule, const std::uint8_t* element) {
  const std::uint8_t* at = element + rule.offset;
  if (rule.width == 2) return static_cast<std::int16_t>(bbsdata::detail::load_u16(at));
  return static_cast<std::int32_t>(bbsdata::detail::load_u32(at));
}

inline void set_field_value(const FieldRule& rule, std::uint8_t* element, std::int32_t value) {
  std::uint8_t* at = element + rule.offset;
  if (rule.width == 2) {
    bbsdata::detail::store_u16(at, static_cast<std::uint16_t>(value));
  } else {
    bbsdata::detail::store_u32(at, static_cast<std::uint32_t>(value));
  }
}

// The rule's highest value for element `index` (the conference's highest
// message number for a bound from the board). It may be below `lowest`: a
// conference whose highest number is negative allows no last-read number.
inline std::int32_t highest_allowed(const FieldRule& rule, std::size_t index, const BoardBounds& bounds) {
  return rule.bound == RuleBound::fixed ? rule.highest : bounds.highest_numbers[index];
}

// Signed compare.
inline bool out_of_range(const FieldRule& rule, std::int32_t value, std::size_t index, const BoardBounds& bounds) {
  return value < rule.lowest || value > highest_allowed(rule, index, bounds);
}

}  // namespace quorvane::app
