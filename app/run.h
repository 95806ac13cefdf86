#pragma once
// What the modes of the run share: the report window, the bounds of the
// check, the details report, and the steps every mode takes per user.

#include <cstdint>
#include <functional>

#include "app/details_report.h"
#include "window/window.h"

namespace quorvane::app {

struct Run {
  window::Window& report;
  const std::int32_t* highest_numbers;
  DetailsReport* details;  // null without --details
};

// The modes; each ends the program.
[[noreturn]] void all_users_mode(const Run& run);
[[noreturn]] void single_user_mode(const Run& run, std::int16_t user);
[[noreturn]] void check_mode(const Run& run, const char* user_argument);
[[noreturn]] void apply_mode();

// The user number the argument names, or, when it names none, the invalid
// number message, a key wait and the usage status.
std::int16_t user_number_or_end(const Run& run, const char* argument);

// Reads user n's record and supplement, prints the name, checks and resets
// the supplement, prints the verdict, and notes the outcome for the summary
// and the details report. True when the user was corrupted.
bool check_user(const Run& run, std::int16_t user);
// The parts of it for a mode that reads the records otherwise: the check of
// the supplement in the DataSet's arrays with the details report's rows
// (true when corrupted), and the report line of the user in
// data_set.user_record with the summary's note.
bool check_current_supplement(const Run& run, std::int16_t user);
void report_user(const Run& run, std::int16_t user, bool corrupted);

void wait_for_key();

// The last steps of a run that reached its end: the details file written,
// then `commit_last` (USERS.NEW put in place, prepared whole beforehand; it
// ends the program itself when it fails), "Done...", the key wait, and the
// status (status_failure instead when the details file could not be
// written, and then USERS.NEW is not put in place). The outputs of the run
// take their names together: an ending signal that comes meanwhile ends the
// run only once both are in place and "Done..." is shown.
[[noreturn]] void finish_run(const Run& run, int status, const std::function<void()>& commit_last = nullptr);

}  // namespace quorvane::app
