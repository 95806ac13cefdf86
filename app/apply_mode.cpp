// Apply: MWORK\USERS.NEW put in place of MWORK\USERS.SUP, for a board that
// has been taken down, all or nothing.
//
//  1. Load the board read only (nothing created) and the conferences'
//     highest message numbers, as the run that made USERS.NEW did.
//  2. Refuse unless USERS.NEW holds exactly user count x record size bytes.
//  3. Hold the whole of USERS.SUP under one region lock (a node holding any
//     record makes this wait and then give up, as every open does).
//  4. Check every record of USERS.SUP as the run does and compare the result
//     with USERS.NEW's record: USERS.NEW is applied only where it is exactly
//     what a run would make from USERS.SUP as it is now. Where a node wrote a
//     record since USERS.NEW was made, the two differ: refuse and ask for a
//     new run. Meanwhile the old contents go to the backup MWORK\USERS.SUP.BAK
//     (complete or untouched, flushed to the disk).
//  5. Write the new records over the old ones in place, so USERS.SUP keeps
//     its owner, mode and inode, and flush them to the disk. A failure there
//     puts the old records back from the backup.
//
// Nothing is shown on the screen: this is a maintenance step with a few
// lines on standard output (done) or standard error (refused or failed).

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run.h"
#include "app/supplement_check.h"
#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "platform/file_services.h"
#include "platform/output_file.h"
#include "platform/stream.h"

namespace quorvane::app {

using bbsdata::data_set;

namespace {

constexpr const char* backup_name = "MWORK\\USERS.SUP.BAK";
constexpr std::size_t copy_chunk_bytes = 64 * 1024;

// The whole-file lock, where it was taken, goes before the message: a node
// waiting for it need not wait for the exit.
[[noreturn]] void refuse(const std::string& why) {
  bbsdata::release_supplement_file();
  std::fprintf(stderr, "quorvane: --apply: %s\n", why.c_str());
  std::exit(status_failure);
}

std::string error_text() { return std::strerror(errno); }

std::string board_path(const char* dos_suffix) { return data_set.home_directory + "\\" + dos_suffix; }

// USERS.NEW, read only; its length checked against the board as it is.
platform::Stream* open_new_records(std::int64_t expected_bytes) {
  platform::Stream* records = platform::stream_open(board_path("MWORK\\USERS.NEW").c_str(), "rb", 0);
  if (records == nullptr) {
    if (errno == ENOENT) refuse("there is no MWORK/USERS.NEW: run quorvane (all users) first");
    refuse("cannot open MWORK/USERS.NEW: " + error_text());
  }
  const std::int64_t length = platform::file_services().length(platform::stream_handle(records));
  if (length < 0) refuse("cannot tell the length of MWORK/USERS.NEW: " + error_text());
  if (length != expected_bytes) {
    refuse("MWORK/USERS.NEW holds " + std::to_string(length) + " bytes, not " +
           std::to_string(data_set.user_count) + " users x " + std::to_string(data_set.supplement_size) +
           " bytes = " + std::to_string(expected_bytes) +
           ": it was not made from this board as it is now; run quorvane again");
  }
  return records;
}

bool read_whole(platform::Stream* stream, void* buffer, std::size_t bytes) {
  return bytes == 0 || platform::stream_read(buffer, 1, bytes, stream) == bytes;
}

// The repaired image the check left in the DataSet arrays, as file bytes.
void repaired_image(std::uint8_t* image) {
  const std::size_t state_bytes = static_cast<std::size_t>(data_set.conference_count) * bbsdata::ConferenceState::size;
  const std::size_t flag_bytes = static_cast<std::size_t>(data_set.file_area_count) * bbsdata::AreaFlag::size;
  if (state_bytes > 0) std::memcpy(image, data_set.conference_states, state_bytes);
  if (flag_bytes > 0) std::memcpy(image + state_bytes, data_set.area_flags, flag_bytes);
}

void load_image(const std::uint8_t* image) {
  const std::size_t state_bytes = static_cast<std::size_t>(data_set.conference_count) * bbsdata::ConferenceState::size;
  const std::size_t flag_bytes = static_cast<std::size_t>(data_set.file_area_count) * bbsdata::AreaFlag::size;
  if (state_bytes > 0) std::memcpy(data_set.conference_states, image, state_bytes);
  if (flag_bytes > 0) std::memcpy(data_set.area_flags, image + state_bytes, flag_bytes);
}

// Puts the first `bytes` of the backup back over USERS.SUP. True when all
// of them are back and on the disk.
bool restore_from_backup(std::int64_t bytes) {
  platform::Stream* backup = platform::stream_open(board_path(backup_name).c_str(), "rb", 0);
  if (backup == nullptr) return false;
  std::vector<std::uint8_t> chunk(copy_chunk_bytes);
  bool ok = true;
  for (std::int64_t at = 0; ok && at < bytes; at += static_cast<std::int64_t>(chunk.size())) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(bytes - at, static_cast<std::int64_t>(chunk.size())));
    ok = read_whole(backup, chunk.data(), n) && bbsdata::write_held_supplement_bytes(at, chunk.data(), n);
  }
  platform::stream_close(backup);
  return ok && bbsdata::sync_supplement_file();
}

[[noreturn]] void write_failed(std::int64_t written_bytes) {
  const std::string why = error_text();
  if (restore_from_backup(written_bytes)) {
    refuse("writing USERS.SUP failed (" + why + "); its old records were put back, nothing was changed");
  }
  refuse("writing USERS.SUP failed (" + why + ") and its old records could not all be put back: "
         "restore USERS.SUP from MWORK/USERS.SUP.BAK before the board is started");
}

}  // namespace

void apply_mode() {
  bbsdata::load_data_set(bbsdata::Access::read_only);
  if (data_set.supplement_stream == nullptr) refuse("there is no MWORK/USERS.SUP to apply MWORK/USERS.NEW to");
  std::int32_t* const highest_numbers = allocate_highest_numbers();
  read_highest_numbers(highest_numbers);
  const auto record_bytes = static_cast<std::size_t>(data_set.supplement_size);
  const std::int64_t records_bytes = static_cast<std::int64_t>(data_set.user_count) * data_set.supplement_size;
  platform::Stream* new_records = open_new_records(records_bytes);

  bbsdata::reopen_supplements_for_writing();
  if (!bbsdata::hold_supplement_file()) {
    refuse("USERS.SUP is held by another program (a node still running?): take the board down and try again");
  }
  const std::int64_t old_length = bbsdata::held_supplement_length();
  if (old_length < records_bytes) {
    refuse("USERS.SUP holds fewer records than there are users: run quorvane again");
  }

  // The backup is a copy of the users' data: no more open than USERS.SUP.
  const int permission_bits = platform::stream_permission_bits(data_set.supplement_stream);
  if (permission_bits < 0) refuse("cannot tell the mode of USERS.SUP: " + error_text());
  std::unique_ptr<platform::OutputFile> backup =
      platform::OutputFile::begin(board_path(backup_name), static_cast<unsigned>(permission_bits));
  if (backup == nullptr) refuse("cannot make the backup MWORK/USERS.SUP.BAK: " + error_text());

  std::vector<std::uint8_t> old_record(record_bytes), new_record(record_bytes), repaired(record_bytes);
  bool already_applied = true;
  for (int n = 1; n <= data_set.user_count; ++n) {
    const std::int64_t at = static_cast<std::int64_t>(n - 1) * data_set.supplement_size;
    if (!bbsdata::read_held_supplement_bytes(at, old_record.data(), record_bytes)) {
      refuse("cannot read USERS.SUP: " + error_text());
    }
    if (!read_whole(new_records, new_record.data(), record_bytes)) {
      refuse("cannot read MWORK/USERS.NEW: " + error_text());
    }
    load_image(old_record.data());
    check_supplement(highest_numbers);
    repaired_image(repaired.data());
    if (repaired != new_record) {
      refuse("USERS.SUP has changed since MWORK/USERS.NEW was made (user " + std::to_string(n) +
             "'s record differs): a node wrote in between. Take the board down and run quorvane again");
    }
    if (old_record != new_record) already_applied = false;
    backup->write(old_record.data(), record_bytes);
  }
  if (already_applied) {
    bbsdata::release_supplement_file();
    std::printf("quorvane: USERS.SUP already holds the records of MWORK/USERS.NEW: nothing to do\n");
    std::exit(status_ok);
  }
  // The bytes past the last user's record are kept in USERS.SUP as they are;
  // the backup holds them too, so that it is the whole old file.
  std::vector<std::uint8_t> chunk(copy_chunk_bytes);
  for (std::int64_t at = records_bytes; at < old_length; at += static_cast<std::int64_t>(chunk.size())) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(old_length - at, static_cast<std::int64_t>(chunk.size())));
    if (!bbsdata::read_held_supplement_bytes(at, chunk.data(), n)) refuse("cannot read USERS.SUP: " + error_text());
    backup->write(chunk.data(), n);
  }
  if (!backup->commit()) {
    refuse("cannot write the backup MWORK/USERS.SUP.BAK (" + error_text() + "): USERS.SUP is unchanged");
  }

  if (platform::stream_seek(new_records, 0, SEEK_SET) != 0) refuse("cannot read MWORK/USERS.NEW: " + error_text());
  for (int n = 1; n <= data_set.user_count; ++n) {
    const std::int64_t at = static_cast<std::int64_t>(n - 1) * data_set.supplement_size;
    if (!read_whole(new_records, new_record.data(), record_bytes)) write_failed(at);
    if (!bbsdata::write_held_supplement_bytes(at, new_record.data(), record_bytes)) {
      write_failed(at + static_cast<std::int64_t>(record_bytes));
    }
  }
  if (!bbsdata::sync_supplement_file()) write_failed(records_bytes);
  bbsdata::release_supplement_file();
  platform::stream_close(new_records);
  bbsdata::close_all_streams();
  std::printf("quorvane: USERS.SUP now holds the %d repaired records of MWORK/USERS.NEW;"
              " its old contents are in MWORK/USERS.SUP.BAK\n",
              static_cast<int>(data_set.user_count));
  std::exit(status_ok);
}

}  // namespace quorvane::app
