// Screen programs in a real terminal (a tmux pane), read back as a person
// sees them: what the box looks like, and that every way out leaves the
// user's shell usable with the program's last words readable.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/pc/terminal/tmux_session.h"

namespace {

using quorvane::terminal_test::characters;
using quorvane::terminal_test::PaneCell;
using quorvane::terminal_test::PaneCells;
using quorvane::terminal_test::shell_quote;
using quorvane::terminal_test::text_at;
using quorvane::terminal_test::TmuxSession;

const std::string demo = QUORVANE_TERMINAL_DEMO;

// Terminal colour numbers as capture-pane reports them.
constexpr int black = 0, red = 1, yellow = 3, blue = 4, white = 7, bright = 8;

class TerminalTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it";
  }
};

const PaneCell& cell(const PaneCells& pane, int row, int column) {
  static const PaneCell blank{" ", -1, -1, false, false, false};
  const auto r = static_cast<std::size_t>(row - 1);
  const auto c = static_cast<std::size_t>(column - 1);
  if (r >= pane.size() || c >= pane[r].size()) return blank;
  return pane[r][c];
}

std::string describe(const PaneCell& c) {
  return "'" + c.glyph + "' fg " + std::to_string(c.foreground) + " bg " + std::to_string(c.background) +
         (c.bold ? " bold" : "") + (c.reverse ? " reverse" : "");
}

// The pane back at the shell: main screen, cursor visible, prompt last.
void expect_shell_back(TmuxSession& tmux) {
  EXPECT_EQ(tmux.display("#{alternate_on}"), "0") << tmux.picture();
  EXPECT_EQ(tmux.display("#{cursor_flag}"), "1") << tmux.picture();
  const std::vector<std::string> lines = tmux.lines();
  std::string last;
  for (const std::string& line : lines) {
    if (!line.empty()) last = line;
  }
  EXPECT_EQ(last, "qv$") << tmux.picture();
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("Test box"), std::string::npos) << "the box is still there:\n" << tmux.picture();
  }
}

// The rows of the pane from the one holding first on, without the empty
// rows below the last text.
std::vector<std::string> lines_from(TmuxSession& tmux, const std::string& first) {
  std::vector<std::string> lines = tmux.lines();
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(first) != std::string::npos) return {lines.begin() + static_cast<long>(i), lines.end()};
  }
  return {};
}

// Waits until the box program's screen is all there: the pane shows what a
// draw sends in order, top to bottom, and the text on row 21 is the last
// thing the program writes.
bool wait_for_whole_box(TmuxSession& tmux, const std::string& mode_text) {
  // Without colours the shadow on the shaded backdrop is a blank band.
  const std::string shadow_row_glyph = mode_text == "video mode 7" ? " " : "░";
  return TmuxSession::wait_until([&] {
    const std::vector<std::string> lines = tmux.lines();
    return lines.size() >= 24 && lines[20].find(mode_text) != std::string::npos &&
           text_at(lines[22], 75, 1) == "┘" && text_at(lines[23], 77, 1) == shadow_row_glyph &&
           text_at(lines[7], 8, 1) == "☺";
  });
}

// The framed box with shadow and title, on an 80x25 and an 80x24 pane: the
// page's rows 1-24 are the pane's rows 1-24 in both.
// The tests' servers go with their sessions, socket files included: a run
// of the suite leaves nothing in tmux's socket directory.
TEST_F(TerminalTmux, ASessionLeavesNoSocketBehind) {
  std::string socket;
  {
    TmuxSession tmux(80, 25, "xterm-256color");
    socket = tmux.socket_path();
    ASSERT_FALSE(socket.empty());
    EXPECT_EQ(::access(socket.c_str(), F_OK), 0) << socket;
  }
  EXPECT_NE(::access(socket.c_str(), F_OK), 0) << socket << " is still there";
}

TEST_F(TerminalTmux, BoxFrameShadowAndColours) {
  for (const int rows : {25, 24}) {
    SCOPED_TRACE("80x" + std::to_string(rows));
    TmuxSession tmux(80, rows, "xterm-256color");
    tmux.type_line(demo + " box; echo status=$?");
    ASSERT_TRUE(wait_for_whole_box(tmux, "video mode 3")) << tmux.picture();
    const std::vector<std::string> lines = tmux.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(rows)) << tmux.picture();
    EXPECT_EQ(tmux.display("#{alternate_on}"), "1");
    EXPECT_EQ(tmux.display("#{cursor_flag}"), "0") << "the screen guard hides the cursor";

    // Title bar, frame, title on the frame, text inside.
    EXPECT_EQ(text_at(lines[0], 29, 22), "Quorvane terminal test");
    EXPECT_EQ(text_at(lines[3], 1, 80), "░░░░░┌" + [] {
      std::string edge;
      for (int i = 0; i < 28; ++i) edge += "─";
      edge += " Test box ";
      for (int i = 0; i < 30; ++i) edge += "─";
      return edge;
    }() + "┐░░░░░");
    for (int row = 5; row <= 22; ++row) {
      EXPECT_EQ(text_at(lines[static_cast<std::size_t>(row - 1)], 6, 1), "│") << "row " << row;
      EXPECT_EQ(text_at(lines[static_cast<std::size_t>(row - 1)], 75, 1), "│") << "row " << row;
    }
    EXPECT_EQ(text_at(lines[22], 6, 1), "└");
    EXPECT_EQ(text_at(lines[22], 7, 68), [] {
      std::string edge;
      for (int i = 0; i < 68; ++i) edge += "─";
      return edge;
    }());
    EXPECT_EQ(text_at(lines[22], 75, 1), "┘");
    EXPECT_EQ(text_at(lines[5], 8, 11), "Press a key");
    // The glyphs of the control bytes 1-31 and 127, and NUL as a blank.
    EXPECT_EQ(text_at(lines[7], 8, 32), "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂");
    EXPECT_EQ(text_at(lines[10], 8, 4), "░▒▓│");
    EXPECT_EQ(text_at(lines[13], 8, 6), " <-NUL");
    // The shadow keeps the backdrop's shade characters.
    EXPECT_EQ(text_at(lines[4], 76, 5), "░░░░░");
    EXPECT_EQ(text_at(lines[23], 1, 80), text_at(lines[1], 1, 80));

    struct Look {
      int row, column;
      std::string glyph;
      int foreground, background;  // -1: not checked
      const char* what;
    };
    const Look looks[] = {
        {2, 1, "░", white + bright, blue, "backdrop (1Fh)"},
        {1, 29, "Q", black, white, "title bar (70h)"},
        {4, 6, "┌", yellow + bright, red, "frame (4Eh)"},
        {4, 36, "T", yellow + bright, red, "title on the frame"},
        {16, 40, " ", -1, red, "inside the box"},
        {23, 75, "┘", yellow + bright, red, "bottom right corner"},
        {4, 76, "░", white + bright, blue, "no shadow beside the top row"},
        {5, 76, "░", white, black, "shadow band, first column"},
        {23, 77, "░", white, black, "shadow band, last row"},
        {5, 78, "░", white + bright, blue, "right of the shadow band"},
        {24, 7, "░", white + bright, blue, "left of the bottom shadow"},
        {24, 8, "░", white, black, "bottom shadow, first column"},
        {24, 77, "░", white, black, "bottom shadow, last column"},
        {24, 78, "░", white + bright, blue, "right of the bottom shadow"},
    };
    const PaneCells pane = tmux.cells();
    for (const Look& l : looks) {
      const PaneCell& c = cell(pane, l.row, l.column);
      EXPECT_EQ(c.glyph, l.glyph) << l.what << ": " << describe(c);
      if (l.foreground >= 0) {
        EXPECT_EQ(c.foreground, l.foreground) << l.what << ": " << describe(c);
      }
      EXPECT_EQ(c.background, l.background) << l.what << ": " << describe(c);
      EXPECT_FALSE(c.bold) << l.what << ": bright colours, not bold, on 256 colours";
    }

    tmux.press("F1");
    ASSERT_TRUE(tmux.wait_for_line("status=0")) << tmux.picture();
    EXPECT_EQ(lines_from(tmux, "before the screen"),
              (std::vector<std::string>{"before the screen", "held while waiting", "key 315", "status=0", "qv$"}))
        << tmux.picture();
    expect_shell_back(tmux);
  }
}

// Fewer colours: bold for bright foregrounds on eight, attributes only (and
// the monochrome video mode) on none.
TEST_F(TerminalTmux, EightColoursAndMonochrome) {
  struct Look {
    int row, column;
    int foreground, background;
    bool bold, reverse;
    const char* what;
  };
  struct Case {
    const char* term;
    const char* environment;
    const char* mode;
    std::vector<Look> looks;
  };
  const std::vector<Look> monochrome = {{2, 1, -1, -1, true, false, "backdrop (1Fh)"},
                                        {4, 6, -1, -1, true, false, "frame (4Eh)"},
                                        {1, 29, -1, -1, false, true, "title bar (70h)"},
                                        {5, 76, -1, -1, false, false, "shadow (07h)"}};
  const Case cases[] = {
      {"xterm", "LC_ALL=C.UTF-8", "video mode 3",
       {{2, 1, white, blue, true, false, "backdrop (1Fh)"},
        {4, 6, yellow, red, true, false, "frame (4Eh)"},
        {1, 29, black, white, false, false, "title bar (70h)"},
        {5, 76, white, black, false, false, "shadow (07h)"}}},
      {"xterm-mono", "LC_ALL=C.UTF-8", "video mode 7", monochrome},
      // NO_COLOR set: a colour terminal drawn as a monochrome one.
      {"xterm-256color", "LC_ALL=C.UTF-8 NO_COLOR=1", "video mode 7", monochrome},
      // Set but empty, it asks for nothing.
      {"xterm", "LC_ALL=C.UTF-8 NO_COLOR=", "video mode 3",
       {{2, 1, white, blue, true, false, "backdrop (1Fh)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.environment);
    TmuxSession tmux(80, 25, c.term, c.environment);
    tmux.type_line(demo + " box; echo status=$?");
    ASSERT_TRUE(wait_for_whole_box(tmux, c.mode)) << tmux.picture();
    const PaneCells pane = tmux.cells();
    for (const Look& l : c.looks) {
      const PaneCell& got = cell(pane, l.row, l.column);
      EXPECT_EQ(got.foreground, l.foreground) << l.what << ": " << describe(got);
      EXPECT_EQ(got.background, l.background) << l.what << ": " << describe(got);
      EXPECT_EQ(got.bold, l.bold) << l.what << ": " << describe(got);
      EXPECT_EQ(got.reverse, l.reverse) << l.what << ": " << describe(got);
    }
    if (std::string(c.mode) == "video mode 7") {
      // The shadow is seen: blank beside the bold shade glyphs of the backdrop.
      EXPECT_EQ(text_at(tmux.lines()[4], 75, 4), "│  ░") << tmux.picture();
      EXPECT_EQ(text_at(tmux.lines()[23], 76, 3), "  ░") << tmux.picture();
      for (std::size_t row = 0; row < pane.size(); ++row) {
        for (std::size_t column = 0; column < pane[row].size(); ++column) {
          const PaneCell& got = pane[row][column];
          ASSERT_TRUE(got.foreground == -1 && got.background == -1)
              << "a colour at row " << row + 1 << ", column " << column + 1 << ": " << describe(got);
        }
      }
    }
    EXPECT_EQ(text_at(tmux.lines()[3], 6, 1), "┌");
    tmux.press("Enter");
    ASSERT_TRUE(tmux.wait_for_line("status=0")) << tmux.picture();
    EXPECT_EQ(lines_from(tmux, "key "), (std::vector<std::string>{"key 13", "status=0", "qv$"})) << tmux.picture();
    expect_shell_back(tmux);
  }
}

// A failure after the screen was taken: the message printed meanwhile comes
// after the shell's screen, where the user can read it.
TEST_F(TerminalTmux, FailureMessageIsReadableAfterTheProgram) {
  for (const int rows : {25, 24}) {
    SCOPED_TRACE("80x" + std::to_string(rows));
    TmuxSession tmux(80, rows, "xterm-256color");
    tmux.type_line(demo + " fail; echo status=$?");
    ASSERT_TRUE(tmux.wait_for_line("status=1")) << tmux.picture();
    EXPECT_EQ(lines_from(tmux, "before the screen"),
              (std::vector<std::string>{"before the screen", "", "Disk read error: USERS.SUP", "", "status=1", "qv$"}))
        << tmux.picture();
    expect_shell_back(tmux);
  }
}

// Each ending signal while the program waits for a key: the pane comes back,
// what was held is printed, and the status is 128 + the signal's number. (The
// status is asked for on a command line of its own: an interactive shell
// drops the rest of a line whose command died of SIGINT.)
TEST_F(TerminalTmux, EndingSignalRestoresThePane) {
  struct Case {
    int signal_number;
    const char* status;
  };
  for (const Case& c : {Case{SIGTERM, "status=143"}, Case{SIGHUP, "status=129"}, Case{SIGINT, "status=130"},
                        Case{SIGQUIT, "status=131"}}) {
    SCOPED_TRACE(c.status);
    TmuxSession tmux(80, 25, "xterm-256color");
    const std::string pid_file = ::testing::TempDir() + "quorvane-demo-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(c.signal_number) + ".pid";
    std::remove(pid_file.c_str());
    tmux.type_line("ulimit -c 0; " + demo + " --pid-file " + shell_quote(pid_file) + " box");
    ASSERT_TRUE(tmux.wait_for_text("Test box")) << tmux.picture();
    long pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0) << "no process id in " << pid_file;
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), c.signal_number), 0);
    ASSERT_TRUE(TmuxSession::wait_until([&] {
      const auto lines = lines_from(tmux, "held while waiting");
      return !lines.empty() && lines.back() == "qv$";
    })) << tmux.picture();
    tmux.type_line("echo status=$?");
    ASSERT_TRUE(tmux.wait_for_line(c.status)) << tmux.picture();
    std::vector<std::string> after = lines_from(tmux, "held while waiting");
    // The shell may name the signal on a line of its own ("Quit", "Hangup").
    after.erase(std::remove_if(after.begin() + 1, after.end(),
                               [](const std::string& line) { return line.rfind("qv$", 0) != 0 && line.rfind("status=", 0) != 0; }),
                after.end());
    EXPECT_EQ(after, (std::vector<std::string>{"held while waiting", "qv$ echo status=$?", c.status, "qv$"}))
        << tmux.picture();
    expect_shell_back(tmux);
    std::remove(pid_file.c_str());
  }
}

// Stopped by SIGTSTP, the program gives the shell its screen; brought back
// with fg, it takes the terminal again and repaints all.
TEST_F(TerminalTmux, StopAndContinueRedraws) {
  TmuxSession tmux(80, 25, "xterm-256color");
  const std::string pid_file = ::testing::TempDir() + "quorvane-demo-" + std::to_string(::getpid()) + "-stop.pid";
  std::remove(pid_file.c_str());
  tmux.type_line(demo + " --pid-file " + shell_quote(pid_file) + " box");
  ASSERT_TRUE(tmux.wait_for_text("Test box")) << tmux.picture();
  long pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTSTP), 0);
  ASSERT_TRUE(TmuxSession::wait_until([&] { return tmux.display("#{alternate_on}") == "0"; })) << tmux.picture();
  EXPECT_EQ(tmux.display("#{cursor_flag}"), "1");
  ASSERT_TRUE(tmux.wait_for_text("qv$")) << tmux.picture();
  tmux.type_line("fg");
  ASSERT_TRUE(TmuxSession::wait_until([&] { return tmux.display("#{alternate_on}") == "1"; })) << tmux.picture();
  ASSERT_TRUE(wait_for_whole_box(tmux, "video mode 3")) << tmux.picture();
  EXPECT_EQ(text_at(tmux.lines()[3], 35, 10), " Test box ");
  EXPECT_EQ(text_at(tmux.lines()[7], 8, 5), "☺☻♥♦♣");
  tmux.press("a");
  ASSERT_TRUE(tmux.wait_for_text("key 97")) << tmux.picture();
  ASSERT_TRUE(TmuxSession::wait_until([&] { return tmux.display("#{alternate_on}") == "0"; }));
  EXPECT_EQ(tmux.display("#{cursor_flag}"), "1");
  // What the shell printed while the program was stopped stays, in order,
  // above what the program printed at its end.
  const std::vector<std::string> after = lines_from(tmux, "before the screen");
  auto index_of = [&](const std::string& text) {
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (after[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  };
  const int stopped = index_of("Stopped");
  const int fg = index_of("qv$ fg");
  const int held = index_of("held while waiting");
  const int key = index_of("key 97");
  EXPECT_TRUE(stopped > 0 && fg > stopped && held > fg && key == held + 1) << tmux.picture();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), "qv$") << tmux.picture();
  std::remove(pid_file.c_str());
}

// On 24 rows the pane follows a cursor on row 25: rows 2-25 while it is
// there, rows 1-24 again once it leaves.
TEST_F(TerminalTmux, CursorOnTheLastRow) {
  struct Case {
    int rows;
    const char* top_line;
  };
  for (const Case& c : {Case{25, "top row of the page"}, Case{24, "second row of the page"}}) {
    SCOPED_TRACE("80x" + std::to_string(c.rows));
    TmuxSession tmux(80, c.rows, "xterm-256color");
    tmux.type_line(demo + " bottom; echo status=$?");
    // The cursor goes last: once it is on row 25 the page is all there.
    const std::string on_row_25 = "1 29," + std::to_string(c.rows - 1);
    ASSERT_TRUE(TmuxSession::wait_until([&] {
      return tmux.display("#{alternate_on} #{cursor_flag} #{cursor_x},#{cursor_y}") == "1 " + on_row_25;
    })) << tmux.display("#{cursor_flag} #{cursor_x},#{cursor_y}") << "\n" << tmux.picture();
    std::vector<std::string> lines = tmux.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.rows));
    EXPECT_EQ(lines.front(), c.top_line) << tmux.picture();
    EXPECT_EQ(lines.back(), "bottom row of the page") << tmux.picture();
    tmux.press("a");
    ASSERT_TRUE(TmuxSession::wait_until([&] {
      return tmux.lines().front() == "cursor left row 25" &&
             tmux.display("#{cursor_flag} #{cursor_x},#{cursor_y}") == "1 29,23";
    })) << tmux.display("#{cursor_flag} #{cursor_x},#{cursor_y}") << "\n" << tmux.picture();
    // On 24 rows the page's row 25 has gone below the pane again.
    EXPECT_EQ(tmux.lines().back(), c.rows == 25 ? "bottom row of the page" : "") << tmux.picture();
    tmux.press("b");
    ASSERT_TRUE(tmux.wait_for_line("status=0")) << tmux.picture();
    EXPECT_EQ(lines_from(tmux, "key "), (std::vector<std::string>{"key 97", "status=0", "qv$"})) << tmux.picture();
  }
}

// A resize redraws at the new size: a larger pane shows the page with the
// rest blank, a smaller one what fits.
TEST_F(TerminalTmux, ResizeRedraws) {
  TmuxSession tmux(80, 25, "xterm-256color");
  tmux.type_line(demo + " box; echo status=$?");
  ASSERT_TRUE(tmux.wait_for_text("Test box")) << tmux.picture();

  tmux.resize(100, 30);
  ASSERT_TRUE(TmuxSession::wait_until([&] {
    const auto lines = tmux.lines();
    return lines.size() == 30 && text_at(lines[3], 75, 1) == "┐" && lines[26].empty() &&
           characters(lines[3]).size() <= 80;
  })) << tmux.picture();
  for (std::size_t row = 25; row < 30; ++row) EXPECT_EQ(tmux.lines()[row], "") << "row " << row + 1;

  // Too small: the notice, until a key (which the program does not get)
  // puts it away and the part of the screen that fits shows.
  tmux.resize(50, 15);
  ASSERT_TRUE(TmuxSession::wait_until([&] {
    return tmux.joined_text() == "this terminal is 50x15; Quorvane needs 80x24: enlarge it, or press a key to go on";
  })) << tmux.picture();
  tmux.press("x");
  ASSERT_TRUE(TmuxSession::wait_until([&] {
    const auto lines = tmux.lines();
    return lines.size() == 15 && text_at(lines[3], 6, 1) == "┌" && characters(lines[3]).size() == 50;
  })) << tmux.picture();
  EXPECT_EQ(text_at(tmux.lines()[7], 8, 5), "☺☻♥♦♣");

  tmux.resize(80, 25);
  ASSERT_TRUE(TmuxSession::wait_until([&] {
    const auto lines = tmux.lines();
    return lines.size() == 25 && text_at(lines[3], 75, 1) == "┐" && text_at(lines[22], 75, 1) == "┘";
  })) << tmux.picture();
  tmux.press("Escape");
  ASSERT_TRUE(tmux.wait_for_line("status=0")) << tmux.picture();
  EXPECT_EQ(lines_from(tmux, "key "), (std::vector<std::string>{"key 27", "status=0", "qv$"})) << tmux.picture();
  expect_shell_back(tmux);
}

// A terminal below 80x24 says so instead of showing a cut screen, and goes
// on by itself once it is large enough.
TEST_F(TerminalTmux, SmallTerminalIsToldUntilEnlarged) {
  TmuxSession tmux(60, 20, "xterm-256color");
  tmux.type_line(demo + " box; echo status=$?");
  ASSERT_TRUE(TmuxSession::wait_until([&] {
    return tmux.joined_text() == "this terminal is 60x20; Quorvane needs 80x24: enlarge it, or press a key to go on";
  })) << tmux.picture();
  tmux.resize(80, 24);
  ASSERT_TRUE(wait_for_whole_box(tmux, "video mode 3")) << tmux.picture();
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for_line("status=0")) << tmux.picture();
  EXPECT_EQ(lines_from(tmux, "key "), (std::vector<std::string>{"key 13", "status=0", "qv$"})) << tmux.picture();
}

// Terminals that cannot draw the screen (no cursor addressing) get the
// no-terminal run: nothing drawn, the key wait over at once. Terminals
// without an alternate screen are left cleared, the cursor at the top left,
// with what the program printed meanwhile from there on.
TEST_F(TerminalTmux, TerminalsWithoutCursorAddressingOrAlternateScreen) {
  {
    SCOPED_TRACE("dumb");
    TmuxSession tmux(80, 25, "dumb");
    tmux.type_line(demo + " box; echo status=$?");
    ASSERT_TRUE(tmux.wait_for_line("status=0")) << tmux.picture();
    EXPECT_EQ(lines_from(tmux, "before the screen"),
              (std::vector<std::string>{"before the screen", "held while waiting", "key 13", "status=0", "qv$"}))
        << tmux.picture();
  }
  for (const char* term : {"vt100", "linux"}) {
    SCOPED_TRACE(term);
    TmuxSession tmux(80, 25, term);
    tmux.type_line(demo + " box; echo status=$?");
    ASSERT_TRUE(tmux.wait_for_text("Test box")) << tmux.picture();
    EXPECT_EQ(tmux.display("#{alternate_on}"), "0") << "the terminal has no alternate screen";
    tmux.press("Enter");
    ASSERT_TRUE(tmux.wait_for_line("status=0")) << tmux.picture();
    std::vector<std::string> lines = tmux.lines();
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    EXPECT_EQ(lines, (std::vector<std::string>{"held while waiting", "key 13", "status=0", "qv$"})) << tmux.picture();
    expect_shell_back(tmux);
  }
}

// A key whose character code page 437 lacks still ends a key wait: the
// program gets the stand-in '?' (63) with scan code 0.
TEST_F(TerminalTmux, KeyOutsideCodePage437EndsTheWait) {
  for (const char* key : {"€", "ł"}) {
    SCOPED_TRACE(key);
    TmuxSession tmux(80, 25, "xterm-256color");
    tmux.type_line(demo + " box; echo status=$?");
    ASSERT_TRUE(wait_for_whole_box(tmux, "video mode 3")) << tmux.picture();
    tmux.press(key);
    ASSERT_TRUE(tmux.wait_for_line("status=0")) << tmux.picture();
    EXPECT_EQ(lines_from(tmux, "key "), (std::vector<std::string>{"key 63", "status=0", "qv$"})) << tmux.picture();
  }
}

// In a locale whose character set is not UTF-8 the frame and the shades
// come from the terminal's line-drawing set, and glyphs the set lacks get
// stand-ins.
TEST_F(TerminalTmux, NonUtf8LocaleDrawsWithTheTerminalsCharacterSet) {
  TmuxSession tmux(80, 25, "xterm-256color", "LC_ALL=C");
  tmux.type_line(demo + " box; echo status=$?");
  ASSERT_TRUE(TmuxSession::wait_until([&] {
    const std::vector<std::string> lines = tmux.lines();
    return lines.size() >= 24 && lines[20].find("video mode 3") != std::string::npos &&
           text_at(lines[22], 75, 1) == "j" && text_at(lines[23], 77, 1) == "a";
  })) << tmux.picture();
  const PaneCells pane = tmux.cells();
  struct Drawn {
    int row, column;
    const char* glyph;
    bool line_drawing;
    const char* what;
  };
  for (const Drawn& d : {Drawn{4, 6, "l", true, "top-left corner"}, Drawn{4, 7, "q", true, "top edge"},
                         Drawn{5, 6, "x", true, "left edge"}, Drawn{23, 75, "j", true, "bottom-right corner"},
                         Drawn{2, 1, "a", true, "shade B0h"}, Drawn{10, 8, "C", false, "C-cedilla 80h"},
                         Drawn{10, 10, "e", false, "e-acute 82h"}, Drawn{8, 11, "`", true, "diamond 04h"},
                         Drawn{6, 8, "P", false, "ASCII"}}) {
    const PaneCell& got = cell(pane, d.row, d.column);
    EXPECT_EQ(got.glyph, d.glyph) << d.what << ": " << describe(got);
    EXPECT_EQ(got.line_drawing, d.line_drawing) << d.what << ": " << describe(got);
  }
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for_line("status=0")) << tmux.picture();
  expect_shell_back(tmux);
}

}  // namespace
