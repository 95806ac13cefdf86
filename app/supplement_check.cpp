#include "app/supplement_check.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include "bbsdata/memory_failure.h"

namespace quorvane::app {

namespace {

// The byte limits of a field in 0..highest: its top byte at most 7Fh keeps
// it from being negative; a highest below 256 is a low byte at most highest
// with every other byte 0. True when the limits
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

// The byte loop: every byte against its limit, and left with its mask.
// The record never overlaps the tables; said with restrict, so that the
// compiler makes it a vector loop without an overlap check.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__)
// Built twice on x86-64, chosen when the program loads: with AVX2 the loop
// takes 32 bytes a step instead of 16. (The choice at load is an ELF
// indirect function; other object formats get the one plain build.)
__attribute__((target_clones("avx2", "default")))
#endif
unsigned char check_bytes(std::uint8_t* __restrict record, const std::uint8_t* __restrict limit,
                          const std::uint8_t* __restrict keep, std::size_t bytes) {
  // Steps of a fixed 32 bytes, which the compiler turns into vector code
  // at every optimisation level that vectorises (no loop tail to cost),
  // then the bytes left over one by one.
  constexpr std::size_t step = 32;
  unsigned char out_of_range = 0;
  std::size_t i = 0;
  for (; i + step <= bytes; i += step) {
    unsigned char bad = 0;
    for (std::size_t j = i; j < i + step; ++j) {
      const std::uint8_t byte = record[j];
      bad |= static_cast<unsigned char>(byte > limit[j]);
      record[j] = static_cast<std::uint8_t>(byte & keep[j]);
    }
    out_of_range |= bad;
  }
  for (; i < bytes; ++i) {
    const std::uint8_t byte = record[i];
    out_of_range |= static_cast<unsigned char>(byte > limit[i]);
    record[i] = static_cast<std::uint8_t>(byte & keep[i]);
  }
  return out_of_range;
}

// The same loop for the verdict alone: nothing stored.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__)
__attribute__((target_clones("avx2", "default")))
#endif
unsigned char find_bad_bytes(const std::uint8_t* __restrict record, const std::uint8_t* __restrict limit,
                             std::size_t bytes) {
  // Each of 32 lanes keeps a 1 once one of its bytes was above its limit,
  // over the whole record, and the lanes are joined once at the end: the
  // loop does not fold every step of 32 bytes into one flag (a reduction
  // across the vector per step, which cost twice the compares).
  constexpr std::size_t step = 32;
  std::uint8_t lanes[step] = {};
  std::size_t i = 0;
  for (; i + step <= bytes; i += step) {
    for (std::size_t j = 0; j < step; ++j) {
      const std::uint8_t byte = record[i + j];
      const std::uint8_t most = limit[i + j];
      lanes[j] = static_cast<std::uint8_t>(lanes[j] | static_cast<std::uint8_t>(byte > most));
    }
  }
  unsigned char out_of_range = 0;
  for (; i < bytes; ++i) out_of_range |= static_cast<unsigned char>(record[i] > limit[i]);
  for (const std::uint8_t lane : lanes) out_of_range |= static_cast<unsigned char>(lane != 0);
  return out_of_range;
}

}  // namespace

// Every rule with a lowest bound of 0 and a small fixed highest one is a
// range of the field's bytes. So one straight loop over the record's bytes
// against a limit per byte finds every bad field but those compared as a
// whole (a last-read number above its conference's highest number), and
// clears the fields that always leave as 0 on the way; it needs no branch
// and the compiler makes it a vector loop. Those compared fields are one
// strided loop per rule; a record found good is not looked at again.
SupplementCheck::SupplementCheck(int conferences, int areas, const std::int32_t* highest_numbers)
    : bounds_{conferences, areas, highest_numbers} {
  const std::size_t bytes = element_offset(RulePart::file_area, static_cast<std::size_t>(areas), bounds_);
  try {
    limit_.assign(bytes, 0xFF);
    keep_.assign(bytes, 0xFF);
    for (const FieldRule& rule : supplement_rules) {
      const auto count = static_cast<std::size_t>(element_count(rule.part, bounds_));
      ComparedRule compared{static_cast<std::uint32_t>(element_offset(rule.part, 0, bounds_) + rule.offset),
                            static_cast<std::uint32_t>(element_bytes(rule.part)),
                            static_cast<std::uint32_t>(rule.width), static_cast<std::uint32_t>(rule.lowest),
                            // A span that lets every value through stands
                            // for a field whose bytes say its range.
                            std::vector<std::uint32_t>(count, 0xFFFFFFFFu)};
      bool any_compared = false;
      for (std::size_t e = 0; e < count; ++e) {
        const std::size_t at = element_offset(rule.part, e, bounds_) + rule.offset;
        const bool from_board = rule.bound == RuleBound::highest_message;
        const std::int32_t highest = highest_allowed(rule, e, bounds_);
        // A lowest bound other than 0 is no byte range at all: every byte
        // is let through and the field compared whole.
        const bool bytes_say_it = rule.lowest == 0 && set_field_limits(&limit_[at], rule.width, highest, from_board);
        if (!bytes_say_it) {
          // Nothing allowed (a conference whose highest message number is
          // negative) makes every record out of range; its span lets all
          // through, as the record is repaired field by field anyway.
          if (highest < rule.lowest) {
            every_record_out_of_range_ = true;
          } else {
            compared.spans[e] = static_cast<std::uint32_t>(highest) - static_cast<std::uint32_t>(rule.lowest);
          }
          any_compared = true;
        }
        if (rule.always_cleared) {
          for (std::size_t i = 0; i < rule.width; ++i) keep_[at + i] = 0;
        }
      }
      if (any_compared) compared_.push_back(std::move(compared));
    }
  } catch (const std::bad_alloc&) {
    bbsdata::fail_out_of_memory();
  }
}

bool SupplementCheck::check(std::uint8_t* record) const {
  const unsigned char out_of_range = check_bytes(record, limit_.data(), keep_.data(), limit_.size());
  if (out_of_range == 0 && !outside_compared_ranges(record)) return false;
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

bool SupplementCheck::corrupted(const std::uint8_t* record) const {
  return find_bad_bytes(record, limit_.data(), limit_.size()) != 0 || outside_compared_ranges(record);
}

bool SupplementCheck::outside_compared_ranges(const std::uint8_t* record) const {
  unsigned outside_compared = every_record_out_of_range_ ? 1 : 0;
  for (const ComparedRule& rule : compared_) {
    const std::uint8_t* field = record + rule.first_at;
    const std::uint32_t* span = rule.spans.data();
    const std::size_t count = rule.spans.size();
    if (rule.width == 4) {
      for (std::size_t e = 0; e < count; ++e, field += rule.stride) {
        outside_compared |= static_cast<unsigned>(bbsdata::detail::load_u32(field) - rule.lowest > span[e]);
      }
    } else {
      for (std::size_t e = 0; e < count; ++e, field += rule.stride) {
        // Sign-extended, so that the compare is the signed one.
        const auto value = static_cast<std::uint32_t>(static_cast<std::int16_t>(bbsdata::detail::load_u16(field)));
        outside_compared |= static_cast<unsigned>(value - rule.lowest > span[e]);
      }
    }
  }
  return outside_compared != 0;
}

}  // namespace quorvane::app
