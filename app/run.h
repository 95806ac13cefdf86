#pragma once
// What the modes of the run share: the report window, the check, the
// details report, and the steps that begin and end every mode.

#include <cstdint>
#include <functional>
#include <string>

#include "app/details_csv.h"
#include "app/supplement_check.h"
#include "window/window.h"

namespace quorvane::app {

struct Run {
  window::Window& report;
  const SupplementCheck& check;
  DetailsCsv* details;  // null without --details
  // False in check-only mode: no repaired record is written anywhere.
  bool repairs;
};

// The modes; each ends the program.
[[noreturn]] void all_users_mode(const Run& run);
[[noreturn]] void single_user_mode(const Run& run, std::int16_t user);
[[noreturn]] void check_mode(const Run& run, const char* user_argument);
[[noreturn]] void apply_mode();

// The user number the argument names, or, when it names none, the invalid
// number message, a key wait and the usage status.
std::int16_t user_number_or_end(const Run& run, const char* argument);

void wait_for_key();

// A failure the run ends with, printed in the report window (message
// without its line end). It is said once more where the report does not
// stay: on standard error without a terminal (cron mails it), and after the
// restored screen on a terminal.
void report_failure(const Run& run, const char* message);

// An output (USERS.NEW, the details file) whose complete new file took its
// name, but whose directory could not then be flushed to the disk: the file
// is whole and in place, so the run goes on and ends with the status it
// had; the sysop is told as a failure would be (the report, standard error
// without a terminal, after the restored screen) that only a power cut
// before the next flush could bring the earlier file back under `name`.
// errno holds the flush's error.
void warn_name_not_flushed(const Run& run, const std::string& name);

// The last steps of a run that reached its end: the details file written,
// then `commit_last` (USERS.NEW put in place, prepared whole beforehand; it
// ends the program itself when it fails), "Done...", the key wait, and the
// status (status_failure instead when the details file could not be
// written, and then USERS.NEW is not put in place). The outputs of the run
// take their names together: an ending signal that comes meanwhile ends the
// run only once both are in place and "Done..." is shown.
[[noreturn]] void finish_run(const Run& run, int status, const std::function<void()>& commit_last = nullptr);

}  // namespace quorvane::app
