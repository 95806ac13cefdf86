#pragma once
// The per-user check and the report lines of the all-users run, made to be
// cheap over a batch of users: the check works on a supplement record as it
// lies in the file (in place, one straight loop per part), and a batch's
// report lines are formatted into one text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::app {

// Checks and resets one supplement record in place: `states` holds
// `conferences` entries of 10 bytes, `flags` holds `areas` flag words of 2
// bytes, both as in the file (little-endian). highest_numbers holds each
// conference's highest message number. Returns true when any field was out
// of range. The rules are check_supplement's: a bad switch_a or last_read
// becomes 0 and marks the user; a bad waiting_count or switch_b marks it;
// waiting_count, switch_b and every area flag always leave as 0.
bool check_supplement_record(std::uint8_t* states, std::uint8_t* flags, int conferences, int areas,
                             const std::int32_t* highest_numbers);

// Appends one user's report line as "%-40s" of the name and the verdict
// print it ("CORRUPTED!!!!\n" or "Appears OK\n"): the name's bytes, blanks
// up to 40 columns (a longer name is not cut), then the verdict.
void append_report_line(std::string& text, std::string_view name, bool corrupted);

}  // namespace quorvane::app
