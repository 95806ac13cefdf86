// The wait notice over real shared-file waits (the file double refusing
// locks on its virtual clock): what a terminal shows on its bottom row and
// when, what a run without a terminal says on its error stream, and the
// transcript flushed before the first wait.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/wait_notice.h"
#include "platform/pc/pc.h"
#include "platform/files/stream.h"
#include "platform/testing/file_double.h"
#include "platform/testing/file_temp_dir.h"
#include "sharedio/shared_file.h"
#include "sharedio/wait_observer.h"

namespace quorvane::app {
namespace {

using platform::testing::FileDouble;
using platform::testing::ScopedFileServices;
using platform::testing::TempDir;

std::int64_t bytes_in(std::FILE* file) {
  struct stat status {};
  return ::fstat(::fileno(file), &status) == 0 ? status.st_size : -1;
}

// A PC that is a terminal or not, and writes down what the notice asks of it:
// each notice set ("" when taken away), and "present" for each present(),
// with the transcript's bytes on disk at that moment.
class NoticePc : public platform::MemoryPc {
 public:
  NoticePc(bool terminal, std::FILE* transcript) : terminal_(terminal), transcript_(transcript) {}
  bool is_terminal() const override { return terminal_; }
  void present() override { said.push_back("present " + std::to_string(bytes_in(transcript_))); }
  void set_notice(const std::string& text) override { said.push_back("notice " + text); }
  std::vector<std::string> said;

 private:
  bool terminal_;
  std::FILE* transcript_;
};

std::string read_all(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[512];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

class WaitNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.make_directory("MWORK");
    dir.write("MWORK/USERS.SUP", std::string(5 * 42, 's'));
    ASSERT_NE(transcript, nullptr);
    ASSERT_NE(errors, nullptr);
  }
  void TearDown() override {
    sharedio::set_wait_observer(nullptr);
    platform::set_pc(nullptr);
    platform::stream_close_all();
    std::fclose(transcript);
    std::fclose(errors);
  }

  // Two record reads of USERS.SUP, records 4 and 2, refused `first` and
  // `second` times before they are granted.
  void two_waits(bool terminal, int first, int second) {
    NoticePc pc(terminal, transcript);
    platform::set_pc(&pc);
    WaitNotice notice(transcript, errors);
    sharedio::set_wait_observer(&notice);
    std::fputs("Number of Users Detected     : 5\n", transcript);  // held in the stream's buffer
    const std::string path = dir.path() + "\\MWORK\\USERS.SUP";
    platform::Stream* s = sharedio::shared_open(path.c_str(), "r+b", 0x40);
    ASSERT_NE(s, nullptr);
    char record[42];
    files.refuse_locks(first);
    ASSERT_EQ(platform::stream_seek(s, 3 * 42, SEEK_SET), 0);
    ASSERT_EQ(sharedio::locked_read(record, 42, 1, s), 1u);
    files.refuse_locks(second);
    ASSERT_EQ(platform::stream_seek(s, 1 * 42, SEEK_SET), 0);
    ASSERT_EQ(sharedio::locked_read(record, 42, 1, s), 1u);
    platform::stream_close(s);
    said = pc.said;
    platform::set_pc(nullptr);
  }

  TempDir dir;
  FileDouble files;
  ScopedFileServices install{files};
  std::FILE* transcript = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  std::vector<std::string> said;
};

TEST_F(WaitNoticeTest, TerminalShowsEachSecondOnTheBottomRowAndTakesItAway) {
  two_waits(true, 4, 1);
  const std::string held = ", held by another program: ";
  const std::vector<std::string> expected = {
      // The first wait: all out first, then from one second on, each second.
      "present 33",
      "notice Waiting for USERS.SUP, record 4" + held + "1 s of 60", "present 33",
      "notice Waiting for USERS.SUP, record 4" + held + "2 s of 60", "present 33",
      "notice Waiting for USERS.SUP, record 4" + held + "3 s of 60", "present 33",
      "notice ", "present 33",
      // The second, over within its first second: nothing to say.
      "present 33",
  };
  EXPECT_EQ(said, expected);
  EXPECT_EQ(read_all(errors), "") << "a terminal says it on the screen only";
}

TEST_F(WaitNoticeTest, WithoutATerminalEachWaitIsSaidOnceOnTheErrorStream) {
  two_waits(false, 10, 3);
  EXPECT_EQ(read_all(errors),
            "Waiting for USERS.SUP, record 4, held by another program: 1 s of 60\n"
            "Waiting for USERS.SUP, record 2, held by another program: 1 s of 60\n");
  EXPECT_EQ(said, (std::vector<std::string>{"present 33", "present 33"}))
      << "the transcript is on disk before each wait begins";
}

TEST(WaitNoticeText, OpenAndRecordForms) {
  sharedio::HeldWait wait{"USERS.SUP", 60, 12000, 60000};
  EXPECT_EQ(wait_notice_text(wait), "Waiting for USERS.SUP, record 60, held by another program: 12 s of 60");
  wait.record = 0;
  EXPECT_EQ(wait_notice_text(wait), "Waiting for USERS.SUP, held by another program: 12 s of 60");
}

}  // namespace
}  // namespace quorvane::app
