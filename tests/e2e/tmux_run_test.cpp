// The repair run in a real terminal (a tmux pane), read back as the sysop
// sees it, at 80x25 and 80x24.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/board.h"
#include "tests/platform/pc/terminal/tmux_session.h"

namespace quorvane::e2e {
namespace {

using terminal_test::PaneCells;
using terminal_test::shell_quote;
using terminal_test::text_at;
using terminal_test::TmuxSession;

constexpr int users = 10;

std::vector<std::string> user_names(const Bytes& user_file) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at + 256 <= user_file.size(); at += 256) {
    std::string name;
    for (std::size_t i = at; i < at + 256 && user_file[i] != 0; ++i) name.push_back(static_cast<char>(user_file[i]));
    names.push_back(name);
  }
  return names;
}

std::set<int> corrupted_users(const std::string& list_path) {
  std::set<int> numbers;
  std::ifstream in(list_path);
  for (int n = 0; in >> n;) numbers.insert(n);
  return numbers;
}

TEST(TmuxRun, ReportWindowOnTheFullScreenThenTheShellAgain) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it";
  for (const int rows : {25, 24}) {
    SCOPED_TRACE("80x" + std::to_string(rows));
    Board board;
    const std::string list = board.path("corrupted.txt");
    const RunResult made = run_in("/tmp", MKBBS_BIN,
                                  {board.dir(), "--users", std::to_string(users), "--conferences", "4",
                                   "--areas", "2", "--seed", "5", "--corrupt", "40", "--names", "plain",
                                   "--corrupt-list", list});
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<std::string> names = user_names(board.read_file("MWORK/USERS.DAT"));
    const std::set<int> corrupted = corrupted_users(list);
    ASSERT_EQ(names.size(), static_cast<std::size_t>(users));

    TmuxSession tmux(80, rows, "xterm-256color");
    tmux.type_line("cd " + shell_quote(board.dir()) + " && " + shell_quote(QUORVANE_BIN) + "; echo status=$?");
    // The page is drawn top to bottom: with the last line of the report, the
    // frame's bottom corner and the shadow row below it there, all of it is.
    ASSERT_TRUE(TmuxSession::wait_until([&] {
      const std::vector<std::string> shown = tmux.lines();
      return shown.size() >= 24 && text_at(shown[22], 75, 1) == "┘" && text_at(shown[23], 77, 1) == "░" &&
             std::any_of(shown.begin(), shown.end(), [](const std::string& line) {
               return line.find("Done...Press Any Key to Continue...") != std::string::npos;
             });
    })) << tmux.picture();
    const std::vector<std::string> lines = tmux.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(rows)) << tmux.picture();
    EXPECT_EQ(tmux.display("#{alternate_on}"), "1");

    // Title centred on column 40 of row 1: twelve characters from column 34.
    EXPECT_EQ(text_at(lines[0], 34, 12), "Quorvane 1.0") << tmux.picture();
    // The frame on rows 4-23, columns 6-75, over the shaded backdrop.
    EXPECT_EQ(text_at(lines[3], 5, 2), "░┌") << tmux.picture();
    EXPECT_EQ(text_at(lines[3], 75, 2), "┐░");
    EXPECT_EQ(text_at(lines[22], 6, 1), "└");
    EXPECT_EQ(text_at(lines[22], 75, 1), "┘");
    for (int row = 5; row <= 22; ++row) {
      EXPECT_EQ(text_at(lines[static_cast<std::size_t>(row - 1)], 6, 1), "│") << "row " << row;
      EXPECT_EQ(text_at(lines[static_cast<std::size_t>(row - 1)], 75, 1), "│") << "row " << row;
    }
    // The report, from the window's first line on.
    std::vector<std::string> report = {
        "Number of Users Detected     : " + std::to_string(users),
        "Number of Message Conferences: 4",
        "Number of File Areas         : 2",
        "Determining Message Conference Highest Message Numbers.",
    };
    for (int n = 1; n <= users; ++n) {
      std::string line = names[static_cast<std::size_t>(n - 1)];
      if (line.size() < 40) line.append(40 - line.size(), ' ');
      report.push_back(line + (corrupted.count(n) != 0 ? "CORRUPTED!!!!" : "Appears OK"));
    }
    report.push_back("Done...Press Any Key to Continue...");
    for (std::size_t i = 0; i < report.size(); ++i) {
      std::string shown = text_at(lines[4 + i], 7, 68);
      while (!shown.empty() && shown.back() == ' ') shown.pop_back();
      EXPECT_EQ(shown, report[i]) << "window line " << i + 1 << "\n" << tmux.picture();
    }
    // The shadow: attribute 07h (grey on black) right of and below the box,
    // the backdrop (bright white on blue) elsewhere.
    const PaneCells pane = tmux.cells();
    EXPECT_EQ(pane[10][75].background, 0) << "shadow band right of the box";
    EXPECT_EQ(pane[23][9].background, 0) << "shadow row below the box";
    EXPECT_EQ(pane[23][5].background, 4) << "backdrop left of the shadow row";
    EXPECT_EQ(pane[2][0].background, 4) << "backdrop";

    tmux.press("Enter");
    ASSERT_TRUE(tmux.wait_for_line("status=0")) << tmux.picture();
    EXPECT_EQ(tmux.display("#{alternate_on}"), "0") << tmux.picture();
    EXPECT_EQ(tmux.display("#{cursor_flag}"), "1") << tmux.picture();
  }
}

// A data-layer failure in the middle of the screen phase: the message is
// readable in the shell after the terminal comes back.
TEST(TmuxRun, FailureMessageIsShownAfterTheScreenIsRestored) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it";
  Board board;
  board.write({9}, 1, {User{"Ann", {State{}}, {0}}, User{"Bob", {State{}}, {0}}});
  Bytes sup = board.read_file("MWORK/USERS.SUP");
  sup.resize(12);
  board.write_file("MWORK/USERS.SUP", sup);

  TmuxSession tmux(80, 25, "xterm-256color");
  tmux.type_line("cd " + shell_quote(board.dir()) + " && " + shell_quote(QUORVANE_BIN) + "; echo status=$?");
  ASSERT_TRUE(tmux.wait_for_line("status=1")) << tmux.picture();
  EXPECT_EQ(tmux.display("#{alternate_on}"), "0");
  EXPECT_EQ(tmux.display("#{cursor_flag}"), "1");
  const std::vector<std::string> lines = tmux.lines();
  bool shown = false;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == "Disk read error: USERS.SUP" && lines[i + 2] == "status=1") shown = true;
  }
  EXPECT_TRUE(shown) << tmux.picture();
}

// A failure the report window showed goes with the restored screen: it is
// said again in the shell.
TEST(TmuxRun, AnInvalidUserNumberIsSaidAgainAfterTheScreen) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it";
  Board board;
  board.write({9}, 1, {User{"Ann", {State{}}, {0}}});
  TmuxSession tmux(80, 25, "xterm-256color");
  tmux.type_line("cd " + shell_quote(board.dir()) + " && " + shell_quote(QUORVANE_BIN) + " 999; echo status=$?");
  ASSERT_TRUE(tmux.wait_for_text("Invalid User Number Specified on Command Line!")) << tmux.picture();
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for_line("status=2")) << tmux.picture();
  const std::vector<std::string> lines = tmux.lines();
  const auto at = std::find(lines.begin(), lines.end(), "status=2");
  ASSERT_NE(at, lines.begin()) << tmux.picture();
  EXPECT_EQ(*(at - 1), "quorvane: Invalid User Number Specified on Command Line!") << tmux.picture();
}

// The report goes with the restored screen; a short summary of it stays in
// the shell, in every mode that checks users.
TEST(TmuxRun, SummaryStaysOnTheTerminalAfterTheRun) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it";
  struct Row {
    std::string args;
    int status;
    std::string written;
  };
  const Row rows[] = {
      {"", 0, "Repaired records: MWORK/USERS.NEW (USERS.SUP is unchanged; see --apply)."},
      {"-n --details d.csv", 4, "Check only: nothing was written."},
      {"2", 0, "User 2's record was rewritten in place in MWORK/USERS.SUP."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("quorvane " + row.args);
    Board board;
    board.write({9}, 1,
                {User{"Ann", {State{}}, {0}}, User{"Bob", {State{5, 0, 0, 0}}, {0}}, User{"Cy", {State{}}, {7}}});
    TmuxSession tmux(80, 25, "xterm-256color");
    tmux.type_line("cd " + shell_quote(board.dir()) + " && " + shell_quote(QUORVANE_BIN) + " " + row.args +
                   "; echo status=$?");
    ASSERT_TRUE(tmux.wait_for_text("Done...Press Any Key to Continue...")) << tmux.picture();
    tmux.press("Enter");
    ASSERT_TRUE(tmux.wait_for_line("status=" + std::to_string(row.status))) << tmux.picture();
    const std::vector<std::string> lines = tmux.lines();
    const std::string checked = row.args == "2" ? "quorvane: 1 user checked in " + board.dir() + ", 1 corrupted (user 2)."
                                                : "quorvane: 3 users checked in " + board.dir() +
                                                      ", 2 corrupted (users 2, 3).";
    std::vector<std::string> expected = {checked, row.written};
    if (row.args.find("--details") != std::string::npos) {
      expected.push_back("Details of every value out of range: d.csv");
    }
    expected.push_back("status=" + std::to_string(row.status));
    const auto at = std::find(lines.begin(), lines.end(), checked);
    ASSERT_NE(at, lines.end()) << tmux.picture();
    EXPECT_EQ(std::vector<std::string>(at, std::min(lines.end(), at + static_cast<std::ptrdiff_t>(expected.size()))),
              expected)
        << tmux.picture();
  }
}

// A details file that cannot be put in place (here: past the shell's
// file-size limit) leaves no line naming it in the summary; a run that
// writes USERS.NEW leaves no USERS.NEW either, and says only the error.
TEST(TmuxRun, ASummaryAfterAFailedDetailsFileNamesNoFileThatIsNotThere) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it";
  struct Row {
    std::string args;
    std::vector<std::string> summary;  // below the summary's first line, above the error
  };
  // Every user's every conference out of range: the details file is many
  // times USERS.NEW, so only the details file passes the limit.
  constexpr int many = 60;
  const std::vector<std::int32_t> highest(6, 9);
  std::vector<User> board_users;
  for (int i = 0; i < many; ++i) {
    board_users.push_back(User{"User " + std::to_string(i + 1), std::vector<State>(6, State{5, 5, 99, 3}), {7}});
  }
  const Row rows[] = {
      {"-n --details d.csv", {"  2, 3, 4, 5, 6, 7, 8 and 52 more).", "Check only: nothing was written."}},
      {"--details d.csv", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("quorvane " + row.args);
    Board board;
    board.write(highest, 1, board_users);
    TmuxSession tmux(80, 25, "xterm-256color");
    tmux.type_line("cd " + shell_quote(board.dir()) + " && (ulimit -f 16; " + shell_quote(QUORVANE_BIN) + " " +
                   row.args + "); echo status=$?");
    ASSERT_TRUE(tmux.wait_for_text("Done...Press Any Key to Continue...")) << tmux.picture();
    tmux.press("Enter");
    ASSERT_TRUE(tmux.wait_for_line("status=1")) << tmux.picture();
    EXPECT_FALSE(board.exists("d.csv"));
    EXPECT_FALSE(board.exists("MWORK/USERS.NEW"));
    std::vector<std::string> lines = tmux.lines();
    const auto error = std::find(lines.begin(), lines.end(), "quorvane: cannot write the details file d.csv: File too large");
    ASSERT_NE(error, lines.end()) << tmux.picture();
    const auto checked = std::find_if(lines.begin(), error, [](const std::string& line) {
      return line.rfind("quorvane: " + std::to_string(many) + " users checked in ", 0) == 0;
    });
    std::vector<std::string> expected = row.summary;
    if (!expected.empty()) {
      ASSERT_NE(checked, error) << tmux.picture();
      EXPECT_EQ(std::vector<std::string>(checked + 1, error), expected) << tmux.picture();
    } else {
      EXPECT_EQ(checked, error) << "no summary after a run whose USERS.NEW is not in place\n" << tmux.picture();
    }
  }
}

// Without a terminal the transcript is the report: no summary after it on
// standard output, only the finding's one line on standard error.
TEST(TmuxRun, NoSummaryWithoutATerminal) {
  Board board;
  board.write({9}, 1, {User{"Ann", {State{}}, {0}}, User{"Bob", {State{5, 0, 0, 0}}, {0}}});
  const RunResult r = run_in(board.dir(), QUORVANE_BIN, {"-n"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.output.substr(r.output.size() - 36), "Done...Press Any Key to Continue...\n");
  EXPECT_EQ(r.errors, "quorvane: 2 users checked in " + board.dir() + ", 1 corrupted (user 2).\n");
}

// On a board copied in lower case the summary names the files as they are
// there.
TEST(TmuxRun, SummaryNamesTheFilesAsTheBoardSpellsThem) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it";
  struct Row {
    std::string args;
    std::string written;
  };
  const Row rows[] = {
      {"", "Repaired records: mwork/USERS.NEW (users.sup is unchanged; see --apply)."},
      {"2", "User 2's record was rewritten in place in mwork/users.sup."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("quorvane " + row.args);
    Board board;
    std::filesystem::remove_all(board.path("MWORK"));
    const RunResult made =
        run_in("/tmp", MKBBS_BIN, {board.dir(), "--users", "3", "--conferences", "1", "--areas", "1", "--lower-case"});
    ASSERT_EQ(made.status, 0) << made.output;
    TmuxSession tmux(80, 25, "xterm-256color");
    tmux.type_line("cd " + shell_quote(board.dir()) + " && " + shell_quote(QUORVANE_BIN) + " " + row.args +
                   "; echo status=$?");
    ASSERT_TRUE(tmux.wait_for_text("Done...Press Any Key to Continue...")) << tmux.picture();
    tmux.press("Enter");
    ASSERT_TRUE(tmux.wait_for_line("status=0")) << tmux.picture();
    const std::vector<std::string> lines = tmux.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), row.written), lines.end()) << tmux.picture();
  }
}

}  // namespace
}  // namespace quorvane::e2e
