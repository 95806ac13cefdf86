// The piece readers on the host's own file services, with one thread and with
// several: every record of a read is handed over once, whole and with its
// index, whatever thread reads it; a read that comes short says how far the
// records were whole; the threads carry over from one read to the next.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/file_services.h"
#include "platform/testing/file_child_process.h"
#include "platform/testing/file_temp_dir.h"
#include "sharedio/piece_readers.h"

namespace quorvane::sharedio {
namespace {

using platform::file_services;
using platform::OpenMode;
using platform::share_deny_none;
using platform::testing::TempDir;

constexpr std::size_t record = 37;  // no divisor of a page or of a piece

// Record i holds its number in every byte pair: a record handed over with a
// wrong index, torn or shifted shows.
std::string records(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t b = 0; b < record; ++b) text += static_cast<char>(b % 2 == 0 ? i & 0xFF : (i >> 8) & 0xFF);
  }
  return text;
}

// What the visits saw, kept from any thread.
struct Seen {
  std::mutex lock;
  std::vector<int> times;  // per record of the read: how often handed over
  std::vector<std::string> bytes;
  std::vector<std::thread::id> threads;

  explicit Seen(std::size_t count) : times(count, 0), bytes(count) {}
  PieceReaders::Visit visit() {
    return [this](const std::uint8_t* records_seen, std::size_t first, std::size_t count) {
      const std::lock_guard<std::mutex> hold(lock);
      threads.push_back(std::this_thread::get_id());
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_LT(first + i, times.size()) << "a record past the read handed over";
        ++times[first + i];
        bytes[first + i].assign(reinterpret_cast<const char*>(records_seen + i * record), record);
      }
    };
  }
};

// Whether all of `threads` come to read within a few seconds: the others
// start while the readers are already in use.
bool all_serve(const PieceReaders& readers, unsigned threads) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (readers.threads() < threads && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return readers.threads() == threads;
}

class PieceReadersTest : public ::testing::Test {
 protected:
  int open(std::size_t count) {
    dir.write("records.dat", file = records(count));
    handle = file_services().open(dir.host("records.dat"), OpenMode::read_existing, share_deny_none);
    return handle;
  }
  void TearDown() override {
    if (handle >= 0) file_services().close(handle);
  }

  TempDir dir;
  std::string file;
  int handle = -1;
};

TEST_F(PieceReadersTest, EveryRecordOfEachReadIsHandedOverOnceWholeWithItsIndex) {
  ASSERT_GE(open(3000), 0);
  ASSERT_TRUE(file_services().reads_from_several_threads()) << "the host's services read from one thread only";
  for (const unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // Pieces of 3 records; one set of threads over many reads of every
    // length and start, back to back, so that a thread late for one read
    // meets the next.
    PieceReaders readers(threads, 3 * record + 5, record);
    ASSERT_TRUE(all_serve(readers, threads)) << readers.threads() << " threads read";
    for (std::size_t read = 0; read < 60; ++read) {
      const std::size_t first = (read * 131) % 1000;
      const std::size_t count = read % 7 == 0 ? 1 : 1 + (read * 97) % 2000;
      Seen seen(count);
      ASSERT_EQ(readers.read(handle, static_cast<std::int64_t>(first * record), record, count, seen.visit()), count);
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(seen.times[i], 1) << "record " << i << " of read " << read;
        ASSERT_EQ(seen.bytes[i], file.substr((first + i) * record, record)) << "record " << i << " of read " << read;
      }
    }
  }
}

TEST_F(PieceReadersTest, SeveralThreadsShareTheWorkOfALargeRead) {
  ASSERT_GE(open(20000), 0);
  PieceReaders readers(4, 4 * record, record);
  bool shared = false;
  // However the threads are scheduled, a few reads of 5,000 pieces each do
  // not all fall to one thread.
  for (int attempt = 0; attempt < 20 && !shared; ++attempt) {
    Seen seen(20000);
    ASSERT_EQ(readers.read(handle, 0, record, 20000, seen.visit()), 20000u);
    for (const std::thread::id id : seen.threads) shared = shared || id != seen.threads.front();
  }
  EXPECT_TRUE(shared) << "every piece was read by one thread";
}

// A read past the file's end returns, and has handed over, every record
// read whole before the first that was not; a read that fails says why.
TEST_F(PieceReadersTest, AShortOrFailedReadSaysHowFarTheRecordsWereWhole) {
  ASSERT_GE(open(100), 0);
  struct Row {
    const char* what;
    std::size_t first;
    std::size_t count;
    std::size_t whole;  // the records read whole
  };
  const std::vector<Row> rows = {
      {"the last piece short", 0, 103, 100},
      {"the file ends inside a piece", 2, 100, 98},
      {"nothing in the file there", 100, 9, 0},
  };
  for (const unsigned threads : {1u, 3u}) {
    PieceReaders readers(threads, 4 * record, record);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + ", threads " + std::to_string(threads));
      Seen seen(row.count);
      EXPECT_EQ(readers.read(handle, static_cast<std::int64_t>(row.first * record), record, row.count, seen.visit()),
                row.whole);
      for (std::size_t i = 0; i < row.whole; ++i) EXPECT_EQ(seen.times[i], 1) << "record " << i;
      for (std::size_t i = row.whole; i < row.count; ++i) {
        if (seen.times[i] != 0) {
          EXPECT_EQ(seen.bytes[i], file.substr((row.first + i) * record, record));
        }
      }
    }
    Seen seen(10);
    errno = 0;
    EXPECT_EQ(readers.read(-1, 0, record, 10, seen.visit()), 0u);
    EXPECT_EQ(errno, EBADF);
    // Records larger than the readers' buffers cannot be read.
    errno = 0;
    EXPECT_EQ(readers.read(handle, 0, 8 * record, 2, seen.visit()), 0u);
    EXPECT_EQ(errno, EINVAL);
    // And the readers go on reading after it.
    Seen after(10);
    EXPECT_EQ(readers.read(handle, 0, record, 10, after.visit()), 10u);
  }
}

// Threads the host will not start are done without: the caller's thread
// reads every piece, and the readers say that one thread reads. (In a child
// that the host refuses threads.)
TEST_F(PieceReadersTest, ThreadsTheHostRefusesAreDoneWithout) {
  ASSERT_GE(open(3000), 0);
  constexpr int read_alone = 0, no_limit = 1, read_wrong = 2, more_threads = 3;
  platform::testing::ChildProcess child([this](platform::testing::ChildProcess&) {
    if (!platform::testing::refuse_new_threads()) return no_limit;
    PieceReaders readers(4, 3 * record + 5, record);
    Seen seen(600);
    if (readers.read(handle, 0, record, 600, seen.visit()) != 600) return read_wrong;
    for (std::size_t i = 0; i < 600; ++i) {
      if (seen.times[i] != 1 || seen.bytes[i] != file.substr(i * record, record)) return read_wrong;
    }
    return readers.threads() == 1 ? read_alone : more_threads;
  });
  const int status = child.wait();
  if (status == no_limit) GTEST_SKIP() << "no way here to make the host refuse a thread";
  EXPECT_EQ(status, read_alone) << (status == read_wrong ? "the records were not read as they should"
                                                         : "the readers count threads that never started");
}

// What a visit throws, on whatever thread, comes out of read() on the
// caller's, and only once every other piece has been read and visited; the
// readers then serve the next read as before.
TEST_F(PieceReadersTest, WhatAVisitThrowsComesOutOfTheReadOnceEveryPieceIsFinished) {
  ASSERT_GE(open(3000), 0);
  struct LookFailed {
    std::size_t first;
  };
  constexpr std::size_t count = 600;
  constexpr std::size_t failing = 300;  // the first record of piece 100 of 200
  for (const unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    PieceReaders readers(threads, 3 * record + 5, record);
    Seen seen(count);
    const PieceReaders::Visit record_it = seen.visit();
    const PieceReaders::Visit visit = [&record_it](const std::uint8_t* records_seen, std::size_t first,
                                                   std::size_t records_count) {
      if (first == failing) throw LookFailed{first};
      record_it(records_seen, first, records_count);
    };
    bool thrown = false;
    try {
      readers.read(handle, 0, record, count, visit);
    } catch (const LookFailed& failed) {
      thrown = true;
      EXPECT_EQ(failed.first, failing);
    }
    ASSERT_TRUE(thrown) << "the visit's throw did not come out of the read";
    for (std::size_t i = 0; i < count; ++i) {
      const int times = i >= failing && i < failing + 3 ? 0 : 1;
      ASSERT_EQ(seen.times[i], times) << "record " << i << " when the read threw";
    }
    Seen after(count);
    ASSERT_EQ(readers.read(handle, static_cast<std::int64_t>(record), record, count, after.visit()), count);
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(after.times[i], 1) << "record " << i << " of the read after";
      ASSERT_EQ(after.bytes[i], file.substr((1 + i) * record, record)) << "record " << i << " of the read after";
    }
  }
}

}  // namespace
}  // namespace quorvane::sharedio
