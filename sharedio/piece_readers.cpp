#include "sharedio/piece_readers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "platform/files/file_write.h"
#include "platform/process/process_thread.h"

namespace quorvane::sharedio {

namespace {

constexpr std::size_t page_bytes = 4096;
constexpr std::uint64_t low_half = 0xFFFFFFFFu;

constexpr std::uint64_t generation_of(std::uint64_t value) { return value >> 32; }
constexpr std::uint64_t index_of(std::uint64_t value) { return value & low_half; }

// How long a thread with nothing to read watches for the next read before
// it sleeps.
constexpr std::chrono::microseconds watch_time{250};

// A spin-wait step that lets the core's other thread run.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

PieceReaders::Buffer::~Buffer() {
  if (bytes != nullptr) ::operator delete[](bytes, std::align_val_t{page_bytes});
}

PieceReaders::PieceReaders(unsigned threads, std::size_t piece_bytes, std::size_t largest_record_bytes)
    : piece_bytes_(std::max<std::size_t>(piece_bytes, 1)),
      largest_record_bytes_(largest_record_bytes),
      buffer_bytes_(std::max(piece_bytes_, largest_record_bytes_)) {
  threads = std::max(threads, 1u);
  buffers_.resize(threads);
  // The caller's buffer is taken (its pages faulted in) before any other
  // thread starts: a thread's start holds the process's memory map, and a
  // first read that faulted meanwhile would wait for it.
  buffers_[0].bytes = new (std::align_val_t{page_bytes}) std::uint8_t[buffer_bytes_];
  std::memset(buffers_[0].bytes, 0, buffer_bytes_);
  // Starting a thread costs the starter about a tenth of a millisecond: the
  // caller starts one, and that one the others, while the caller goes on.
  // Each thread makes its own buffer.
  others_.resize(threads - 1);
  if (threads > 1) others_[0] = start(1);
}

std::thread PieceReaders::start(unsigned index) {
  try {
    return platform::start_thread_without_signals([this, index] {
      if (index == 1) {
        for (unsigned i = 2; i < buffers_.size(); ++i) others_[i - 1] = start(i);
      }
      serve(buffers_[index]);
    });
  } catch (const std::system_error&) {
    return {};  // the threads that did start read; the caller's always does
  }
}

PieceReaders::~PieceReaders() {
  stopping_.store(true, std::memory_order_release);
  wake_.fetch_add(1, std::memory_order_release);
  wake_.notify_all();
  // The first thread started the others: once it is joined, they are all
  // there to be joined.
  for (std::thread& thread : others_) {
    if (thread.joinable()) thread.join();
  }
}

// A thread other than the caller's: waits for a read, takes pieces of it
// while there are any, and waits again.
void PieceReaders::serve(Buffer& buffer) {
  buffer.bytes = new (std::align_val_t{page_bytes}, std::nothrow) std::uint8_t[buffer_bytes_];
  if (buffer.bytes == nullptr) return;  // the others read without it
  serving_.fetch_add(1, std::memory_order_acq_rel);
  for (;;) {
    const std::uint32_t seen = wake_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    std::uint64_t piece = 0;
    while (claim(piece)) read_piece(piece, buffer);
    // The next read usually comes within a fraction of a millisecond (the
    // caller reads the batch's other file and reports in between): watched
    // for that long, it is taken up at once instead of after a wake-up.
    const auto until = std::chrono::steady_clock::now() + watch_time;
    bool woken = false;
    while (!woken && std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < 64 && !woken; ++i) {
        pause();
        woken = wake_.load(std::memory_order_acquire) != seen;
      }
    }
    if (!woken) wake_.wait(seen, std::memory_order_acquire);
  }
}

// Takes the next piece of the read in progress, if it has one left. The
// swap succeeds only while the generation is the one whose number of pieces
// was read beside it, so a thread that is late for one read never takes a
// piece of the next one with the old read's figures; and the read's fields
// stay as they are until every piece taken is finished.
bool PieceReaders::claim(std::uint64_t& piece) {
  std::uint64_t next = next_.load(std::memory_order_acquire);
  for (;;) {
    const std::uint64_t limit = limit_.load(std::memory_order_acquire);
    if (generation_of(limit) != generation_of(next)) {
      next = next_.load(std::memory_order_acquire);
      if (generation_of(limit_.load(std::memory_order_acquire)) != generation_of(next)) return false;
      continue;
    }
    if (index_of(next) >= index_of(limit)) return false;
    if (next_.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      piece = index_of(next);
      return true;
    }
  }
}

void PieceReaders::read_piece(std::uint64_t piece, const Buffer& buffer) {
  const std::size_t size = job_.record_bytes;
  const std::size_t first = static_cast<std::size_t>(piece) * job_.per_piece;
  const std::size_t records = std::min(job_.per_piece, job_.count - first);
  const std::size_t bytes = records * size;
  const std::int64_t at = job_.at + static_cast<std::int64_t>(first * size);
  // Short transfers are asked again, as a stream's read would, until the
  // file's end or a failure.
  int error = 0;
  const std::size_t got = platform::read_whole(job_.handle, buffer.bytes, bytes, at, error);
  // The whole records of a piece that came short are handed over too: they
  // are among the records the read returns.
  const std::size_t whole = got / size;
  // What a visit throws is the read's to throw, on the caller's thread once
  // every piece is finished: the other pieces go on meanwhile.
  try {
    if (whole > 0) (*job_.visit)(buffer.bytes, first, whole);
  } catch (...) {
    const std::lock_guard<std::mutex> hold(short_lock_);
    if (!failure_) failure_ = std::current_exception();
  }
  if (got < bytes) {
    const std::lock_guard<std::mutex> hold(short_lock_);
    if (first + whole < first_short_) {
      first_short_ = first + whole;
      short_errno_ = error;
    }
  }
  finished_.fetch_add(1, std::memory_order_acq_rel);
}

std::size_t PieceReaders::read(int handle, std::int64_t at, std::size_t record_bytes, std::size_t count,
                               const Visit& visit) {
  if (count == 0) return 0;
  if (record_bytes == 0 || record_bytes > largest_record_bytes_) {
    errno = EINVAL;
    return 0;
  }
  const std::size_t per_piece = std::max<std::size_t>(piece_bytes_ / record_bytes, 1);
  const std::uint64_t pieces = (count + per_piece - 1) / per_piece;
  if (pieces > low_half) {
    errno = EOVERFLOW;
    return 0;
  }
  // No piece of the read before can be taken any more (all were finished
  // before it returned), so its fields can be written.
  job_ = Job{handle, at, record_bytes, count, per_piece, &visit};
  first_short_ = std::numeric_limits<std::size_t>::max();
  short_errno_ = 0;
  finished_.store(0, std::memory_order_relaxed);
  const std::uint64_t generation = generation_of(next_.load(std::memory_order_relaxed)) + 1;
  limit_.store(generation << 32 | pieces, std::memory_order_release);
  next_.store(generation << 32, std::memory_order_release);
  if (!others_.empty()) {
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_all();
  }
  std::uint64_t piece = 0;
  while (claim(piece)) read_piece(piece, buffers_[0]);
  // The pieces the other threads took: each takes one read of a piece at
  // most, so the wait is short and spent spinning.
  while (finished_.load(std::memory_order_acquire) < pieces) pause();
  const std::lock_guard<std::mutex> hold(short_lock_);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  if (first_short_ == std::numeric_limits<std::size_t>::max()) return count;
  if (short_errno_ != 0) errno = short_errno_;
  return first_short_;
}

}  // namespace quorvane::sharedio
