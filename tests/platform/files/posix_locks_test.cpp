// Region locks of the real backend against a real second process.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/files/file_services.h"
#include "platform/testing/file_child_process.h"
#include "platform/testing/file_temp_dir.h"

namespace quorvane::platform {
namespace {

using testing::ChildProcess;
using testing::TempDir;

FileServices& files() { return real_file_services(); }

// Another program's lock, taken with its own open of the file. `command` is
// F_OFD_SETLK (another open-file-description user) or F_SETLK (a classic
// process lock, as older programs and emulators take).
int foreign_lock(const std::string& path, int command, off_t start, off_t length, short type = F_WRLCK) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  struct flock region{};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = start;
  region.l_len = length;
  if (::fcntl(fd, command, &region) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

class PosixLocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("records.dat", std::string(1024, 'r'));
    handle = files().open(path(), OpenMode::read_write_existing, share_deny_none);
    ASSERT_GE(handle, 0);
  }
  void TearDown() override { files().close(handle); }
  std::string path() const { return dir.host("records.dat"); }

  TempDir dir;
  int handle = -1;
};

// The child holds [256, 512) until told to let go.
TEST_F(PosixLocksTest, AnotherProcessesLockRefusesOverlapsOnly) {
  for (int command : {F_OFD_SETLK, F_SETLK}) {
    SCOPED_TRACE(command == F_SETLK ? "classic lock" : "OFD lock");
    std::string p = path();
    ChildProcess child([&p, command](ChildProcess& self) {
      int fd = foreign_lock(p, command, 256, 256);
      self.send(fd >= 0 ? 'L' : 'E');
      self.receive();
      return 0;
    });
    ASSERT_EQ(child.receive(), 'L');
    struct Case {
      std::uint32_t offset, length;
      LockResult expected;
    };
    const Case cases[] = {
        {0, 256, LockResult::granted},   {512, 256, LockResult::granted}, {255, 2, LockResult::refused},
        {511, 1, LockResult::refused},   {300, 10, LockResult::refused},  {0, 1024, LockResult::refused},
    };
    for (const auto& c : cases) {
      LockResult got = files().lock(handle, c.offset, c.length);
      EXPECT_EQ(got, c.expected) << "[" << c.offset << ", +" << c.length << ")";
      if (got == LockResult::granted) files().unlock(handle, c.offset, c.length);
    }
    child.send('g');
    EXPECT_EQ(child.wait(), 0);
    // Let go: now the whole file can be had.
    EXPECT_EQ(files().lock(handle, 0, 1024), LockResult::granted);
    files().unlock(handle, 0, 1024);
  }
}

// Our lock keeps another process out, whichever kind of lock it asks for.
TEST_F(PosixLocksTest, OurLockExcludesOtherProcesses) {
  ASSERT_EQ(files().lock(handle, 100, 50), LockResult::granted);
  std::string p = path();
  ChildProcess child([&p](ChildProcess&) {
    int refused = 0;
    for (int command : {F_OFD_SETLK, F_SETLK}) {
      int fd = foreign_lock(p, command, 120, 1);
      if (fd >= 0) {
        ::close(fd);
      } else if (errno == EAGAIN || errno == EACCES) {
        ++refused;
      }
      // The bytes next to ours are free.
      fd = foreign_lock(p, command, 150, 10);
      if (fd < 0) return 3;
      ::close(fd);
    }
    return refused == 2 ? 0 : 1;
  });
  EXPECT_EQ(child.wait(), 0) << "1: our lock did not keep the child out; 3: it kept out too much";
  files().unlock(handle, 100, 50);
}

// Classic process locks vanish when the process closes any descriptor of the
// file; ours belong to our handle and must survive that.
TEST_F(PosixLocksTest, OpeningAndClosingTheFileAgainKeepsOurLock) {
  ASSERT_EQ(files().lock(handle, 0, 256), LockResult::granted);
  int other = files().open(path(), OpenMode::read_write_existing, share_deny_none);
  ASSERT_GE(other, 0);
  EXPECT_EQ(files().lock(other, 0, 256), LockResult::refused) << "a second handle of ours is kept out too";
  files().close(other);
  int raw = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  ::close(raw);

  std::string p = path();
  ChildProcess child([&p](ChildProcess&) {
    int fd = foreign_lock(p, F_SETLK, 10, 1);
    if (fd >= 0) return 1;
    return errno == EAGAIN || errno == EACCES ? 0 : 2;
  });
  EXPECT_EQ(child.wait(), 0) << "1: the lock was dropped by the other close";
  files().unlock(handle, 0, 256);
}

TEST_F(PosixLocksTest, UnlockReleasesTheRegion) {
  ASSERT_EQ(files().lock(handle, 256, 256), LockResult::granted);
  ASSERT_EQ(files().unlock(handle, 256, 256), 0);
  std::string p = path();
  ChildProcess child([&p](ChildProcess&) {
    int fd = foreign_lock(p, F_OFD_SETLK, 256, 256);
    if (fd < 0) return 1;
    ::close(fd);
    return 0;
  });
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace quorvane::platform

namespace quorvane::platform {
namespace {

// A handle opened for reading only takes a shared lock: it keeps writers
// (another open's write lock) out and lets other readers in, and it keeps
// out of a region a writer holds. A write lock would need write access.
TEST_F(PosixLocksTest, ReadOnlyHandleTakesASharedLock) {
  const int reader = files().open(path(), OpenMode::read_existing, share_deny_none);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(files().lock(reader, 0, 100), LockResult::granted);
  EXPECT_EQ(files().lock(handle, 50, 10), LockResult::refused) << "a writer must wait for the reader";
  const int second_reader = files().open(path(), OpenMode::read_existing, share_deny_none);
  ASSERT_GE(second_reader, 0);
  EXPECT_EQ(files().lock(second_reader, 0, 100), LockResult::granted);
  EXPECT_EQ(files().unlock(reader, 0, 100), 0);
  EXPECT_EQ(files().unlock(second_reader, 0, 100), 0);
  EXPECT_EQ(files().lock(handle, 50, 10), LockResult::granted);
  EXPECT_EQ(files().lock(reader, 0, 100), LockResult::refused) << "a reader must wait for the writer";
  EXPECT_EQ(files().unlock(handle, 50, 10), 0);
  files().close(reader);
  files().close(second_reader);
}

}  // namespace
}  // namespace quorvane::platform
