#include "app/user_check.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/run_endings.h"

namespace quorvane::app {

namespace {

// Little-endian loads and stores. On a little-endian host a field is one
// move (memcpy of its bytes); elsewhere it is put together byte by byte.
std::uint16_t load_u16(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
  } else {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
}

std::uint32_t load_u32(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
  } else {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
}

void store_u16(std::uint8_t* p, std::uint16_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &value, sizeof value);
  } else {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
  }
}

void store_u32(std::uint8_t* p, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &value, sizeof value);
  } else {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
  }
}

// The field offsets of a conference entry (records.h, ConferenceState).
constexpr std::size_t entry_bytes = 10;
constexpr std::size_t switch_a_at = 0;
constexpr std::size_t last_read_at = 4;

constexpr int name_columns = 40;
constexpr std::string_view corrupted_verdict = "CORRUPTED!!!!\n";
constexpr std::string_view ok_verdict = "Appears OK\n";

}  // namespace

// Every fixed range of the rules is a range of the field's bytes: a signed
// 16-bit field in 0..k (k < 256) has its high byte 0 and its low byte at
// most k, and last_read is not negative when its top byte is at most 7Fh.
// So one straight loop over the record's bytes against a limit per byte
// finds every bad field but a last_read above its conference's highest
// number, and clears the fields that always leave as 0 on the way; it
// needs no branch and the compiler makes it a vector loop.
SupplementCheck::SupplementCheck(int conferences, int areas, const std::int32_t* highest_numbers)
    : conferences_(conferences), highest_(highest_numbers) {
  constexpr std::uint8_t entry_limit[entry_bytes] = {1, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 50, 0};
  constexpr std::uint8_t entry_keep[entry_bytes] = {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  const std::size_t bytes = static_cast<std::size_t>(conferences) * entry_bytes + static_cast<std::size_t>(areas) * 2;
  try {
    limit_.resize(bytes);
    keep_.resize(bytes);
  } catch (const std::bad_alloc&) {
    platform::print_failure("\nNot enough memory!\n\n");
    std::exit(1);
  }
  std::size_t at = 0;
  for (int c = 0; c < conferences; ++c) {
    for (std::size_t i = 0; i < entry_bytes; ++i, ++at) {
      limit_[at] = entry_limit[i];
      keep_[at] = entry_keep[i];
    }
  }
  for (int a = 0; a < areas; ++a, at += 2) {
    limit_[at] = 1;
    limit_[at + 1] = 0;
    keep_[at] = keep_[at + 1] = 0;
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
  // Signed: above a negative highest number is every last_read there is.
  unsigned above_highest = 0;
  for (int c = 0; c < conferences_; ++c) {
    const auto last_read =
        static_cast<std::int32_t>(load_u32(record + static_cast<std::size_t>(c) * entry_bytes + last_read_at));
    above_highest |= static_cast<unsigned>(last_read > highest_[c]);
  }
  if (out_of_range == 0 && above_highest == 0) return false;
  // A bad record (rare) gets a second pass that resets its bad switch_a and
  // last_read fields; the other fields were cleared above.
  for (int c = 0; c < conferences_; ++c) {
    std::uint8_t* entry = record + static_cast<std::size_t>(c) * entry_bytes;
    if (load_u16(entry + switch_a_at) > 1) store_u16(entry + switch_a_at, 0);
    const auto last_read = static_cast<std::int32_t>(load_u32(entry + last_read_at));
    if (last_read < 0 || last_read > highest_[c]) store_u32(entry + last_read_at, 0);
  }
  return true;
}

void append_report_line(std::string& text, std::string_view name, bool corrupted) {
  text.append(name);
  if (name.size() < name_columns) text.append(name_columns - name.size(), ' ');
  text.append(corrupted ? corrupted_verdict : ok_verdict);
}

}  // namespace quorvane::app
