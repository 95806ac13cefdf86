// Shared opens and locked transfers on the virtual clock of the file double:
// retries, regions, failure values, and the string read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/files/file_services.h"
#include "platform/files/stream.h"
#include "platform/testing/file_double.h"
#include "platform/files/file_posix_calls.h"
#include "platform/testing/file_temp_dir.h"
#include "sharedio/shared_file.h"

namespace quorvane::sharedio {
namespace {

using platform::share_deny_none;
using platform::stream_close;
using platform::stream_close_all;
using platform::stream_getc;
using platform::stream_seek;
using platform::stream_tell;
using platform::testing::Call;
using platform::testing::CallKind;
using platform::testing::FileDouble;
using platform::testing::ScopedFileServices;
using platform::testing::TempDir;

// Runs shared opens and locked transfers on real files in a temporary directory, while a file
// double logs the calls, injects refusals and errors, and counts waits on its own clock. Each test
// opens a stream, sets up the faults it wants, makes a transfer, and then compares the logged
// calls, the waits and the stream position with what the retry and region rules give. Two kinds of
// region appear: record transfers lock size times count bytes at the current position, and
// character, line and string transfers lock the file from 0 to its present length. Faults belong
// after the open, because the helper that opens a stream clears the log on its way out.
class SharedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three 256-byte records: "a..." "b..." "c...".
    dir.write("records.dat", std::string(256, 'a') + std::string(256, 'b') + std::string(256, 'c'));
  }
  // Runs before the members are destroyed, so streams a test leaves open are closed while the
  // double is still installed and the directory still exists.
  void TearDown() override { stream_close_all(); }

  std::string path(const char* name = "records.dat") const { return dir.host(name); }
  // Clears the log after the open, so a test that counts calls starts from its first transfer. It
  // does not check the open: the caller has to test the result for null.
  Stream* open_records(const char* name = "records.dat", const char* mode = "r+b") {
    Stream* s = shared_open(path(name).c_str(), mode, share_deny_none);
    files.clear_log();
    return s;
  }

  TempDir dir;
  FileDouble files;
  // Has to stay below files: members are built in the order they are declared, and this one is
  // given a reference to the double.
  ScopedFileServices install{files};
};

// --- shared_open -----------------------------------------------------------

TEST_F(SharedFileTest, OpenRetriesWhileAccessIsDenied) {
  // Attempt k is the one that succeeds, after k - 1 refusals with a wait of 1000 ms for each. For
  // k = 3 that is 3 opens, 2 waits and 2000 ms. 60 is the last attempt that can still succeed,
  // with 59 waits behind it.
  for (int k : {1, 2, 3, 30, 59, 60}) {
    // A double of its own for every round, in place of the fixture's, so the counts below can be
    // compared with k directly and not as differences.
    FileDouble clock;
    ScopedFileServices use(clock);
    clock.refuse_opens(k - 1);
    Stream* s = shared_open(path().c_str(), "r+b", share_deny_none);
    ASSERT_NE(s, nullptr) << "granted on attempt " << k;
    EXPECT_EQ(clock.count(CallKind::open), static_cast<std::size_t>(k)) << k;
    EXPECT_EQ(clock.wait_count(), static_cast<std::size_t>(k - 1)) << k;
    EXPECT_EQ(clock.waited_ms(), 1000u * static_cast<unsigned>(k - 1)) << k;
    stream_close(s);
  }
}

TEST_F(SharedFileTest, OpenGivesUpAfterSixtyRefusals) {
  // One refusal more than the 60 attempts made, so the open ends because it gives up and not
  // because the refusals run out.
  files.refuse_opens(61);
  errno = 0;
  EXPECT_EQ(shared_open(path().c_str(), "r+b", share_deny_none), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(files.count(CallKind::open), 60u);
  EXPECT_EQ(files.wait_count(), 60u) << "the 60th refusal is followed by its wait too";
  EXPECT_EQ(files.waited_ms(), 60000u);
  for (const Call& wait : files.calls_of(CallKind::wait)) EXPECT_EQ(wait.length, 1000u);
}

TEST_F(SharedFileTest, OtherOpenFailuresReturnAtOnce) {
  dir.make_directory("folder");
  struct Case {
    const char* what;
    std::string path;
    const char* mode;
    int error;
  };
  // The three errno values differ, so a value left over from one case cannot satisfy the check of
  // the next.
  const Case cases[] = {
      {"r+b on a missing file", path("missing.dat"), "r+b", ENOENT},
      {"a directory", path("folder"), "r+b", EISDIR},
      {"a mode text the system has no use for", path(), "ab", EINVAL},
  };
  for (const auto& c : cases) {
    files.clear_log();
    // Waits are compared with a reading taken just before the call, so the check concerns this
    // case alone.
    std::size_t waits = files.wait_count();
    EXPECT_EQ(shared_open(c.path.c_str(), c.mode, share_deny_none), nullptr) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
    EXPECT_EQ(files.wait_count(), waits) << c.what << ": no wait";
  }
  // The failed r+b open must not have created the file as a side effect.
  EXPECT_FALSE(dir.exists("missing.dat"));
}

TEST_F(SharedFileTest, CreatingOpen) {
  Stream* s = shared_open(path("NEW.DAT").c_str(), "w+b", share_deny_none);
  ASSERT_NE(s, nullptr);
  // The file is still empty here. A record transfer takes its region from the position and the
  // size asked for, not from the file's length, so these 3 bytes lie beyond the end and are
  // written all the same.
  EXPECT_EQ(locked_write("xyz", 3, 1, s), 1u);
  stream_close(s);
  EXPECT_EQ(dir.read("NEW.DAT"), "xyz");
}

// --- record transfers ------------------------------------------------------

TEST_F(SharedFileTest, RecordTransferIsOneLockOneTransferOneUnlock) {
  Stream* s = open_records();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(stream_seek(s, 256, SEEK_SET), 0);
  // Cleared again after the seek, so that the exact sequence compared below holds nothing but the
  // transfer's own calls.
  files.clear_log();
  char record[256];
  ASSERT_EQ(locked_read(record, 256, 1, s), 1u);
  EXPECT_EQ(std::string(record, 256), std::string(256, 'b'));
  // The order is the point: the facility is asked for first, the lock comes before the bytes move,
  // and the unlock comes after. A single read also shows that the record is not fetched in pieces.
  const CallKind expected[] = {CallKind::share_installed, CallKind::lock, CallKind::read, CallKind::unlock};
  ASSERT_EQ(files.calls().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(files.calls()[i].kind, expected[i]) << i << ": " << call_kind_name(files.calls()[i].kind);
  }
  const Call& lock = files.calls()[1];
  const Call& unlock = files.calls()[3];
  EXPECT_EQ(lock.offset, 256);
  EXPECT_EQ(lock.length, 256u);
  EXPECT_EQ(unlock.offset, 256);
  EXPECT_EQ(unlock.length, 256u);
  EXPECT_EQ(files.locks_held(), 0u);
  EXPECT_EQ(stream_tell(s), 512);

  files.clear_log();
  // The read left the position at 512, so the write starts there without a seek. Two items of 128
  // bytes are covered by one lock of 256 bytes, not by one lock for each item.
  ASSERT_EQ(locked_write(std::string(256, 'C').data(), 128, 2, s), 2u);
  ASSERT_EQ(files.calls().size(), 4u);
  EXPECT_EQ(files.calls()[1].kind, CallKind::lock);
  EXPECT_EQ(files.calls()[1].offset, 512);
  EXPECT_EQ(files.calls()[1].length, 256u) << "size times count";
  EXPECT_EQ(files.calls()[2].kind, CallKind::write);
  EXPECT_EQ(files.calls()[3].kind, CallKind::unlock);
  // The file is read back while the stream is still open, so the bytes must have reached it when
  // locked_write returned.
  EXPECT_EQ(dir.read("records.dat").substr(512), std::string(256, 'C'));
}

TEST_F(SharedFileTest, LockRetriesUntilGranted) {
  for (int k : {1, 2, 7, 59, 60}) {
    Stream* s = open_records();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(stream_seek(s, 256, SEEK_SET), 0);
    // Faults are cleared before the new ones are set, so that each round starts with exactly k - 1
    // refusals.
    files.clear_faults();
    files.clear_log();
    std::size_t waits = files.wait_count();
    std::uint64_t waited = files.waited_ms();
    files.refuse_locks(k - 1);
    char record[256];
    ASSERT_EQ(locked_read(record, 256, 1, s), 1u) << "granted on attempt " << k;
    EXPECT_EQ(record[0], 'b') << k;
    EXPECT_EQ(files.count(CallKind::lock), static_cast<std::size_t>(k)) << k;
    EXPECT_EQ(files.wait_count() - waits, static_cast<std::size_t>(k - 1)) << k;
    EXPECT_EQ(files.waited_ms() - waited, 1000u * static_cast<unsigned>(k - 1)) << k;
    // However many attempts were refused, there is one unlock, for the one lock that was granted.
    // Its region must equal the locked one: 256 bytes at 256.
    auto unlocks = files.calls_of(CallKind::unlock);
    ASSERT_EQ(unlocks.size(), 1u) << k;
    EXPECT_EQ(unlocks[0].offset, 256) << k;
    EXPECT_EQ(unlocks[0].length, 256u) << k;
    EXPECT_EQ(files.locks_held(), 0u) << k;
    EXPECT_EQ(files.unmatched_unlocks(), 0u) << k;
    stream_close(s);
  }
}

// Every member, its transfer and its failure value, for the cases where the
// lock cannot be had.
struct Member {
  // Used in failure messages, and also compared with "locked_read_string" to pick out the member
  // that stores a byte even when it fails. A change to that name has to be made in both places.
  const char* name;
  // Runs the member on s; true when the result is the member's failure value.
  std::function<bool(Stream* s, char* buffer)> fails;
};

// The buffer passed to fails needs at least 32 bytes, since locked_read asks for 2 items of 16.
// The failure values differ: 0 for the record transfers, EOF for getc, putc and puts, and null for
// gets. The string read has no separate failure value: it returns the start of the buffer with an
// empty string in it, just as it does for an empty stream.
std::vector<Member> members() {
  return {
      {"locked_read", [](Stream* s, char* b) { return locked_read(b, 16, 2, s) == 0; }},
      {"locked_write", [](Stream* s, char*) { return locked_write("0123456789abcdef", 8, 2, s) == 0; }},
      {"locked_getc", [](Stream* s, char*) { return locked_getc(s) == EOF; }},
      {"locked_putc", [](Stream* s, char*) { return locked_putc('Q', s) == EOF; }},
      {"locked_gets", [](Stream* s, char* b) { return locked_gets(b, 16, s) == nullptr; }},
      {"locked_puts", [](Stream* s, char*) { return locked_puts("text", s) == EOF; }},
      {"locked_read_string",
       [](Stream* s, char* b) { return locked_read_string(b, 10, s) == b && b[0] == '\0'; }},
  };
}

TEST_F(SharedFileTest, SixtyRefusalsGiveTheFailureValueAndMoveNothing) {
  for (const Member& member : members()) {
    Stream* s = open_records();
    ASSERT_NE(s, nullptr);
    // A position other than 0 makes a transfer that rewinds or moves the stream visible, also for
    // the members whose region starts at 0.
    ASSERT_EQ(stream_seek(s, 100, SEEK_SET), 0);
    files.clear_faults();
    files.clear_log();
    std::size_t waits = files.wait_count();
    files.refuse_locks(FileDouble::always);
    char buffer[32];
    // The fill character does not occur in the file, so a byte that was stored by mistake cannot
    // pass for an untouched one.
    std::memset(buffer, '~', sizeof buffer);
    EXPECT_TRUE(member.fails(s, buffer)) << member.name;
    EXPECT_EQ(files.count(CallKind::lock), 60u) << member.name;
    EXPECT_EQ(files.wait_count() - waits, 60u) << member.name;
    EXPECT_EQ(files.count(CallKind::read) + files.count(CallKind::write), 0u) << member.name << ": nothing moved";
    EXPECT_EQ(files.count(CallKind::unlock), 0u) << member.name << ": nothing to unlock";
    EXPECT_EQ(stream_tell(s), 100) << member.name;
    // The string read stores its empty string first; nothing else is touched.
    std::size_t untouched_from = std::string(member.name) == "locked_read_string" ? 1 : 0;
    for (std::size_t i = untouched_from; i < sizeof buffer; ++i) {
      ASSERT_EQ(buffer[i], '~') << member.name << ": byte " << i;
    }
    stream_close(s);
  }
  // The list includes three writing members, so the file itself is compared as well as the log.
  EXPECT_EQ(dir.read("records.dat"), std::string(256, 'a') + std::string(256, 'b') + std::string(256, 'c'));
}

// The lock service's ENOLCK (a network file system's lock manager out of
// resources or restarting) is retried as a held region is, through the real
// backend; a file system without locking fails at once.
TEST_F(SharedFileTest, LockServiceRefusalsAreRetriedLikeAHeldRegion) {
  struct Case {
    int host_errno;
    // With n refusals, n below 60, a retried error gives n + 1 lock calls and n waits: 59 gives 60
    // and 59. With 60 the attempts are used up, giving 60 and 60. An error that is not retried
    // gives 1 and 0.
    int refusals;  // lock calls answered with host_errno before the real one
    bool granted;
    std::size_t locks;
    std::size_t waits;
  };
  const Case cases[] = {
      {ENOLCK, 1, true, 2, 1},       {ENOLCK, 59, true, 60, 59}, {ENOLCK, 60, false, 60, 60},
      {EOPNOTSUPP, 1, false, 1, 0}, {ENOSYS, 1, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("errno " + std::to_string(c.host_errno) + " x " + std::to_string(c.refusals));
    Stream* s = open_records();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(stream_seek(s, 256, SEEK_SET), 0);
    files.clear_log();
    const std::size_t waits = files.wait_count();
    platform::posix::ScopedSystemCalls restore;
    // Static, so that the lambda below can use both without capturing them. They outlive the
    // round, which is why they are assigned anew for every case.
    static int host_errno;
    static int refusals;
    host_errno = c.host_errno;
    refusals = c.refusals;
    platform::posix::system_calls().fcntl_lock = [](int fd, int command, struct flock* region) {
      // Unlock calls pass straight through and do not use up a refusal, so the counter stands for
      // lock attempts alone.
      if (region->l_type != F_UNLCK && refusals > 0) {
        --refusals;
        errno = host_errno;
        return -1;
      }
      // Goes to the host's table. A call through system_calls() would come back to this very
      // lambda, which has just been stored there.
      return platform::posix::host_system_calls().fcntl_lock(fd, command, region);
    };
    char record[256] = {};
    errno = 0;
    EXPECT_EQ(locked_read(record, 256, 1, s), c.granted ? 1u : 0u);
    if (c.granted) {
      EXPECT_EQ(record[0], 'b');
    } else {
      // The caller sees the errno of the refused lock itself, also after 60 attempts with waits
      // between them.
      EXPECT_EQ(errno, c.host_errno);
    }
    EXPECT_EQ(files.count(CallKind::lock), c.locks);
    EXPECT_EQ(files.wait_count() - waits, c.waits);
    EXPECT_EQ(files.locks_held(), 0u);
    stream_close(s);
  }
}

// A read-only file is access denied to every user by its own permissions,
// which do not change while the run waits: one attempt, no wait. It goes
// through once it is writable.
TEST_F(SharedFileTest, ReadOnlyFileIsAccessDeniedAtOnce) {
  ASSERT_EQ(::chmod(path().c_str(), 0444), 0);
  errno = 0;
  EXPECT_EQ(shared_open(path().c_str(), "r+b", share_deny_none), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(files.count(CallKind::open), 1u);
  EXPECT_EQ(files.wait_count(), 0u);
  // The second open uses the same path and mode, so the permissions are all that changed, and the
  // earlier refusal is not remembered.
  ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
  Stream* s = shared_open(path().c_str(), "r+b", share_deny_none);
  EXPECT_NE(s, nullptr);
  stream_close(s);
}

TEST_F(SharedFileTest, UnavailableLocksFailAtOnce) {
  for (const Member& member : members()) {
    Stream* s = open_records();
    ASSERT_NE(s, nullptr);
    files.clear_faults();
    files.clear_log();
    std::size_t waits = files.wait_count();
    files.make_locks_unavailable();
    char buffer[32] = {};
    errno = 0;
    EXPECT_TRUE(member.fails(s, buffer)) << member.name;
    // The reason reaches the caller through errno, which tells this failure apart from an ordinary
    // end of file.
    EXPECT_EQ(errno, EOPNOTSUPP) << member.name;
    EXPECT_EQ(files.count(CallKind::lock), 1u) << member.name;
    EXPECT_EQ(files.wait_count(), waits) << member.name << ": never a wait";
    EXPECT_EQ(files.count(CallKind::read) + files.count(CallKind::write), 0u) << member.name << ": nothing moved";
    stream_close(s);
  }
}

TEST_F(SharedFileTest, WithoutTheFacilityTransfersAreUnlocked) {
  // Set before the open, so the stream has spent its whole life without the facility.
  files.set_share_installed(0);
  Stream* s = open_records();
  ASSERT_NE(s, nullptr);
  char record[256];
  EXPECT_EQ(locked_read(record, 256, 1, s), 1u);
  EXPECT_EQ(locked_write(record, 256, 1, s), 1u);
  // The read took bytes 0 to 255 and the write replaced 256 to 511, so the next character is the
  // first of the third record. A transfer without a lock still moves the position as usual.
  EXPECT_EQ(locked_getc(s), 'c');
  EXPECT_EQ(locked_putc('x', s), 'x');
  EXPECT_EQ(files.count(CallKind::lock) + files.count(CallKind::unlock), 0u);
  EXPECT_EQ(files.wait_count(), 0u);
  EXPECT_EQ(files.count(CallKind::share_installed), 4u) << "asked afresh on every transfer";
}

TEST_F(SharedFileTest, EmptyRegionsTakeNoLock) {
  Stream* s = open_records();
  ASSERT_NE(s, nullptr);
  // Stays in force for the new file below as well, so its first putc can only succeed if it asks
  // for no lock.
  files.refuse_locks(FileDouble::always);  // any lock attempt would show as waits
  char record[16];
  EXPECT_EQ(locked_read(record, 0, 5, s), 0u);
  EXPECT_EQ(locked_read(record, 5, 0, s), 0u);
  EXPECT_EQ(locked_write(record, 0, 3, s), 0u);
  EXPECT_EQ(files.count(CallKind::lock), 0u);
  EXPECT_EQ(files.wait_count(), 0u);
  stream_close(s);

  // The first character written to a new file: the whole file is 0 bytes.
  Stream* fresh = shared_open(path("FRESH.TXT").c_str(), "w+b", share_deny_none);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(locked_putc('A', fresh), 'A');
  EXPECT_EQ(files.count(CallKind::lock), 0u);
  // The file now holds one byte, so the next region is no longer empty and its lock must be
  // allowed to succeed.
  files.clear_faults();
  EXPECT_EQ(locked_puts("BC", fresh), 0);
  auto locks = files.calls_of(CallKind::lock);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].offset, 0);
  EXPECT_EQ(locks[0].length, 1u) << "the file's length before the write";
  stream_close(fresh);
  EXPECT_EQ(dir.read("FRESH.TXT"), "ABC");
}

TEST_F(SharedFileTest, WholeFileRegionCoversLargeFiles) {
  // 70000 does not fit in 16 bits: a length cut to that width would show up below as 4464.
  dir.write("big.dat", std::string(70000, 'z'));
  Stream* s = open_records("big.dat");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(locked_getc(s), 'z');
  auto locks = files.calls_of(CallKind::lock);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].offset, 0);
  EXPECT_EQ(locks[0].length, 70000u);
  auto unlocks = files.calls_of(CallKind::unlock);
  ASSERT_EQ(unlocks.size(), 1u);
  EXPECT_EQ(unlocks[0].length, 70000u);
}

// Regions are 32-bit: a position past 4 GiB cannot be locked and the
// transfer fails rather than lock bytes elsewhere; a longer file is locked
// up to the largest length there is.
TEST_F(SharedFileTest, RegionsBeyondThirtyTwoBits) {
  Stream* s = open_records();
  ASSERT_NE(s, nullptr);
  // 4 GiB plus 256. Cut to 32 bits the offset would be 256, and the lock would fall on the second
  // record, which has nothing to do with this transfer.
  ASSERT_EQ(stream_seek(s, 0x100000100L, SEEK_SET), 0);
  char record[256];
  errno = 0;
  EXPECT_EQ(locked_read(record, 256, 1, s), 0u);
  EXPECT_EQ(errno, EOVERFLOW);
  EXPECT_EQ(files.count(CallKind::lock) + files.count(CallKind::read), 0u);

  int fd = platform::stream_handle(s);
  // Makes the file 5 GiB long without writing the data. Cut to 32 bits, that length would be
  // 0x40000000, or 1 GiB; the expected region is the largest 32-bit length instead.
  if (::ftruncate(fd, 0x140000000L) != 0) GTEST_SKIP() << "this file system cannot hold a sparse 5 GiB file";
  ASSERT_EQ(stream_seek(s, 0, SEEK_SET), 0);
  EXPECT_EQ(locked_getc(s), 'a');
  auto locks = files.calls_of(CallKind::lock);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].offset, 0);
  EXPECT_EQ(locks[0].length, 0xFFFFFFFFu);
}

TEST_F(SharedFileTest, UnlockNamesTheRegionComputedFirst) {
  Stream* s = open_records();
  ASSERT_NE(s, nullptr);
  // A read that runs into the end of the file: 3 of 4 records.
  ASSERT_EQ(stream_seek(s, 256, SEEK_SET), 0);
  char records[1024];
  // From 256 to the end at 768 there are 512 bytes, which is two full records. The region is still
  // the 1024 bytes asked for, and the unlock has to name those 1024 and not the 512 that arrived.
  EXPECT_EQ(locked_read(records, 256, 4, s), 2u);
  // A read that fails inside the lock.
  ASSERT_EQ(stream_seek(s, 0, SEEK_SET), 0);
  // From here just the reads are counted, so the number given to fail_call means the next read,
  // whatever lock and unlock calls surround it.
  files.count_only(platform::testing::kind_bit(CallKind::read));
  files.fail_call(files.calls_counted() + 1, EIO);
  errno = 0;
  EXPECT_EQ(locked_read(records, 256, 1, s), 0u);
  EXPECT_EQ(errno, EIO) << "the unlock does not hide the transfer's error";
  EXPECT_EQ(stream_tell(s), 0);
  // A putc that makes the file longer: the region is the length before.
  ASSERT_EQ(stream_seek(s, 0, SEEK_END), 0);
  EXPECT_EQ(locked_putc('+', s), '+');

  auto locks = files.calls_of(CallKind::lock);
  auto unlocks = files.calls_of(CallKind::unlock);
  ASSERT_EQ(locks.size(), 3u);
  ASSERT_EQ(unlocks.size(), 3u);
  // One pair of offset and length for each transfer above, in order. The last is the whole file
  // before the putc, 768 bytes; measured again for the unlock, it would be 769 and would not match
  // the lock.
  const std::pair<std::int64_t, std::uint64_t> regions[] = {{256, 1024}, {0, 256}, {0, 768}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(locks[i].offset, regions[i].first) << i;
    EXPECT_EQ(locks[i].length, regions[i].second) << i;
    EXPECT_EQ(unlocks[i].offset, regions[i].first) << i;
    EXPECT_EQ(unlocks[i].length, regions[i].second) << i;
  }
  EXPECT_EQ(files.unmatched_unlocks(), 0u);
  EXPECT_EQ(files.locks_held(), 0u);
}

TEST_F(SharedFileTest, FailingUnlockIsIgnored) {
  Stream* s = open_records();
  ASSERT_NE(s, nullptr);
  files.count_only(platform::testing::kind_bit(CallKind::unlock));
  files.fail_call(1, EBADF);
  char record[256];
  // The record has already been read when the unlock fails, so the transfer still reports it as
  // complete.
  EXPECT_EQ(locked_read(record, 256, 1, s), 1u);
  EXPECT_EQ(record[255], 'a');
}

TEST_F(SharedFileTest, WholeFileRegionThatCannotBeMeasuredFailsTheTransfer) {
  Stream* s = open_records();
  ASSERT_NE(s, nullptr);
  files.count_only(platform::testing::kind_bit(CallKind::length));
  // The failure lasts, because each of the five calls below measures the file for itself. None of
  // them may fall back to a transfer without a lock or with a guessed region.
  files.fail_call(1, EIO, platform::testing::Repeat::from_then_on);
  char line[8];
  EXPECT_EQ(locked_getc(s), EOF);
  EXPECT_EQ(locked_putc('x', s), EOF);
  EXPECT_EQ(locked_gets(line, 8, s), nullptr);
  EXPECT_EQ(locked_puts("x", s), EOF);
  EXPECT_EQ(locked_read_string(line, 4, s), line);
  EXPECT_EQ(line[0], '\0');
  EXPECT_EQ(files.count(CallKind::lock) + files.count(CallKind::read) + files.count(CallKind::write), 0u);
  EXPECT_EQ(stream_tell(s), 0);
}

TEST_F(SharedFileTest, CharacterAndLineTransfers) {
  dir.write("text.txt", "first\nsecond\n");
  Stream* s = open_records("text.txt");
  ASSERT_NE(s, nullptr);
  char line[32];
  EXPECT_EQ(locked_getc(s), 'f');
  EXPECT_EQ(locked_gets(line, sizeof line, s), line);
  EXPECT_STREQ(line, "irst\n");
  // The size counts the terminating NUL, so 4 leaves room for three characters and the rest of the
  // line stays in the stream.
  EXPECT_EQ(locked_gets(line, 4, s), line);
  EXPECT_STREQ(line, "sec");
  ASSERT_EQ(stream_seek(s, 0, SEEK_END), 0);
  EXPECT_EQ(locked_gets(line, sizeof line, s), nullptr) << "end of file, nothing read";
  EXPECT_EQ(locked_getc(s), EOF);
  // Unlike the C library's puts, this adds no newline, which is why the newline is written
  // separately.
  EXPECT_EQ(locked_puts("third", s), 0);
  EXPECT_EQ(locked_putc('\n', s), '\n');
  EXPECT_EQ(dir.read("text.txt"), "first\nsecond\nthird\n");
  // These members lock from the start of the file wherever the stream stands, including the calls
  // made at its end.
  for (const Call& lock : files.calls_of(CallKind::lock)) EXPECT_EQ(lock.offset, 0);
  // The calls that ended at end of file have released their locks too.
  EXPECT_EQ(files.count(CallKind::lock), files.count(CallKind::unlock));
}

TEST_F(SharedFileTest, ReadStringCases) {
  struct Case {
    const char* what;
    // Contents with a NUL inside are built with an explicit length, since a plain literal would
    // end at the first NUL.
    std::string content;
    // Counts characters without the terminator, so the buffer needs max + 1 bytes: with 3, "ABC"
    // and its NUL take 4.
    std::uint16_t max;
    const char* expected;
    long length;     // result - buffer
    int next;        // the next character read from the stream
  };
  const Case cases[] = {
      {"max 0", "XY", 0, "", 0, 'X'},
      {"a NUL ends it and is consumed", std::string("XY\0Z", 4), 10, "XY", 2, 'Z'},
      {"no NUL within max", "ABCDEF", 3, "ABC", 3, 'D'},
      {"exactly max before a NUL", std::string("ABC\0D", 5), 3, "ABC", 3, 0},
      {"end of stream ends it", "AB", 10, "AB", 2, EOF},
      {"empty stream", "", 5, "", 0, EOF},
      {"leading NUL", std::string("\0Q", 2), 5, "", 0, 'Q'},
  };
  for (const auto& c : cases) {
    dir.write("string.dat", c.content);
    Stream* s = open_records("string.dat");
    ASSERT_NE(s, nullptr) << c.what;
    char buffer[16];
    std::memset(buffer, '~', sizeof buffer);
    char* end = locked_read_string(buffer, c.max, s);
    EXPECT_EQ(end - buffer, c.length) << c.what;
    EXPECT_STREQ(buffer, c.expected) << c.what;
    // The terminator sits at index length, so everything after it must still hold the fill: the
    // rest of the buffer is not padded.
    for (std::size_t i = static_cast<std::size_t>(c.length) + 1; i < sizeof buffer; ++i) {
      ASSERT_EQ(buffer[i], '~') << c.what << ": byte " << i << " written";
    }
    // Shows exactly how much was consumed. A NUL met within max is taken from the stream, but once
    // max characters are stored reading stops, so in the "ABC" case the NUL is still there and
    // comes back as 0.
    EXPECT_EQ(stream_getc(s), c.next) << c.what;
    stream_close(s);
  }
}

TEST_F(SharedFileTest, ReadStringLocksTheWholeFile) {
  dir.write("string.dat", std::string("HELLO\0", 6) + std::string(300, 'x'));
  Stream* s = open_records("string.dat");
  ASSERT_NE(s, nullptr);
  char buffer[8];
  EXPECT_EQ(locked_read_string(buffer, 7, s), buffer + 5);
  auto locks = files.calls_of(CallKind::lock);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].offset, 0);
  // 6 bytes for HELLO and its NUL plus 300 more. The string ends early, but its length is not
  // known beforehand, and the region is the file's whole length.
  EXPECT_EQ(locks[0].length, 306u);
  EXPECT_EQ(files.calls_of(CallKind::unlock).size(), 1u);
}

TEST_F(SharedFileTest, NullStreamGivesTheFailureValues) {
  // Filled beforehand, so the empty string that the string read stores even without a stream can
  // be seen.
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(locked_read(buffer, 1, 1, nullptr), 0u);
  EXPECT_EQ(locked_write(buffer, 1, 1, nullptr), 0u);
  EXPECT_EQ(locked_getc(nullptr), EOF);
  EXPECT_EQ(locked_putc('a', nullptr), EOF);
  EXPECT_EQ(locked_gets(buffer, 8, nullptr), nullptr);
  EXPECT_EQ(locked_puts("a", nullptr), EOF);
  EXPECT_EQ(locked_read_string(buffer, 4, nullptr), buffer);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(stream_printf(nullptr, "x"), -1);
  EXPECT_EQ(files.count(CallKind::lock), 0u);
}

// --- stream_printf -----------------------------------------------------------

TEST_F(SharedFileTest, FormattedWrite) {
  Stream* s = shared_open(path("out.txt").c_str(), "w+b", share_deny_none);
  ASSERT_NE(s, nullptr);
  files.clear_log();
  // The result is the number of characters written: "42 users, ok" is 12, and the newline makes
  // 13.
  EXPECT_EQ(stream_printf(s, "%d users, %s\n", 42, "ok"), 13);
  EXPECT_EQ(stream_printf(s, "%s", ""), 0);
  std::string long_text(5000, 'L');  // far past any fixed buffer
  EXPECT_EQ(stream_printf(s, "[%s]", long_text.c_str()), 5002);
  EXPECT_EQ(files.count(CallKind::lock), 0u) << "no lock";
  // Each text goes out in one write, the 5002 bytes of the long one included.
  EXPECT_EQ(files.count(CallKind::write), 2u) << "nothing written for the empty text";
  stream_close(s);
  EXPECT_EQ(dir.read("out.txt"), "42 users, ok\n[" + long_text + "]");
}

TEST_F(SharedFileTest, FormattedWriteFailure) {
  Stream* s = shared_open(path("out.txt").c_str(), "w+b", share_deny_none);
  ASSERT_NE(s, nullptr);
  files.count_only(platform::testing::kind_bit(CallKind::write));
  files.fail_call(1, ENOSPC);
  EXPECT_EQ(stream_printf(s, "%05d", 7), -1);
  // The fault hits the first write alone. The same call then succeeds on the same stream, and the
  // file holds the text once, so nothing of the failed attempt was kept back to be written later.
  EXPECT_EQ(stream_printf(s, "%05d", 7), 5);
  stream_close(s);
  EXPECT_EQ(dir.read("out.txt"), "00007");
}

}  // namespace
}  // namespace quorvane::sharedio
