#pragma once
// The rules a supplement record is checked against, and the bounds they need.

#include <cstdint>

namespace quorvane::app {

// Both switches and every area flag hold 0 or 1.
inline bool outside_switch_range(std::int16_t value) { return value < 0 || value > 1; }
// A last-read number is a message number of its conference (signed compare).
inline bool outside_last_read_range(std::int32_t value, std::int32_t highest) {
  return value < 0 || value > highest;
}
inline constexpr std::int16_t most_waiting = 50;
inline bool outside_waiting_range(std::int16_t value) { return value < 0 || value > most_waiting; }

// The table of every conference's highest message number: conference_count
// entries (null with none), allocated once for the run and never freed.
std::int32_t* allocate_highest_numbers();
// Fills it from MCONF.DAT, which is opened for it and closed again.
void read_highest_numbers(std::int32_t* highest_numbers);

// Checks and resets the current user's supplement (data_set.conference_states
// and data_set.area_flags) against highest_numbers, which holds each
// conference's highest message number. Returns true when any field was out of
// range. Valid switch_a and last_read values are kept; waiting_count,
// switch_b and every area flag always leave as 0.
bool check_supplement(const std::int32_t* highest_numbers);

}  // namespace quorvane::app
