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
#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "platform/pc.h"
#include "screen/cells.h"

namespace quorvane::app {

using bbsdata::data_set;

namespace {

void print_verdict(window::Window& report, bool corrupted) {
  if (corrupted) {
    report.printf("CORRUPTED!!!!\n");
  } else {
    report.printf("Appears OK\n");
  }
}

// "%-40s" of the name, straight from the record: the precision stops at the
// name's end (which need not be a zero byte) and pads as "%-40s" does.
void print_user_name(window::Window& report) {
  const std::string_view name = data_set.user_record.user_name_view();
  report.printf("%-40.*s", static_cast<int>(name.size()), name.data());
}

}  // namespace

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

void report_user(const Run& run, std::int16_t user, bool corrupted) {
  print_user_name(run.report);
  print_verdict(run.report, corrupted);
  run_summary().note_user(user, corrupted);
}

bool check_user(const Run& run, std::int16_t user) {
  bbsdata::read_user(user);
  bbsdata::read_supplement(user);
  print_user_name(run.report);
  const bool corrupted = check_current_supplement(run, user);
  print_verdict(run.report, corrupted);
  run_summary().note_user(user, corrupted);
  return corrupted;
}

void finish_run(const Run& run, int status) {
  if (run.details != nullptr && !run.details->commit()) {
    const std::string message = "quorvane: cannot write the details file " + run.details->path() + ": " +
                                std::strerror(errno) + "\n";
    run_summary().late_error = message;
    if (!run_summary().on_terminal) std::fputs(message.c_str(), stderr);
    status = status_failure;
  }
  run_summary().finished = true;
  run.report.printf("Done...Press Any Key to Continue...\n");
  wait_for_key();
  std::exit(status);
}

}  // namespace quorvane::app
