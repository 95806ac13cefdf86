// Single user: user n checked and its record written back in place in
// USERS.SUP, whether it was corrupted or not, under one lock on the record
// from its read through its write.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/command_line.h"
#include "app/run.h"
#include "app/run_summary.h"
#include "app/user_check.h"
#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "platform/files/stream.h"
#include "platform/process/run_endings.h"

namespace quorvane::app {

using bbsdata::data_set;

void single_user_mode(const Run& run, std::int16_t user) {
  bbsdata::read_user(user);
  const std::string_view name = data_set.user_record.user_name_view();
  // The record stays locked from its read through its write-back, so the
  // name and verdict are drawn only after it has been given back.
  UserCheck user_check(run);
  bool corrupted = false;
  bbsdata::update_supplement(user, [&](std::uint8_t* record) { corrupted = user_check.check(user, name, record); });
  std::string line;
  UserCheck::report(user, name, corrupted, line);
  run.report.print(line.data(), line.size());
  // The close is where a network file system reports a write it could not
  // make after all: the repaired record may not be in USERS.SUP.
  const int closed = platform::stream_close(data_set.supplement_stream);
  data_set.supplement_stream = nullptr;
  if (closed != 0) {
    platform::print_failure("\nDisk write error: USERS.SUP\n\n");
    std::exit(status_failure);
  }
  bbsdata::close_all_streams();
  run_summary().written = Written::one_record;
  run_summary().single_user = user;
  finish_run(run, status_ok);
}

}  // namespace quorvane::app
