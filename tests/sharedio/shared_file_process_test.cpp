// Locked transfers against a real second process on the real backend: the
// other side takes turns with us over pipes, never by sleeping.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/files/file_services.h"
#include "platform/files/stream.h"
#include "platform/testing/file_child_process.h"
#include "platform/testing/file_double.h"
#include "platform/testing/file_temp_dir.h"
#include "sharedio/shared_file.h"

namespace quorvane::sharedio {
namespace {

using platform::real_file_services;
using platform::share_deny_none;
using platform::stream_close;
using platform::stream_close_all;
using platform::stream_seek;
using platform::testing::CallKind;
using platform::testing::ChildProcess;
using platform::testing::FileDouble;
using platform::testing::ScopedFileServices;
using platform::testing::TempDir;

constexpr std::size_t record_bytes = 256;

// Another program with the file open: its own descriptor and lock.
struct Other {
  explicit Other(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~Other() {
    if (fd >= 0) ::close(fd);
  }
  bool lock(int command, off_t start, off_t length, short type = F_WRLCK) const {
    struct flock region{};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = start;
    region.l_len = length;
    return ::fcntl(fd, command, &region) == 0;
  }
  bool unlock(int command, off_t start, off_t length) const { return lock(command, start, length, F_UNLCK); }
  std::string read(off_t offset, std::size_t bytes) const {
    std::string data(bytes, '\0');
    ssize_t n = ::pread(fd, data.data(), bytes, offset);
    data.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return data;
  }
  bool write(off_t offset, const std::string& data) const {
    return ::pwrite(fd, data.data(), data.size(), offset) == static_cast<ssize_t>(data.size());
  }
  int fd;
};

std::string record(char fill) { return std::string(record_bytes, fill); }

class SharedProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { dir.write("USERS.SUP", record('a') + record('b') + record('c')); }
  void TearDown() override { stream_close_all(); }
  std::string path() const { return dir.host("USERS.SUP"); }

  TempDir dir;
};

// The real backend with its real waits; after the second refusal it tells
// the other process to let go and waits for its word before sleeping on.
class ReleaseAfterTwoRefusals : public FileDouble {
 public:
  explicit ReleaseAfterTwoRefusals(ChildProcess& holder) : holder_(holder) {}
  void wait_ms(unsigned ms) override {
    FileDouble::wait_ms(ms);
    if (wait_count() == 2) {
      holder_.send('u');
      released_ = holder_.receive() == 'U';
    }
    real_file_services().wait_ms(ms);
  }
  bool released() const { return released_; }

 private:
  ChildProcess& holder_;
  bool released_ = false;
};

// Real time: two refusals of 1000 ms each, about two seconds.
TEST_F(SharedProcessTest, HeldRecordBlocksOurReadUntilItIsReleased) {
  std::string p = path();
  ChildProcess holder([&p](ChildProcess& self) {
    Other other(p);
    if (!other.lock(F_OFD_SETLK, 256, 256)) return 1;
    self.send('L');
    if (self.receive() != 'u') return 2;
    // The holder finishes its own update before letting go.
    if (!other.write(256, record('B'))) return 3;
    if (!other.unlock(F_OFD_SETLK, 256, 256)) return 4;
    self.send('U');
    return 0;
  });
  ASSERT_EQ(holder.receive(), 'L');

  ReleaseAfterTwoRefusals clock(holder);
  ScopedFileServices install(clock);
  Stream* s = shared_open(p.c_str(), "r+b", share_deny_none);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(stream_seek(s, 256, SEEK_SET), 0);
  char buffer[record_bytes];
  ASSERT_EQ(locked_read(buffer, record_bytes, 1, s), 1u);
  EXPECT_TRUE(clock.released());
  EXPECT_EQ(std::string(buffer, record_bytes), record('B')) << "the holder's update, not the bytes before it";
  auto locks = clock.calls_of(CallKind::lock);
  ASSERT_EQ(locks.size(), 3u);
  EXPECT_EQ(locks[0].result, static_cast<long>(platform::LockResult::refused));
  EXPECT_EQ(locks[1].result, static_cast<long>(platform::LockResult::refused));
  EXPECT_EQ(locks[2].result, static_cast<long>(platform::LockResult::granted));
  EXPECT_EQ(holder.wait(), 0);
}

TEST_F(SharedProcessTest, AdjacentRecordDoesNotBlockUs) {
  std::string p = path();
  ChildProcess holder([&p](ChildProcess& self) {
    Other other(p);
    bool locked = other.lock(F_OFD_SETLK, 0, 256) && other.lock(F_SETLK, 512, 256);
    self.send(locked ? 'L' : 'E');
    self.receive();
    return 0;
  });
  ASSERT_EQ(holder.receive(), 'L');
  FileDouble clock;  // real files, virtual clock: any wait would show
  ScopedFileServices install(clock);
  Stream* s = shared_open(p.c_str(), "r+b", share_deny_none);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(stream_seek(s, 256, SEEK_SET), 0);
  char buffer[record_bytes];
  EXPECT_EQ(locked_read(buffer, record_bytes, 1, s), 1u);
  EXPECT_EQ(buffer[0], 'b');
  ASSERT_EQ(stream_seek(s, 256, SEEK_SET), 0);
  EXPECT_EQ(locked_write(record('W').data(), record_bytes, 1, s), 1u);
  EXPECT_EQ(clock.wait_count(), 0u);
  holder.send('g');
  EXPECT_EQ(holder.wait(), 0);
}

// A classic process lock, as a DOS emulator may take, keeps us out as well;
// after 60 refusals nothing has moved.
TEST_F(SharedProcessTest, ClassicLockOfAnotherProcessRefusesUs) {
  std::string p = path();
  ChildProcess holder([&p](ChildProcess& self) {
    Other other(p);
    self.send(other.lock(F_SETLK, 300, 1) ? 'L' : 'E');
    self.receive();
    return 0;
  });
  ASSERT_EQ(holder.receive(), 'L');
  FileDouble clock;
  ScopedFileServices install(clock);
  Stream* s = shared_open(p.c_str(), "r+b", share_deny_none);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(stream_seek(s, 256, SEEK_SET), 0);
  char buffer[record_bytes];
  std::memset(buffer, '~', sizeof buffer);
  EXPECT_EQ(locked_read(buffer, record_bytes, 1, s), 0u);
  EXPECT_EQ(clock.wait_count(), 60u);
  EXPECT_EQ(clock.count(CallKind::read), 0u);
  EXPECT_EQ(platform::stream_tell(s), 256);
  EXPECT_EQ(buffer[0], '~');
  holder.send('g');
  EXPECT_EQ(holder.wait(), 0);
}

// The other process reads the record the moment locked_write returns, before
// this process does anything else: the bytes are in the file, and the lock
// is gone.
TEST_F(SharedProcessTest, WrittenRecordIsInTheFileWhenTheWriteReturns) {
  std::string p = path();
  ChildProcess reader([&p](ChildProcess& self) {
    Other other(p);
    for (char fill : {'X', 'Y'}) {
      if (self.receive() != fill) return 1;
      if (other.read(256, record_bytes) != record(fill)) return 2;
      if (!other.lock(F_OFD_SETLK, 256, 256)) return 3;
      other.unlock(F_OFD_SETLK, 256, 256);
      self.send('k');
    }
    return 0;
  });
  Stream* s = shared_open(p.c_str(), "r+b", share_deny_none);
  ASSERT_NE(s, nullptr);
  for (char fill : {'X', 'Y'}) {
    ASSERT_EQ(stream_seek(s, 256, SEEK_SET), 0);
    ASSERT_EQ(locked_write(record(fill).data(), record_bytes, 1, s), 1u);
    reader.send(fill);
    ASSERT_EQ(reader.receive(), 'k') << fill;
  }
  EXPECT_EQ(reader.wait(), 0) << "1: out of step; 2: the bytes were not in the file; 3: the lock was left behind";
}

// A read served after another process changed the file sees the change: the
// stream holds nothing from an earlier read.
TEST_F(SharedProcessTest, ReadAfterAnotherProcessChangedTheFileSeesTheChange) {
  std::string p = path();
  ChildProcess writer([&p](ChildProcess& self) {
    Other other(p);
    if (self.receive() != 'w') return 1;
    if (!other.write(0, record('A') + record('B'))) return 2;
    self.send('d');
    return 0;
  });
  Stream* s = shared_open(p.c_str(), "r+b", share_deny_none);
  ASSERT_NE(s, nullptr);
  char buffer[record_bytes];
  ASSERT_EQ(locked_read(buffer, record_bytes, 1, s), 1u);
  EXPECT_EQ(buffer[0], 'a');
  writer.send('w');
  ASSERT_EQ(writer.receive(), 'd');
  ASSERT_EQ(locked_read(buffer, record_bytes, 1, s), 1u);
  EXPECT_EQ(std::string(buffer, record_bytes), record('B'));
  ASSERT_EQ(stream_seek(s, 0, SEEK_SET), 0);
  ASSERT_EQ(locked_read(buffer, record_bytes, 1, s), 1u);
  EXPECT_EQ(std::string(buffer, record_bytes), record('A'));
  EXPECT_EQ(writer.wait(), 0);
}

// The real backend under a file lease (what Samba's kernel oplocks and an
// NFS server's delegations take); the retry wait, on the double's clock,
// lasts until the holder says it has let go.
class WaitForLeaseRelease : public FileDouble {
 public:
  explicit WaitForLeaseRelease(ChildProcess& holder) : holder_(holder) {}
  void wait_ms(unsigned ms) override {
    FileDouble::wait_ms(ms);
    if (!released_) released_ = holder_.receive() == 'R';
  }

 private:
  ChildProcess& holder_;
  bool released_ = false;
};

// Our open breaks the lease: the holder gets the lease-break signal and lets
// go (or does so after a moment). The open meanwhile is refused as access
// denied, retried, and the retry gets the file.
TEST_F(SharedProcessTest, AnOpenThatMeetsAFileLeaseIsRetriedAndSucceeds) {
  for (int lease : {F_RDLCK, F_WRLCK}) {
    SCOPED_TRACE(lease == F_RDLCK ? "read lease" : "write lease");
    const std::string p = path();
    ChildProcess holder([&p, lease](ChildProcess& self) {
      sigset_t lease_break;
      sigemptyset(&lease_break);
      sigaddset(&lease_break, SIGIO);
      if (::sigprocmask(SIG_BLOCK, &lease_break, nullptr) != 0) return 10;
      const int fd = ::open(p.c_str(), (lease == F_RDLCK ? O_RDONLY : O_RDWR) | O_CLOEXEC);
      if (fd < 0 || ::fcntl(fd, F_SETLEASE, lease) != 0) return 11;
      self.send('L');
      const struct timespec moment{10, 0};
      const bool told = ::sigtimedwait(&lease_break, nullptr, &moment) == SIGIO;
      if (::fcntl(fd, F_SETLEASE, F_UNLCK) != 0) return 12;
      self.send('R');
      return told ? 0 : 3;
    });
    const char held = holder.receive();
    if (held != 'L') {
      const int status = holder.wait();
      if (status == 11) GTEST_SKIP() << "this file system or kernel gives no file leases";
      FAIL() << "the lease holder failed with status " << status;
    }
    WaitForLeaseRelease files(holder);
    ScopedFileServices install(files);
    errno = 0;
    Stream* s = shared_open(p.c_str(), "r+b", share_deny_none);
    const int error = errno;
    EXPECT_NE(s, nullptr) << "errno " << error;
    EXPECT_EQ(files.count(CallKind::open), 2u);
    EXPECT_EQ(files.wait_count(), 1u);
    const auto opens = files.calls_of(CallKind::open);
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens[0].error, EACCES) << "the lease's refusal is access denied";
    if (s != nullptr) stream_close(s);
    EXPECT_EQ(holder.wait(), 0) << "3: the holder got no lease-break signal";
  }
}

// A read-only file on the real backend, opened r+b: refused with access
// denied by its permissions at the first attempt, with no wait on the
// double's clock. As root, permission bits deny nothing, so the open runs in
// a child that has given up root.
TEST_F(SharedProcessTest, ReadOnlyFileIsRefusedAtOnce) {
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path().c_str(), 0444), 0);
  std::string p = path();
  ChildProcess child([&p](ChildProcess&) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) return 10;
    if (::geteuid() == 0) return 10;
    FileDouble clock;
    ScopedFileServices install(clock);
    errno = 0;
    if (shared_open(p.c_str(), "r+b", share_deny_none) != nullptr) return 1;
    if (errno != EACCES) return 2;
    if (clock.count(CallKind::open) != 1 || clock.wait_count() != 0) return 3;
    // w+b is no way round it either, and empties nothing.
    if (shared_open(p.c_str(), "w+b", share_deny_none) != nullptr) return 4;
    return 0;
  });
  int status = child.wait();
  if (status == 10) GTEST_SKIP() << "running as root and cannot drop to an unprivileged user, so a mode of 0444 denies nothing";
  EXPECT_EQ(status, 0) << "1: opened; 2: another errno; 3: not one attempt without a wait; 4: w+b opened";
  EXPECT_EQ(dir.read("USERS.SUP").size(), 3 * record_bytes);
}

}  // namespace
}  // namespace quorvane::sharedio
