// DOS-shaped paths on a host tree: backslashes, doubled separators, trees
// copied in lower case, several spellings of one name, and created files.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/files/file_services.h"
#include "platform/files/file_posix_calls.h"
#include "platform/testing/file_temp_dir.h"

namespace quorvane::platform {
namespace {

using testing::TempDir;

// The content of the file a DOS path opens, or "errno N" when it fails.
std::string open_and_read(const std::string& dos_path, OpenMode mode = OpenMode::read_write_existing) {
  FileServices& files = real_file_services();
  int h = files.open(dos_path, mode, share_deny_none);
  if (h < 0) return "errno " + std::to_string(errno);
  char buffer[64] = {};
  long n = files.read_at(h, buffer, sizeof buffer, 0);
  files.close(h);
  return n < 0 ? "read failed" : std::string(buffer, static_cast<std::size_t>(n));
}

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.make_directory("bbs");
    dir.make_directory("bbs/mwork");
    dir.write("bbs/mwork/users.sup", "lower");
    dir.write("bbs/SYSDAT1.DAT", "system");
    dir.make_directory("both");
    dir.write("both/USERS.SUP", "upper");
    dir.write("both/users.sup", "lower");
    dir.write("both/Users.Sup", "mixed");
  }

  TempDir dir;
};

TEST_F(DosPathTest, MapsEachMissingComponentIgnoringCase) {
  struct Case {
    const char* dos;  // below the scratch directory
    const char* expected;
  };
  const Case cases[] = {
      {"\\bbs\\mwork\\users.sup", "lower"},
      {"\\BBS\\MWORK\\USERS.SUP", "lower"},
      {"\\Bbs\\mWork\\Users.SUP", "lower"},
      {"\\\\BBS\\\\MWORK\\\\USERS.SUP", "lower"},
      {"\\BBS\\MWORK\\\\\\USERS.SUP", "lower"},
      {"/BBS/mwork\\USERS.SUP", "lower"},
      {"\\BBS\\.\\MWORK\\..\\MWORK\\USERS.SUP", "lower"},
      {"\\bbs\\sysdat1.dat", "system"},
      // An exact spelling wins over every other.
      {"\\both\\USERS.SUP", "upper"},
      {"\\both\\users.sup", "lower"},
      {"\\both\\Users.Sup", "mixed"},
      // None exact: the first spelling in byte order ("USERS.SUP").
      {"\\BOTH\\uSERS.SUP", "upper"},
      {"\\bbs\\mwork\\users.idx", "errno 2"},
      {"\\bbs\\nowhere\\users.sup", "errno 2"},
      {"\\bbs\\sysdat1.dat\\x", "errno 20"},  // ENOTDIR: a file is no directory
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_and_read(dir.path() + c.dos), c.expected) << c.dos;
  }
}

TEST_F(DosPathTest, RelativePathsStartAtTheCurrentDirectory) {
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(dir.host("bbs").c_str()), 0);
  std::string relative = open_and_read("MWORK\\USERS.SUP");
  std::string dotted = open_and_read(".\\Mwork\\Users.Sup");
  std::string empty = open_and_read("");
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_EQ(relative, "lower");
  EXPECT_EQ(dotted, "lower");
  EXPECT_EQ(empty, "errno 2");
}

TEST_F(DosPathTest, CreatedFileKeepsTheGivenSpellingInTheResolvedDirectory) {
  FileServices& files = real_file_services();
  int h = files.open(dir.path() + "\\BBS\\MWORK\\USERS.NEW", OpenMode::create_read_write, share_deny_none);
  ASSERT_GE(h, 0) << errno;
  EXPECT_EQ(files.write_at(h, "new", 3, 0), 3);
  files.close(h);
  EXPECT_EQ(dir.read("bbs/mwork/USERS.NEW"), "new");
  EXPECT_FALSE(dir.exists("BBS")) << "no second tree in the spelling asked";
}

// "wb" empties the file it finds; "w+b" opens it as it is.
TEST_F(DosPathTest, CreatingOpenOfAnotherSpellingOpensTheExistingFile) {
  dir.write("bbs/mwork/users.new", "old content");
  FileServices& files = real_file_services();
  for (OpenMode mode : {OpenMode::create_read_write, OpenMode::create_write}) {
    int h = files.open(dir.path() + "\\BBS\\MWORK\\USERS.NEW", mode, share_deny_none);
    ASSERT_GE(h, 0) << errno;
    EXPECT_EQ(files.length(h), mode == OpenMode::create_write ? 0 : 11);
    files.close(h);
    EXPECT_FALSE(dir.exists("bbs/mwork/USERS.NEW"));
    EXPECT_TRUE(dir.exists("bbs/mwork/users.new"));
    dir.write("bbs/mwork/users.new", "old content");
  }
}

// The home directory is a host path used whole, backslashes and all; only
// the DOS suffix after it is split and matched. A directory named
// "x\..\..\etc", split, would lead two levels up and into "etc".
TEST_F(DosPathTest, HomeDirectoryIsUsedWholeAndOnlyTheSuffixIsSplit) {
  dir.make_directory("p");
  dir.make_directory("p/x");
  const std::string home = dir.host("p/x\\..\\..\\etc");
  dir.make_directory("p/x\\..\\..\\etc");
  dir.make_directory("p/x\\..\\..\\etc/mwork");
  dir.write("p/x\\..\\..\\etc/mwork/users.sup", "inside");
  dir.make_directory("etc");
  dir.make_directory("etc/MWORK");
  dir.write("etc/MWORK/USERS.SUP", "outside");

  auto files = posix::make_posix_file_services();
  auto read_through = [&files](const std::string& path) {
    int h = files->open(path, OpenMode::read_write_existing, share_deny_none);
    if (h < 0) return "errno " + std::to_string(errno);
    char buffer[16] = {};
    long n = files->read_at(h, buffer, sizeof buffer, 0);
    files->close(h);
    return std::string(buffer, n < 0 ? 0 : static_cast<std::size_t>(n));
  };
  EXPECT_EQ(read_through(home + "\\MWORK\\USERS.SUP"), "outside") << "fixture broken: no trap to avoid";

  files->set_home_directory(home);
  EXPECT_EQ(read_through(home + "\\MWORK\\USERS.SUP"), "inside");
  EXPECT_EQ(read_through(home + "\\\\MWORK/Users.Sup"), "inside");
  EXPECT_EQ(read_through(home), "errno " + std::to_string(EISDIR));
  int h = files->open(home + "\\MWORK\\USERS.NEW", OpenMode::create_write, share_deny_none);
  ASSERT_GE(h, 0) << errno;
  files->close(h);
  EXPECT_TRUE(dir.exists("p/x\\..\\..\\etc/mwork/USERS.NEW"));
  EXPECT_FALSE(dir.exists("etc/MWORK/USERS.NEW"));
  // A path that only begins with the same letters is no path below it.
  EXPECT_EQ(read_through(home + "x\\MWORK\\USERS.SUP"), "errno " + std::to_string(ENOENT));
  // Other paths are split whole, as before.
  EXPECT_EQ(read_through(dir.path() + "\\BBS\\MWORK\\USERS.SUP"), "lower");
}

TEST_F(DosPathTest, CreatingOpenInAMissingDirectoryFails) {
  int h = real_file_services().open(dir.path() + "\\BBS\\NOWORK\\USERS.NEW", OpenMode::create_read_write,
                                    share_deny_none);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace quorvane::platform
