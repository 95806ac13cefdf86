// All users: every user checked in turn, every repaired record appended to
// MWORK\USERS.NEW in user order; USERS.SUP is left as it was. The users and
// their supplements are read in batches (bbsdata/user_batches.h), checked
// in place and reported a batch at a time.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/batch_writer.h"
#include "app/command_line.h"
#include "app/run.h"
#include "app/run_summary.h"
#include "app/user_check.h"
#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/user_batches.h"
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

// With the details report the user's record goes through the DataSet, where
// the report finds what was read and what the check left.
bool check_with_details(const Run& run, bbsdata::UserBatches& batches, int i, std::int16_t user) {
  data_set.user_record = batches.user(i);
  bbsdata::image_to_arrays(batches.supplement(i));
  const bool corrupted = check_current_supplement(run, user);
  bbsdata::arrays_to_image(batches.supplement(i));
  return corrupted;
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
  // The whole file's space at once: measured, the write-back of a file
  // whose blocks are all allocated up front takes markedly less time than
  // allocating them batch by batch on the way to the disk.
  out->reserve(static_cast<std::int64_t>(data_set.user_count) * data_set.supplement_size);
  const SupplementCheck check(data_set.conference_count, data_set.file_area_count, run.highest_numbers);
  bbsdata::UserBatches batches;
  // Each batch's records go out in one large write, on a second thread while
  // the next batch is read and checked. The same thread then starts their
  // write-back to the disk, so that the disk works beside the run and the
  // flush before the rename waits only for the last batch.
  platform::OutputFile& file = *out;
  BatchWriter writer([&file](const std::uint8_t* records, std::size_t bytes) { return file.write(records, bytes); },
                     [&file] { file.start_write_back(); },
                     /*threaded=*/data_set.user_count > batches.users_per_batch());
  std::string lines;
  while (batches.next()) {
    lines.clear();
    for (int i = 0; i < batches.count(); ++i) {
      const auto user = static_cast<std::int16_t>(batches.first_user() + i);
      const bool corrupted = run.details == nullptr ? check.check(batches.supplement(i))
                                                    : check_with_details(run, batches, i, user);
      append_report_line(lines, batches.user(i).user_name_view(), corrupted);
      run_summary().note_user(user, corrupted);
    }
    // The batch before is written (or failed) before this one is reported.
    if (!writer.wait()) new_file_write_failed(run);
    run.report.print(lines.data(), lines.size());
    writer.submit(batches.supplements(), batches.supplements_bytes());
  }
  if (!writer.finish()) new_file_write_failed(run);
  bbsdata::close_all_streams();
  if (!out->commit()) new_file_write_failed(run);
  finish_run(run, status_ok);
}

}  // namespace quorvane::app
