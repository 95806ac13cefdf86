// The built binary with a report stream that fails (a reader that leaves
// early, a full device) and under a file-size limit: the repair completes
// or fails as it would, and the status and standard error say what happened
// to the report.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/board.h"

namespace quorvane::e2e {
namespace {

constexpr int users = 5000;  // a report of about 260 KB: more than a pipe holds

enum class Output {
  first_line_then_gone,  // a pipe whose reader leaves after the first line (| head -1)
  full_device,           // /dev/full
  pipe_read_whole,       // a pipe read to its end
};

struct StreamRun {
  int status = -1;     // exit status, or 128 + signal
  std::string output;  // what the reader took from standard output
  std::string errors;  // standard error
};

std::string read_to_end(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Runs the binary in dir with standard input from /dev/null, standard
// output as asked and, when file_limit_bytes is not 0, that file-size limit.
StreamRun run_with_output(const std::string& dir, Output output, rlim_t file_limit_bytes,
                          const char* argument = nullptr) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("fixture broken: pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fixture broken: fork");
  if (pid == 0) {
    ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
    if (output == Output::full_device) {
      ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
    } else {
      ::dup2(out[1], STDOUT_FILENO);
    }
    ::dup2(err[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::close(err[0]);
    ::close(err[1]);
    if (file_limit_bytes != 0) {
      const rlimit limit{file_limit_bytes, file_limit_bytes};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execl(QUORVANE_BIN, QUORVANE_BIN, argument, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  StreamRun run;
  if (output == Output::first_line_then_gone) {
    char buffer[4096];
    while (run.output.find('\n') == std::string::npos) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      run.output.append(buffer, static_cast<std::size_t>(n));
    }
    run.output.resize(run.output.find('\n') + 1);
  } else {
    run.output = read_to_end(out[0]);
  }
  ::close(out[0]);
  run.errors = read_to_end(err[0]);
  ::close(err[0]);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
  }
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return run;
}

class ReportStream : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunResult made = run_in("/tmp", MKBBS_BIN,
                                  {board.dir(), "--users", std::to_string(users), "--conferences", "4", "--areas",
                                   "2", "--seed", "21", "--corrupt", "20"});
    ASSERT_EQ(made.status, 0) << made.output;
    // The repair as a run with a working report makes it.
    const RunResult good = run_in(board.dir(), QUORVANE_BIN, {});
    ASSERT_EQ(good.status, 0) << good.output;
    repaired = board.read_file("MWORK/USERS.NEW");
    ASSERT_EQ(repaired.size(), static_cast<std::size_t>(users) * (4 * 10 + 2 * 2));
    std::filesystem::remove(board.path("MWORK/USERS.NEW"));
  }
  Board board;
  Bytes repaired;
};

// The repair never stops for its report: USERS.NEW is complete, and the
// status and one line on standard error tell that the report was not.
TEST_F(ReportStream, AFailingReportNeverStopsTheRepair) {
  struct Case {
    const char* name;
    Output output;
    const char* errors;
  };
  const Case cases[] = {
      {"reader leaves after the first line", Output::first_line_then_gone, "quorvane: standard output: Broken pipe\n"},
      {"full device", Output::full_device, "quorvane: standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamRun run = run_with_output(board.dir(), c.output, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(board.read_file("MWORK/USERS.NEW"), repaired) << "USERS.NEW is not the complete repair";
    if (c.output == Output::first_line_then_gone) {
      EXPECT_EQ(run.output, "Number of Users Detected     : 5000\n");
    }
    std::filesystem::remove(board.path("MWORK/USERS.NEW"));
  }
}

// A run that fails on its own keeps its status; the report's failure is
// still named.
TEST_F(ReportStream, AFailedRunKeepsItsOwnStatus) {
  const StreamRun run = run_with_output(board.dir(), Output::full_device, 0, "99999");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.errors,
            "quorvane: Invalid User Number Specified on Command Line!\n"
            "quorvane: standard output: No space left on device\n");
  EXPECT_FALSE(board.exists("MWORK/USERS.NEW"));
}

// A file-size limit (ulimit -f) is a write error with its message, not a
// silent kill.
TEST_F(ReportStream, AFileSizeLimitIsADiskWriteError) {
  const StreamRun run = run_with_output(board.dir(), Output::pipe_read_whole, 4096);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "quorvane: Disk write error: USERS.NEW!\n");
  const std::string tail = "Disk write error: USERS.NEW!\nPress any key.....";
  ASSERT_GE(run.output.size(), tail.size()) << run.output;
  EXPECT_EQ(run.output.substr(run.output.size() - tail.size()), tail);
  EXPECT_EQ(run.output.find("Done..."), std::string::npos);
}

}  // namespace
}  // namespace quorvane::e2e
