// Apply: MWORK\USERS.NEW put in place of MWORK\USERS.SUP, for a board that
// has been taken down, as a transaction with a rollback journal
// (app/apply_mode.h).
//
//  1. Roll back an unfinished apply, if its journal is there.
//  2. Load the board read only (nothing created) and the conferences'
//     highest message numbers, as the run that made USERS.NEW did.
//  3. Refuse unless USERS.NEW holds exactly user count x record size bytes.
//  4. Hold the whole of USERS.SUP under one region lock (a node holding any
//     record makes this wait and then give up, as every open does).
//  5. Read USERS.SUP and USERS.NEW once, a batch at a time, check every
//     record of USERS.SUP as the run does and compare the result with
//     USERS.NEW's record: USERS.NEW is applied only where it is exactly what
//     a run would make from USERS.SUP as it is now. Where a node wrote a
//     record since USERS.NEW was made, the two differ: refuse and ask for a
//     new run. Meanwhile the old contents go to the journal.
//  6. From here on the ending signals are held off. The journal is made
//     complete, flushed, named and its directory flushed.
//  7. USERS.SUP is read again under the same lock (each batch must be the
//     one checked) and the repaired records are written over the old ones in
//     place, so USERS.SUP keeps its owner, mode and inode; then flushed.
//  8. The journal is renamed to the backup MWORK\USERS.SUP.BAK and the
//     directory flushed: the apply is finished. A held signal ends the run
//     only now, after the message that the records were applied.
// A failure after step 6 puts the old records back from the journal (or,
// once it has become the backup, from the backup).
//
// Nothing is shown on the screen: this is a maintenance step with a few
// lines on standard output (done) or standard error (refused or failed).

#include "app/apply_mode.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/batch_fingerprint.h"
#include "app/command_line.h"
#include "app/highest_numbers.h"
#include "app/output_names.h"
#include "app/run.h"
#include "app/supplement_check.h"
#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/memory_failure.h"
#include "bbsdata/user_batches.h"
#include "platform/files/file_services.h"
#include "platform/files/output_file.h"
#include "platform/files/stream.h"
#include "platform/process/run_endings.h"
#include "sharedio/shared_file.h"

namespace quorvane::app {

using bbsdata::data_set;

namespace {

constexpr const char* backup_name = "MWORK\\USERS.SUP.BAK";
constexpr const char* supplement_name = "MWORK\\USERS.SUP";
constexpr const char* users_new_name = "MWORK\\USERS.NEW";
constexpr std::size_t copy_chunk_bytes = 64 * 1024;

// The whole-file lock, where it was taken, goes before the message: a node
// waiting for it need not wait for the exit.
[[noreturn]] void refuse(const std::string& why) {
  bbsdata::release_supplement_file();
  std::fprintf(stderr, "quorvane: --apply: %s\n", why.c_str());
  std::exit(status_failure);
}

std::string error_text() { return std::strerror(errno); }

// The files as the messages name them: as the user finds them on the board
// ("mwork/USERS.NEW" beside "mwork/users.sup" on a board copied in lower
// case); USERS.SUP, the file the sysop knows, by its own name alone.
std::string users_new() { return board_name(users_new_name); }
std::string journal_name() { return board_name(apply_journal_name); }
std::string backup() { return board_name(backup_name); }
std::string supplements() { return file_part(board_name(supplement_name)); }
// What an apply that did not finish may have left in USERS.SUP.
std::string mixed_records() { return supplements() + " may hold a mix of old and new records"; }

std::string board_path(const char* dos_suffix) { return data_set.home_directory + "\\" + dos_suffix; }

// USERS.NEW, read only; its length checked against the board as it is.
platform::Stream* open_new_records(std::int64_t expected_bytes) {
  platform::Stream* records = platform::stream_open(board_path(users_new_name).c_str(), "rb", 0);
  if (records == nullptr) {
    if (errno == ENOENT) refuse("there is no " + users_new() + ": run quorvane (all users) first");
    refuse("cannot open " + users_new() + ": " + error_text());
  }
  const std::int64_t length = platform::file_services().length(platform::stream_handle(records));
  if (length < 0) refuse("cannot tell the length of " + users_new() + ": " + error_text());
  if (length != expected_bytes) {
    refuse(users_new() + " holds " + std::to_string(length) + " bytes, not " +
           std::to_string(data_set.user_count) + " users x " + std::to_string(data_set.supplement_size) +
           " bytes = " + std::to_string(expected_bytes) +
           ": it was not made from this board as it is now; run quorvane again");
  }
  return records;
}

bool read_whole(platform::Stream* stream, void* buffer, std::size_t bytes) {
  return bytes == 0 || platform::stream_read(buffer, 1, bytes, stream) == bytes;
}

// The one place apply calls the record check: the records of a batch, back
// to back as in the file, repaired in place.
void repair_batch(const SupplementCheck& check, std::uint8_t* records, std::size_t count, std::size_t record_bytes) {
  for (std::size_t i = 0; i < count; ++i) check.check(records + i * record_bytes);
}

// The host path of a board file, for a rename, a removal or the flush of its
// directory.
std::string host_path(const char* dos_suffix) { return platform::file_services().resolve(board_path(dos_suffix)); }

// Puts the first `bytes` of a copy of the old file (the journal, or the
// backup it has become) back over the held USERS.SUP. True when all of them
// are back and on the disk.
bool restore_from(const char* copy_name, std::int64_t bytes) {
  platform::Stream* copy = platform::stream_open(board_path(copy_name).c_str(), "rb", 0);
  if (copy == nullptr) return false;
  const auto chunk = bbsdata::allocate_or_fail<std::uint8_t>(copy_chunk_bytes);
  constexpr auto chunk_bytes = static_cast<std::int64_t>(copy_chunk_bytes);
  bool ok = true;
  for (std::int64_t at = 0; ok && at < bytes; at += chunk_bytes) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(bytes - at, chunk_bytes));
    ok = read_whole(copy, chunk.get(), n) && bbsdata::write_held_supplement_bytes(at, chunk.get(), n);
  }
  platform::stream_close(copy);
  return ok && bbsdata::sync_supplement_file();
}

// The journal's name removed and that removal on the disk.
bool remove_journal() {
  auto& files = platform::file_services();
  const std::string journal = host_path(apply_journal_name);
  return !journal.empty() && files.remove(journal) == 0 && files.sync_directory(journal) == 0;
}

// A failure once the journal is on the disk: the old records go back from
// `copy_name` (the journal, or the backup it was renamed to); with them
// back, the journal has done its work.
[[noreturn]] void write_failed(const char* copy_name, std::int64_t old_bytes, const std::string& why = error_text()) {
  const bool from_journal = std::strcmp(copy_name, apply_journal_name) == 0;
  if (restore_from(copy_name, old_bytes) && (!from_journal || remove_journal())) {
    refuse("writing " + supplements() + " failed (" + why + "); its old records were put back, nothing was changed");
  }
  refuse("writing " + supplements() + " failed (" + why + ") and its old records could not all be put back now: " +
         "the next run of quorvane puts them back from " + journal_name() + ", or restore " + supplements() + " from " +
         backup() + " before the board is started");
}

// Users per batch: about a batch's worth of bytes, whole records.
std::size_t users_per_batch(std::size_t record_bytes) {
  return std::max<std::size_t>(1, bbsdata::batch_bytes / std::max<std::size_t>(record_bytes, 1));
}

}  // namespace

namespace {

// The journal, opened for reading as every board file is (with the retries
// while access is denied); nullptr when there is none. One that is there but
// cannot be opened ends the program with the house's message.
platform::Stream* open_journal() {
  const std::string path = board_path(apply_journal_name);
  platform::Stream* journal = sharedio::shared_open(path.c_str(), "rb", platform::share_deny_none);
  if (journal != nullptr || errno == ENOENT) return journal;
  const std::string why = error_text();
  std::printf("\nUnable to open: USERS.SUP.JNL\n\n");
  std::fflush(stdout);
  std::fprintf(stderr,
               "quorvane: %s, the journal of an --apply that did not finish, cannot be read (%s): %s\n",
               journal_name().c_str(), why.c_str(), mixed_records().c_str());
  std::exit(status_failure);
}

}  // namespace

void end_check_if_apply_unfinished() {
  platform::Stream* journal = open_journal();
  if (journal == nullptr) return;
  platform::stream_close(journal);
  std::fprintf(stderr,
               "quorvane: an --apply did not finish (%s is there): %s; "
               "run quorvane --apply or quorvane to put the original records back\n",
               journal_name().c_str(), mixed_records().c_str());
  std::exit(status_failure);
}

bool roll_back_interrupted_apply() {
  platform::Stream* journal = open_journal();
  if (journal == nullptr) return false;
  const auto give_up = [](const std::string& why) {
    bbsdata::release_supplement_file();
    std::fprintf(stderr,
                 "quorvane: an --apply did not finish and its original records cannot be put back now (%s): "
                 "%s; %s holds the original file and stays for the next run\n",
                 why.c_str(), mixed_records().c_str(), journal_name().c_str());
    std::exit(status_failure);
  };
  const std::int64_t journal_bytes = platform::file_services().length(platform::stream_handle(journal));
  platform::stream_close(journal);
  if (journal_bytes < 0) give_up("cannot tell the length of " + journal_name() + ": " + error_text());
  bbsdata::reopen_supplements_for_writing();
  if (!bbsdata::hold_supplement_file()) give_up(supplements() + " is held by another program: take the board down");
  // An apply never changes the length of USERS.SUP: anything else is not
  // the file the journal was made of.
  const std::int64_t supplement_bytes = bbsdata::held_supplement_length();
  if (supplement_bytes != journal_bytes) {
    give_up(supplements() + " holds " + std::to_string(supplement_bytes) + " bytes and the journal " +
            std::to_string(journal_bytes) + "; put " + supplements() + " back from " + journal_name() + " by hand");
  }
  platform::hold_ending_signals();
  if (!restore_from(apply_journal_name, journal_bytes)) {
    give_up("cannot put them back over " + supplements() + ": " + error_text());
  }
  if (!remove_journal()) give_up("cannot remove " + journal_name() + ": " + error_text());
  bbsdata::release_supplement_file();
  bbsdata::close_all_streams();
  std::fprintf(stderr, "quorvane: an --apply did not finish: %s's original records were put back from %s\n",
               supplements().c_str(), journal_name().c_str());
  platform::release_ending_signals("quorvane: ended by a signal after the original records were put back\n");
  return true;
}

void apply_mode() {
  roll_back_interrupted_apply();
  bbsdata::load_data_set(bbsdata::Access::read_only);
  if (data_set.supplement_stream == nullptr) {
    refuse("there is no " + board_name(supplement_name) + " to apply " + users_new() + " to");
  }
  std::int32_t* const highest_numbers = allocate_highest_numbers();
  read_highest_numbers(highest_numbers);
  const auto record_bytes = static_cast<std::size_t>(data_set.supplement_size);
  const std::int64_t records_bytes = static_cast<std::int64_t>(data_set.user_count) * data_set.supplement_size;
  platform::Stream* new_records = open_new_records(records_bytes);

  bbsdata::reopen_supplements_for_writing();
  if (!bbsdata::hold_supplement_file()) {
    refuse(supplements() + " is held by another program (a node still running?): take the board down and try again");
  }
  const std::int64_t old_length = bbsdata::held_supplement_length();
  if (old_length < records_bytes) {
    refuse(supplements() + " holds fewer records than there are users: run quorvane again");
  }

  // The journal is a copy of the users' data: no more open than USERS.SUP.
  const int permission_bits = platform::stream_permission_bits(data_set.supplement_stream);
  if (permission_bits < 0) refuse("cannot tell the mode of " + supplements() + ": " + error_text());
  std::unique_ptr<platform::OutputFile> journal =
      platform::OutputFile::begin(board_path(apply_journal_name), static_cast<unsigned>(permission_bits));
  if (journal == nullptr) refuse("cannot make the journal " + journal_name() + ": " + error_text());

  // The one read of USERS.NEW: each batch of it compared with what the check
  // makes of the same batch of USERS.SUP.
  const SupplementCheck check(data_set.conference_count, data_set.file_area_count, highest_numbers);
  const auto users = static_cast<std::size_t>(data_set.user_count);
  // Buffers no larger than the board's records: a small board takes little.
  const std::size_t per_batch = std::min(users_per_batch(record_bytes), std::max<std::size_t>(users, 1));
  const std::size_t buffer_bytes = per_batch * record_bytes;
  const auto new_batch = bbsdata::allocate_or_fail<std::uint8_t>(buffer_bytes);
  const auto repaired = bbsdata::allocate_or_fail<std::uint8_t>(buffer_bytes);
  const auto fingerprints = bbsdata::allocate_or_fail<std::uint64_t>((users + per_batch - 1) / per_batch);
  bool already_applied = true;
  for (std::size_t first = 0, batch = 0; record_bytes > 0 && first < users; first += per_batch, ++batch) {
    const std::size_t count = std::min(per_batch, users - first);
    const std::size_t bytes = count * record_bytes;
    const auto at = static_cast<std::int64_t>(first * record_bytes);
    if (!bbsdata::read_held_supplement_bytes(at, repaired.get(), bytes)) {
      refuse("cannot read " + supplements() + ": " + error_text());
    }
    if (!read_whole(new_records, new_batch.get(), bytes)) refuse("cannot read " + users_new() + ": " + error_text());
    // The old records go to the journal (a scratch file that gets its name
    // only at the commit) and into the fingerprint, which the second read of
    // USERS.SUP must match, before they are repaired in place; once one
    // batch differs from USERS.NEW, the rest need not be compared unrepaired.
    fingerprints[batch] = batch_fingerprint(repaired.get(), bytes);
    journal->write(repaired.get(), bytes);
    if (already_applied && std::memcmp(repaired.get(), new_batch.get(), bytes) != 0) already_applied = false;
    repair_batch(check, repaired.get(), count, record_bytes);
    if (std::memcmp(repaired.get(), new_batch.get(), bytes) != 0) {
      std::size_t user = 0;
      while (std::memcmp(repaired.get() + user * record_bytes, new_batch.get() + user * record_bytes,
                         record_bytes) == 0) {
        ++user;
      }
      refuse(supplements() + " has changed since " + users_new() + " was made (user " +
             std::to_string(first + user + 1) +
             "'s record differs): a node wrote in between. Take the board down and run quorvane again");
    }
  }
  platform::stream_close(new_records);
  if (already_applied) {
    bbsdata::release_supplement_file();
    std::printf("quorvane: %s already holds the records of %s: nothing to do\n", supplements().c_str(),
                users_new().c_str());
    std::exit(status_ok);
  }
  // The bytes past the last user's record are kept in USERS.SUP as they are;
  // the journal holds them too, so that it is the whole old file.
  const auto chunk = bbsdata::allocate_or_fail<std::uint8_t>(copy_chunk_bytes);
  constexpr auto chunk_bytes = static_cast<std::int64_t>(copy_chunk_bytes);
  for (std::int64_t at = records_bytes; at < old_length; at += chunk_bytes) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(old_length - at, chunk_bytes));
    if (!bbsdata::read_held_supplement_bytes(at, chunk.get(), n)) {
      refuse("cannot read " + supplements() + ": " + error_text());
    }
    journal->write(chunk.get(), n);
  }

  // The write phase: no ending signal cuts it off part-way. The journal's
  // name is on the disk before USERS.SUP changes.
  platform::hold_ending_signals();
  if (!journal->commit()) {
    const std::string why = error_text();
    // USERS.SUP is untouched: a journal that got its name is not needed.
    if (journal->renamed() && !remove_journal()) {
      refuse("cannot write the journal " + journal_name() + " (" + why + "): " + supplements() +
             " is unchanged; remove " + journal_name());
    }
    refuse("cannot write the journal " + journal_name() + " (" + why + "): " + supplements() + " is unchanged");
  }
  for (std::size_t first = 0, batch = 0; record_bytes > 0 && first < users; first += per_batch, ++batch) {
    const std::size_t count = std::min(per_batch, users - first);
    const std::size_t bytes = count * record_bytes;
    const auto at = static_cast<std::int64_t>(first * record_bytes);
    if (!bbsdata::read_held_supplement_bytes(at, repaired.get(), bytes)) write_failed(apply_journal_name, old_length);
    if (batch_fingerprint(repaired.get(), bytes) != fingerprints[batch]) {
      write_failed(apply_journal_name, old_length, "its records changed under the lock since they were checked");
    }
    repair_batch(check, repaired.get(), count, record_bytes);
    if (!bbsdata::write_held_supplement_bytes(at, repaired.get(), bytes)) write_failed(apply_journal_name, old_length);
  }
  if (!bbsdata::sync_supplement_file()) write_failed(apply_journal_name, old_length);

  // Finished: the journal becomes the backup, in one rename over any older
  // backup.
  auto& files = platform::file_services();
  const std::string journal_path = host_path(apply_journal_name);
  const std::string backup_path = host_path(backup_name);
  if (journal_path.empty() || backup_path.empty() || files.replace(journal_path, backup_path) != 0) {
    write_failed(apply_journal_name, old_length);
  }
  if (files.sync_directory(backup_path) != 0) write_failed(backup_name, old_length);
  bbsdata::release_supplement_file();
  bbsdata::close_all_streams();
  std::printf("quorvane: %s now holds the %d repaired records of %s; its old contents are in %s\n",
              supplements().c_str(), static_cast<int>(data_set.user_count), users_new().c_str(), backup().c_str());
  const std::string signal_note = "quorvane: --apply: ended by a signal that came while " + supplements() +
                                  " was written; the records were applied\n";
  platform::release_ending_signals(signal_note.c_str());
  std::exit(status_ok);
}

}  // namespace quorvane::app
