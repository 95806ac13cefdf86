// Check only: every user (or user n) checked and reported as the repair
// would, on a data set loaded read only; nothing is written anywhere. The
// status tells a monitoring job the outcome.

#include "app/command_line.h"
#include "app/run.h"
#include "bbsdata/access.h"
#include "bbsdata/data_set.h"

namespace quorvane::app {

using bbsdata::data_set;

void check_mode(const Run& run, const char* user_argument) {
  bool any_corrupted = false;
  if (user_argument != nullptr) {
    any_corrupted = check_user(run, user_number_or_end(run, user_argument));
  } else {
    for (int n = 1; n <= data_set.user_count; ++n) {
      if (check_user(run, static_cast<std::int16_t>(n))) any_corrupted = true;
    }
  }
  bbsdata::close_all_streams();
  finish_run(run, any_corrupted ? status_corrupted : status_ok);
}

}  // namespace quorvane::app
