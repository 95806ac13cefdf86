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
#include "app/output_names.h"
#include "app/run.h"
#include "app/run_summary.h"
#include "app/user_check.h"
#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/user_batches.h"
#include "platform/files/file_services.h"
#include "platform/files/output_file.h"
#include "platform/files/stream.h"

namespace quorvane::app {

using bbsdata::data_set;

namespace {

// A failed write or close of USERS.NEW must not end in "Done...": a short file
// would be taken for a complete one.
[[noreturn]] void new_file_write_failed(const Run& run) {
  report_failure(run, "Disk write error: USERS.NEW!");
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
    report_failure(run, "Unable to open: USERS.NEW!");
    run.report.printf("Press any key.....");
    wait_for_key();
    std::exit(status_failure);
  }
  run_summary().written = Written::users_new;
  // The whole file's space at once: measured, the write-back of a file
  // whose blocks are all allocated up front takes markedly less time than
  // allocating them batch by batch on the way to the disk.
  out->reserve(static_cast<std::int64_t>(data_set.user_count) * data_set.supplement_size);
  bbsdata::UserBatches batches;
  // Each batch's records go out in one large write, on a second thread while
  // the next batch is read and checked. The same thread then starts their
  // write-back to the disk, so that the disk works beside the run and the
  // flush before the rename waits only for the last batch.
  platform::OutputFile& file = *out;
  BatchWriter writer([&file](const std::uint8_t* records, std::size_t bytes) { return file.write(records, bytes); },
                     [&file] { file.start_write_back(); },
                     /*threaded=*/data_set.user_count > batches.users_per_batch());
  check_batches(run, batches, [&](const std::string& lines) {
    // The batch before is written (or failed) before this one is reported.
    if (!writer.wait()) new_file_write_failed(run);
    run.report.print(lines.data(), lines.size());
    writer.submit(batches.supplements(), batches.supplements_bytes());
  });
  if (!writer.finish()) new_file_write_failed(run);
  bbsdata::close_all_streams();
  // USERS.NEW whole and on the disk; its name comes after the details file's.
  if (!out->prepare()) new_file_write_failed(run);
  finish_run(run, status_ok, [&run, &out] {
    if (out->commit()) return;
    if (!out->renamed()) new_file_write_failed(run);
    warn_name_not_flushed(run, board_name("MWORK\\USERS.NEW"));
  });
}

}  // namespace quorvane::app
