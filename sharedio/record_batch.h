#pragma once
// Transfers of more than one record under one region lock, beside the
// per-record transfers of shared_file.h that they fall back to.
//
// A batch read locks exactly the whole records it reads, for the time of one
// read, so another program that locks records of the same file sees the
// batch's bytes held for well under a millisecond. A held record keeps one
// region lock from the read of a record through the write-back of the same
// record, so that no other program's update can fall between them.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/files/stream.h"
#include "sharedio/piece_readers.h"

namespace quorvane::sharedio {

using platform::Stream;

// Reads records first, first + 1, ... (0-based: record i lies at byte
// i * size) into buffer, at most count of them, size > 0 bytes each, as
// count per-record transfers (a seek to the record, then locked_read of one
// record of size bytes) would read them:
//   - the records are read under one region lock on exactly their bytes,
//     never past the last whole record the file holds at that moment,
//     taken just before the read and released right after it;
//   - when another program holds any byte of that region, the records are
//     read one by one with the per-record transfer instead. The first is
//     waited for with its retries; at a later one that is held right now
//     the read stops short (*held set), so that the caller can deal with
//     the records before it first and then ask again from the held one;
//   - records beyond the file's last whole record are asked for one by one
//     as well (the file may have grown; usually the first of them fails).
//   - with `waited` given, a read that had to wait for a held record stops
//     right after that record (*waited set): whatever the caller reads for
//     the records after it is then read after the wait, as per-record
//     transfers would read it.
// A lock facility that is absent means plain reads, as for locked_read.
// Returns the records read whole. Fewer than count without *held or
// *waited means the next record could not be read (errno set), as its
// per-record transfer would have failed.
//
// With `pieces` given, the records read under the one lock are read by its
// piece readers (sharedio/piece_readers.h), on one thread or several, in
// pieces of whole records into the readers' own buffers, one over the
// other, and visit is called with each piece right after its read, while
// its bytes are still in the processor's cache and the lock is still held;
// those records are not in buffer afterwards. Which of the records the call
// returns were visited is said by
// the visits themselves (each names the index of its first record, 0 being
// `first`); every record that was read under the one lock was, and pieces
// past a short read may have been visited too. Records read one by one (a
// held region, records past the file's end as measured) are not visited.
// What a visit throws is thrown by the call once every piece is finished,
// with the region's lock released.
// The visit is the caller's, held by reference (a copy per batch would take
// memory and give it back while the readers' threads run): it must outlive
// the pieces.
struct RecordPieces {
  PieceReaders* readers;
  const PieceReaders::Visit& visit;
};
std::size_t locked_read_records(void* buffer, std::uint16_t size, std::uint32_t first, std::size_t count,
                                Stream* stream, bool* held, bool* waited = nullptr,
                                const RecordPieces* pieces = nullptr);

// A region lock on size bytes at the stream's position, taken by the
// constructor with the retry policy and held until release() or the end of
// the object. Transfers through it happen at the region's start without
// another lock. Without the lock facility (or for 0 bytes) nothing is
// locked and the transfers are plain ones.
class HeldRecord {
 public:
  HeldRecord(Stream* stream, std::uint16_t size);
  ~HeldRecord() { release(); }
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;

  // False when the lock was refused on every attempt or cannot be had at
  // all (errno set): then no transfer is made.
  bool held() const { return state_ != State::failed; }
  // The whole record into buffer, read at the stream's position (the
  // region's start, as the constructor found it): true when all size bytes
  // came.
  bool read(void* buffer);
  // Up to size bytes of data from the region's start: the bytes written.
  std::size_t write(const void* data, std::size_t bytes);
  // Releases the lock (once); errno is kept.
  void release();

 private:
  enum class State { plain, locked, failed, released };
  Stream* stream_;
  std::uint32_t offset_ = 0;
  std::uint16_t size_;
  State state_ = State::failed;
};

}  // namespace quorvane::sharedio
