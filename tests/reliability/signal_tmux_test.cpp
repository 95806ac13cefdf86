// The terminal under stress: ending signals delivered to the binary in the
// middle of a long all-users run in a tmux pane, and Ctrl-C typed into it.
// Every one must leave the pane at the shell with the terminal as it was:
// main screen, cursor visible, the same `stty -a`, and the status 128 + the
// signal.
//
// The run is made long without any timing: another process holds the lock
// on a user's supplement record, so the run sits in its retry waits (a
// minute's worth) until the signal comes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/board.h"
#include "tests/reliability/lock_holder.h"
#include "tests/platform/pc/terminal/tmux_session.h"

namespace quorvane::reliability {
namespace {

using terminal_test::shell_quote;
using terminal_test::TmuxSession;

constexpr int users = 20000;
constexpr int conferences = 4;
constexpr int areas = 2;
constexpr off_t record_size = conferences * 10 + areas * 2;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string last_line(TmuxSession& tmux) {
  std::string last;
  for (const std::string& line : tmux.lines()) {
    if (!line.empty()) last = line;
  }
  return last;
}

// A board of `users` users made by the board tool, and a directory for the
// tests' own files.
class SignalsInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    const e2e::RunResult made =
        e2e::run_in("/tmp", MKBBS_BIN,
                    {board.dir(), "--users", std::to_string(users), "--conferences", std::to_string(conferences),
                     "--areas", std::to_string(areas), "--seed", "11", "--corrupt", "30"});
    ASSERT_EQ(made.status, 0) << made.output;
    scratch = board.path("scratch");
    ASSERT_EQ(::mkdir(scratch.c_str(), 0755), 0);
  }

  // Saves the modes, then starts the run in the pane and waits until it has
  // taken the screen; gives its process id (0 when it never said).
  long start_run(TmuxSession& tmux, const std::string& name) {
    const std::string pid_file = scratch + "/run-" + name + ".pid";
    tmux.type_line("stty -a > " + shell_quote(before(name)) + "; echo saved");
    EXPECT_TRUE(tmux.wait_for_line("saved")) << tmux.picture();
    tmux.type_line("cd " + shell_quote(board.dir()) + " && ulimit -c 0 && sh -c 'echo $$ > " + pid_file +
                   "; exec " + QUORVANE_BIN + "'");
    long pid = 0;
    EXPECT_TRUE(TmuxSession::wait_until([&] {
      std::ifstream(pid_file) >> pid;
      return pid > 0;
    })) << "no process id in " << pid_file;
    EXPECT_TRUE(TmuxSession::wait_until([&] { return tmux.display("#{alternate_on}") == "1"; }))
        << "the run has not taken the screen: " << tmux.picture();
    return pid;
  }

  // The run has ended with status (as the shell prints it, "status=130") and
  // left the pane at the shell with the terminal as it was.
  void expect_terminal_back(TmuxSession& tmux, const std::string& name, const std::string& status) {
    ASSERT_TRUE(TmuxSession::wait_until([&] { return last_line(tmux) == "qv$"; })) << tmux.picture();
    // Asked on a line of its own: an interactive shell drops the rest of a
    // line whose command died of SIGINT.
    tmux.type_line("echo status=$?");
    EXPECT_TRUE(tmux.wait_for_line(status)) << tmux.picture();
    EXPECT_EQ(tmux.display("#{alternate_on}"), "0") << tmux.picture();
    EXPECT_EQ(tmux.display("#{cursor_flag}"), "1") << tmux.picture();
    const std::string after = scratch + "/stty-after-" + name;
    tmux.type_line("stty -a > " + shell_quote(after) + "; echo compared");
    ASSERT_TRUE(tmux.wait_for_line("compared")) << tmux.picture();
    const std::string modes_before = read_text(before(name));
    EXPECT_FALSE(modes_before.empty());
    EXPECT_EQ(read_text(after), modes_before) << "the terminal modes were not put back";
    // The shell still echoes and edits lines as before.
    tmux.type_line("echo usable-$((6 * 7))");
    EXPECT_TRUE(tmux.wait_for_line("usable-42")) << tmux.picture();
  }

  // Neither USERS.NEW nor a scratch file of it is left.
  void expect_no_users_new() {
    for (const auto& entry : std::filesystem::directory_iterator(board.path("MWORK"))) {
      EXPECT_EQ(entry.path().filename().string().find("USERS.NEW"), std::string::npos)
          << "left behind: " << entry.path();
    }
  }

  std::string before(const std::string& name) const { return scratch + "/stty-before-" + name; }

  e2e::Board board;
  std::string scratch;
};

// Every signal whose default ends the process, SIGPIPE from another process
// among them; USERS.NEW is not made.
TEST_F(SignalsInTmux, AnEndingSignalMidRunGivesTheTerminalBackSane) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it";
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGALRM, SIGPIPE}) {
    const std::string name = std::to_string(signal_number);
    SCOPED_TRACE("signal " + name);
    LockHolder holder(board.path("MWORK/USERS.SUP"),
                      {"MWORK/USERS.SUP", LockKind::open_file_description, F_WRLCK, (users - 1) * record_size,
                       record_size});
    ASSERT_TRUE(holder.held()) << "fixture broken: the helper could not take its lock";

    TmuxSession tmux(80, 25, "xterm-256color");
    const long pid = start_run(tmux, name);
    ASSERT_GT(pid, 0);
    // The screen is taken, and the run is working through the users or
    // waiting for the last one: it cannot have finished.
    ASSERT_TRUE(tmux.wait_for_text("Quorvane 1.0")) << tmux.picture();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), signal_number), 0);
    expect_terminal_back(tmux, name, "status=" + std::to_string(128 + signal_number));
    expect_no_users_new();
    EXPECT_EQ(holder.release(), 0);
  }
}

// The process sleeps in a timed wait, as between retries: the kernel's word
// for what it waits in where the kernel tells (wchan), else its state.
bool asleep_in_a_wait(long pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string channel = read_text(proc + "/wchan");
  if (!channel.empty() && channel != "0") return channel.find("sleep") != std::string::npos;
  const std::string stat = read_text(proc + "/stat");
  const auto state = stat.rfind(") ");
  return state != std::string::npos && stat.compare(state + 2, 1, "S") == 0;
}

// Ctrl-C typed while the run waits for a record another program holds (a
// minute of retries) ends it as SIGINT does, and leaves no USERS.NEW nor
// its scratch file.
TEST_F(SignalsInTmux, CtrlCDuringAHeldRecordWaitEndsTheRun) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it";
  LockHolder holder(board.path("MWORK/USERS.SUP"),
                    {"MWORK/USERS.SUP", LockKind::open_file_description, F_WRLCK, 0, record_size});
  ASSERT_TRUE(holder.held()) << "fixture broken: the helper could not take its lock";
  TmuxSession tmux(80, 25, "xterm-256color");
  const long pid = start_run(tmux, "ctrl-c");
  ASSERT_GT(pid, 0);
  // In the retry waits for the first user's record: asleep between tries.
  ASSERT_TRUE(TmuxSession::wait_until([&] { return asleep_in_a_wait(pid); })) << "the run never waited\n"
                                                                              << tmux.picture();
  tmux.press("C-c");
  expect_terminal_back(tmux, "ctrl-c", "status=130");
  expect_no_users_new();
  EXPECT_EQ(holder.release(), 0);
}

}  // namespace
}  // namespace quorvane::reliability
