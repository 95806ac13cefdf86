#include "app/batch_writer.h"

#include <cstdlib>
#include <utility>

#include "platform/process/process_thread.h"

namespace quorvane::app {

namespace {

// The writer whose thread runs, for the exit handler. The main thread alone
// creates, stops and exits, so a plain pointer will do.
BatchWriter* running = nullptr;
bool exit_handler_registered = false;

}  // namespace

BatchWriter::BatchWriter(Write write, After after, bool threaded)
    : write_(std::move(write)), after_(std::move(after)) {
  if (!threaded) return;
  if (!exit_handler_registered) exit_handler_registered = std::atexit(stop_at_exit) == 0;
  // Without the handler an exit could end the process under a running
  // write and its buffers: then write in line.
  if (!exit_handler_registered) return;
  thread_ = platform::start_thread_without_signals([this] { work(); });
  running = this;
}

BatchWriter::~BatchWriter() { stop(); }

void BatchWriter::stop_at_exit() {
  if (running != nullptr) running->stop();
}

void BatchWriter::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  if (running == this) running = nullptr;
}

void BatchWriter::submit(const std::uint8_t* data, std::size_t bytes) {
  if (!thread_.joinable()) {
    if (ok_ && bytes > 0) {
      ok_ = write_(data, bytes);
      if (ok_ && after_) after_();
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data_ = data;
    bytes_ = bytes;
    busy_ = true;
  }
  changed_.notify_all();
}

bool BatchWriter::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  return ok_;
}

bool BatchWriter::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_ && !after_running_; });
  return ok_;
}

// A batch handed over before the stop is still written, and the work after
// it done: the stop waits for them rather than cutting them off.
void BatchWriter::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || stopping_; });
    if (busy_) {
      const std::uint8_t* data = data_;
      const std::size_t bytes = bytes_;
      const bool write = ok_ && bytes > 0;
      lock.unlock();
      const bool written = !write || write_(data, bytes);
      lock.lock();
      if (!written) ok_ = false;
      busy_ = false;
      // The batch is the run's again from here on; `after` needs it no more.
      after_running_ = write && written && after_;
      changed_.notify_all();
      if (after_running_) {
        lock.unlock();
        after_();
        lock.lock();
        after_running_ = false;
        changed_.notify_all();
      }
      continue;
    }
    if (stopping_) return;
  }
}

}  // namespace quorvane::app
