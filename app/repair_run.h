#pragma once
// The repair run: the whole main sequence from the home directory to the last
// key wait. It never returns; every path ends through std::exit with the run's
// status: 0 after a completed run; 1 after a data-file failure, a USERS.NEW
// that cannot be made or written, or a memory failure; 2 for an invalid user
// number (a usage error: nothing is written).

#include <cstdint>

namespace quorvane::app {

// Reads a user number as the command line gives it: leading blanks skipped,
// one sign, digits up to the first other character, no digits reads 0.
// Values beyond the int16 range are clamped to just outside it (-32769 or
// 32768), so that any huge argument stays invalid instead of wrapping.
std::int32_t parse_user_number(const char* text);

// Checks and resets the current user's supplement (data_set.conference_states
// and data_set.area_flags) against highest_numbers, which holds each
// conference's highest message number. Returns true when any field was out of
// range. Valid switch_a and last_read values are kept; waiting_count,
// switch_b and every area flag always leave as 0.
bool check_supplement(const std::int32_t* highest_numbers);

[[noreturn]] void repair_run(int argc, char** argv);

}  // namespace quorvane::app
