// The built binary waiting for a supplement record that another process
// holds, as the person in front of it sees it: in a tmux pane the notice on
// the bottom row, counting, and the row given back when the wait ends, with
// keys typed meanwhile not taken for the answer to the last key wait;
// without a terminal one line on standard error per wait, and the report so
// far already in the output file while the run still waits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/board.h"
#include "tests/reliability/lock_holder.h"
#include "tests/platform/pc/terminal/tmux_session.h"

namespace quorvane::reliability {
namespace {

using terminal_test::shell_quote;
using terminal_test::TmuxSession;

constexpr int users = 5;
constexpr int conferences = 4;
constexpr int areas = 2;
constexpr off_t record_size = conferences * 10 + areas * 2;
constexpr int held_user = 3;

void make_board(const e2e::Board& board) {
  const e2e::RunResult made =
      e2e::run_in("/tmp", MKBBS_BIN,
                  {board.dir(), "--users", std::to_string(users), "--conferences", std::to_string(conferences),
                   "--areas", std::to_string(areas), "--seed", "8", "--names", "plain"});
  ASSERT_EQ(made.status, 0) << made.output;
}

HeldRegion held_record() {
  return {"MWORK/USERS.SUP", LockKind::open_file_description, F_WRLCK, (held_user - 1) * record_size, record_size};
}

const std::regex notice_row("Waiting for USERS\\.SUP, record 3, held by another program: ([0-9]+) s of 60");

// The seconds the notice on the pane's bottom row shows, or -1 when it
// shows none.
int notice_seconds(TmuxSession& tmux, int rows) {
  const std::vector<std::string> lines = tmux.lines();
  std::smatch match;
  const auto bottom = static_cast<std::size_t>(rows - 1);
  if (lines.size() < static_cast<std::size_t>(rows) || !std::regex_match(lines[bottom], match, notice_row)) return -1;
  return std::stoi(match[1].str());
}

bool has_line_starting(TmuxSession& tmux, const std::string& start) {
  for (const std::string& line : tmux.lines()) {
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

TEST(WaitNotice, BottomRowCountsThenComesBackAndTypeAheadIsDropped) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it";
  // On 80x24 the bottom row is the page's row 24 (the shadow's row), which
  // holds the backdrop's shading too.
  for (const int rows : {25, 24}) {
    SCOPED_TRACE("80x" + std::to_string(rows));
    const auto bottom = static_cast<std::size_t>(rows - 1);
    e2e::Board board;
    make_board(board);
    LockHolder holder(board.path("MWORK/USERS.SUP"), held_record());
    ASSERT_TRUE(holder.held()) << "fixture broken: the helper could not take its lock";

    TmuxSession tmux(80, rows, "xterm-256color");
    tmux.type_line("cd " + shell_quote(board.dir()) + " && " + shell_quote(QUORVANE_BIN) + " " +
                   std::to_string(held_user) + "; echo status=$?");
    int first = -1;
    ASSERT_TRUE(TmuxSession::wait_until([&] { return (first = notice_seconds(tmux, rows)) >= 1; })) << tmux.picture();
    // The screen was drawn before the wait: the report so far is there.
    EXPECT_TRUE(tmux.wait_for_text("Determining Message Conference Highest Message Numbers.", std::chrono::seconds(1)))
        << tmux.picture();
    // Updated each second.
    EXPECT_TRUE(TmuxSession::wait_until([&] { return notice_seconds(tmux, rows) > first; })) << tmux.picture();
    EXPECT_TRUE(tmux.cells()[bottom][0].reverse) << "the notice stands out";
    // Typed while the run waits: must not answer "Press Any Key".
    tmux.press("x");
    tmux.press("Enter");
    EXPECT_EQ(holder.release(), 0);

    ASSERT_TRUE(TmuxSession::wait_until([&] {
      const std::vector<std::string> lines = tmux.lines();
      const bool done = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Done...Press Any Key to Continue...") != std::string::npos;
      });
      if (!done || lines.size() <= bottom) return false;
      std::string shade;
      for (int i = 0; i < 80; ++i) shade += "░";
      return lines[bottom] == shade;
    })) << "the bottom row is not the backdrop again:\n" << tmux.picture();
    EXPECT_FALSE(TmuxSession::wait_until([&] { return has_line_starting(tmux, "status="); }, std::chrono::seconds(2)))
        << "a key typed during the wait ended the finished screen:\n" << tmux.picture();
    EXPECT_EQ(tmux.display("#{alternate_on}"), "1");
    tmux.press("Enter");
    EXPECT_TRUE(tmux.wait_for_line("status=0")) << tmux.picture();
  }
}

TEST(WaitNotice, WithoutATerminalOnceOnStandardErrorAndTheReportFlushedFirst) {
  e2e::Board board;
  make_board(board);
  LockHolder holder(board.path("MWORK/USERS.SUP"), held_record());
  ASSERT_TRUE(holder.held()) << "fixture broken: the helper could not take its lock";
  // Made here, so that they can be read from the start.
  board.write_file("report.txt", {});
  board.write_file("errors.txt", {});
  const std::string out = board.path("report.txt");
  const std::string err = board.path("errors.txt");
  const auto read_text = [&board](const std::string& path) {
    const e2e::Bytes bytes = board.read_file(path.substr(board.dir().size() + 1));  // relative to the board
    return std::string(bytes.begin(), bytes.end());
  };

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY);
    const int err_fd = ::open(err.c_str(), O_WRONLY);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::chdir(board.dir().c_str()) != 0) ::_exit(126);
    ::dup2(in_fd, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    const std::string user = std::to_string(held_user);
    ::execl(QUORVANE_BIN, QUORVANE_BIN, user.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string said = "Waiting for USERS.SUP, record 3, held by another program: 1 s of 60\n";
  const bool told = TmuxSession::wait_until([&] { return read_text(err) == said; });
  // Read while the run still waits: the lock is still held.
  const std::string report_so_far = read_text(out);
  EXPECT_TRUE(told) << "standard error: " << read_text(err);
  EXPECT_NE(report_so_far.find("Number of Users Detected     : 5\n"), std::string::npos) << report_so_far;
  EXPECT_NE(report_so_far.find("Determining Message Conference Highest Message Numbers.\n"), std::string::npos)
      << "the transcript was not flushed before the wait: [" << report_so_far << "]";
  // Said once, not each second.
  EXPECT_FALSE(TmuxSession::wait_until([&] { return read_text(err) != said; }, std::chrono::milliseconds(2500)))
      << read_text(err);
  EXPECT_EQ(holder.release(), 0);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
  }
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  EXPECT_EQ(read_text(err), said);
  EXPECT_NE(read_text(out).find("Done...Press Any Key to Continue..."), std::string::npos);
}

}  // namespace
}  // namespace quorvane::reliability
