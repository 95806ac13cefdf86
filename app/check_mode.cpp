// Check only: every user (or user n) checked and reported as the repair
// would, on a data set loaded read only; nothing is written anywhere. The
// users are read in batches on read-only handles, under read locks only.
// The status tells a monitoring job the outcome.

#include "app/command_line.h"
#include "app/run.h"
#include "app/user_check.h"
#include "bbsdata/data_set.h"
#include "bbsdata/user_batches.h"

namespace quorvane::app {

using bbsdata::data_set;

void check_mode(const Run& run, const char* user_argument) {
  int first = 1;
  int last = data_set.user_count;
  if (user_argument != nullptr) first = last = user_number_or_end(run, user_argument);
  bbsdata::UserBatches batches(first, last);
  const bool any_corrupted =
      check_batches(run, batches, [&run](const std::string& lines) { run.report.print(lines.data(), lines.size()); });
  bbsdata::close_all_streams();
  finish_run(run, any_corrupted ? status_corrupted : status_ok);
}

}  // namespace quorvane::app
