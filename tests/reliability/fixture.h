#pragma once
// The small board the reliability tests damage: 3 users, 2 conferences
// (highest message numbers 100 and 50), 2 file areas, aliases on. User 2 is
// corrupted in its first bytes; users 1 and 3 are in order.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/board.h"

namespace quorvane::reliability {

inline const std::vector<std::int32_t> board_highest = {100, 50};
inline constexpr int board_areas = 2;
inline constexpr std::size_t board_record_size = 2 * 10 + board_areas * 2;
inline const std::vector<std::string> board_names = {"Ada Lovelace", "Bob Corrupt", "Cy Clean"};

void write_small_board(e2e::Board& board);

// The report's verdict line for a name as the window prints it.
std::string verdict_line(const std::string& cp437_name, bool corrupted);
// The three count lines and the line before the users.
std::string report_header(int users, int conferences, int areas);

inline const std::string done_line = "Done...Press Any Key to Continue...\n";

// What stands in an output's place before a run: an earlier run's file.
inline const e2e::Bytes earlier_file = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};

// The outputs of a clean all-users run on a fresh small board: USERS.NEW
// and, with details, the details file (details_name in the board).
inline const std::string details_name = "found.csv";
struct CleanRun {
  e2e::Bytes users_new;
  e2e::Bytes details;
};
CleanRun clean_all_users_run(bool with_details);

}  // namespace quorvane::reliability
