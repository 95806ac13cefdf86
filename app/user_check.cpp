#include "app/user_check.h"

#include <cstring>

namespace quorvane::app {

namespace {

// Little-endian loads and stores byte by byte, whatever the host's order;
// the compiler makes single moves of them.
std::uint16_t load_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void store_u16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

void store_u32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
  p[3] = static_cast<std::uint8_t>(value >> 24);
}

// The field offsets of a conference entry (records.h, ConferenceState).
constexpr std::size_t entry_bytes = 10;
constexpr std::size_t switch_a_at = 0;
constexpr std::size_t switch_b_at = 2;
constexpr std::size_t last_read_at = 4;
constexpr std::size_t waiting_count_at = 8;

constexpr int name_columns = 40;
constexpr std::string_view corrupted_verdict = "CORRUPTED!!!!\n";
constexpr std::string_view ok_verdict = "Appears OK\n";

}  // namespace

// Without branches on the data: a signed 16-bit field in 0..k is an unsigned
// one of at most k (negative values are 8000h and up), and every entry is
// stored whatever it held.
bool check_supplement_record(std::uint8_t* states, std::uint8_t* flags, int conferences, int areas,
                             const std::int32_t* highest_numbers) {
  unsigned bad = 0;
  for (int c = 0; c < conferences; ++c) {
    std::uint8_t* entry = states + static_cast<std::size_t>(c) * entry_bytes;
    const std::uint16_t switch_a = load_u16(entry + switch_a_at);
    const std::uint16_t switch_b = load_u16(entry + switch_b_at);
    const auto last_read = static_cast<std::int32_t>(load_u32(entry + last_read_at));
    const std::uint16_t waiting_count = load_u16(entry + waiting_count_at);
    const bool bad_switch_a = switch_a > 1;
    const bool bad_last_read = last_read < 0 || last_read > highest_numbers[c];
    bad |= static_cast<unsigned>(bad_switch_a) | static_cast<unsigned>(bad_last_read) |
           static_cast<unsigned>(waiting_count > 50) | static_cast<unsigned>(switch_b > 1);
    store_u16(entry + switch_a_at, bad_switch_a ? 0 : switch_a);
    store_u32(entry + last_read_at, bad_last_read ? 0 : static_cast<std::uint32_t>(last_read));
    store_u16(entry + switch_b_at, 0);
    store_u16(entry + waiting_count_at, 0);
  }
  for (int a = 0; a < areas; ++a) {
    bad |= static_cast<unsigned>(load_u16(flags + static_cast<std::size_t>(a) * 2) > 1);
  }
  if (areas > 0) std::memset(flags, 0, static_cast<std::size_t>(areas) * 2);
  return bad != 0;
}

void append_report_line(std::string& text, std::string_view name, bool corrupted) {
  text.append(name);
  if (name.size() < name_columns) text.append(name_columns - name.size(), ' ');
  text.append(corrupted ? corrupted_verdict : ok_verdict);
}

}  // namespace quorvane::app
