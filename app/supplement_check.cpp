#include "app/supplement_check.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

namespace quorvane::app {

namespace {

// The byte limits of a field in 0..highest: its top
// byte at most 7Fh keeps it from being negative; a highest below 256 is a
// low byte at most highest with every other byte 0. True when the limits
// say the whole range, false when the field must be compared as well.
bool set_field_limits(std::uint8_t* limit, std::size_t width, std::int32_t highest, bool highest_from_board) {
  for (std::size_t i = 0; i < width; ++i) limit[i] = 0xFF;
  limit[width - 1] = 0x7F;
  if (highest_from_board) return false;
  const std::int32_t widest = width == 2 ? std::numeric_limits<std::int16_t>::max() : std::numeric_limits<std::int32_t>::max();
  if (highest >= widest) return true;
  if (highest > 0xFF) return false;
  limit[0] = static_cast<std::uint8_t>(highest);
  for (std::size_t i = 1; i < width; ++i) limit[i] = 0;
  return true;
}

}  // namespace

// Every rule with a lowest bound of 0 and a small fixed highest one is a
// range of the field's bytes. So one straight loop over the record's bytes
// against a limit per byte finds every bad field but those compared as a
// whole (a last-read number above its conference's highest number), and
// clears the fields that always leave as 0 on the way; it needs no branch
// and the compiler makes it a vector loop. A record found good is not
// looked at again.
SupplementCheck::SupplementCheck(int conferences, int areas, const std::int32_t* highest_numbers)
    : bounds_{conferences, areas, highest_numbers} {
  const std::size_t bytes = element_offset(RulePart::file_area, static_cast<std::size_t>(areas), bounds_);
  try {
    limit_.assign(bytes, 0xFF);
    keep_.assign(bytes, 0xFF);
    for (const FieldRule& rule : supplement_rules) {
      const auto count = static_cast<std::size_t>(element_count(rule.part, bounds_));
      for (std::size_t e = 0; e < count; ++e) {
        const std::size_t at = element_offset(rule.part, e, bounds_) + rule.offset;
        const bool from_board = rule.bound == RuleBound::highest_message;
        const std::int32_t highest = highest_allowed(rule, e, bounds_);
        // A lowest bound other than 0 is no byte range at all: every byte
        // is let through and the field compared whole.
        if (rule.lowest != 0 || !set_field_limits(&limit_[at], rule.width, highest, from_board)) {
          (rule.width == 2 ? compared_u16_ : compared_u32_).push_back({at, rule.lowest, highest});
        }
        if (rule.always_cleared) {
          for (std::size_t i = 0; i < rule.width; ++i) keep_[at + i] = 0;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    std::printf("\nNot enough memory!\n\n");
    std::exit(1);
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__)
// Built twice on x86-64, chosen when the program loads: with AVX2 the byte
// loop takes 32 bytes a step instead of 16. (The choice at load is an ELF
// indirect function; other object formats get the one plain build.)
__attribute__((target_clones("avx2", "default")))
#endif
bool SupplementCheck::check(std::uint8_t* record) const {
  const std::size_t bytes = limit_.size();
  const std::uint8_t* limit = limit_.data();
  const std::uint8_t* keep = keep_.data();
  unsigned char out_of_range = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::uint8_t byte = record[i];
    out_of_range |= static_cast<unsigned char>(byte > limit[i]);
    record[i] = static_cast<std::uint8_t>(byte & keep[i]);
  }
  // Signed: above a negative highest number is every value there is.
  unsigned outside_compared = 0;
  for (const Compared& field : compared_u32_) {
    const auto value = static_cast<std::int32_t>(bbsdata::detail::load_u32(record + field.at));
    outside_compared |= static_cast<unsigned>(value < field.lowest) | static_cast<unsigned>(value > field.highest);
  }
  for (const Compared& field : compared_u16_) {
    const auto value = static_cast<std::int16_t>(bbsdata::detail::load_u16(record + field.at));
    outside_compared |= static_cast<unsigned>(value < field.lowest) | static_cast<unsigned>(value > field.highest);
  }
  if (out_of_range == 0 && outside_compared == 0) return false;
  // A bad record (rare) gets a second pass that resets its bad kept fields;
  // the fields always cleared were cleared above.
  for (const FieldRule& rule : supplement_rules) {
    if (rule.always_cleared) continue;
    const auto count = static_cast<std::size_t>(element_count(rule.part, bounds_));
    for (std::size_t e = 0; e < count; ++e) {
      std::uint8_t* element = record + element_offset(rule.part, e, bounds_);
      if (app::out_of_range(rule, field_value(rule, element), e, bounds_)) set_field_value(rule, element, rule.reset_to);
    }
  }
  return true;
}

}  // namespace quorvane::app
