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
#include "platform/pc.h"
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
