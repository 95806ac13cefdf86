#pragma once
// The per-user check and the report lines of the all-users run, made to be
// cheap over a batch of users: the check works on a supplement record as it
// lies in the file (in place, one straight loop per part), and a batch's
// report lines are formatted into one text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::app {

// Checks and resets supplement records in place, as they lie in the file:
// `conferences` entries of 10 bytes, then `areas` flag words of 2 bytes
// (little-endian). The rules are check_supplement's: a bad switch_a or
// last_read becomes 0 and marks the user; a bad waiting_count or switch_b
// marks it; waiting_count, switch_b and every area flag always leave as 0.
class SupplementCheck {
 public:
  // highest_numbers holds each conference's highest message number and
  // must outlive the check. Without memory for its tables the program ends
  // with "\nNot enough memory!\n\n", status 1.
  SupplementCheck(int conferences, int areas, const std::int32_t* highest_numbers);
  // Checks one record; true when any field was out of range.
  bool check(std::uint8_t* record) const;

 private:
  int conferences_;
  const std::int32_t* highest_;
  // Per byte of the record: the largest value the byte may hold in a record
  // in order (last_read's bound aside), and the mask it leaves with.
  std::vector<std::uint8_t> limit_;
  std::vector<std::uint8_t> keep_;
};

// Appends one user's report line as "%-40s" of the name and the verdict
// print it ("CORRUPTED!!!!\n" or "Appears OK\n"): the name's bytes, blanks
// up to 40 columns (a longer name is not cut), then the verdict.
void append_report_line(std::string& text, std::string_view name, bool corrupted);

}  // namespace quorvane::app
