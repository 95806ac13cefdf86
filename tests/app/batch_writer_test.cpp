// The all-users run's writer: the work after a write (the start of its
// write-back) runs once the batch is handed back, so that the run goes on
// with the next batch beside it; finish() waits for that work as well, and
// nothing follows a failed write.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/batch_writer.h"

namespace quorvane::app {
namespace {

// What the writer did, in order, and a gate that holds the work after a
// write until the test opens it.
struct Journal {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  bool gate_open = true;
  int fail_write = 0;  // the 1-based write that fails; 0: none
  int writes = 0;

  void note(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
    changed.notify_all();
  }
  bool write(const std::uint8_t* data, std::size_t bytes) {
    const bool ok = ++writes != fail_write;
    note("write " + std::string(reinterpret_cast<const char*>(data), bytes) + (ok ? "" : " failed"));
    return ok;
  }
  void after() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return gate_open; });
    events.push_back("after");
    changed.notify_all();
  }
  void open_gate() {
    std::lock_guard<std::mutex> lock(mutex);
    gate_open = true;
    changed.notify_all();
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

const std::uint8_t first[] = {'a', 'b'};
const std::uint8_t second[] = {'c'};

BatchWriter make_writer(Journal& journal, bool threaded) {
  return BatchWriter([&journal](const std::uint8_t* data, std::size_t bytes) { return journal.write(data, bytes); },
                     [&journal] { journal.after(); }, threaded);
}

TEST(BatchWriter, TheBatchIsHandedBackBeforeTheWorkAfterItsWriteAndFinishWaitsForThatWork) {
  Journal journal;
  journal.gate_open = false;
  BatchWriter writer = make_writer(journal, /*threaded=*/true);
  writer.submit(first, sizeof first);
  // Returns while the work after the write is still held at the gate.
  ASSERT_TRUE(writer.wait());
  EXPECT_EQ(journal.seen(), std::vector<std::string>{"write ab"});
  // The next batch is taken once that work is done, never beside it.
  writer.submit(second, sizeof second);
  journal.open_gate();
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(journal.seen(), (std::vector<std::string>{"write ab", "after", "write c", "after"}));
}

TEST(BatchWriter, NothingFollowsAFailedWriteThreadedOrInLine) {
  for (const bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    Journal journal;
    journal.fail_write = 2;
    BatchWriter writer = make_writer(journal, threaded);
    writer.submit(first, sizeof first);
    EXPECT_TRUE(writer.wait());
    writer.submit(second, sizeof second);
    EXPECT_FALSE(writer.wait());
    writer.submit(first, sizeof first);
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(journal.seen(), (std::vector<std::string>{"write ab", "after", "write c failed"}));
  }
}

}  // namespace
}  // namespace quorvane::app
