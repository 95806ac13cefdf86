#include "app/supplement_check.h"

#include <algorithm>
#include <limits>
#include <new>

#include "bbsdata/memory_failure.h"
#include "bbsdata/records.h"

namespace quorvane::app {

namespace {

// The verdict reads the record as words: every field is one 16-bit word or
// two at an even place in the record, and is in range from 0 up to a
// highest value the field can hold.
constexpr bool rules_fit_words() {
  if (element_bytes(RulePart::conference) % 2 != 0 || element_bytes(RulePart::file_area) % 2 != 0) return false;
  for (const FieldRule& rule : supplement_rules) {
    if (rule.offset % 2 != 0 || rule.lowest != 0) return false;
    if (rule.bound == RuleBound::fixed && rule.width == 2 && rule.highest > std::numeric_limits<std::int16_t>::max()) {
      return false;
    }
  }
  return true;
}
static_assert(rules_fit_words(), "a rule's field is not whole words from an even place, or its range is not 0..a value it holds");

// Word `index` of the record: its two bytes, the low one first.
inline std::uint16_t word_at(const std::uint8_t* record, std::size_t index) {
  return bbsdata::detail::load_u16(record + 2 * index);
}

// The word loop: a word counts against the record when it is above its
// largest value and the word after it is at least its bound there. The
// record never overlaps the tables; said with restrict, so that the
// compiler makes it a vector loop without an overlap check.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__)
// Built twice on x86-64, chosen when the program loads: with AVX2 the loop
// takes 16 words a step instead of 8. (The choice at load is an ELF
// indirect function; other object formats get the one plain build.)
__attribute__((target_clones("avx2", "default")))
#endif
bool any_word_out_of_range(const std::uint8_t* __restrict record, const std::uint16_t* __restrict most,
                           const std::uint16_t* __restrict next_at_least, std::size_t words) {
  // Each of 16 lanes keeps its mask once one of its words counted, over the
  // whole record, and the lanes are joined once at the end: no reduction
  // across the vector per step. A step reads the word after its last, so
  // the steps stop a word short of the record's end.
  constexpr std::size_t step = 16;
  std::uint16_t lanes[step] = {};
  std::size_t i = 0;
  for (; i + step < words; i += step) {
    for (std::size_t j = 0; j < step; ++j) {
      const std::uint16_t word = word_at(record, i + j);
      const std::uint16_t next = word_at(record, i + j + 1);
      const auto above = static_cast<std::uint16_t>(word > most[i + j] ? 0xFFFF : 0);
      const auto counts = static_cast<std::uint16_t>(next >= next_at_least[i + j] ? 0xFFFF : 0);
      lanes[j] = static_cast<std::uint16_t>(lanes[j] | (above & counts));
    }
  }
  bool out_of_range = false;
  for (; i < words; ++i) {
    // The record's last word has none after it, and is no low word.
    const std::uint16_t next = i + 1 < words ? word_at(record, i + 1) : std::uint16_t{0xFFFF};
    out_of_range = out_of_range || (word_at(record, i) > most[i] && next >= next_at_least[i]);
  }
  for (const std::uint16_t lane : lanes) out_of_range = out_of_range || lane != 0;
  return out_of_range;
}

// Every byte left with its mask: the fields always cleared leave as 0.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__)
__attribute__((target_clones("avx2", "default")))
#endif
void clear_bytes(std::uint8_t* __restrict record, const std::uint8_t* __restrict keep, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) record[i] = static_cast<std::uint8_t>(record[i] & keep[i]);
}

}  // namespace

// Every field is in range when it is from 0 to its highest value. A 2-byte
// field's range is one unsigned compare of its word (a negative one is
// above every highest value). A 4-byte field is two words: it is above its
// highest when its high word is above the highest's, or equal to it with
// the low word above the highest's low word. So one straight loop over the
// record's words against two tables finds every bad field; it needs no
// branch and the compiler makes it a vector loop.
SupplementCheck::SupplementCheck(int conferences, int areas, const std::int32_t* highest_numbers)
    : bounds_{conferences, areas, highest_numbers},
      record_bytes_(element_offset(RulePart::file_area, static_cast<std::size_t>(areas), bounds_)) {
  try {
    const std::size_t words = record_bytes_ / 2;
    // Bytes no rule names may hold anything.
    most_.assign(words, 0xFFFF);
    next_at_least_.assign(words, 0);
    keep_.assign(record_bytes_, 0xFF);
    for (const FieldRule& rule : supplement_rules) {
      const auto count = static_cast<std::size_t>(element_count(rule.part, bounds_));
      for (std::size_t e = 0; e < count; ++e) {
        const std::size_t at = element_offset(rule.part, e, bounds_) + rule.offset;
        const std::int32_t highest = highest_allowed(rule, e, bounds_);
        const std::size_t word = at / 2;
        if (highest < rule.lowest) {
          // Nothing allowed (a conference whose highest message number is
          // negative) makes every record out of range; its words let all
          // through, as the record is repaired field by field anyway.
          every_record_out_of_range_ = true;
        } else {
          const auto most = static_cast<std::uint32_t>(highest);
          if (rule.width == 2) {
            most_[word] = static_cast<std::uint16_t>(most);
          } else {
            most_[word] = static_cast<std::uint16_t>(most & 0xFFFF);
            most_[word + 1] = static_cast<std::uint16_t>(most >> 16);
            next_at_least_[word] = most_[word + 1];
          }
        }
        if (rule.always_cleared) std::fill_n(keep_.begin() + static_cast<std::ptrdiff_t>(at), rule.width, 0);
      }
    }
  } catch (const std::bad_alloc&) {
    bbsdata::fail_out_of_memory();
  }
}

bool SupplementCheck::check(std::uint8_t* record) const {
  const bool out_of_range = corrupted(record);
  clear_bytes(record, keep_.data(), record_bytes_);
  if (!out_of_range) return false;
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
  return every_record_out_of_range_ ||
         any_word_out_of_range(record, most_.data(), next_at_least_.data(), most_.size());
}

}  // namespace quorvane::app
