#pragma once
// USERS.NEW's batches written on a second thread while the run reads and
// checks the next batch: writing 1 MiB into the page cache costs about as
// much as reading and checking it, so the two overlap. One batch at a time
// is in the writer's hands; the run waits for it before it reports the next
// batch, so that a failed write is reported after the lines of the batch it
// belongs to, exactly where a write made in line would report it.
//
// After a successful write the writer does the work that needs the batch's
// bytes no more (`after`: the start of their write-back to the disk) once
// it has handed the batch back, so that the run reads and checks the next
// batch meanwhile instead of waiting for it.
//
// The writer only calls `write` and `after`; it never prints, exits or
// touches the screen, and no signal handler runs on it. Every exit of the program while a write is under way (a read
// failure ends the run from the data layer) first waits for that write and
// stops the thread, before anything else at exit runs.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvane::app {

class BatchWriter {
 public:
  using Write = std::function<bool(const std::uint8_t* data, std::size_t bytes)>;
  using After = std::function<void()>;

  // With `threaded` false every submit writes at once, in line, and does
  // `after` at once: for a run of one batch, where there is nothing to
  // overlap. `after` may be empty.
  BatchWriter(Write write, After after, bool threaded);
  // Waits for the write under way and stops the thread.
  ~BatchWriter();
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  // Hands over bytes that must stay as they are until the next wait()
  // returns. The batch handed over before must have been waited for.
  void submit(const std::uint8_t* data, std::size_t bytes);
  // Waits until the batch handed over last is written (the work after it
  // may still be under way). False once any write has failed (then nothing
  // more is written).
  bool wait();
  // As wait(), and also waits for the work after the last write: when it
  // returns, nothing of the writer's is under way, and whatever `write` and
  // `after` use is the caller's alone again.
  bool finish();

 private:
  void work();
  void stop();
  static void stop_at_exit();

  Write write_;
  After after_;
  bool ok_ = true;
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::uint8_t* data_ = nullptr;
  std::size_t bytes_ = 0;
  bool busy_ = false;
  bool after_running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvane::app
