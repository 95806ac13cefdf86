#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/run.h"
#include "app/run_summary.h"
#include "app/supplement_check.h"
#include "app/user_check.h"
#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "platform/pc.h"
#include "platform/run_endings.h"
#include "screen/cells.h"

namespace quorvane::app {

using bbsdata::data_set;

// Every key wait of the run is its last. Keys typed while it worked or waited
// for a held record must not dismiss the finished screen unseen.
void wait_for_key() {
  platform::pc().present();
  platform::pc().discard_typeahead();
  static_cast<void>(screen::get_key());
}

std::int16_t user_number_or_end(const Run& run, const char* argument) {
  const std::int32_t number = parse_user_number(argument);
  if (number < 1 || number > data_set.user_count) {
    run.report.printf("Invalid User Number Specified on Command Line!\n");
    wait_for_key();
    std::exit(status_usage);
  }
  return static_cast<std::int16_t>(number);
}

bool check_current_supplement(const Run& run, std::int16_t user) {
  if (run.details != nullptr) run.details->keep_found();
  const bool corrupted = check_supplement(run.highest_numbers);
  if (corrupted && run.details != nullptr) run.details->add_rows(user, run.highest_numbers);
  return corrupted;
}

// The same line as the batches print: the name straight from the record (up
// to its end, which need not be a zero byte), padded as "%-40s", the verdict.
void report_user(const Run& run, std::int16_t user, bool corrupted) {
  std::string line;
  append_report_line(line, data_set.user_record.user_name_view(), corrupted);
  run.report.print(line.data(), line.size());
  run_summary().note_user(user, corrupted);
}

bool check_user(const Run& run, std::int16_t user) {
  bbsdata::read_user(user);
  bbsdata::read_supplement(user);
  const bool corrupted = check_current_supplement(run, user);
  report_user(run, user, corrupted);
  return corrupted;
}

void finish_run(const Run& run, int status, const std::function<void()>& commit_last) {
  const bool outputs = run.details != nullptr || commit_last != nullptr;
  if (outputs) platform::hold_ending_signals();
  bool committed = true;
  if (run.details != nullptr && !run.details->commit()) {
    committed = false;
    const std::string message = "quorvane: cannot write the details file " + run.details->path() + ": " +
                                std::strerror(errno) + "\n";
    run_summary().late_error = message;
    if (!run_summary().on_terminal) std::fputs(message.c_str(), stderr);
    status = status_failure;
  }
  // Last, so that a failure never leaves a new USERS.NEW behind a failing
  // status.
  if (committed && commit_last != nullptr) commit_last();
  run_summary().finished = true;
  run.report.printf("Done...Press Any Key to Continue...\n");
  if (outputs) {
    platform::release_ending_signals("quorvane: ended by a signal that came while the run's files were put in place;"
                                     " they are complete\n");
  }
  wait_for_key();
  std::exit(status);
}

}  // namespace quorvane::app
