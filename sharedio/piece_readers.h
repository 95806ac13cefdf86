#pragma once
// Reads of a run of whole records in pieces, on more than one thread at once,
// each piece looked at right after its read by the thread that read it.
//
// A run that only looks at what it reads (the check only) is bound by the
// kernel's copy of the file into memory and by the look itself, both of
// which one thread does at the speed of one core. Several threads that each
// read and look at their own pieces of the same region move it in a
// fraction of that time; the caller's region lock covers them all, since a
// region lock belongs to the process, not to a thread.
//
// Every piece is read into a buffer of the thread that reads it, aligned to
// a page (the kernel's copy into an aligned buffer is markedly cheaper) and
// small enough to be still in the core's cache when it is looked at. The
// threads other than the caller's wait between reads and never run a
// signal handler.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane::sharedio {

class PieceReaders {
 public:
  // Called with the records of one piece: `count` records of the record
  // size, the first of them record `first` of the run. From any of the
  // reading threads, for different pieces at the same time. What it throws
  // on any thread is kept (the first such, when several throw) and thrown
  // by read() on the caller's thread once every piece of the read has been
  // read and visited; the readers serve the next read as before.
  using Visit = std::function<void(const std::uint8_t* records, std::size_t first, std::size_t count)>;

  // `threads` read at once, the caller's own among them (1: the caller's
  // thread alone, no other is started); pieces of about piece_bytes, at
  // least one record each, read into buffers of the threads' own for records
  // of up to largest_record_bytes. Throws std::bad_alloc without memory for
  // the caller's buffer; a thread the host will not start, or that finds no
  // memory for its own buffer, is done without (fewer threads read).
  PieceReaders(unsigned threads, std::size_t piece_bytes, std::size_t largest_record_bytes);
  ~PieceReaders();
  PieceReaders(const PieceReaders&) = delete;
  PieceReaders& operator=(const PieceReaders&) = delete;

  // Reads `count` records of record_bytes (above 0, at most the largest
  // size given above) each that lie back to back from byte `at` of the file
  // behind the file-services handle, piece by piece into the threads'
  // buffers, one over the other, and calls visit with each piece read.
  // Returns once every piece has been read and visited: the number of
  // records, from the first, that were read whole up to the first that
  // could not be (the file's end, errno kept, or a failed read, errno set).
  // Every one of them was visited; records after it may have been read and
  // visited as well. With one thread the pieces come in order. Records of
  // no size or larger than the buffers: 0, errno EINVAL.
  std::size_t read(int handle, std::int64_t at, std::size_t record_bytes, std::size_t count, const Visit& visit);

  // The threads that read: the caller's, and each other one once it has
  // started and made its buffer. The others start while the readers are
  // already in use, so the figure grows to the number asked shortly after
  // the construction, or stays below it for threads done without.
  unsigned threads() const { return serving_.load(std::memory_order_acquire); }

 private:
  // A thread's buffer: page-aligned, given back once (never copied).
  struct Buffer {
    std::uint8_t* bytes = nullptr;
    Buffer() = default;
    Buffer(Buffer&& other) noexcept : bytes(other.bytes) { other.bytes = nullptr; }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer& operator=(Buffer&&) = delete;
    ~Buffer();
  };
  // The read in progress: its fields are written only while no piece of it
  // can be claimed.
  struct Job {
    int handle = -1;
    std::int64_t at = 0;
    std::size_t record_bytes = 1;
    std::size_t count = 0;
    std::size_t per_piece = 1;
    const Visit* visit = nullptr;
  };

  std::thread start(unsigned index);
  void serve(Buffer& buffer);
  bool claim(std::uint64_t& piece);
  void read_piece(std::uint64_t piece, const Buffer& buffer);

  std::size_t piece_bytes_;
  std::size_t largest_record_bytes_;
  std::size_t buffer_bytes_;
  Job job_;
  // Generation in the high 32 bits, the next piece to claim in the low ones;
  // beside it the same generation with the number of pieces. A claim is a
  // compare-and-swap on the first that holds only inside one generation.
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::uint64_t> limit_{0};
  std::atomic<std::uint64_t> finished_{0};
  std::atomic<std::uint32_t> wake_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> serving_{1};
  // The first record that could not be read whole, and the errno of its
  // read; what a visit of the read threw first.
  std::mutex short_lock_;
  std::size_t first_short_ = 0;
  int short_errno_ = 0;
  std::exception_ptr failure_;
  std::vector<Buffer> buffers_;  // [0] the caller's, then one per other thread, made by it
  std::vector<std::thread> others_;
};

}  // namespace quorvane::sharedio
