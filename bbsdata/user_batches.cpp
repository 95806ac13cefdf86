#include "bbsdata/user_batches.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/memory_failure.h"
#include "bbsdata/read_failures.h"
#include "platform/files/file_services.h"
#include "sharedio/record_batch.h"

namespace quorvane::bbsdata {

namespace {

std::size_t batch_budget = batch_bytes;
unsigned threads_for_testing = 0;
std::size_t piece_budget = supplement_piece_bytes;

}  // namespace

void set_batch_budget_for_testing(std::size_t bytes) { batch_budget = bytes; }

void set_reading_for_testing(unsigned threads, std::size_t piece_bytes) {
  threads_for_testing = threads;
  piece_budget = piece_bytes > 0 ? piece_bytes : supplement_piece_bytes;
}

UserBatches::UserBatches() : UserBatches(1, data_set.user_count) {}

UserBatches::UserBatches(int first_user, int last_user)
    : record_bytes_(static_cast<std::size_t>(data_set.supplement_size)),
      first_(first_user),
      next_user_(first_user),
      last_user_(last_user),
      users_handed_out_(std::max(last_user - first_user + 1, 0)) {
  size_batches(batch_budget);
}

void UserBatches::size_batches(std::size_t budget) {
  per_batch_ = 1;
  if (budget > 0) {
    const std::size_t larger = std::max(UserRecord::size, record_bytes_);
    per_batch_ = static_cast<int>(std::clamp<std::size_t>(budget / larger, 1, 32767));
  }
  const auto users =
      static_cast<std::size_t>(std::min<int>(per_batch_, std::max<int>(users_handed_out_, 1)));
  per_batch_ = static_cast<int>(users);
  users_.reset();
  supplements_[0].reset();
  supplements_[1].reset();
  users_ = allocate_or_fail<UserRecord>(users);
  // Pages are touched only as records are read into them: a board of one
  // batch never uses the second buffer, and a batch whose records are
  // looked at as they are read uses neither but for records read one by one.
  supplements_[0] = allocate_or_fail<std::uint8_t>(users * record_bytes_);
  supplements_[1] = allocate_or_fail<std::uint8_t>(users * record_bytes_);
}

// How many threads read the records looked at: as many as the machine has
// cores, eight at most (on 15 cores, eight read the 177 MB of a 32,767-user
// board in two thirds of the time four take; more gain little), one for
// every few megabytes of records at most (a thread costs about as much to
// start as reading that much, so a small board is read by the run's own
// thread), and one where the file services cannot read from several.
unsigned UserBatches::reading_threads() const {
  if (!platform::file_services().reads_from_several_threads()) return 1;
  if (threads_for_testing > 0) return threads_for_testing;
  constexpr std::size_t bytes_per_thread = 4 * 1024 * 1024;
  const std::size_t worth = 1 + static_cast<std::size_t>(users_handed_out_) * record_bytes_ / bytes_per_thread;
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<unsigned>(std::min<std::size_t>(std::clamp(cores, 1u, 8u), worth));
}

void UserBatches::look_at_supplements(sharedio::PieceReaders::Visit look) {
  look_ = std::move(look);
  looking_ = false;
  if (!look_ || record_bytes_ == 0) {
    readers_.reset();
    return;
  }
  if (readers_ != nullptr) {
    looking_ = true;
    return;
  }
  const unsigned threads = reading_threads();
  // Read by several threads at once, a batch of that many times the budget
  // is read in the time one thread takes for one budget, so its lock is
  // held no longer; and each batch has pieces enough for every thread. The
  // batch's memory is made before the threads start: memory given back
  // while other threads run costs every core they run on a flush.
  if (!started_ && batch_budget > 0 && threads > 1) size_batches(batch_budget * threads);
  try {
    // Room for every name of a batch at its longest; only the pages the
    // names take are ever touched. Each piece's names are kept from the
    // place of its first record on, so pieces read at once never meet.
    names_.reset(new char[static_cast<std::size_t>(per_batch_) * UserRecord::size]);
    names_at_.assign(static_cast<std::size_t>(per_batch_), Name{});
    readers_ = std::make_unique<sharedio::PieceReaders>(threads, piece_budget, std::max(record_bytes_, UserRecord::size));
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
  keep_names_ = [this](const std::uint8_t* records, std::size_t first, std::size_t count) {
    std::size_t offset = first * UserRecord::size;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* record = records + i * UserRecord::size;
      const std::size_t length = UserRecord::user_name_length(record);
      std::memcpy(names_.get() + offset, record, length);
      names_at_[first + i] = Name{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)};
      offset += length;
    }
  };
  looking_ = true;
}

void UserBatches::stop_looking() {
  looking_ = false;
  look_ = nullptr;
}

// Today's per-record reads, for tests that hold the batches against them.
bool UserBatches::read_per_record() {
  const auto user = static_cast<std::int16_t>(next_user_);
  read_user(user);
  read_supplement(user);
  users_[0] = data_set.user_record;
  arrays_to_image(current());
  first_ = next_user_;
  count_ = 1;
  ++next_user_;
  return true;
}

bool UserBatches::next() {
  if (pending_ == Pending::user_read) detail::fail_user_read();
  if (pending_ == Pending::supplement_read) detail::fail_supplement_read();
  count_ = 0;
  names_kept_ = false;
  started_ = true;
  if (next_user_ > last_user_) return false;
  buffer_ = 1 - buffer_;
  if (batch_budget == 0) return read_per_record();

  const auto wanted = static_cast<std::size_t>(std::min(per_batch_, last_user_ - next_user_ + 1));
  const auto first = static_cast<std::uint32_t>(next_user_ - 1);
  // Per user the user record comes before the supplement: the users whose
  // user record was read are the ones whose supplement is asked for. A read
  // that stopped at a record another program holds is no failure: the batch
  // ends before that user, and the next one begins with it (and waits).
  //
  // A read that had to wait for a held record stops right after it: a node
  // may have renamed the users after it (or changed their records) during
  // the wait, so their names are read again, after the wait, by the next
  // batch, just as one user after another would read them.
  bool users_held = false;
  bool users_waited = false;
  // While the supplements are looked at as they are read, so are the user
  // records, by the same threads: only the names are kept.
  const sharedio::RecordPieces user_pieces{readers_.get(), keep_names_};
  names_kept_ = looking_;
  if (looking_) std::fill(names_at_.begin(), names_at_.end(), Name{});
  std::size_t users = 0;
  std::size_t both = 0;
  bool supplements_held = false;
  bool supplements_waited = false;
  // A look that finds no memory ends the run as any allocation of the
  // board's records would (the reads release their locks first).
  try {
    users = sharedio::locked_read_records(users_.get(), UserRecord::size, first, wanted, data_set.user_stream,
                                          &users_held, &users_waited, looking_ ? &user_pieces : nullptr);
    both = users;
    if (record_bytes_ > 0 && users > 0) {
      const sharedio::RecordPieces pieces{readers_.get(), look_};
      both = sharedio::locked_read_records(current(), static_cast<std::uint16_t>(record_bytes_), first, users,
                                           data_set.supplement_stream, &supplements_held, &supplements_waited,
                                           looking_ ? &pieces : nullptr);
    }
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
  if (both < users && !supplements_held && !supplements_waited) {
    pending_ = Pending::supplement_read;
  } else if (users < wanted && !users_held && !users_waited && both == users) {
    pending_ = Pending::user_read;
  }
  first_ = next_user_;
  count_ = static_cast<int>(both);
  next_user_ += count_;
  // Nothing to hand out: the failure is this call's.
  if (count_ == 0) return next();
  return true;
}

}  // namespace quorvane::bbsdata
