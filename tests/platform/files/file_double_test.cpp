// The file double: its refusals, injected failures, clock and log are what
// the fault tests of every layer above rely on, so they are checked here
// against real files.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/files/file_services.h"
#include "platform/testing/file_double.h"
#include "platform/testing/file_temp_dir.h"

namespace quorvane::platform::testing {
namespace {

// Each test here arms faults on a FileDouble by call number, by count or by path ending, makes
// calls through it, and then checks the result, errno, the double's log and often the bytes on the
// disk. Calls without a fault go through to real files in a scratch directory. Every test gets a
// new double, so call numbers begin at 1, and the fault must be armed before the call it is meant
// to hit.
class FileDoubleTest : public ::testing::Test {
 protected:
  // Each digit equals its own offset, so a result shows where it was read: 4 bytes at offset 3 are
  // "3456".
  void SetUp() override { dir.write("data.bin", "0123456789"); }

  // This open is itself a counted call. Tests that open first and keep the default counting arm
  // their faults from number 2 on.
  int open_data(OpenMode mode = OpenMode::read_write_existing) {
    return files.open(dir.host("data.bin"), mode, share_deny_none);
  }

  TempDir dir;
  FileDouble files;
};

// Asks the kernel directly, so the check neither adds to the double's log nor meets an armed
// fault.
bool handle_is_open(int handle) { return ::fcntl(handle, F_GETFD) != -1; }

TEST_F(FileDoubleTest, ForwardsToTheRealFiles) {
  int h = open_data();
  ASSERT_GE(h, 0);
  char buffer[4] = {};
  EXPECT_EQ(files.read_at(h, buffer, 4, 3), 4);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(files.write_at(h, "ab", 2, 0), 2);
  EXPECT_EQ(files.length(h), 10);
  // One byte before the end of 10 is offset 9. The write of "ab" replaced bytes in place and did
  // not lengthen the file.
  EXPECT_EQ(files.seek(h, -1, SEEK_END), 9);
  EXPECT_EQ(files.lock(h, 0, 4), LockResult::granted);
  EXPECT_EQ(files.unlock(h, 0, 4), 0);
  EXPECT_EQ(files.close(h), 0);
  EXPECT_EQ(dir.read("data.bin"), "ab23456789");
  EXPECT_EQ(files.share_installed(), 1);
  EXPECT_EQ(files.current_directory(), real_file_services().current_directory());
}

TEST_F(FileDoubleTest, RefusesOpensAsAccessDeniedThenForwards) {
  // The count is used up by attempts, not by files: the missing file takes one refusal, data.bin
  // the second, and the third open is forwarded.
  files.refuse_opens(2);
  // Refused without reaching the file system: even a missing file is denied.
  EXPECT_EQ(files.open(dir.host("missing"), OpenMode::read_write_existing, share_deny_none), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(open_data(), -1);
  EXPECT_EQ(errno, EACCES);
  int h = open_data();
  EXPECT_GE(h, 0);
  files.close(h);
  // Refused opens are logged like the forwarded one; the injected flag tells them apart.
  EXPECT_EQ(files.count(CallKind::open), 3u);
  EXPECT_TRUE(files.calls()[0].injected);
  EXPECT_FALSE(files.calls()[2].injected);
}

TEST_F(FileDoubleTest, RefusesOpensAlwaysAndByPathEnding) {
  // The ending is matched without regard to case, so "\DATA.BIN" catches "\data.bin". The hundred
  // rounds show that this refusal does not run out as a counted one does.
  files.refuse_opens(FileDouble::always, "\\DATA.BIN");
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(files.open(dir.path() + "\\data.bin", OpenMode::read_write_existing, share_deny_none), -1) << i;
    ASSERT_EQ(errno, EACCES);
  }
  dir.write("other.bin", "x");
  // The refusal is still armed here, but this path has another ending and reaches the real file.
  int h = files.open(dir.path() + "\\other.bin", OpenMode::read_write_existing, share_deny_none);
  EXPECT_GE(h, 0);
  files.close(h);
}

TEST_F(FileDoubleTest, RefusesLocksThenGrants) {
  int h = open_data();
  files.refuse_locks(3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(files.lock(h, 0, 5), LockResult::refused) << i;
    EXPECT_EQ(errno, EAGAIN);
  }
  EXPECT_EQ(files.lock(h, 0, 5), LockResult::granted);
  // Only the granted lock is held; the three refused attempts left no entry behind.
  EXPECT_EQ(files.locks_held(), 1u);
  EXPECT_EQ(files.unlock(h, 0, 5), 0);
  EXPECT_EQ(files.locks_held(), 0u);
  EXPECT_EQ(files.unmatched_unlocks(), 0u);
  files.close(h);
}

TEST_F(FileDoubleTest, LocksUnavailable) {
  int h = open_data();
  // Unlike a counted refusal, this lasts until it is switched off, and it answers unavailable
  // rather than refused, so callers can tell a busy region from a missing lock service.
  files.make_locks_unavailable();
  EXPECT_EQ(files.lock(h, 0, 5), LockResult::unavailable);
  EXPECT_EQ(errno, EOPNOTSUPP);
  files.make_locks_unavailable(false);
  EXPECT_EQ(files.lock(h, 0, 5), LockResult::granted);
  files.close(h);
  EXPECT_EQ(files.locks_held(), 0u) << "a closed handle keeps no locks";
}

TEST_F(FileDoubleTest, TracksUnlocksThatMatchNoHeldRegion) {
  int h = open_data();
  ASSERT_EQ(files.lock(h, 2, 4), LockResult::granted);
  // Same start, but 3 bytes instead of the 4 locked. Only an exact match of offset and length
  // releases a region, so this one is counted as unmatched and the lock stays held.
  files.unlock(h, 2, 3);
  EXPECT_EQ(files.unmatched_unlocks(), 1u);
  EXPECT_EQ(files.locks_held(), 1u);
  files.unlock(h, 2, 4);
  EXPECT_EQ(files.locks_held(), 0u);
  files.close(h);
}

TEST_F(FileDoubleTest, FailsTheNthCountedCallOnce) {
  int h = open_data();  // call 1
  // Numbers run from the double's first counted call, not from the arming, so 3 means the second
  // read below.
  files.fail_call(3, EIO);
  char buffer[4];
  EXPECT_EQ(files.read_at(h, buffer, 4, 0), 4);  // call 2
  EXPECT_EQ(files.read_at(h, buffer, 4, 0), -1);  // call 3
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(files.read_at(h, buffer, 4, 0), 4);  // call 4
  EXPECT_EQ(files.calls_counted(), 4u);
  // The log is indexed from 0 and calls are numbered from 1, so call 3 is entry 2.
  EXPECT_EQ(files.calls()[2].number, 3u);
  EXPECT_TRUE(files.calls()[2].injected);
  EXPECT_EQ(files.calls()[2].error, EIO);
  files.close(h);
}

TEST_F(FileDoubleTest, FailsFromTheNthCallOn) {
  int h = open_data();  // 1
  // Everything after the open fails: write is call 2, length 3, seek 4, lock 5 and close 6.
  files.fail_call(2, ENOSPC, Repeat::from_then_on);
  EXPECT_EQ(files.write_at(h, "x", 1, 0), -1);
  EXPECT_EQ(files.length(h), -1);
  EXPECT_EQ(files.seek(h, 0, SEEK_SET), -1);
  EXPECT_EQ(files.lock(h, 0, 1), LockResult::unavailable) << "ENOSPC is no refusal";
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(files.close(h), -1);
  // The real descriptor is closed although the caller sees -1; otherwise each test of a failing
  // close would leak one.
  EXPECT_FALSE(handle_is_open(h)) << "a failed close still gives the handle back";
  EXPECT_EQ(dir.read("data.bin"), "0123456789");
}

TEST_F(FileDoubleTest, InjectedLockFailureFollowsTheBackendsMapping) {
  int h = open_data();  // 1
  // Several faults can wait at once, each on its own number.
  files.fail_call(2, EACCES);
  files.fail_call(3, EAGAIN);
  files.fail_call(4, ENOLCK);
  files.fail_call(5, EOPNOTSUPP);
  EXPECT_EQ(files.lock(h, 0, 1), LockResult::refused);
  EXPECT_EQ(files.lock(h, 0, 1), LockResult::refused);
  // ENOLCK counts as a refusal like EACCES and EAGAIN; of the four errors, only EOPNOTSUPP means
  // that locks are unavailable.
  EXPECT_EQ(files.lock(h, 0, 1), LockResult::refused);
  EXPECT_EQ(files.lock(h, 0, 1), LockResult::unavailable);
  EXPECT_EQ(files.locks_held(), 0u);
  files.close(h);
}

TEST_F(FileDoubleTest, CountsOnlyTheChosenKinds) {
  int h = open_data();
  // Choosing the kinds also restarts the numbering: the open was call 1, yet the next read is
  // number 1 again and the fault hits the second read.
  files.count_only(kind_bit(CallKind::read));
  files.fail_call(2, EIO);
  char buffer[2];
  EXPECT_EQ(files.write_at(h, "x", 1, 0), 1);
  EXPECT_EQ(files.read_at(h, buffer, 2, 0), 2);  // read 1
  EXPECT_EQ(files.length(h), 10);
  EXPECT_EQ(files.read_at(h, buffer, 2, 0), -1);  // read 2
  // Calls of a kind that is not counted are still logged, with number 0.
  EXPECT_EQ(files.calls_of(CallKind::write)[0].number, 0u);
  EXPECT_EQ(files.calls_of(CallKind::length)[0].number, 0u);
  EXPECT_EQ(files.calls_of(CallKind::read)[1].number, 2u);
  files.close(h);
}

TEST_F(FileDoubleTest, ShortensATransfer) {
  int h = open_data();  // 1
  // The first argument is the call number, the second the bytes let through.
  files.shorten_call(2, 3);
  files.shorten_call(3, 1);
  char buffer[8] = {};
  EXPECT_EQ(files.read_at(h, buffer, 8, 0), 3);
  EXPECT_EQ(std::string(buffer, 3), "012");
  // Only "a" of "abc" reaches the file, which the full read below shows as "a1234567".
  EXPECT_EQ(files.write_at(h, "abc", 3, 0), 1);
  EXPECT_EQ(files.read_at(h, buffer, 8, 0), 8);
  EXPECT_EQ(std::string(buffer, 8), "a1234567");
  files.close(h);
}

TEST_F(FileDoubleTest, ShortensEveryTransferFromThenOn) {
  int h = open_data();  // 1
  files.shorten_call(2, 2, Repeat::from_then_on);
  EXPECT_EQ(files.length(h), 10) << "only transfers are shortened";
  char buffer[8];
  // The length above took number 2 and was left whole; reads 3 and 4 are each cut from 8 bytes to
  // 2.
  EXPECT_EQ(files.read_at(h, buffer, 8, 0), 2);
  EXPECT_EQ(files.read_at(h, buffer, 8, 4), 2);
  files.close(h);
}

TEST_F(FileDoubleTest, VirtualClockNeverSleeps) {
  // 1000 waits of 1000 ms would take a quarter of an hour on a real clock.
  for (int i = 0; i < 1000; ++i) files.wait_ms(1000);
  files.wait_ms(250);
  EXPECT_EQ(files.waited_ms(), 1000u * 1000u + 250u);
  EXPECT_EQ(files.wait_count(), 1001u);
  EXPECT_EQ(files.calls_counted(), 0u) << "waits are not counted by default";
  EXPECT_EQ(files.calls().back().kind, CallKind::wait);
  // For a wait, the log keeps the milliseconds in the length field.
  EXPECT_EQ(files.calls().back().length, 250u);
}

TEST_F(FileDoubleTest, LockFacilityAnswer) {
  EXPECT_EQ(files.share_installed(), 1);
  files.set_share_installed(0);
  EXPECT_EQ(files.share_installed(), 0);
  // Clearing the faults also puts the facility answer back to installed.
  files.clear_faults();
  EXPECT_EQ(files.share_installed(), 1);
  files.count_only(all_kinds);
  files.fail_call(1, EIO);
  EXPECT_EQ(files.share_installed(), 0) << "a failed facility test means: not installed";
}

TEST_F(FileDoubleTest, CurrentDirectoryFailure) {
  files.fail_call(1, ENOENT);
  // The result is a string, so failure shows as an empty one, with the reason in errno.
  EXPECT_EQ(files.current_directory(), "");
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileDoubleTest, LogRecordsKindHandleOffsetAndLength) {
  int h = open_data();
  char buffer[3];
  files.read_at(h, buffer, 3, 7);
  files.lock(h, 5, 6);
  files.unlock(h, 5, 6);
  files.close(h);
  struct Expected {
    CallKind kind;
    std::int64_t offset;
    std::uint64_t length;
    long result;
  };
  // The meaning of the result depends on the kind: the handle for an open, the bytes moved for a
  // read, the LockResult for a lock, and 0 for a successful unlock or close.
  const Expected expected[] = {
      {CallKind::open, 0, 0, h},
      {CallKind::read, 7, 3, 3},
      {CallKind::lock, 5, 6, static_cast<long>(LockResult::granted)},
      {CallKind::unlock, 5, 6, 0},
      {CallKind::close, 0, 0, 0},
  };
  ASSERT_EQ(files.calls().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Call& call = files.calls()[i];
    SCOPED_TRACE("call " + std::to_string(i) + " " + call_kind_name(call.kind));
    EXPECT_EQ(call.kind, expected[i].kind);
    EXPECT_EQ(call.handle, h);
    EXPECT_EQ(call.offset, expected[i].offset);
    EXPECT_EQ(call.length, expected[i].length);
    EXPECT_EQ(call.result, expected[i].result);
    EXPECT_EQ(call.number, i + 1);
  }
  EXPECT_EQ(files.calls()[0].path, dir.host("data.bin"));
}

TEST_F(FileDoubleTest, MisuseIsAFixtureFault) {
  // True only if the action throws FixtureBroken with a message that begins with the prefix; rfind
  // from position 0 tests just the start. An exception of another type would escape and fail the
  // test.
  auto says_fixture_broken = [](auto action) {
    try {
      action();
    } catch (const FixtureBroken& broken) {
      return std::string(broken.what()).rfind("fixture broken:", 0) == 0;
    }
    return false;
  };
  EXPECT_TRUE(says_fixture_broken([&] { files.fail_call(0, EIO); }));
  EXPECT_TRUE(says_fixture_broken([&] { files.fail_call(1, 0); }));
  EXPECT_TRUE(says_fixture_broken([&] { files.refuse_opens(-2); }));
  EXPECT_TRUE(says_fixture_broken([&] { files.refuse_locks(-5); }));
  EXPECT_TRUE(says_fixture_broken([&] { files.set_share_installed(2); }));
  EXPECT_TRUE(says_fixture_broken([&] { files.count_only(0); }));

  // A shortened lock or a failed wait cannot be: the test named the wrong call.
  int h = open_data();  // 1
  files.shorten_call(2, 1);
  // The arming above is accepted, because the kind of call 2 is not known until it is made; the
  // fault surfaces here, at the lock.
  EXPECT_TRUE(says_fixture_broken([&] { files.lock(h, 0, 1); }));
  files.clear_faults();
  files.count_only(all_kinds);
  // Waits must be counted first, or no number could reach one. One past the current count is the
  // very next call.
  files.fail_call(files.calls_counted() + 1, EIO);
  EXPECT_TRUE(says_fixture_broken([&] { files.wait_ms(1); }));
  files.clear_faults();
  files.close(h);
}

TEST(ScopedFileServicesTest, InstallsAndPutsBack) {
  FileDouble outer;
  // Without the cast, overload resolution would prefer copying outer to wrapping it as a
  // FileServices.
  FileDouble inner(static_cast<FileServices&>(outer));
  EXPECT_EQ(&file_services(), &real_file_services());
  {
    ScopedFileServices install_outer(outer);
    EXPECT_EQ(&file_services(), &outer);
    {
      ScopedFileServices install_inner(inner);
      EXPECT_EQ(&file_services(), &inner);
      file_services().current_directory();
    }
    // Each scope puts back what it found installed, here the outer double and not the real
    // services, so scopes must end in reverse order.
    EXPECT_EQ(&file_services(), &outer);
  }
  EXPECT_EQ(&file_services(), &real_file_services());
  // The call went through the installed double to the one it wraps.
  EXPECT_EQ(inner.count(CallKind::current_directory), 1u);
  EXPECT_EQ(outer.count(CallKind::current_directory), 1u);
}

}  // namespace
}  // namespace quorvane::platform::testing

namespace quorvane::platform::testing {
namespace {

// The read-only open, the directory change and the disk flush: logged with
// what a test needs to tell them apart, and each can be failed.
TEST_F(FileDoubleTest, LogsOpenModesAndFailsDirectoryChangesAndFlushes) {
  const int h = open_data(OpenMode::read_existing);
  ASSERT_GE(h, 0);
  ASSERT_EQ(files.calls_of(CallKind::open).size(), 1u);
  EXPECT_EQ(files.calls_of(CallKind::open)[0].mode, OpenMode::read_existing);
  EXPECT_EQ(files.sync(h), 0);

  // The numbering restarts, so the successful sync above does not count: the next sync is 1 and
  // the directory change is 2.
  files.count_only(kind_bit(CallKind::sync) | kind_bit(CallKind::change_directory));
  files.fail_call(1, EIO);
  files.fail_call(2, ENOTDIR);
  errno = 0;
  EXPECT_EQ(files.sync(h), -1);
  EXPECT_EQ(errno, EIO);
  // Read from the real services, past the double. The current directory belongs to the whole
  // process, so a change that got through would also affect later tests.
  const std::string before = real_file_services().current_directory();
  EXPECT_EQ(files.change_directory(dir.path()), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(real_file_services().current_directory(), before) << "an injected failure reaches nothing";
  const std::vector<Call> changes = files.calls_of(CallKind::change_directory);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].injected);
  EXPECT_EQ(changes[0].path, dir.path());
  EXPECT_EQ(files.close(h), 0);
}

}  // namespace
}  // namespace quorvane::platform::testing
