// All users: every user checked in turn, every repaired record appended to
// MWORK\USERS.NEW in user order; USERS.SUP is left as it was.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/command_line.h"
#include "app/run.h"
#include "app/run_summary.h"
#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "platform/file_services.h"
#include "platform/stream.h"

namespace quorvane::app {

using bbsdata::data_set;

namespace {

// A failed write or close of USERS.NEW must not end in "Done...": a short file
// would be taken for a complete one.
[[noreturn]] void new_file_write_failed(const Run& run) {
  run.report.printf("Disk write error: USERS.NEW!\n");
  run.report.printf("Press any key.....");
  wait_for_key();
  std::exit(status_failure);
}

}  // namespace

void all_users_mode(const Run& run) {
  const std::string path = data_set.home_directory + "\\MWORK\\USERS.NEW";
  // Ordinary file access: no retries, no sharing value, no region locks.
  platform::Stream* out = platform::stream_open(path.c_str(), "wb", 0, /*buffered=*/true);
  if (out == nullptr) {
    run.report.printf("Unable to open: USERS.NEW!\n");
    run.report.printf("Press any key.....");
    wait_for_key();
    std::exit(status_failure);
  }
  run_summary().written = Written::users_new;
  const auto conferences = static_cast<std::size_t>(data_set.conference_count);
  const auto areas = static_cast<std::size_t>(data_set.file_area_count);
  for (int n = 1; n <= data_set.user_count; ++n) {
    check_user(run, static_cast<std::int16_t>(n));
    if (conferences > 0 &&
        platform::stream_write(data_set.conference_states, sizeof(bbsdata::ConferenceState),
                               conferences, out) != conferences) {
      new_file_write_failed(run);
    }
    if (areas > 0 &&
        platform::stream_write(data_set.area_flags, sizeof(bbsdata::AreaFlag), areas, out) != areas) {
      new_file_write_failed(run);
    }
  }
  bbsdata::close_all_streams();
  if (platform::stream_close(out) != 0) new_file_write_failed(run);
  finish_run(run, status_ok);
}

}  // namespace quorvane::app
