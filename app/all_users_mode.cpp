// All users: every user checked in turn, every repaired record appended to
// MWORK\USERS.NEW in user order; USERS.SUP is left as it was.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/run.h"
#include "app/run_summary.h"
#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "platform/file_services.h"
#include "platform/output_file.h"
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
  // Ordinary file access: no retries, no sharing value, no region locks. The
  // records go to a scratch file that becomes USERS.NEW only once it is
  // whole; a copy of the users' data is no more open than USERS.SUP.
  const int permission_bits = platform::stream_permission_bits(data_set.supplement_stream);
  std::unique_ptr<platform::OutputFile> out =
      permission_bits < 0 ? nullptr : platform::OutputFile::begin(path, static_cast<unsigned>(permission_bits));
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
    if (!out->write(data_set.conference_states, sizeof(bbsdata::ConferenceState) * conferences) ||
        !out->write(data_set.area_flags, sizeof(bbsdata::AreaFlag) * areas)) {
      new_file_write_failed(run);
    }
  }
  bbsdata::close_all_streams();
  if (!out->commit()) new_file_write_failed(run);
  finish_run(run, status_ok);
}

}  // namespace quorvane::app
