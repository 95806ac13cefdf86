#pragma once
// The summary left on the terminal after a full-screen run: the report
// window goes with the restored screen, so the outcome would otherwise be
// gone with it. Printed once the terminal is put back, and only after a run
// that showed its report on a terminal and reached its end (a failure it
// ended with is repeated there all the same); a run without a terminal has
// its transcript and prints nothing more.

#include <cstdint>
#include <cstdio>
#include <string>

namespace quorvane::app {

enum class Written {
  nothing,     // check only
  users_new,   // all users: MWORK/USERS.NEW
  one_record,  // single user: that record of MWORK/USERS.SUP
};

struct RunSummary {
  static constexpr int numbers_shown = 8;

  std::string home_directory;
  std::string details_path;  // empty: no details file
  // The record files as the user finds them below the home directory (the
  // board may spell them in lower case).
  std::string supplement_name = "MWORK/USERS.SUP";
  std::string users_new_name = "MWORK/USERS.NEW";
  Written written = Written::nothing;
  std::int16_t single_user = 0;
  int checked = 0;
  int corrupted = 0;
  std::int16_t first_corrupted[numbers_shown] = {};
  bool on_terminal = false;
  bool finished = false;
  // A failure that the terminal could not keep once given back (standard
  // error there would be drawn over, the report window goes with the
  // screen): printed after it, whether or not the run reached its end.
  std::string late_error;

  // The terminal the summary is printed on: Quorvane's screen needs 80
  // columns, so a terminal that showed the report holds lines of this many.
  static constexpr std::size_t terminal_columns = 80;

  // Called once per user of a run, so kept where the caller can inline it.
  void note_user(std::int16_t user, bool was_corrupted) {
    ++checked;
    if (!was_corrupted) return;
    if (corrupted < numbers_shown) first_corrupted[corrupted] = user;
    ++corrupted;
  }
  // The summary's lines; the same text whether or not it is printed. With a
  // width, each line longer than that is broken between words, the rest
  // indented by two blanks; a single word longer than a line stays whole.
  std::string text(std::size_t width = 0) const;
};

// The run's summary, printed by the exit handler that print_summary_at_exit
// registers. Register it before the screen is taken: exit handlers run in
// reverse order, so it then runs after the terminal is restored.
inline RunSummary& run_summary() {
  static RunSummary summary;
  return summary;
}
void print_summary_at_exit();

}  // namespace quorvane::app
