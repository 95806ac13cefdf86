/*
 * Writes the small board and supplies the text and bytes that runs on it are compared with. The
 * reference outputs come from an undisturbed repair of a fresh board, not from a separate
 * calculation.
 */
#include "tests/reliability/fixture.h"

#include <stdexcept>

#include "tests/reliability/child_run.h"

namespace quorvane::reliability {

void write_small_board(e2e::Board& board) {
  using e2e::State;
  // Bob's 101 and 60 pass the highest numbers 100 and 50; the other two users reach them at most.
  std::vector<e2e::User> users = {
      {board_names[0], {State{1, 0, 100, 0}, State{0, 1, 50, 50}}, {1, 0}},
      {board_names[1], {State{2, 7, 101, 51}, State{-1, 0, 60, 3}}, {3, -2}},
      {board_names[2], {State{0, 0, 0, 7}, State{1, 1, 49, 0}}, {0, 1}},
  };
  board.write(board_highest, board_areas, users);
  // Patches the file board.write just made, so it must follow that call.
  e2e::Bytes system = board.read_file("SYSDAT1.DAT");
  system[157] = 1;  // aliases_enabled
  system[158] = 0;
  board.write_file("SYSDAT1.DAT", system);
  board.write_file("MWORK/ALIAS.IDX", board.read_file("MWORK/USERS.IDX"));
}

std::string verdict_line(const std::string& cp437_name, bool corrupted) {
  std::string line = e2e::as_report_text(cp437_name);
  // Padding counts the CP437 bytes, not the converted text: "Ada Lovelace" (12) gets 28 spaces.
  // The test keeps the unsigned subtraction from wrapping for longer names.
  if (cp437_name.size() < 40) line.append(40 - cp437_name.size(), ' ');
  return line + (corrupted ? "CORRUPTED!!!!\n" : "Appears OK\n");
}

std::string report_header(int users, int conferences, int areas) {
  return "Number of Users Detected     : " + std::to_string(users) + "\n" +
         "Number of Message Conferences: " + std::to_string(conferences) + "\n" +
         "Number of File Areas         : " + std::to_string(areas) + "\n" +
         "Determining Message Conference Highest Message Numbers.\n";
}

CleanRun clean_all_users_run(bool with_details) {
  e2e::Board board;
  write_small_board(board);
  RepairPlan plan;
  plan.home = board.dir();
  plan.use_double = false;
  if (with_details) plan.args = {"--details", board.path(details_name)};
  // Throws so that a failed run never becomes the reference.
  if (run_repair(plan).status != 0) throw std::runtime_error("fixture broken: a clean all-users run failed");
  return {board.read_file("MWORK/USERS.NEW"), with_details ? board.read_file(details_name) : e2e::Bytes{}};
}

}  // namespace quorvane::reliability
