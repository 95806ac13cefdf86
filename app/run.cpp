// The steps that begin and end every mode of the run.

#include "app/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/run_summary.h"
#include "bbsdata/data_set.h"
#include "platform/pc/pc.h"
#include "platform/process/run_endings.h"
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

void report_failure(const Run& run, const char* message) {
  run.report.printf("%s\n", message);
  platform::echo_failure(message);
  if (run_summary().on_terminal) run_summary().late_error += "quorvane: " + std::string(message) + "\n";
}

void warn_name_not_flushed(const Run& run, const std::string& name) {
  const std::string message = "Warning: " + name + " is complete and in place, but its directory could not be " +
                              "flushed to the disk (" + std::strerror(errno) +
                              "): a power cut before the next flush could bring back the earlier file";
  report_failure(run, message.c_str());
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

void finish_run(const Run& run, int status, const std::function<void()>& commit_last) {
  const bool outputs = run.details != nullptr || commit_last != nullptr;
  if (outputs) platform::hold_ending_signals();
  bool committed = true;
  if (run.details != nullptr && !run.details->commit()) {
    if (run.details->renamed()) {
      warn_name_not_flushed(run, run_summary().details_path);
    } else {
      committed = false;
      const std::string message = "quorvane: cannot write the details file " + run_summary().details_path + ": " +
                                  std::strerror(errno) + "\n";
      run_summary().late_error = message;
      if (!run_summary().on_terminal) std::fputs(message.c_str(), stderr);
      status = status_failure;
    }
  }
  // Last, so that a failure never leaves a new USERS.NEW behind a failing
  // status.
  if (committed && commit_last != nullptr) commit_last();
  // The summary says only what is in place: no details file, and no
  // USERS.NEW after a details file that could not be written (the run then
  // ends as when USERS.NEW itself cannot be put in place: its error alone).
  if (!committed) run_summary().details_path.clear();
  run_summary().finished = committed || run_summary().written != Written::users_new;
  // Corruption left uncorrected is a finding cron must mail: its one line.
  if (status == status_corrupted && !platform::standard_output_was_terminal()) {
    const std::string text = run_summary().text();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.substr(0, text.find('\n')).c_str());
  }
  run.report.printf("Done...Press Any Key to Continue...\n");
  if (outputs) {
    platform::release_ending_signals(committed ? "quorvane: ended by a signal that came while the run's files were"
                                                 " put in place; they are complete\n"
                                               : nullptr);
  }
  wait_for_key();
  std::exit(status);
}

}  // namespace quorvane::app
