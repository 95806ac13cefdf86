// Batch reads and held records on the file double: which regions are
// locked, for how long, and what the per-record fallback does.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files/file_services.h"
#include "platform/files/stream.h"
#include "platform/testing/file_double.h"
#include "platform/testing/file_temp_dir.h"
#include "sharedio/record_batch.h"
#include "sharedio/shared_file.h"

namespace quorvane::sharedio {
namespace {

using platform::share_deny_none;
using platform::stream_close_all;
using platform::testing::Call;
using platform::testing::CallKind;
using platform::testing::FileDouble;
using platform::testing::ScopedFileServices;
using platform::testing::TempDir;

constexpr std::uint16_t record = 100;

// Records "a...", "b...", ... of 100 bytes each, and `tail` bytes more.
std::string records(int count, std::size_t tail = 0) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(record, static_cast<char>('a' + i));
  return text + std::string(tail, 'z');
}

class RecordBatchTest : public ::testing::Test {
 protected:
  Stream* open(const std::string& content) {
    dir.write("records.dat", content);
    Stream* s = shared_open(dir.host("records.dat").c_str(), "r+b", share_deny_none);
    files.clear_log();
    return s;
  }
  void TearDown() override { stream_close_all(); }

  // Every lock and unlock as "L offset+length" / "U offset+length".
  std::vector<std::string> lock_calls() const {
    std::vector<std::string> out;
    for (const Call& c : files.calls()) {
      if (c.kind != CallKind::lock && c.kind != CallKind::unlock) continue;
      out.push_back(std::string(c.kind == CallKind::lock ? "L " : "U ") + std::to_string(c.offset) + "+" +
                    std::to_string(c.length));
    }
    return out;
  }

  TempDir dir;
  bool held = false;
  FileDouble files;
  ScopedFileServices install{files};
};

TEST_F(RecordBatchTest, OneLockOnExactlyTheRecordsForTheTimeOfOneRead) {
  Stream* s = open(records(6));
  std::string buffer(4 * record, '\0');
  EXPECT_EQ(locked_read_records(buffer.data(), record, 1, 4, s, &held), 4u);
  EXPECT_EQ(buffer, records(6).substr(record, 4 * record));
  EXPECT_EQ(lock_calls(), (std::vector<std::string>{"L 100+400", "U 100+400"}));
  // The one read lies between the lock and the unlock.
  std::vector<CallKind> kinds;
  for (const Call& c : files.calls()) {
    if (c.kind == CallKind::lock || c.kind == CallKind::unlock || c.kind == CallKind::read) kinds.push_back(c.kind);
  }
  EXPECT_EQ(kinds, (std::vector<CallKind>{CallKind::lock, CallKind::read, CallKind::unlock}));
}

TEST_F(RecordBatchTest, NeverLocksPastTheLastWholeRecordAndAsksForTheRestOneByOne) {
  struct Row {
    const char* what;
    std::size_t tail;         // bytes of a last, partial record
    std::size_t got;          // records read
    std::vector<std::string> locks;
  };
  const std::vector<Row> rows = {
      // Records 2..4 lie in the file; 5 is asked for alone and is not there.
      {"a file of four records", 0, 3, {"L 100+300", "U 100+300", "L 400+100", "U 400+100"}},
      {"a short last record", 60, 3, {"L 100+300", "U 100+300", "L 400+100", "U 400+100"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Stream* s = open(records(4, row.tail));
    std::string buffer(5 * record, '\0');
    errno = 0;
    EXPECT_EQ(locked_read_records(buffer.data(), record, 1, 5, s, &held), row.got);
    EXPECT_EQ(buffer.substr(0, row.got * record), records(4).substr(record, row.got * record));
    EXPECT_EQ(lock_calls(), row.locks);
    stream_close_all();
  }
  // Nothing of the batch in the file: each record is asked for by itself,
  // and the first one missing ends it.
  Stream* s = open(records(2));
  std::string buffer(3 * record, '\0');
  EXPECT_EQ(locked_read_records(buffer.data(), record, 2, 3, s, &held), 0u);
  EXPECT_EQ(lock_calls(), (std::vector<std::string>{"L 200+100", "U 200+100"}));
}

// Read in pieces, the records under the batch's one lock are handed over
// piece by piece while the lock is held, each with the index of its first
// record, into the readers' own buffers (so not into the batch's buffer);
// the records read one by one (a refused batch, records past the file's end)
// are not handed over at all, and the stream is left after what was read.
TEST_F(RecordBatchTest, PiecesAreHandedOverUnderTheOneLockWithTheirIndex) {
  struct Row {
    const char* what;
    int in_file;                 // records in the file
    std::size_t piece_bytes;
    int refusals;                // locks refused before one is granted
    std::size_t got;             // records read of 5 from record 1
    std::vector<std::string> pieces;  // "index:records"
    std::vector<std::string> locks;
  };
  const std::string b = records(6).substr(1 * record, record), c = records(6).substr(2 * record, record),
                    d = records(6).substr(3 * record, record), e = records(6).substr(4 * record, record),
                    f = records(6).substr(5 * record, record);
  const std::vector<Row> rows = {
      {"two records a piece", 6, 250, 0, 5, {"0:" + b + c, "2:" + d + e, "4:" + f}, {"L 100+500", "U 100+500"}},
      {"a piece smaller than a record holds one", 6, 10, 0, 5, {"0:" + b, "1:" + c, "2:" + d, "3:" + e, "4:" + f},
       {"L 100+500", "U 100+500"}},
      {"the record past the file's end is read alone", 5, 1000, 0, 4, {"0:" + b + c + d + e},
       {"L 100+400", "U 100+400", "L 500+100", "U 500+100"}},
      {"a refused batch is read one by one", 6, 200, 1, 5, {},
       {"L 100+500", "L 100+100", "U 100+100", "L 200+100", "U 200+100", "L 300+100", "U 300+100", "L 400+100",
        "U 400+100", "L 500+100", "U 500+100"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Stream* s = open(records(row.in_file));
    std::string buffer(5 * record, '\0');
    std::vector<std::string> seen;
    std::vector<std::size_t> locks_held_at_visit;
    PieceReaders readers(1, row.piece_bytes, record);
    const RecordPieces pieces{&readers, [&](const std::uint8_t* records_seen, std::size_t first, std::size_t count) {
                                seen.push_back(std::to_string(first) + ":" +
                                               std::string(reinterpret_cast<const char*>(records_seen), count * record));
                                locks_held_at_visit.push_back(files.locks_held());
                              }};
    files.refuse_locks(row.refusals);
    EXPECT_EQ(locked_read_records(buffer.data(), record, 1, 5, s, &held, nullptr, &pieces), row.got);
    EXPECT_EQ(seen, row.pieces);
    for (const std::size_t locks : locks_held_at_visit) EXPECT_EQ(locks, 1u) << "a piece handed over without the lock";
    EXPECT_EQ(lock_calls(), row.locks);
    // What was handed over is not in the buffer; the rest is, as without
    // pieces.
    std::string expected = records(row.in_file).substr(record, row.got * record);
    std::size_t handed_over = 0;
    for (const std::string& piece : seen) handed_over += piece.size() - piece.find(':') - 1;
    expected.replace(0, handed_over, std::string(handed_over, '\0'));
    EXPECT_EQ(buffer.substr(0, row.got * record), expected);
    EXPECT_EQ(platform::stream_tell(s), static_cast<long>((1 + row.got) * record));
    EXPECT_EQ(files.locks_held(), 0u);
    stream_close_all();
  }
}

// A batch read hands the caller's visit to the readers as it is: no copy
// of it (memory taken and given back while the readers' threads run).
TEST_F(RecordBatchTest, TheVisitIsNotCopiedForABatch) {
  struct Counted {
    int* copies;
    explicit Counted(int* counter) : copies(counter) {}
    Counted(const Counted& other) : copies(other.copies) { ++*copies; }
    Counted(Counted&&) = default;
    void operator()(const std::uint8_t*, std::size_t, std::size_t) const {}
  };
  Stream* s = open(records(6));
  std::string buffer(5 * record, '\0');
  PieceReaders readers(1, 2 * record, record);
  int copies = 0;
  const PieceReaders::Visit visit = Counted(&copies);
  copies = 0;
  const RecordPieces pieces{&readers, visit};
  EXPECT_EQ(locked_read_records(buffer.data(), record, 1, 5, s, &held, nullptr, &pieces), 5u);
  EXPECT_EQ(copies, 0);
}

// What a visit throws comes out of the batch read with the lock released.
TEST_F(RecordBatchTest, AVisitThatThrowsLeavesNoLockBehind) {
  struct LookFailed {};
  Stream* s = open(records(6));
  std::string buffer(5 * record, '\0');
  PieceReaders readers(1, 2 * record, record);
  std::size_t locks_at_throw = 0;
  const PieceReaders::Visit visit = [&](const std::uint8_t*, std::size_t first, std::size_t) {
    if (first != 2) return;
    locks_at_throw = files.locks_held();
    throw LookFailed{};
  };
  const RecordPieces pieces{&readers, visit};
  EXPECT_THROW(locked_read_records(buffer.data(), record, 1, 5, s, &held, nullptr, &pieces), LookFailed);
  EXPECT_EQ(locks_at_throw, 1u) << "fixture broken: the visit ran without the lock";
  EXPECT_EQ(files.locks_held(), 0u);
  EXPECT_EQ(lock_calls(), (std::vector<std::string>{"L 100+500", "U 100+500"}));
}

TEST_F(RecordBatchTest, AHeldBatchIsReadRecordByRecordWithTheirRetries) {
  Stream* s = open(records(4));
  std::string buffer(3 * record, '\0');
  // The batch lock is refused once; then record by record, the first of
  // which is refused twice more and waited for.
  files.refuse_locks(3);
  EXPECT_EQ(locked_read_records(buffer.data(), record, 0, 3, s, &held), 3u);
  EXPECT_EQ(buffer, records(3));
  EXPECT_EQ(lock_calls(), (std::vector<std::string>{"L 0+300", "L 0+100", "L 0+100", "L 0+100", "U 0+100",
                                                    "L 100+100", "U 100+100", "L 200+100", "U 200+100"}));
  EXPECT_EQ(files.wait_count(), 2u) << "the batch's own refusal is not waited for";
  EXPECT_EQ(files.locks_held(), 0u);
  EXPECT_FALSE(held);
}

// Record by record, a later record held right now ends the read before it,
// without a wait: the caller deals with the records it has first.
TEST_F(RecordBatchTest, ALaterHeldRecordEndsTheReadBeforeItWithoutAWait) {
  Stream* s = open(records(4));
  std::string buffer(4 * record, '\0');
  files.count_only(platform::testing::kind_bit(CallKind::lock));
  files.fail_call(1, EAGAIN);  // the batch
  files.fail_call(4, EAGAIN);  // record 2, after records 0 and 1
  EXPECT_EQ(locked_read_records(buffer.data(), record, 0, 4, s, &held), 2u);
  EXPECT_TRUE(held);
  EXPECT_EQ(buffer.substr(0, 2 * record), records(2));
  EXPECT_EQ(files.wait_count(), 0u);
  EXPECT_EQ(files.locks_held(), 0u);
  // Asked again from the held record, the rest comes.
  EXPECT_EQ(locked_read_records(buffer.data(), record, 2, 2, s, &held), 2u);
  EXPECT_FALSE(held);
  EXPECT_EQ(buffer.substr(0, 2 * record), records(4).substr(2 * record));
}

TEST_F(RecordBatchTest, LockingUnavailableFailsTheBatchAtItsFirstRecord) {
  Stream* s = open(records(4));
  std::string buffer(3 * record, '\0');
  files.make_locks_unavailable();
  EXPECT_EQ(locked_read_records(buffer.data(), record, 0, 3, s, &held), 0u);
  EXPECT_EQ(files.wait_count(), 0u);
  EXPECT_EQ(files.count(CallKind::read), 0u) << "nothing is read unlocked";
}

TEST_F(RecordBatchTest, WithoutTheLockFacilityTheBatchIsAPlainRead) {
  Stream* s = open(records(4));
  std::string buffer(4 * record, '\0');
  files.set_share_installed(0);
  EXPECT_EQ(locked_read_records(buffer.data(), record, 0, 4, s, &held), 4u);
  EXPECT_EQ(buffer, records(4));
  EXPECT_TRUE(lock_calls().empty());
}

TEST_F(RecordBatchTest, AHeldRecordKeepsOneLockFromTheReadThroughTheWrite) {
  Stream* s = open(records(3));
  ASSERT_EQ(platform::stream_seek(s, record, SEEK_SET), 0);
  {
    HeldRecord holding(s, record);
    ASSERT_TRUE(holding.held());
    std::string buffer(record, '\0');
    EXPECT_TRUE(holding.read(buffer.data()));
    EXPECT_EQ(buffer, std::string(record, 'b'));
    const std::string update(record, 'B');
    EXPECT_EQ(holding.write(update.data(), update.size()), record);
    EXPECT_EQ(files.locks_held(), 1u);
  }
  EXPECT_EQ(lock_calls(), (std::vector<std::string>{"L 100+100", "U 100+100"}));
  EXPECT_EQ(files.locks_held(), 0u);
  EXPECT_EQ(dir.read("records.dat"), std::string(record, 'a') + std::string(record, 'B') + std::string(record, 'c'));

  // Refused on every attempt: nothing is transferred.
  files.clear_log();
  files.refuse_locks(FileDouble::always);
  ASSERT_EQ(platform::stream_seek(s, 0, SEEK_SET), 0);
  HeldRecord refused(s, record);
  EXPECT_FALSE(refused.held());
  std::string buffer(record, '\0');
  EXPECT_FALSE(refused.read(buffer.data()));
  EXPECT_EQ(files.count(CallKind::read), 0u);
  EXPECT_EQ(files.wait_count(), 60u);
}

}  // namespace
}  // namespace quorvane::sharedio
