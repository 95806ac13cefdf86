// The terminal under stress: SIGTERM, SIGHUP and SIGINT delivered to the
// binary in the middle of a long all-users run in a tmux pane. Every one
// must leave the pane at the shell with the terminal as it was: main screen,
// cursor visible, the same `stty -a`, and the status 128 + the signal.
//
// The run is made long without any timing: another process holds the lock
// on the last user's supplement record, so after drawing every other user
// the run sits in its retry waits (a minute's worth) until the signal comes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/board.h"
#include "tests/reliability/lock_holder.h"
#include "tests/terminal/tmux_session.h"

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

TEST(SignalsInTmux, AnEndingSignalMidRunGivesTheTerminalBackSane) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it";
  e2e::Board board;
  const e2e::RunResult made =
      e2e::run_in("/tmp", MKBBS_BIN,
                  {board.dir(), "--users", std::to_string(users), "--conferences", std::to_string(conferences),
                   "--areas", std::to_string(areas), "--seed", "11", "--corrupt", "30"});
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string scratch = board.path("scratch");
  ASSERT_EQ(::mkdir(scratch.c_str(), 0755), 0);

  struct Case {
    int signal_number;
    const char* status;
  };
  for (const Case& c : {Case{SIGTERM, "status=143"}, Case{SIGHUP, "status=129"}, Case{SIGINT, "status=130"}}) {
    SCOPED_TRACE(c.status);
    LockHolder holder(board.path("MWORK/USERS.SUP"),
                      {"MWORK/USERS.SUP", LockKind::open_file_description, F_WRLCK, (users - 1) * record_size,
                       record_size});
    ASSERT_TRUE(holder.held()) << "fixture broken: the helper could not take its lock";

    TmuxSession tmux(80, 25, "xterm-256color");
    const std::string name = std::to_string(c.signal_number);
    const std::string pid_file = scratch + "/run-" + name + ".pid";
    const std::string before = scratch + "/stty-before-" + name;
    const std::string after = scratch + "/stty-after-" + name;
    tmux.type_line("stty -a > " + shell_quote(before) + "; echo saved");
    ASSERT_TRUE(tmux.wait_for_line("saved")) << tmux.picture();
    tmux.type_line("cd " + shell_quote(board.dir()) + " && ulimit -c 0 && sh -c 'echo $$ > " + pid_file +
                   "; exec " + QUORVANE_BIN + "'");
    // The screen is taken, and the run is working through the users or
    // waiting for the last one: it cannot have finished. (The run reaches
    // that wait within a few milliseconds, before the terminal's first
    // redraw after the backdrop, so the pane need not show the title yet.)
    ASSERT_TRUE(TmuxSession::wait_until([&] { return tmux.display("#{alternate_on}") == "1"; }))
        << tmux.picture();
    long pid = 0;
    ASSERT_TRUE(TmuxSession::wait_until([&] {
      std::ifstream(pid_file) >> pid;
      return pid > 0;
    })) << "no process id in " << pid_file;
    EXPECT_EQ(tmux.display("#{alternate_on}"), "1") << "the run has not taken the screen";
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), c.signal_number), 0);

    ASSERT_TRUE(TmuxSession::wait_until([&] { return last_line(tmux) == "qv$"; })) << tmux.picture();
    // Asked on a line of its own: an interactive shell drops the rest of a
    // line whose command died of SIGINT.
    tmux.type_line("echo status=$?");
    EXPECT_TRUE(tmux.wait_for_line(c.status)) << tmux.picture();
    EXPECT_EQ(tmux.display("#{alternate_on}"), "0") << tmux.picture();
    EXPECT_EQ(tmux.display("#{cursor_flag}"), "1") << tmux.picture();
    tmux.type_line("stty -a > " + shell_quote(after) + "; echo compared");
    ASSERT_TRUE(tmux.wait_for_line("compared")) << tmux.picture();
    const std::string modes_before = read_text(before);
    EXPECT_FALSE(modes_before.empty());
    EXPECT_EQ(read_text(after), modes_before) << "the terminal modes were not put back";
    // The shell still echoes and edits lines as before.
    tmux.type_line("echo usable-$((6 * 7))");
    EXPECT_TRUE(tmux.wait_for_line("usable-42")) << tmux.picture();
    EXPECT_EQ(holder.release(), 0);
  }
}

}  // namespace
}  // namespace quorvane::reliability
