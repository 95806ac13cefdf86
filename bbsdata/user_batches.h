#pragma once
// The runs' reads of USERS.DAT and USERS.SUP (all users, check only, on
// read-write or read-only handles alike): consecutive users in batches, each file's records of a batch read under one region lock on
// exactly their bytes (sharedio/record_batch.h), about batch_bytes of each
// file at most and the same users in both. Nothing is kept across batches
// but the records of the current one, and no lock is held between reads.
//
// What the run sees is what read_user and read_supplement for n = 1, 2, ...
// give: the same records, and when a read fails at user n, the same message
// and status, after every user before n has been handed out. A batch whose
// lock another program holds is read record by record with the per-record
// retries, and a batch that had to wait for a record ends with that record:
// the users after it are read after the wait, as one by one they would be.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "bbsdata/records.h"
#include "sharedio/piece_readers.h"

namespace quorvane::bbsdata {

// About this much of each file per batch: large reads are cheap, and a
// batch's lock lasts only as long as one read of this size.
inline constexpr std::size_t batch_bytes = 1024 * 1024;
// The pieces a batch's supplement records are read in when they are looked
// at as they come (see look_at_supplements): small enough that a piece is
// still in the core's cache when it is looked at right after its read, and
// that a batch has pieces for every thread that reads.
inline constexpr std::size_t supplement_piece_bytes = 64 * 1024;

class UserBatches {
 public:
  // Sizes the batches from the loaded DataSet: as many users as fit in
  // batch_bytes of the larger record, at least one. Without memory for the
  // buffers: "\nNot enough memory!\n\n", status 1. Every user, or the
  // users first_user..last_user (inside 1..user_count).
  UserBatches();
  UserBatches(int first_user, int last_user);
  UserBatches(const UserBatches&) = delete;
  UserBatches& operator=(const UserBatches&) = delete;

  // Reads the next batch. False after the last user. A read that failed at
  // user n ends the program with that read's message here, on the call that
  // follows the batch of the users before n (or on this call when n is the
  // batch's first user).
  bool next();

  // The current batch: count() users from first_user().
  int count() const { return count_; }
  int first_user() const { return first_; }
  // User i's name, as UserRecord::user_name_view has it; valid until the
  // next call of next().
  std::string_view user_name(int i) const {
    const auto at = static_cast<std::size_t>(i);
    if (names_kept_ && names_at_[at].length != Name::in_record) {
      return {names_.get() + names_at_[at].offset, names_at_[at].length};
    }
    return users_[at].user_name_view();
  }
  // User i's supplement record, supplement_size bytes (none when 0), which
  // the caller may change in place.
  std::uint8_t* supplement(int i) { return current() + static_cast<std::size_t>(i) * record_bytes_; }
  // The current batch's supplement records, back to back, as in the file.
  // They stay where they are through the next call of next() (which reads
  // into the other of two buffers), so that they can be written out while
  // the next batch is read; the call after that reuses them.
  const std::uint8_t* supplements() const { return supplements_[buffer_].get(); }
  std::size_t supplements_bytes() const { return static_cast<std::size_t>(count_) * record_bytes_; }

  int users_per_batch() const { return per_batch_; }

  // From now on `look` is called with the supplement records of each batch
  // as they are read under the batch's one lock, in pieces of about
  // supplement_piece_bytes, on one or more threads at once (the caller's
  // among them): look(records, i, n) has the records of the batch's users
  // i .. i + n - 1. It is called, from any of the threads and never from two
  // for the same user, for every user of the batch next() then returns whose
  // record was read under that lock; the others (read one by one: a batch a
  // node holds, records past the file's end) are not handed over. The
  // records handed over are not in supplement(i) afterwards. The user
  // records are then read by the same threads and only their names kept
  // (see user_name). As many threads read as the machine and the board make
  // worth it, one when the file services cannot read from several. Called
  // before the first next(), it makes the batches as many times larger as
  // threads read. An empty function stops it.
  void look_at_supplements(sharedio::PieceReaders::Visit look);
  // Stops the look as an empty function would, but keeps the reading
  // threads (a run that ends then does not wait for them): the batches that
  // next() reads from then on are read into supplement(i) again, with their
  // user records whole (the batch in hand keeps its names), and the look,
  // with whatever it refers to, is no longer kept.
  void stop_looking();

 private:
  enum class Pending { none, user_read, supplement_read };
  bool read_per_record();
  void size_batches(std::size_t budget);
  unsigned reading_threads() const;
  std::uint8_t* current() { return supplements_[buffer_].get(); }

  std::size_t record_bytes_ = 0;  // supplement_size
  int per_batch_ = 1;
  int first_ = 1;
  int count_ = 0;
  int next_user_ = 1;
  int last_user_ = 0;
  int users_handed_out_ = 0;
  bool started_ = false;  // next() has been called
  Pending pending_ = Pending::none;
  std::unique_ptr<UserRecord[]> users_;
  std::unique_ptr<std::uint8_t[]> supplements_[2];
  int buffer_ = 1;
  sharedio::PieceReaders::Visit look_;
  bool looking_ = false;     // look_ is called, by readers_
  bool names_kept_ = false;  // the current batch was read while looking
  // While the supplements are looked at, the user records are looked at as
  // they are read too, and only their names kept: user i's name lies at
  // names_at_[i] in names_, or in its record when it was read one by one.
  struct Name {
    static constexpr std::uint32_t in_record = 0xFFFFFFFFu;
    std::uint32_t offset = 0;
    std::uint32_t length = in_record;
  };
  std::unique_ptr<char[]> names_;
  std::vector<Name> names_at_;
  sharedio::PieceReaders::Visit keep_names_;
  std::unique_ptr<sharedio::PieceReaders> readers_;  // they read the pieces looked at
};

// For tests: the budget of one batch in bytes from now on (batch_bytes
// unless set; batches then hold as many users as fit, at least one), or 0
// for the per-record path: every user read with read_user and
// read_supplement, one batch per user.
void set_batch_budget_for_testing(std::size_t bytes);
// For tests: from now on the records looked at as they are read are read by
// `threads` threads (0: as many as a run would choose) in pieces of about
// piece_bytes (0: supplement_piece_bytes).
void set_reading_for_testing(unsigned threads, std::size_t piece_bytes);

}  // namespace quorvane::bbsdata
