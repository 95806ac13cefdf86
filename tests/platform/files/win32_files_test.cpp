// The Windows file services on real files (under Wine from Linux): the open
// forms and their errors, share modes, byte-range locks between handles,
// transfers at offsets, DOS and long paths, and how Win32 errors map.

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files/file_services.h"
#include "platform/testing/file_temp_dir.h"
#include "platform/files/file_win32_calls.h"

namespace quorvane::platform {
namespace {

using testing::TempDir;

class Win32Files : public ::testing::Test {
 protected:
  FileServices& files = real_file_services();
  TempDir dir;

  // Opens and checks; the handle is closed by the fixture.
  int open(const std::string& relative, OpenMode mode, int share = share_deny_none) {
    const int handle = files.open(dir.host(relative), mode, share);
    if (handle >= 0) handles_.push_back(handle);
    return handle;
  }
  void TearDown() override {
    for (int handle : handles_) files.close(handle);
  }
  void close(int handle) {
    std::erase(handles_, handle);
    EXPECT_EQ(files.close(handle), 0);
  }
  std::string read_all(int handle) {
    std::string bytes(static_cast<std::size_t>(files.length(handle)), '\0');
    EXPECT_EQ(files.read_at(handle, bytes.data(), bytes.size(), 0), static_cast<long>(bytes.size()));
    return bytes;
  }

 private:
  std::vector<int> handles_;
};

TEST_F(Win32Files, OpenFormsCreateKeepAndEmptyAsOnLinux) {
  errno = 0;
  EXPECT_EQ(open("MISSING.DAT", OpenMode::read_write_existing), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(dir.exists("MISSING.DAT"));

  dir.write("KEEP.DAT", "abcdef");
  int h = open("KEEP.DAT", OpenMode::read_write_existing);
  ASSERT_GE(h, 0);
  EXPECT_EQ(read_all(h), "abcdef");
  close(h);

  // "wb" empties an existing file; "w+b" creates only and opens one that
  // is there as it is. Both create a missing one.
  for (OpenMode mode : {OpenMode::create_read_write, OpenMode::create_write}) {
    dir.write("FULL.DAT", "old contents");
    h = open("FULL.DAT", mode);
    ASSERT_GE(h, 0);
    EXPECT_EQ(files.length(h), mode == OpenMode::create_write ? 0 : 12);
    close(h);
    h = open("NEW.DAT", mode);
    ASSERT_GE(h, 0);
    EXPECT_EQ(files.write_at(h, "xyz", 3, 0), 3);
    close(h);
    EXPECT_EQ(dir.read("NEW.DAT"), "xyz");
    std::filesystem::remove(std::filesystem::u8path(dir.host("NEW.DAT")));
  }

  // "wb" is write only.
  h = open("ONLY.DAT", OpenMode::create_write);
  ASSERT_GE(h, 0);
  char byte;
  EXPECT_EQ(files.read_at(h, &byte, 1, 0), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(Win32Files, WhatCannotBeOpenedSaysWhy) {
  dir.make_directory("MWORK");
  errno = 0;
  EXPECT_EQ(open("MWORK", OpenMode::read_write_existing), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(open("MWORK", OpenMode::create_write), -1);
  EXPECT_EQ(errno, EISDIR);

  errno = 0;
  EXPECT_EQ(files.open("", OpenMode::read_write_existing, share_deny_none), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(open("NOWHERE\\FILE.DAT", OpenMode::create_write), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A read-only file is access denied for "r+b" and "w+b" and stays as it
// was, whoever runs (also root under Wine, whom the host would let write).
TEST_F(Win32Files, ReadOnlyFileIsAccessDenied) {
  dir.write("LOCKED.DAT", "x");
  const std::wstring path = std::filesystem::u8path(dir.host("LOCKED.DAT")).wstring();
  ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  for (OpenMode mode : {OpenMode::read_write_existing, OpenMode::create_read_write}) {
    errno = 0;
    EXPECT_EQ(open("LOCKED.DAT", mode), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(denied_by_permissions(dir.host("LOCKED.DAT"))) << "the file's own attribute: no retry helps";
  }
  EXPECT_EQ(dir.read("LOCKED.DAT"), "x");
}

TEST_F(Win32Files, NulIsAnOutputFileButNoDataFile) {
  const int out = files.open("NUL", OpenMode::create_write, share_deny_none);
  ASSERT_GE(out, 0);
  EXPECT_EQ(files.write_at(out, "gone", 4, 0), 4);
  EXPECT_EQ(files.close(out), 0);
  errno = 0;
  EXPECT_EQ(files.open("NUL", OpenMode::read_write_existing, share_deny_none), -1);
  EXPECT_EQ(errno, EINVAL);
}

// Deny none lets every other handle in; a handle that denies others makes
// their opens the access denial that the shared-file layer retries.
TEST_F(Win32Files, ShareModesAreWindowsOwn) {
  dir.write("USERS.SUP", "0123456789");
  const int first = open("USERS.SUP", OpenMode::read_write_existing);
  ASSERT_GE(first, 0);
  const int second = open("USERS.SUP", OpenMode::read_write_existing);
  ASSERT_GE(second, 0);
  close(second);

  constexpr int deny_read_write = 0x10;
  const int exclusive = open("ALONE.DAT", OpenMode::create_read_write, deny_read_write);
  ASSERT_GE(exclusive, 0);
  errno = 0;
  EXPECT_EQ(open("ALONE.DAT", OpenMode::read_write_existing), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(denied_by_permissions(dir.host("ALONE.DAT"))) << "another handle's share mode: retried";
  close(exclusive);
  EXPECT_GE(open("ALONE.DAT", OpenMode::read_write_existing), 0);

  // A deny-none handle open keeps a deny-write open out: it would conflict.
  constexpr int deny_write = 0x20;
  EXPECT_EQ(open("USERS.SUP", OpenMode::read_write_existing, deny_write), -1);
  EXPECT_EQ(errno, EACCES);
}

// Locks belong to the handle: another handle of the same process is
// excluded as another process would be, the neighbouring bytes are not.
TEST_F(Win32Files, RecordLocksExcludeExactlyTheirBytes) {
  dir.write("USERS.SUP", std::string(1024, 'r'));
  const int node = open("USERS.SUP", OpenMode::read_write_existing);
  const int run = open("USERS.SUP", OpenMode::read_write_existing);
  ASSERT_GE(node, 0);
  ASSERT_GE(run, 0);
  ASSERT_EQ(files.lock(node, 256, 256), LockResult::granted);

  struct Case {
    std::uint32_t offset, length;
    LockResult want;
  };
  const Case cases[] = {
      {256, 256, LockResult::refused},   // the same record
      {511, 1, LockResult::refused},     // its last byte
      {0, 257, LockResult::refused},     // overlapping its first byte
      {0, 256, LockResult::granted},     // the record before
      {512, 256, LockResult::granted},   // the record after
  };
  for (const Case& c : cases) {
    errno = 0;
    const LockResult got = files.lock(run, c.offset, c.length);
    EXPECT_EQ(got, c.want) << c.offset << "+" << c.length;
    if (got == LockResult::granted) {
      EXPECT_EQ(files.unlock(run, c.offset, c.length), 0);
    } else {
      EXPECT_EQ(errno, EACCES);
    }
  }

  ASSERT_EQ(files.unlock(node, 256, 256), 0);
  EXPECT_EQ(files.lock(run, 256, 256), LockResult::granted);
  EXPECT_EQ(files.unlock(run, 256, 256), 0);
  // Nothing to unlock, and length 0 is never a lock.
  EXPECT_EQ(files.unlock(run, 256, 256), -1);
  errno = 0;
  EXPECT_EQ(files.lock(run, 0, 0), LockResult::unavailable);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(files.unlock(run, 0, 0), -1);
  EXPECT_EQ(files.share_installed(), 1);
}

// "rb": read only, also for a read-only file; its locks are shared ones,
// which exclude a writer's lock and are excluded by it, not another reader's.
TEST_F(Win32Files, ReadersShareTheirLocksAndExcludeWriters) {
  dir.write("USERS.DAT", std::string(512, 'd'));
  ASSERT_TRUE(::SetFileAttributesW(std::filesystem::u8path(dir.host("USERS.DAT")).wstring().c_str(),
                                   FILE_ATTRIBUTE_READONLY));
  const int reader = open("USERS.DAT", OpenMode::read_existing);
  const int other_reader = open("USERS.DAT", OpenMode::read_existing);
  ASSERT_GE(reader, 0);
  ASSERT_GE(other_reader, 0);
  EXPECT_EQ(files.write_at(reader, "x", 1, 0), -1);
  EXPECT_EQ(errno, EACCES);
  ASSERT_EQ(files.lock(reader, 256, 256), LockResult::granted);
  EXPECT_EQ(files.lock(other_reader, 256, 256), LockResult::granted);
  EXPECT_EQ(files.unlock(other_reader, 256, 256), 0);
  ASSERT_TRUE(::SetFileAttributesW(std::filesystem::u8path(dir.host("USERS.DAT")).wstring().c_str(),
                                   FILE_ATTRIBUTE_NORMAL));
  const int writer = open("USERS.DAT", OpenMode::read_write_existing);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(files.lock(writer, 256, 256), LockResult::refused);
  EXPECT_EQ(files.unlock(reader, 256, 256), 0);
  ASSERT_EQ(files.lock(writer, 256, 256), LockResult::granted);
  EXPECT_EQ(files.lock(reader, 300, 1), LockResult::refused);
  EXPECT_EQ(files.unlock(writer, 256, 256), 0);
  errno = 0;
  EXPECT_EQ(open("NONE.DAT", OpenMode::read_existing), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(dir.exists("NONE.DAT"));
}

TEST_F(Win32Files, ChangeDirectoryTakesTheWholePath) {
  dir.make_directory("BBS HOME");
  const std::string before = files.current_directory();
  ASSERT_EQ(files.change_directory(dir.host("BBS HOME")), 0);
  EXPECT_EQ(files.current_directory(), dir.host("BBS HOME"));
  ASSERT_EQ(files.change_directory(before), 0);
  errno = 0;
  EXPECT_EQ(files.change_directory(dir.host("NOWHERE")), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Win32Files, TransfersAtAnOffset) {
  const int h = open("DATA.BIN", OpenMode::create_read_write);
  ASSERT_GE(h, 0);
  EXPECT_EQ(files.write_at(h, "tail", 4, 1000), 4);
  EXPECT_EQ(files.length(h), 1004);
  EXPECT_EQ(files.seek(h, -4, SEEK_END), 1000);
  EXPECT_EQ(files.seek(h, 7, SEEK_SET), 7);
  EXPECT_EQ(files.seek(h, -1005, SEEK_END), -1);
  char buffer[8] = {};
  EXPECT_EQ(files.read_at(h, buffer, sizeof buffer, 998), 6);
  EXPECT_EQ(std::string(buffer, 6), std::string("\0\0tail", 6));
  EXPECT_EQ(files.read_at(h, buffer, sizeof buffer, 1004), 0);
  EXPECT_EQ(files.read_at(h, buffer, sizeof buffer, 5000), 0);
  EXPECT_EQ(files.read_at(h, buffer, sizeof buffer, -1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(files.write_at(h, buffer, 1, -1), -1);

  errno = 0;
  EXPECT_EQ(files.read_at(h + 100, buffer, 1, 0), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(files.close(h + 100), -1);
}

TEST_F(Win32Files, DosPathsAsTheSystemFormsThem) {
  dir.make_directory("MWORK");
  dir.write("MWORK\\USERS.SUP", "sup");
  // Slashes, doubled separators and any case reach the same file.
  for (const char* spelling : {"MWORK\\USERS.SUP", "mwork\\users.sup", "MWORK/Users.Sup", "MWORK\\\\USERS.SUP"}) {
    const int h = files.open(dir.path() + "\\" + spelling, OpenMode::read_write_existing, share_deny_none);
    ASSERT_GE(h, 0) << spelling;
    char bytes[3];
    EXPECT_EQ(files.read_at(h, bytes, 3, 0), 3);
    EXPECT_EQ(files.close(h), 0);
  }
  // A created file keeps the spelling given.
  const int h = open("MWORK\\Users.New", OpenMode::create_write);
  ASSERT_GE(h, 0);
  close(h);
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(dir.host("MWORK")))) {
    if (entry.path().filename() == "Users.New") found = true;
  }
  EXPECT_TRUE(found);
}

// A board deep enough that its paths pass the classic 260 characters.
TEST_F(Win32Files, LongPathsWork) {
  std::string relative;
  for (int depth = 0; depth < 6; ++depth) {
    relative += (depth == 0 ? "" : "\\") + std::string(60, static_cast<char>('A' + depth));
    dir.make_directory(relative);
  }
  const std::string path = dir.host(relative) + "\\MWORK";
  ASSERT_GT(path.size(), 300u);
  ASSERT_TRUE(std::filesystem::create_directory(win32::system_path(path)));
  // Forward slashes and a doubled separator, which the \\?\ form would take
  // literally, are folded before it is used.
  const std::string dos = dir.host(relative) + "/MWORK\\\\USERS.NEW";
  int h = files.open(dos, OpenMode::create_read_write, share_deny_none);
  ASSERT_GE(h, 0) << errno;
  EXPECT_EQ(files.write_at(h, "long", 4, 0), 4);
  EXPECT_EQ(files.lock(h, 0, 4), LockResult::granted);
  EXPECT_EQ(files.unlock(h, 0, 4), 0);
  EXPECT_EQ(files.close(h), 0);
  h = files.open(path + "\\users.new", OpenMode::read_write_existing, share_deny_none);
  ASSERT_GE(h, 0);
  EXPECT_EQ(files.length(h), 4);
  EXPECT_EQ(files.close(h), 0);
}

TEST_F(Win32Files, CurrentDirectoryWhole) {
  const std::wstring previous = std::filesystem::current_path().wstring();
  std::string relative;
  for (int depth = 0; depth < 2; ++depth) {
    relative += (depth == 0 ? "" : "\\") + std::string(70, static_cast<char>('a' + depth));
    dir.make_directory(relative);
  }
  ASSERT_TRUE(::SetCurrentDirectoryW(std::filesystem::u8path(dir.host(relative)).c_str()));
  const std::string here = files.current_directory();
  ::SetCurrentDirectoryW(previous.c_str());
  EXPECT_EQ(here, dir.host(relative));
  EXPECT_GT(here.size(), 140u);
}

TEST(Win32Errors, EachWin32ErrorHasTheFileServicesMeaning) {
  struct Case {
    DWORD error;
    int want;
  };
  const Case cases[] = {
      {ERROR_SHARING_VIOLATION, EACCES}, {ERROR_LOCK_VIOLATION, EACCES},  {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_FILE_NOT_FOUND, ENOENT},    {ERROR_PATH_NOT_FOUND, ENOENT},  {ERROR_INVALID_NAME, ENOENT},
      {ERROR_DISK_FULL, ENOSPC},         {ERROR_HANDLE_DISK_FULL, ENOSPC}, {ERROR_NOT_SUPPORTED, EOPNOTSUPP},
      {ERROR_INVALID_HANDLE, EBADF},     {ERROR_NOT_ENOUGH_MEMORY, ENOMEM}, {ERROR_CRC, EIO},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::errno_for_win32_error(c.error), c.want) << c.error;
}

// What the system answers reaches the caller in the services' terms.
TEST_F(Win32Files, SystemAnswersAreMapped) {
  dir.write("USERS.SUP", std::string(64, 'u'));
  win32::ScopedWin32Calls restore;
  auto& sys = win32::win32_calls();

  // A node holding the file with a share mode that excludes ours.
  sys.CreateFileW = [](LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    ::SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  };
  errno = 0;
  EXPECT_EQ(open("USERS.SUP", OpenMode::read_write_existing), -1);
  EXPECT_EQ(errno, EACCES);
  sys.CreateFileW = win32::host_win32_calls().CreateFileW;

  const int h = open("USERS.SUP", OpenMode::read_write_existing);
  ASSERT_GE(h, 0);
  // A file system without byte-range locks: unavailable, never a refusal.
  sys.LockFileEx = [](HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED) -> BOOL {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  };
  EXPECT_EQ(files.lock(h, 0, 12), LockResult::unavailable);
  EXPECT_EQ(errno, EOPNOTSUPP);
  // The exact region and the flags: exclusive, never waiting.
  static DWORD seen_flags, seen_length, seen_offset;
  sys.LockFileEx = [](HANDLE, DWORD flags, DWORD, DWORD length, DWORD, LPOVERLAPPED at) -> BOOL {
    seen_flags = flags;
    seen_length = length;
    seen_offset = at->Offset;
    return TRUE;
  };
  EXPECT_EQ(files.lock(h, 36, 12), LockResult::granted);
  EXPECT_EQ(seen_flags, static_cast<DWORD>(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY));
  EXPECT_EQ(seen_length, 12u);
  EXPECT_EQ(seen_offset, 36u);

  sys.ReadFile = [](HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) -> BOOL {
    ::SetLastError(ERROR_CRC);
    return FALSE;
  };
  char byte;
  EXPECT_EQ(files.read_at(h, &byte, 1, 0), -1);
  EXPECT_EQ(errno, EIO);
  sys.WriteFile = [](HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) -> BOOL {
    ::SetLastError(ERROR_DISK_FULL);
    return FALSE;
  };
  EXPECT_EQ(files.write_at(h, &byte, 1, 0), -1);
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
}  // namespace quorvane::platform
