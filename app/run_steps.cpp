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
#include "platform/pc/pc.h"
#include "screen/cells.h"
#include "platform/process/run_endings.h"

namespace quorvane::app {

using bbsdata::data_set;

// Every key wait of the run is its last. Keys typed while it worked or waited
// for a held record must not dismiss the finished screen unseen.
void wait_for_key() {
  platform::pc().present();
  platform::pc().discard_typeahead();
  static_cast<void>(screen::get_key());
}

void report_failure(const Run& run, const char* message) {
  run.report.printf("%s\n", message);
  platform::echo_failure(message);
  if (run_summary().on_terminal) run_summary().late_error += "quorvane: " + std::string(message) + "\n";
}

std::int16_t user_number_or_end(const Run& run, const char* argument) {
  const std::int32_t number = parse_user_number(argument);
  if (number < 1 || number > data_set.user_count) {
    report_failure(run, "Invalid User Number Specified on Command Line!");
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

void finish_run(const Run& run, int status) {
  if (run.details != nullptr && !run.details->commit()) {
    const std::string message = "quorvane: cannot write the details file " + run_summary().details_path + ": " +
                                std::strerror(errno) + "\n";
    run_summary().late_error = message;
    if (!run_summary().on_terminal) std::fputs(message.c_str(), stderr);
    status = status_failure;
  }
  run_summary().finished = true;
  // Corruption left uncorrected is a finding cron must mail: its one line.
  if (status == status_corrupted && !platform::standard_output_was_terminal()) {
    const std::string text = run_summary().text();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.substr(0, text.find('\n')).c_str());
  }
  run.report.printf("Done...Press Any Key to Continue...\n");
  wait_for_key();
  std::exit(status);
}

}  // namespace quorvane::app
