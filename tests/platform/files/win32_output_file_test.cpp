// The complete-or-untouched output file on Windows (under Wine from Linux):
// a named scratch file beside the name, flushed, closed, then moved over the
// name with MoveFileExW; any failing step leaves the old file and no scratch.

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/output_file.h"
#include "platform/testing/file_temp_dir.h"
#include "platform/files/file_win32_calls.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

class Win32OutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.make_directory("MWORK");
    dir.write("MWORK\\USERS.NEW", "old");
  }
  std::string target() const { return dir.host("MWORK\\USERS.NEW"); }
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(fs::u8path(dir.host("MWORK")))) {
      all.push_back(entry.path().filename().string());
    }
    return all;
  }
  testing::TempDir dir;
};

TEST_F(Win32OutputFile, TheNameHoldsTheOldFileUntilTheCommitThenTheWholeNewOne) {
  auto out = OutputFile::begin(target(), 0644);
  ASSERT_NE(out, nullptr) << errno;
  const std::string big(3 * output_file_buffer_bytes / 2, 'n');
  ASSERT_TRUE(out->write(big.data(), big.size()));
  ASSERT_TRUE(out->write("end", 3));
  EXPECT_EQ(dir.read("MWORK\\USERS.NEW"), "old");
  EXPECT_EQ(names().size(), 2u);  // the old file and the scratch beside it
  ASSERT_TRUE(out->commit());
  EXPECT_EQ(dir.read("MWORK\\USERS.NEW"), big + "end");
  EXPECT_EQ(names(), std::vector<std::string>{"USERS.NEW"});
}

TEST_F(Win32OutputFile, AFailingStepLeavesTheOldFileAndNoScratch) {
  struct Step {
    const char* what;
    void (*fail)(win32::Win32Calls&);
    int want;
  };
  const Step steps[] = {
      {"flush", [](win32::Win32Calls& sys) {
         sys.FlushFileBuffers = [](HANDLE) -> BOOL {
           ::SetLastError(ERROR_DISK_FULL);
           return FALSE;
         };
       }, ENOSPC},
      {"replace (the name held open by a node)", [](win32::Win32Calls& sys) {
         sys.MoveFileExW = [](LPCWSTR, LPCWSTR, DWORD) -> BOOL {
           ::SetLastError(ERROR_SHARING_VIOLATION);
           return FALSE;
         };
       }, EACCES},
      {"write", [](win32::Win32Calls& sys) {
         sys.WriteFile = [](HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) -> BOOL {
           ::SetLastError(ERROR_HANDLE_DISK_FULL);
           return FALSE;
         };
       }, ENOSPC},
  };
  for (const Step& step : steps) {
    auto out = OutputFile::begin(target(), 0644);
    ASSERT_NE(out, nullptr) << step.what;
    win32::ScopedWin32Calls restore;
    step.fail(win32::win32_calls());
    errno = 0;
    const bool written = out->write("new", 3);
    EXPECT_FALSE(written && out->commit()) << step.what;
    EXPECT_EQ(errno, step.want) << step.what;
    out.reset();
    EXPECT_EQ(dir.read("MWORK\\USERS.NEW"), "old") << step.what;
    EXPECT_EQ(names(), std::vector<std::string>{"USERS.NEW"}) << step.what;
  }
}

// The ending path (Ctrl+Break) drops the scratch file while its handle is
// still open: Windows removes it when the handle goes, with no further
// removal asked for.
TEST_F(Win32OutputFile, TheEndingDiscardRemovesAnOpenScratchFile) {
  auto out = OutputFile::begin(target(), 0644);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(out->write("partial", 7));
  ASSERT_EQ(names().size(), 2u);
  discard_output_files_signal_safe();
  win32::ScopedWin32Calls restore;
  win32::win32_calls().DeleteFileW = [](LPCWSTR) -> BOOL {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  };
  out.reset();
  EXPECT_EQ(names(), std::vector<std::string>{"USERS.NEW"});
  EXPECT_EQ(dir.read("MWORK\\USERS.NEW"), "old");
}

TEST_F(Win32OutputFile, ADirectoryAtTheNameIsRefused) {
  dir.make_directory("MWORK\\DIR.NEW");
  errno = 0;
  EXPECT_EQ(OutputFile::begin(dir.host("MWORK\\DIR.NEW"), 0644), nullptr);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(names().size(), 2u);
}

}  // namespace
}  // namespace quorvane::platform
