// The real backend: opens and their refusals, positioned transfers, seeks,
// and how each answer of the host's system calls is mapped.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/file_services.h"
#include "platform/testing/file_child_process.h"
#include "platform/files/file_posix_calls.h"
#include "platform/testing/file_temp_dir.h"

namespace quorvane::platform {
namespace {

using posix::ScopedSystemCalls;
using posix::system_calls;
using testing::ChildProcess;
using testing::TempDir;

FileServices& files() { return real_file_services(); }

// GoogleTest builds a new fixture for each test, so each one starts with its own directory and a
// data.bin of exactly ten bytes. The expected lengths of 10 and read results such as "2345"
// further down rest on that content.
class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir.write("data.bin", "0123456789"); }
  std::string data() const { return dir.host("data.bin"); }

  TempDir dir;
};

TEST_F(PosixFilesTest, OpenModes) {
  int h = files().open(data(), OpenMode::read_write_existing, share_deny_none);
  ASSERT_GE(h, 0);
  EXPECT_EQ(files().length(h), 10) << "r+b keeps the content";
  // Close-on-exec keeps the descriptor from leaking into a program that this process later starts
  // with exec.
  EXPECT_NE(::fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(h, F_GETFL) & O_NONBLOCK, 0) << "blocking again once known to be a regular file";
  EXPECT_EQ(::fcntl(h, F_GETFL) & O_ACCMODE, O_RDWR);
  files().close(h);

  h = files().open(data(), OpenMode::create_read_write, share_deny_none);
  ASSERT_GE(h, 0);
  EXPECT_EQ(files().length(h), 10) << "w+b never empties a file";
  EXPECT_EQ(::fcntl(h, F_GETFL) & O_ACCMODE, O_RDWR);
  files().close(h);

  // Gives the "wb" open ten known bytes to remove, so the length of 0 below can only come from the
  // open itself.
  dir.write("data.bin", "0123456789");
  h = files().open(data(), OpenMode::create_write, share_deny_none);
  ASSERT_GE(h, 0);
  EXPECT_EQ(files().length(h), 0) << "wb empties";
  char byte;
  // The read reaches a descriptor opened without read access, for which the host answers EBADF;
  // the backend passes that number on unchanged.
  EXPECT_EQ(files().read_at(h, &byte, 1, 0), -1) << "wb is write only";
  EXPECT_EQ(errno, EBADF);
  files().close(h);
}

TEST_F(PosixFilesTest, MissingFile) {
  EXPECT_EQ(files().open(dir.host("missing.dat"), OpenMode::read_write_existing, share_deny_none), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(dir.exists("missing.dat"));
}

TEST_F(PosixFilesTest, OnlyRegularFilesAreOpened) {
  dir.make_directory("folder");
  // Nothing holds the other end of this FIFO, so an open that waits for a partner would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo(dir.host("fifo").c_str(), 0666), 0);
  struct Case {
    const char* what;
    std::string path;
    OpenMode mode;
  };
  const Case cases[] = {
      {"directory r+b", dir.host("folder"), OpenMode::read_write_existing},
      {"directory w+b", dir.host("folder"), OpenMode::create_read_write},
      {"fifo r+b", dir.host("fifo"), OpenMode::read_write_existing},
      {"fifo w+b", dir.host("fifo"), OpenMode::create_read_write},
      {"fifo wb", dir.host("fifo"), OpenMode::create_write},
      {"character device", "/dev/null", OpenMode::read_write_existing},
  };
  for (const auto& c : cases) {
    // A FIFO without a writer would block a plain open for ever.
    EXPECT_EQ(files().open(c.path, c.mode, share_deny_none), -1) << c.what;
    EXPECT_NE(errno, 0) << c.what;
    EXPECT_NE(errno, EACCES) << c.what << ": no retrying this";
    EXPECT_NE(errno, ENOENT) << c.what;
  }
  // The loop above only rules out misleading error numbers. For a directory the exact answer is
  // pinned as well, here EISDIR.
  EXPECT_EQ(files().open(dir.host("folder"), OpenMode::read_write_existing, share_deny_none), -1);
  EXPECT_EQ(errno, EISDIR);
}

// Runs in a child so that dropping root does not outlive the check.
TEST_F(PosixFilesTest, ReadOnlyFileIsAccessDenied) {
  // The user the child switches to needs search permission on the directory. Without it the open
  // would fail with EACCES because of the directory, and the test would pass without ever testing
  // the file's mode.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(data().c_str(), 0444), 0);
  std::string path = data();
  // The child's return value comes back as the status: 10 means root could not be dropped, 1 that
  // the file was opened, 2 that the refusal had another errno, and 0 that it was EACCES as wanted.
  ChildProcess child([&path](ChildProcess&) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) return 10;
    if (::geteuid() == 0) return 10;
    int h = real_file_services().open(path, OpenMode::read_write_existing, share_deny_none);
    if (h >= 0) return 1;
    if (errno == EACCES) return 0;
    return 2;
  });
  int status = child.wait();
  if (status == 10) GTEST_SKIP() << "running as root and cannot drop to an unprivileged user, so a mode of 0444 denies nothing";
  EXPECT_EQ(status, 0) << "1: opened anyway, 2: another errno";
}

// No write bit at all is the DOS read-only attribute: refused for every
// user, root included, for both opens that write; "wb" (a plain output file)
// is the host's ordinary open.
TEST_F(PosixFilesTest, FileWithoutAnyWriteBitIsAccessDeniedForEveryUser) {
  struct Case {
    mode_t mode;
    OpenMode open;
    bool opens;
  };
  // The rows vary who could read or execute, to show that just the write bits decide: 0555 is
  // refused like 0444, while 0600, with a single write bit for the owner, is enough to open.
  const Case cases[] = {
      {0444, OpenMode::read_write_existing, false}, {0444, OpenMode::create_read_write, false},
      {0400, OpenMode::read_write_existing, false}, {0555, OpenMode::read_write_existing, false},
      {0644, OpenMode::read_write_existing, true},  {0600, OpenMode::create_read_write, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(data().c_str(), c.mode), 0);
    errno = 0;
    const int h = files().open(data(), c.open, share_deny_none);
    // The error number is saved at once, because the close and the expectations that follow may
    // overwrite errno.
    const int error = errno;
    if (h >= 0) files().close(h);
    EXPECT_EQ(h >= 0, c.opens) << std::oct << "mode " << c.mode;
    if (!c.opens) {
      EXPECT_EQ(error, EACCES) << std::oct << "mode " << c.mode;
    }
  }
  // Two of the rows are "w+b" opens, one refused and one successful, so this also shows that
  // neither changed the content.
  EXPECT_EQ(dir.read("data.bin"), "0123456789");
}

// The create-only second open: a file that another program creates between
// the look-up and the creation is opened as it is, never emptied; a dangling
// symbolic link is never created through.
TEST_F(PosixFilesTest, CreatingOpenNeverEmptiesAFileThatAppearedMeanwhile) {
  ScopedSystemCalls restore;
  // The replacement calls are lambdas without captures, so whatever they share with the test has
  // to be static. A static outlives the test run, which is why it is assigned separately on the
  // next line instead of being initialized once.
  static std::string appearing;
  appearing = dir.host("USERS.IDX");
  // Plays the other program: just before a creating open of this path reaches the host, the file
  // is created with 13 bytes in it, and then the backend's own call goes through with its flags
  // untouched. Opens without O_CREAT pass straight on, so the first look-up still finds nothing. A
  // second creating open would rewrite the same 13 bytes at offset 0 and leave the length as it
  // is.
  system_calls().open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0 && appearing == path) {
      // A node creates the file and writes its first record just now.
      int fd = posix::host_system_calls().open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (fd >= 0) {
        static_cast<void>(::write(fd, "node's record", 13));
        ::close(fd);
      }
    }
    return posix::host_system_calls().open(path, flags, mode);
  };
  int h = files().open(appearing, OpenMode::create_read_write, share_deny_none);
  ASSERT_GE(h, 0) << errno;
  EXPECT_EQ(files().length(h), 13);
  files().close(h);
  EXPECT_EQ(dir.read("USERS.IDX"), "node's record");

  // The link check needs the host's own calls again, without the file appearing by itself.
  system_calls() = posix::host_system_calls();
  // The directory exists and only the target in it is missing, so a plain O_CREAT open would
  // follow the link and create the file there. That makes the check for the target below
  // meaningful.
  dir.make_directory("elsewhere");
  ASSERT_EQ(::symlink(dir.host("elsewhere/target").c_str(), dir.host("ALIAS.IDX").c_str()), 0);
  EXPECT_EQ(files().open(dir.host("ALIAS.IDX"), OpenMode::create_read_write, share_deny_none), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(dir.exists("elsewhere/target")) << "created through a dangling link";
}

// An open that meets a file lease is refused with EWOULDBLOCK (the open is
// non-blocking so that a FIFO never blocks it): access denied, retried.
TEST_F(PosixFilesTest, LeaseRefusalIsAccessDenied) {
  ScopedSystemCalls restore;
  // On Linux both names have the same value; the loop states that either spelling must be mapped
  // alike.
  for (int host : {EWOULDBLOCK, EAGAIN}) {
    static int host_errno;
    host_errno = host;
    system_calls().open = [](const char*, int flags, mode_t) {
      // The errno under test is given only if the open asked for O_NONBLOCK. A blocking open gets
      // EINVAL, which would fail the EACCES check, so this also proves that the flag is passed.
      errno = (flags & O_NONBLOCK) != 0 ? host_errno : EINVAL;
      return -1;
    };
    EXPECT_EQ(files().open(data(), OpenMode::read_write_existing, share_deny_none), -1);
    EXPECT_EQ(errno, EACCES) << "host errno " << host;
  }
}

TEST_F(PosixFilesTest, ImmutableFileIsAccessDenied) {
  // The flags are read and set through a descriptor, and this one stays open throughout so that
  // the immutable flag can be removed again at the end.
  int fd = ::open(data().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // The steps run strictly in order: read the current flags, add the immutable bit, write them
  // back. If reading fails, && stops before anything is written. The comma operator lets the bit
  // be added between the two ioctl calls inside one condition.
  bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) {
    ::close(fd);
    GTEST_SKIP() << "this file system or user cannot make a file immutable (the host's EPERM case)";
  }
  int h = files().open(data(), OpenMode::read_write_existing, share_deny_none);
  int error = errno;
  // The flag is cleared before any expectation is checked, since an immutable file cannot be
  // deleted and would stay behind when the temporary directory is removed. The errno of the open
  // was saved first, as the ioctl and the close may change it.
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(error, EACCES) << "EPERM is access denied as well";
}

// --- The system-call answers and how they are mapped -----------------------

int g_calls = 0;

TEST_F(PosixFilesTest, OpenErrorMapping) {
  ScopedSystemCalls restore;
  struct Case {
    int host;
    int reported;
  };
  // Just EPERM is changed, to EACCES; the other numbers must come through as the host gave them,
  // so that a caller can still tell a missing file from a read-only file system or a full
  // descriptor table.
  const Case cases[] = {{EPERM, EACCES}, {EACCES, EACCES}, {ENOENT, ENOENT}, {EROFS, EROFS}, {EMFILE, EMFILE}};
  for (const auto& c : cases) {
    // One static variable serves all rounds: the lambda reads it when called, so assigning it anew
    // is enough to change the answer.
    static int host_errno;
    host_errno = c.host;
    system_calls().open = [](const char*, int, mode_t) {
      errno = host_errno;
      return -1;
    };
    EXPECT_EQ(files().open(data(), OpenMode::read_write_existing, share_deny_none), -1);
    EXPECT_EQ(errno, c.reported) << "host errno " << c.host;
  }
}

// The host name of a DOS path is the file open() would take: as spelled
// where that exists, else matched without regard to case, with a missing
// last name kept as given (the name a creating open makes).
TEST_F(PosixFilesTest, HostNameIsTheFileAnOpenWouldTake) {
  dir.make_directory("mwork");
  dir.write("mwork/users.sup", "x");
  dir.make_directory("BOTH");
  dir.write("BOTH/USERS.SUP", "x");
  // Two names that differ in case alone show that the exact spelling wins over a match without
  // regard to case.
  dir.write("BOTH/users.sup", "x");
  const std::string base = dir.path();
  struct Case {
    std::string dos;
    std::string host;
  };
  // In the second row MWORK is matched to mwork, but USERS.NEW exists nowhere and keeps its given
  // spelling. In the last row "both" has to be matched to BOTH, while users.sup exists there as
  // spelled and is taken, not USERS.SUP. Each part of the path is thus resolved on its own.
  const Case cases[] = {
      {base + "\\MWORK\\USERS.SUP", dir.host("mwork/users.sup")},
      {base + "\\MWORK\\USERS.NEW", dir.host("mwork/USERS.NEW")},
      {base + "\\BOTH\\USERS.SUP", dir.host("BOTH/USERS.SUP")},
      {base + "\\both\\users.sup", dir.host("BOTH/users.sup")},
  };
  for (const Case& c : cases) EXPECT_EQ(files().host_name(c.dos), c.host) << c.dos;
}

// Every access denied is EACCES, as DOS has it; the denial says whether the
// file's own permissions refused it (no retry helps) or another program
// holds it (a lease: retried), and names the file as the host has it.
TEST_F(PosixFilesTest, AccessDeniedSaysWhetherByPermissions) {
  ScopedSystemCalls restore;
  struct Case {
    int host;  // 0: the real open of a file without a write bit
    bool by_permissions;
    std::string reason;
  };
  // The first three reasons are the C library's texts for the host's errno. The last row has no
  // failing system call behind it: the backend itself refuses a file without a write bit and gives
  // its own text.
  const Case cases[] = {
      {EACCES, true, "Permission denied"},
      {EPERM, true, "Operation not permitted"},
      {EWOULDBLOCK, false, "Resource temporarily unavailable"},
      {0, true, "no write permission for anyone (read-only)"},
  };
  for (const Case& c : cases) {
    static int host_errno;
    host_errno = c.host;
    // Puts the host's calls back at the start of each round; otherwise the failing open of the row
    // before would still be in place for the last row, which needs the real one.
    system_calls() = posix::host_system_calls();
    if (c.host != 0) {
      system_calls().open = [](const char*, int, mode_t) {
        errno = host_errno;
        return -1;
      };
    }
    // With an injected errno the file is writable, so the denial can only come from the replaced
    // call. In the last row it is the mode 0444 that must cause it.
    ASSERT_EQ(::chmod(data().c_str(), c.host == 0 ? 0444 : 0644), 0);
    // Clears the record of the previous round, so the values checked below must have been noted by
    // this open.
    note_access_denial({});
    EXPECT_EQ(files().open(data(), OpenMode::read_write_existing, share_deny_none), -1);
    EXPECT_EQ(errno, EACCES) << "host errno " << c.host;
    const AccessDenial& denial = last_access_denial();
    EXPECT_EQ(denial.dos_path, data()) << "host errno " << c.host;
    EXPECT_EQ(denial.host_path, data()) << "host errno " << c.host;
    EXPECT_EQ(denial.by_permissions, c.by_permissions) << "host errno " << c.host;
    EXPECT_EQ(denial.reason, c.reason) << "host errno " << c.host;
    EXPECT_EQ(denied_by_permissions(data()), c.by_permissions) << "host errno " << c.host;
    EXPECT_FALSE(denied_by_permissions(data() + "x")) << "a denial is of its own path only";
  }
}

TEST_F(PosixFilesTest, InterruptedCallsAreRetriedAtOnce) {
  ScopedSystemCalls restore;
  g_calls = 0;
  // The first call is interrupted and the second goes to the host, so a count of 2 means one retry
  // and no further open. The later blocks follow the same pattern, each setting the counter to 0
  // before it installs its own call.
  system_calls().open = [](const char* path, int flags, mode_t mode) {
    if (++g_calls == 1) {
      errno = EINTR;
      return -1;
    }
    return posix::host_system_calls().open(path, flags, mode);
  };
  int h = files().open(data(), OpenMode::read_write_existing, share_deny_none);
  ASSERT_GE(h, 0);
  EXPECT_EQ(g_calls, 2);

  g_calls = 0;
  system_calls().pread = [](int fd, void* buffer, std::size_t bytes, off_t offset) -> ssize_t {
    // Two interruptions in a row show that the retry is a loop and not a single second attempt:
    // two failures and one real read make 3 calls.
    if (++g_calls <= 2) {
      errno = EINTR;
      return -1;
    }
    return posix::host_system_calls().pread(fd, buffer, bytes, offset);
  };
  char buffer[4];
  EXPECT_EQ(files().read_at(h, buffer, 4, 2), 4);
  EXPECT_EQ(std::string(buffer, 4), "2345");
  EXPECT_EQ(g_calls, 3);

  g_calls = 0;
  system_calls().pwrite = [](int fd, const void* data, std::size_t bytes, off_t offset) -> ssize_t {
    if (++g_calls == 1) {
      errno = EINTR;
      return -1;
    }
    return posix::host_system_calls().pwrite(fd, data, bytes, offset);
  };
  // Bytes 8 and 9 are replaced, which turns "0123456789" into the "01234567ab" read back at the
  // end.
  EXPECT_EQ(files().write_at(h, "ab", 2, 8), 2);
  EXPECT_EQ(g_calls, 2);

  g_calls = 0;
  system_calls().fcntl_lock = [](int fd, int command, struct flock* region) {
    if (++g_calls == 1) {
      errno = EINTR;
      return -1;
    }
    return posix::host_system_calls().fcntl_lock(fd, command, region);
  };
  EXPECT_EQ(files().lock(h, 0, 4), LockResult::granted);
  EXPECT_EQ(files().unlock(h, 0, 4), 0);
  // Two calls for the lock, the first of them interrupted, and one for the unlock.
  EXPECT_EQ(g_calls, 3);

  // close: the descriptor is gone even when close says EINTR.
  system_calls().close = [](int fd) {
    // Closes the descriptor for real and then claims an interruption, as Linux may do. Closing
    // again would be wrong, because the number may by then belong to a file another thread has
    // opened. The backend must report success, and the check with F_GETFD confirms the descriptor
    // is gone.
    posix::host_system_calls().close(fd);
    errno = EINTR;
    return -1;
  };
  EXPECT_EQ(files().close(h), 0);
  EXPECT_EQ(::fcntl(h, F_GETFD), -1);
  EXPECT_EQ(dir.read("data.bin"), "01234567ab");
}

TEST_F(PosixFilesTest, FailingStepsOfAnOpenLeaveNoHandleBehind) {
  ScopedSystemCalls restore;
  // Records each descriptor the backend closes, so that the test can find the one it never got
  // back as a handle.
  static std::vector<int> closed;
  closed.clear();
  system_calls().close = [](int fd) {
    closed.push_back(fd);
    return posix::host_system_calls().close(fd);
  };
  struct Case {
    const char* step;
    OpenMode mode;
    // Installs the failure for one step by replacing a single entry of the table, leaving the
    // recording close in place.
    void (*fail)();
  };
  const Case cases[] = {
      {"fstat", OpenMode::read_write_existing,
       [] { system_calls().fstat = [](int, struct stat*) { errno = EIO; return -1; }; }},
      {"clearing O_NONBLOCK", OpenMode::read_write_existing,
       [] { system_calls().fcntl_int = [](int, int, int) { errno = EIO; return -1; }; }},
      {"truncation", OpenMode::create_write,
       [] { system_calls().ftruncate = [](int, off_t) { errno = EIO; return -1; }; }},
  };
  for (const auto& c : cases) {
    closed.clear();
    // A second guard inside the loop undoes just this round's failure. The recording close belongs
    // to the outer guard and must survive from row to row, or the list would stay empty.
    ScopedSystemCalls this_case;
    c.fail();
    EXPECT_EQ(files().open(data(), c.mode, share_deny_none), -1) << c.step;
    // EIO must still be there after the cleanup: the close on the error path must not replace the
    // error number of the step that failed.
    EXPECT_EQ(errno, EIO) << c.step;
    // Must stop the test on a mismatch, since the next line reads the first element.
    ASSERT_EQ(closed.size(), 1u) << c.step;
    EXPECT_EQ(::fcntl(closed[0], F_GETFD), -1) << c.step;
  }
  EXPECT_EQ(dir.read("data.bin"), "0123456789") << "a failed truncation cut nothing";
}

// Only "wb" truncates, and only a file with content: a new or empty one
// needs no call, and on ext4 a truncation would make the close flush the
// file's data. "w+b" never empties a file.
TEST_F(PosixFilesTest, CreatingOpenTruncatesOnlyAFileWithContent) {
  ScopedSystemCalls restore;
  static int truncations;
  system_calls().ftruncate = [](int fd, off_t length) {
    ++truncations;
    return posix::host_system_calls().ftruncate(fd, length);
  };
  struct Case {
    const char* what;
    const char* content;  // nullptr: the file does not exist
    OpenMode mode;
    int truncations;
  };
  const Case cases[] = {
      {"new file, wb", nullptr, OpenMode::create_write, 0},
      {"new file, w+b", nullptr, OpenMode::create_read_write, 0},
      {"empty file, wb", "", OpenMode::create_write, 0},
      {"file with content, wb", "0123456789", OpenMode::create_write, 1},
      {"file with content, w+b", "0123456789", OpenMode::create_read_write, 0},
  };
  for (const Case& c : cases) {
    truncations = 0;
    // Each row starts without the file. The unlink may find nothing to remove, in the first round
    // for example, so its result is not checked.
    const std::string path = dir.host("made.bin");
    ::unlink(path.c_str());
    if (c.content != nullptr) dir.write("made.bin", c.content);
    const int h = files().open(path, c.mode, share_deny_none);
    ASSERT_GE(h, 0) << c.what;
    // Only the last row keeps its ten bytes. The others end at length 0: two files are new, one
    // was empty already, and one was emptied by "wb".
    const bool kept = c.mode == OpenMode::create_read_write && c.content != nullptr;
    EXPECT_EQ(files().length(h), kept ? 10 : 0) << c.what;
    EXPECT_EQ(truncations, c.truncations) << c.what;
    files().close(h);
  }
}

TEST_F(PosixFilesTest, SeekAndLength) {
  int h = files().open(data(), OpenMode::read_write_existing, share_deny_none);
  ASSERT_GE(h, 0);
  {
    // The inner block limits the counting fstat to these two seeks; the table of cases below runs
    // on the host's own calls.
    ScopedSystemCalls restore;
    g_calls = 0;
    system_calls().fstat = [](int fd, struct stat* info) {
      ++g_calls;
      return posix::host_system_calls().fstat(fd, info);
    };
    // A target far beyond the ten bytes is accepted, as a seek does not check against the end of
    // the file.
    EXPECT_EQ(files().seek(h, 123456, SEEK_SET), 123456);
    EXPECT_EQ(g_calls, 0) << "a seek from the start asks nothing of the host";
    // A seek from the end needs the current length, hence exactly one fstat: 10 - 4 = 6.
    EXPECT_EQ(files().seek(h, -4, SEEK_END), 6);
    EXPECT_EQ(g_calls, 1);
  }
  struct Case {
    std::int64_t offset;
    int origin;
    std::int64_t expected;
  };
  // A position past the end (10 + 5 = 15) is valid and so is exactly 0 (10 - 10), while anything
  // below 0 is refused. SEEK_CUR is refused like the unknown origin 42: reads and writes here are
  // given their offset explicitly.
  const Case cases[] = {
      {0, SEEK_SET, 0},  {5, SEEK_END, 15},  {-10, SEEK_END, 0},
      {-1, SEEK_SET, -1}, {-11, SEEK_END, -1}, {0, SEEK_CUR, -1},
      {0, 42, -1},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(files().seek(h, c.offset, c.origin), c.expected) << c.offset << " from " << c.origin;
    if (c.expected < 0) {
      EXPECT_EQ(errno, EINVAL);
    }
  }
  EXPECT_EQ(files().length(h), 10);
  char byte;
  EXPECT_EQ(files().read_at(h, &byte, 1, -1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(files().read_at(h, &byte, 1, 10), 0) << "end of file";
  files().close(h);
  EXPECT_EQ(files().length(h), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(PosixFilesTest, LockErrorMapping) {
  int h = files().open(data(), OpenMode::read_write_existing, share_deny_none);
  ASSERT_GE(h, 0);
  ScopedSystemCalls restore;
  struct Case {
    int host;
    LockResult expected;
  };
  // Refused means that the host turned this request down; unavailable means that locking itself
  // does not work on this handle or file system. In both cases errno keeps the host's number.
  // EINVAL is absent because it leads to a second lock command, which has tests of its own below.
  const Case cases[] = {
      {EACCES, LockResult::refused},      {EAGAIN, LockResult::refused},     {ENOLCK, LockResult::refused},
      {EOPNOTSUPP, LockResult::unavailable}, {ENOSYS, LockResult::unavailable}, {EBADF, LockResult::unavailable},
  };
  for (const auto& c : cases) {
    static int host_errno;
    host_errno = c.host;
    system_calls().fcntl_lock = [](int, int, struct flock*) {
      errno = host_errno;
      return -1;
    };
    EXPECT_EQ(files().lock(h, 0, 10), c.expected) << "host errno " << c.host;
    EXPECT_EQ(errno, c.host);
  }
  system_calls() = posix::host_system_calls();
  files().close(h);
}

// A handle opened for writing takes a write lock; one opened read only
// takes the read lock at once, with no write-lock attempt that fails first.
TEST_F(PosixFilesTest, LockAsksForExactlyTheRegion) {
  struct Case {
    OpenMode mode;
    short type;
  };
  // fcntl grants a write lock only on a descriptor open for writing, so the type has to follow
  // from the mode of the handle.
  for (const Case c : {Case{OpenMode::read_write_existing, F_WRLCK}, Case{OpenMode::read_existing, F_RDLCK}}) {
    SCOPED_TRACE(c.type == F_WRLCK ? "read-write handle" : "read-only handle");
    int h = files().open(data(), c.mode, share_deny_none);
    ASSERT_GE(h, 0);
    ScopedSystemCalls restore;
    static std::vector<struct flock> seen;
    static std::vector<int> commands;
    seen.clear();
    commands.clear();
    system_calls().fcntl_lock = [](int fd, int command, struct flock* region) {
      // The region is copied, because the pointer is good only for the duration of the call.
      seen.push_back(*region);
      commands.push_back(command);
      return posix::host_system_calls().fcntl_lock(fd, command, region);
    };
    // The region ends at 0xFFFFFF00 + 0x200 = 0x100000100, which is 0x100 past 4 GiB; in 32 bits
    // the end would wrap to 0x100. It also lies far beyond the ten bytes of the file, which fcntl
    // allows.
    EXPECT_EQ(files().lock(h, 0xFFFFFF00u, 0x200u), LockResult::granted);
    EXPECT_EQ(files().unlock(h, 0xFFFFFF00u, 0x200u), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].l_type, c.type);
    EXPECT_EQ(seen[1].l_type, F_UNLCK);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // An open file description lock belongs to the open itself and not to the process, so two
      // handles of one process can exclude each other, and closing one does not drop the locks of
      // the other.
      EXPECT_EQ(commands[i], F_OFD_SETLK) << i;
      EXPECT_EQ(seen[i].l_whence, SEEK_SET) << i;
      EXPECT_EQ(seen[i].l_start, 0xFFFFFF00LL) << i;
      EXPECT_EQ(seen[i].l_len, 0x200LL) << "past 4 GiB, not wrapped; " << i;
    }
    // Length 0 would mean "to any end of the file": never asked of the host.
    EXPECT_EQ(files().lock(h, 0, 0), LockResult::unavailable);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(files().unlock(h, 0, 0), -1);
    // Still the two calls from before: neither the lock nor the unlock of length 0 reached the
    // host.
    EXPECT_EQ(seen.size(), 2u);
    system_calls() = posix::host_system_calls();
    files().close(h);
  }
}

TEST_F(PosixFilesTest, FallsBackToClassicLocksWhenTheKernelLacksOfdLocks) {
  // Uses a backend of its own because it comes to prefer classic locks for good. The shared one
  // must go on using F_OFD_SETLK, as the test above expects.
  auto backend = posix::make_posix_file_services();
  int h = backend->open(data(), OpenMode::read_write_existing, share_deny_none);
  ASSERT_GE(h, 0);
  ScopedSystemCalls restore;
  static std::vector<int> commands;
  commands.clear();
  system_calls().fcntl_lock = [](int fd, int command, struct flock* region) {
    commands.push_back(command);
    // Behaves like a kernel that does not know the newer commands, which it answers with EINVAL;
    // the classic ones go through to the host.
    if (command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_OFD_GETLK) {
      errno = EINVAL;
      return -1;
    }
    return posix::host_system_calls().fcntl_lock(fd, command, region);
  };
  EXPECT_EQ(backend->lock(h, 0, 4), LockResult::granted);
  EXPECT_EQ(backend->unlock(h, 0, 4), 0);
  EXPECT_EQ(backend->lock(h, 4, 4), LockResult::granted);
  // The first lock is refused as F_OFD_SETLK and granted as F_SETLK. The unlock and the second
  // lock then go straight to F_SETLK, which shows that the choice is remembered.
  EXPECT_EQ(commands, (std::vector<int>{F_OFD_SETLK, F_SETLK, F_SETLK, F_SETLK}))
      << "one probe, then classic locks only";
  backend->unlock(h, 4, 4);
  backend->close(h);
}

TEST_F(PosixFilesTest, EinvalFromBothLockCommandsIsNoFallback) {
  auto backend = posix::make_posix_file_services();
  int h = backend->open(data(), OpenMode::read_write_existing, share_deny_none);
  ASSERT_GE(h, 0);
  ScopedSystemCalls restore;
  static std::vector<int> commands;
  commands.clear();
  system_calls().fcntl_lock = [](int, int command, struct flock*) {
    commands.push_back(command);
    errno = EINVAL;
    return -1;
  };
  EXPECT_EQ(backend->lock(h, 0, 4), LockResult::unavailable);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(backend->lock(h, 0, 4), LockResult::unavailable);
  // When the classic command fails with EINVAL too, the request was at fault and not the kernel's
  // support. Nothing may be remembered then, so the second lock starts with F_OFD_SETLK again.
  EXPECT_EQ(commands, (std::vector<int>{F_OFD_SETLK, F_SETLK, F_OFD_SETLK, F_SETLK}));
  system_calls() = posix::host_system_calls();
  backend->close(h);
}

TEST(PosixServicesTest, LockFacilityAnswersOneWithoutAnySystemCall) {
  ScopedSystemCalls restore;
  // An unexpected call throws, which GoogleTest reports as a failure, so the test needs no
  // counters.
  system_calls().fcntl_lock = [](int, int, struct flock*) -> int { throw std::logic_error("no fcntl expected"); };
  system_calls().fstat = [](int, struct stat*) -> int { throw std::logic_error("no fstat expected"); };
  EXPECT_EQ(real_file_services().share_installed(), 1);
}

TEST(PosixServicesTest, CurrentDirectoryHasNoLengthLimit) {
  TempDir dir;
  std::string relative;
  // Eight names of 100 characters with seven slashes make 807 characters, which by themselves
  // exceed the 800 checked below.
  for (int i = 0; i < 8; ++i) {
    relative += (i == 0 ? "" : "/") + std::string(100, static_cast<char>('a' + i));
    dir.make_directory(relative);
  }
  char resolved[4096];
  // getcwd returns a path without symbolic links, so the expected value has to be resolved in the
  // same way before the two are compared.
  ASSERT_NE(::realpath(dir.host(relative).c_str(), resolved), nullptr);
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(resolved), 0);
  std::string current = real_file_services().current_directory();
  // The working directory belongs to the whole process, so it is put back before the result is
  // checked, and a failed expectation cannot affect later tests.
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_GT(current.size(), 800u);
  EXPECT_EQ(current, resolved);
}

TEST(PosixServicesTest, CurrentDirectoryGrowsItsBufferAndReportsFailure) {
  ScopedSystemCalls restore;
  static std::vector<std::size_t> sizes;
  sizes.clear();
  // Refuses any buffer under 2000 bytes with ERANGE, the answer for one that is too small.
  // Doubling from 256 gives 512, 1024 and then 2048, the first size accepted.
  system_calls().getcwd = [](char* buffer, std::size_t size) -> char* {
    sizes.push_back(size);
    if (size < 2000) {
      errno = ERANGE;
      return nullptr;
    }
    std::strcpy(buffer, "/grown");
    return buffer;
  };
  EXPECT_EQ(real_file_services().current_directory(), "/grown");
  EXPECT_EQ(sizes, (std::vector<std::size_t>{256, 512, 1024, 2048}));

  // An error other than ERANGE must end the growing at once: the result is an empty string, with
  // errno left for the caller.
  system_calls().getcwd = [](char*, std::size_t) -> char* {
    errno = ENOENT;
    return nullptr;
  };
  EXPECT_EQ(real_file_services().current_directory(), "");
  EXPECT_EQ(errno, ENOENT);
}

TEST(PosixServicesTest, WaitSleepsTheWholeTimeThroughInterruptions) {
  ScopedSystemCalls restore;
  static std::vector<struct timespec> requests;
  requests.clear();
  // The first sleep is cut short with 0.3 s left. The second request must ask for just that rest;
  // repeating the full 1.5 s would make the wait too long.
  system_calls().nanosleep = [](const struct timespec* request, struct timespec* remaining) {
    requests.push_back(*request);
    if (requests.size() == 1) {
      remaining->tv_sec = 0;
      remaining->tv_nsec = 300000000;
      errno = EINTR;
      return -1;
    }
    return 0;
  };
  real_file_services().wait_ms(1500);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].tv_sec, 1);
  EXPECT_EQ(requests[0].tv_nsec, 500000000);
  EXPECT_EQ(requests[1].tv_sec, 0);
  EXPECT_EQ(requests[1].tv_nsec, 300000000);
}

// What the last of the output file's hints to the host asked of it: the
// range and the flags, advice or mode, and how many calls were made.
struct HintAsked {
  // The defaults of -1 differ from the zeros a real request may carry, so a call that was never
  // made cannot pass for one with offset 0.
  int fd = -1;
  off_t offset = -1;
  off_t bytes = -1;
  long how = -1;
  int calls = 0;
};
HintAsked g_hint;

// The write-back is queued and never waited for: a wait flag would stall the
// writing thread on the disk, and the wait after would take for itself the
// write-back error that the flush must report. A length of 0 would mean "to
// the end of the file" and is refused before any call.
TEST_F(PosixFilesTest, WriteBackIsStartedForTheRangeAskedAndNeverWaitedFor) {
  const int h = files().open(data(), OpenMode::read_write_existing, share_deny_none);
  ASSERT_GE(h, 0);
  EXPECT_EQ(files().start_write_back(h, 0, 10), 0) << "on a real file: " << std::strerror(errno);

  struct Case {
    std::int64_t offset, bytes;
    int result, error, calls;
  };
  // The second row asks for 3 MiB from offset 1 MiB, well past the end of the file, and must be
  // passed on unchanged. The refused rows expect 0 calls, so the check has to come before the
  // system call.
  const Case cases[] = {
      {0, 10, 0, 0, 1},
      {1 << 20, 3 << 20, 0, 0, 1},
      {5, 0, -1, EINVAL, 0},
      {-1, 4, -1, EINVAL, 0},
      {0, -4, -1, EINVAL, 0},
  };
  ScopedSystemCalls restore;
  system_calls().sync_file_range = [](int fd, off_t offset, off_t bytes, unsigned flags) {
    // The right-hand side is built before the assignment, so the old count is read first and goes
    // up by one while the other fields are replaced.
    g_hint = {fd, offset, bytes, flags, g_hint.calls + 1};
    return 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + ", bytes " + std::to_string(c.bytes));
    g_hint = {};
    errno = 0;
    EXPECT_EQ(files().start_write_back(h, c.offset, c.bytes), c.result);
    EXPECT_EQ(g_hint.calls, c.calls);
    if (c.result != 0) {
      EXPECT_EQ(errno, c.error);
      continue;
    }
    EXPECT_EQ(g_hint.fd, h);
    EXPECT_EQ(g_hint.offset, c.offset);
    EXPECT_EQ(g_hint.bytes, c.bytes);
    // Compared for equality and not as a bit test, so that an added wait flag fails here.
    EXPECT_EQ(g_hint.how, SYNC_FILE_RANGE_WRITE);
  }

  // An interruption is asked again; another failure is passed on.
  system_calls().sync_file_range = [](int, off_t, off_t, unsigned) {
    // Call 1 is interrupted and call 2 succeeds, whatever it leaves in errno, so the first request
    // returns 0 after two calls. The second request makes call 3, which fails with EIO and is not
    // repeated.
    errno = ++g_hint.calls == 1 ? EINTR : EIO;
    return g_hint.calls == 2 ? 0 : -1;
  };
  g_hint = {};
  EXPECT_EQ(files().start_write_back(h, 0, 10), 0);
  EXPECT_EQ(g_hint.calls, 2);
  errno = 0;
  EXPECT_EQ(files().start_write_back(h, 0, 10), -1);
  EXPECT_EQ(errno, EIO);
  files().close(h);
}

// Only a file that the rename would free is opened: a regular file of one
// link, never followed through a symbolic link; read only.
TEST_F(PosixFilesTest, OnlyAFileTheRenameWouldFreeIsOpenedToLetGoOfItsCache) {
  dir.write("linked.bin", "x");
  // The second name raises the link count to 2, so renaming over one of them would leave the data
  // in use under the other.
  ASSERT_EQ(::link(dir.host("linked.bin").c_str(), dir.host("other name.bin").c_str()), 0);
  ASSERT_EQ(::symlink("data.bin", dir.host("symbolic.bin").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.host("directory").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.host("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    int error;  // 0: opened
  };
  // ELOOP for the symbolic link is what the host answers when an open must not follow the last
  // name. The FIFO has no writer, so its row also shows that this open does not wait for one.
  const Case cases[] = {
      {"data.bin", 0}, {"linked.bin", EINVAL}, {"symbolic.bin", ELOOP},
      {"directory", EINVAL}, {"fifo", EINVAL}, {"missing.bin", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    const int h = files().open_replaced(dir.host(c.name));
    if (c.error != 0) {
      EXPECT_EQ(h, -1);
      EXPECT_EQ(errno, c.error);
      continue;
    }
    ASSERT_GE(h, 0) << std::strerror(errno);
    EXPECT_EQ(files().write_at(h, "y", 1, 0), -1) << "opened for writing";
    // A length of 0 means "to the end of the file" to posix_fadvise and is accepted here, unlike
    // in start_write_back.
    EXPECT_EQ(files().drop_cached(h, 0, 0), 0) << std::strerror(errno);
    files().close(h);
  }
  EXPECT_EQ(dir.read("data.bin"), "0123456789");
}

TEST_F(PosixFilesTest, DroppingTheCacheAsksForTheRangeAndMapsTheErrorNumber) {
  const int h = files().open(data(), OpenMode::read_existing, share_deny_none);
  ASSERT_GE(h, 0);
  ScopedSystemCalls restore;
  g_hint = {};
  system_calls().posix_fadvise = [](int fd, off_t offset, off_t bytes, int advice) {
    g_hint = {fd, offset, bytes, advice, g_hint.calls + 1};
    // posix_fadvise returns its error number and does not set errno. The backend has to turn that
    // into -1 with errno set, which is why errno is cleared before the second request.
    return g_hint.calls == 2 ? ESPIPE : 0;  // the error number, not -1
  };
  EXPECT_EQ(files().drop_cached(h, 1 << 20, 1 << 20), 0);
  EXPECT_EQ(g_hint.fd, h);
  EXPECT_EQ(g_hint.offset, 1 << 20);
  EXPECT_EQ(g_hint.bytes, 1 << 20);
  EXPECT_EQ(g_hint.how, POSIX_FADV_DONTNEED);
  errno = 0;
  EXPECT_EQ(files().drop_cached(h, 0, 0), -1);
  EXPECT_EQ(errno, ESPIPE);
  errno = 0;
  EXPECT_EQ(files().drop_cached(h, -1, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  // The negative offset was refused without a third call.
  EXPECT_EQ(g_hint.calls, 2);
  files().close(h);
}

// The space is reserved with the length kept: a file given its full length
// up front would, if left short, look whole with zeros at its end.
TEST_F(PosixFilesTest, ReserveKeepsTheLengthAsWritten) {
  const int h = files().open(data(), OpenMode::read_write_existing, share_deny_none);
  ASSERT_GE(h, 0);
  const int reserved = files().reserve(h, 1 << 20);
  // Lack of support depends on the file system under the temporary directory and is no failure of
  // the backend; the next test checks the request itself without that dependence.
  if (reserved != 0 && errno == EOPNOTSUPP) GTEST_SKIP() << "this file system reserves no space";
  EXPECT_EQ(reserved, 0) << std::strerror(errno);
  EXPECT_EQ(files().length(h), 10) << "the reservation changed the length";
  EXPECT_EQ(dir.read("data.bin"), "0123456789");
  files().close(h);
}

// What the reservation asks of the system, whatever this file system
// supports: the length kept, an interruption asked again, no space refused.
TEST_F(PosixFilesTest, ReserveAsksForTheSpaceWithTheLengthKept) {
  const int h = files().open(data(), OpenMode::read_write_existing, share_deny_none);
  ASSERT_GE(h, 0);
  ScopedSystemCalls restore;
  g_hint = {};
  system_calls().fallocate = [](int fd, int mode, off_t offset, off_t bytes) {
    g_hint = {fd, offset, bytes, mode, g_hint.calls + 1};
    if (g_hint.calls == 1) {
      errno = EINTR;
      return -1;
    }
    return 0;
  };
  EXPECT_EQ(files().reserve(h, 3 << 20), 0);
  EXPECT_EQ(g_hint.calls, 2) << "an interruption is asked again";
  EXPECT_EQ(g_hint.fd, h);
  EXPECT_EQ(g_hint.how, FALLOC_FL_KEEP_SIZE);
  EXPECT_EQ(g_hint.offset, 0);
  EXPECT_EQ(g_hint.bytes, 3 << 20);
  // Zero and negative sizes are both refused before the host is asked, which the count of 0 shows.
  for (const std::int64_t bytes : {std::int64_t{0}, std::int64_t{-1}}) {
    g_hint = {};
    errno = 0;
    EXPECT_EQ(files().reserve(h, bytes), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(g_hint.calls, 0);
  }
  files().close(h);
}

}  // namespace
}  // namespace quorvane::platform

namespace quorvane::platform {
namespace {

// The read-only form: needs no write permission, creates nothing, writes
// nothing; found case-insensitively like the others.
TEST_F(PosixFilesTest, ReadOnlyOpenNeedsNoWriteAccessAndCreatesNothing) {
  ASSERT_EQ(::chmod(data().c_str(), 0444), 0);
  // The backslash and the capitals have to be resolved to data.bin, and the mode 0444 would have
  // refused an open that writes.
  const int h = files().open(dir.path() + "\\DATA.BIN", OpenMode::read_existing, share_deny_none);
  ASSERT_GE(h, 0);
  char buffer[4] = {};
  EXPECT_EQ(files().read_at(h, buffer, 4, 2), 4);
  EXPECT_EQ(std::string(buffer, 4), "2345");
  EXPECT_EQ(files().write_at(h, "x", 1, 0), -1) << "a read-only handle cannot write";
  EXPECT_EQ(files().close(h), 0);
  EXPECT_EQ(dir.read("data.bin"), "0123456789");

  errno = 0;
  EXPECT_EQ(files().open(dir.host("missing.bin"), OpenMode::read_existing, share_deny_none), -1);
  EXPECT_EQ(errno, ENOENT);
  struct stat info{};
  EXPECT_NE(::stat(dir.host("missing.bin").c_str(), &info), 0) << "nothing created";
}

TEST_F(PosixFilesTest, ChangeDirectoryAndSync) {
  // The working directory is shared by the whole process, so it is remembered here and restored
  // once the failing change has been checked.
  const std::string before = files().current_directory();
  ASSERT_EQ(files().change_directory(dir.path()), 0);
  EXPECT_EQ(files().current_directory(), dir.path());
  errno = 0;
  EXPECT_EQ(files().change_directory(dir.host("missing")), -1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(files().change_directory(before), 0);

  const int h = files().open(data(), OpenMode::read_write_existing, share_deny_none);
  ASSERT_GE(h, 0);
  EXPECT_EQ(files().sync(h), 0);
  files().close(h);
  errno = 0;
  // The closed number is handed to the host, and its EBADF reaches the caller.
  EXPECT_EQ(files().sync(h), -1) << "a closed handle";
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace quorvane::platform
