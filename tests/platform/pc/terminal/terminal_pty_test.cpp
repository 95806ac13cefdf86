// The terminal backend on a real pseudo-terminal: when it touches the
// terminal, what it sends, how it gives the terminal back on each way out,
// and what it reads from the keyboard and the mouse.

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/pc/terminal/terminal_curses_library.h"
#include "platform/pc/terminal/terminal_pc.h"
#include "tests/platform/pc/terminal/pty_harness.h"

namespace {

using quorvane::platform::KeyStroke;
using quorvane::platform::TerminalPc;
using quorvane::terminal_test::ChildIo;
using quorvane::terminal_test::PtyChild;
using quorvane::terminal_test::PtyOptions;
using quorvane::terminal_test::report;
using quorvane::terminal_test::wait_for_go;

constexpr const char* enter_alternate = "\033[?1049h";
constexpr const char* leave_alternate = "\033[?1049l";

// The terminal of a child lives as long as the child: a backend with static
// storage, so that the exit handler finds it whichever way the child ends.
TerminalPc& child_terminal() {
  static TerminalPc terminal;
  return terminal;
}

std::string visible(const std::string& bytes) {
  std::string out;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == 0x1B) {
      out += "\\e";
    } else if (c < 0x20 || c == 0x7F) {
      // Appended in two steps: GCC 12 at -O3 warns falsely (-Wrestrict,
      // its bug 105329) about "literal" + std::string&&.
      out += '\\';
      out += std::to_string(c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void put_cell(TerminalPc& pc, int row, int column, std::uint8_t character, std::uint8_t attribute) {
  std::uint8_t* page = pc.video_memory(quorvane::platform::colour_segment);
  const auto at = static_cast<std::size_t>((row - 1) * 160 + (column - 1) * 2);
  page[at] = character;
  page[at + 1] = attribute;
}

// The terminal library is loaded only when a terminal is taken. One that
// cannot be loaded leaves the run without the full screen, as without a
// terminal, and one line says why.
TEST(TerminalPty, ATerminalLibraryThatCannotBeLoadedLeavesTheRunWithoutTheScreen) {
  PtyChild child(PtyOptions{"xterm-256color"}, [](const ChildIo& io) {
    quorvane::platform::terminal::load_curses_for_testing("libquorvane-no-such-library.so.6");
    TerminalPc& pc = child_terminal();
    pc.take_display();
    report(io, std::string(pc.is_terminal() ? "terminal" : "memory") + "\n");
    pc.restore();
    std::printf("plain stdout\n");
    std::fflush(stdout);
    return 0;
  });
  const int status = child.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(child.report(), "memory\n");
  const std::string output = child.output();
  EXPECT_EQ(output.rfind("quorvane: cannot load libquorvane-no-such-library.so.6 (", 0), 0u) << visible(output);
  EXPECT_NE(output.find("): the report goes on without the full screen\r\nplain stdout\r\n"), std::string::npos)
      << visible(output);
}

TEST(TerminalPty, NoUsableTerminalStaysMemoryOnly) {
  struct Case {
    const char* term;
    bool output_to_file;  // standard output is not the terminal
    const char* why;
  };
  for (const Case& c : {Case{nullptr, false, "TERM unset"}, Case{"", false, "TERM empty"},
                        Case{"quorvane-no-such-terminal", false, "TERM unknown"},
                        Case{"dumb", false, "a terminal without cursor addressing"},
                        Case{"xterm-256color", true, "standard output a file"}}) {
    PtyChild child(PtyOptions{c.term}, [&c](const ChildIo& io) {
      if (c.output_to_file) {
        std::FILE* file = std::tmpfile();
        ::dup2(::fileno(file), STDOUT_FILENO);
      }
      TerminalPc& pc = child_terminal();
      pc.take_display();
      put_cell(pc, 1, 1, 'X', 0x1F);
      pc.video_written();
      pc.draw();
      pc.idle();
      const bool waiting = pc.key_waiting();
      const KeyStroke key = pc.read_key();
      report(io, std::string(pc.is_terminal() ? "terminal" : "memory") + (waiting ? " waiting " : " none ") +
                     std::to_string(key.ascii) + "/" + std::to_string(key.scan) + " mode " +
                     std::to_string(pc.video_mode()) + "\n");
      pc.restore();
      // Standard output is where it was: a take that gave up holds nothing back.
      std::printf("plain stdout\n");
      std::fflush(stdout);
      std::fprintf(stderr, "plain output\n");
      return 0;
    });
    const int status = child.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.why;
    EXPECT_EQ(child.report(), "memory waiting 13/28 mode 3\n") << c.why;
    // Not one byte of its own reaches the terminal.
    const std::string expected = c.output_to_file ? "plain output\r\n" : "plain stdout\r\nplain output\r\n";
    EXPECT_EQ(child.output(), expected) << c.why << ": " << visible(child.output());
  }
}

TEST(TerminalPty, NothingReachesTheTerminalBeforeTakeDisplay) {
  PtyChild child(PtyOptions{}, [](const ChildIo& io) {
    TerminalPc& pc = child_terminal();
    put_cell(pc, 3, 3, 'Y', 0x4E);
    pc.video_written();
    pc.draw();
    const bool waiting = pc.key_waiting();
    ::tcdrain(STDOUT_FILENO);
    report(io, std::string("before ") + (pc.is_terminal() ? "terminal" : "memory") + (waiting ? " waiting" : "") + "\n");
    wait_for_go(io);
    pc.take_display();
    report(io, std::string("after ") + (pc.is_terminal() ? "terminal" : "memory") + (pc.key_waiting() ? " waiting" : "") + "\n");
    pc.restore();
    return 0;
  });
  ASSERT_TRUE(child.wait_for_report("before"));
  child.drain(100);
  EXPECT_EQ(child.report(), "before memory waiting\n");
  EXPECT_EQ(child.output(), "") << visible(child.output());
  child.go();
  const int status = child.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(child.report(), "before memory waiting\nafter terminal\n");
  EXPECT_NE(child.output().find(enter_alternate), std::string::npos) << visible(child.output());
}

// What the program prints while the terminal is taken comes after the
// restored screen, in order, on the exit path and on every ending signal.
TEST(TerminalPty, HeldOutputFollowsTheRestoredScreenOnExit) {
  PtyChild child(PtyOptions{}, [](const ChildIo& io) -> int {
    std::printf("before the screen\n");
    TerminalPc& pc = child_terminal();
    pc.take_display();
    std::printf("\nDisk read error: USERS.SUP\n\n");
    report(io, pc.is_terminal() ? "taken\n" : "not taken\n");
    std::exit(1);
  });
  const int status = child.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(child.report(), "taken\n");
  const std::string& out = child.output();
  const auto before = out.find("before the screen");
  const auto entered = out.find(enter_alternate);
  const auto left = out.rfind(leave_alternate);
  const auto message = out.find("\r\nDisk read error: USERS.SUP\r\n\r\n");
  ASSERT_NE(message, std::string::npos) << visible(out);
  EXPECT_LT(before, entered) << visible(out);
  EXPECT_LT(entered, left) << visible(out);
  EXPECT_LT(left, message) << visible(out);
  EXPECT_EQ(out.find("Disk read error"), message + 2) << "printed twice or early: " << visible(out);
}

TEST(TerminalPty, EndingSignalsRestoreAndEndWithTheSignal) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    PtyChild child(PtyOptions{}, [signal_number](const ChildIo& io) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      TerminalPc& pc = child_terminal();
      pc.take_display();
      std::printf("held %d\n", signal_number);
      std::fflush(stdout);
      report(io, "ready\n");
      while (!pc.key_waiting()) pc.idle();
      report(io, "a key ended the wait\n");
      return 0;
    });
    ASSERT_TRUE(child.wait_for_report("ready")) << "signal " << signal_number;
    ::kill(child.pid(), signal_number);
    const int status = child.finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "signal " << signal_number << " status " << status;
    const std::string& out = child.output();
    const auto left = out.rfind(leave_alternate);
    const auto held = out.find("held " + std::to_string(signal_number) + "\r\n");
    EXPECT_NE(left, std::string::npos) << "signal " << signal_number << ": " << visible(out);
    EXPECT_NE(held, std::string::npos) << "signal " << signal_number << ": " << visible(out);
    EXPECT_LT(left, held) << "signal " << signal_number;
    // The line discipline is the user's again: canonical input with echo.
    termios modes{};
    ASSERT_EQ(::tcgetattr(child.master(), &modes), 0);
    EXPECT_NE(modes.c_lflag & ICANON, 0u) << "signal " << signal_number;
    EXPECT_NE(modes.c_lflag & ECHO, 0u) << "signal " << signal_number;
    EXPECT_NE(modes.c_lflag & ISIG, 0u) << "signal " << signal_number;
  }
}

// While the program works (no key wait) the terminal's signal keys end it as
// the signals do, with the terminal given back first.
TEST(TerminalPty, SignalKeysWhileWorkingEndTheRunAsTheirSignals) {
  struct Case {
    const char* name;
    const char* typed;
    int signal_number;
  };
  for (const Case& c : {Case{"Ctrl-C", "\x03", SIGINT}, Case{"Ctrl-\\", "\x1c", SIGQUIT}}) {
    SCOPED_TRACE(c.name);
    PtyChild child(PtyOptions{}, [](const ChildIo& io) -> int {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      TerminalPc& pc = child_terminal();
      pc.take_display();
      std::printf("held while working\n");
      std::fflush(stdout);
      report(io, "ready\n");
      for (int n = 0;; ++n) {
        put_cell(pc, 3, 3, static_cast<std::uint8_t>('a' + n % 26), 0x1F);
        pc.video_written();
        ::poll(nullptr, 0, 2);
      }
    });
    ASSERT_TRUE(child.wait_for_report("ready"));
    child.type(c.typed);
    const int status = child.finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << "status " << status;
    const std::string& out = child.output();
    const auto left = out.rfind(leave_alternate);
    ASSERT_NE(left, std::string::npos) << visible(out);
    EXPECT_NE(out.find("held while working\r\n", left), std::string::npos) << visible(out);
    termios modes{};
    ASSERT_EQ(::tcgetattr(child.master(), &modes), 0);
    EXPECT_NE(modes.c_lflag & ICANON, 0u);
    EXPECT_NE(modes.c_lflag & ECHO, 0u);
  }
}

// A key wait on a terminal that went away ends the run as a hang-up, even
// where SIGHUP itself is ignored (nohup), instead of polling for ever.
TEST(TerminalPty, KeyWaitOnAHungUpTerminalEndsAsSighup) {
  PtyChild child(PtyOptions{}, [](const ChildIo& io) {
    ::signal(SIGHUP, SIG_IGN);
    TerminalPc& pc = child_terminal();
    pc.take_display();
    report(io, "ready\n");
    while (!pc.key_waiting()) pc.idle();
    report(io, "a key ended the wait\n");
    return 0;
  });
  ASSERT_TRUE(child.wait_for_report("ready"));
  child.drain();
  child.hang_up();
  const int status = child.finish(10000);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << "status " << status;
  EXPECT_EQ(child.report(), "ready\n");
}

// What is printed while the terminal is taken reaches it after the restore
// even where the held file cannot be made (TMPDIR missing) or written (a
// file-size limit stands in for a full file system), on exit and on a
// signal: it is kept in memory instead.
TEST(TerminalPty, HeldOutputSurvivesAHeldFileThatFails) {
  struct Case {
    const char* name;
    bool size_limit;     // else TMPDIR names no directory
    int signal_number;   // 0: the child exits with status 1
  };
  const Case cases[] = {{"file-size limit, exit", true, 0},
                        {"file-size limit, SIGTERM", true, SIGTERM},
                        {"no TMPDIR, exit", false, 0},
                        {"no TMPDIR, SIGTERM", false, SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyChild child(PtyOptions{}, [&c](const ChildIo& io) {
      if (c.size_limit) {
        const rlimit nothing{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &nothing);
      } else {
        ::setenv("TMPDIR", "/nonexistent/quorvane-no-such-dir", 1);
      }
      TerminalPc& pc = child_terminal();
      pc.take_display();
      // Flushed and collected, so that it passes the held file's place.
      std::printf("\nDisk read error: USERS.SUP\n\n");
      std::fflush(stdout);
      pc.draw();
      std::printf("last words\n");
      if (c.signal_number != 0) std::fflush(stdout);
      report(io, pc.is_terminal() ? "taken\n" : "not taken\n");
      if (c.signal_number == 0) std::exit(1);
      while (!pc.key_waiting()) pc.idle();
      return 0;
    });
    ASSERT_TRUE(child.wait_for_report("taken\n"));
    if (c.signal_number != 0) ::kill(child.pid(), c.signal_number);
    const int status = child.finish();
    if (c.signal_number == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << "status " << status;
    }
    EXPECT_EQ(child.report(), "taken\n");
    const std::string& out = child.output();
    const auto left = out.rfind(leave_alternate);
    ASSERT_NE(left, std::string::npos) << visible(out);
    const auto message = out.find("\r\nDisk read error: USERS.SUP\r\n\r\nlast words\r\n");
    ASSERT_NE(message, std::string::npos) << visible(out);
    EXPECT_LT(left, message) << visible(out);
    EXPECT_EQ(out.find("Disk read error"), message + 2) << "printed twice or early: " << visible(out);
  }
}

// Outside job control (the child's process group has no shell) a stop is
// discarded, yet the terminal is given back first and taken again after.
TEST(TerminalPty, StopSignalGivesTheTerminalBackAndTakesItAgain) {
  PtyChild child(PtyOptions{}, [](const ChildIo& io) {
    TerminalPc& pc = child_terminal();
    pc.take_display();
    put_cell(pc, 5, 10, 'S', 0x1F);
    pc.draw();
    ::tcdrain(STDOUT_FILENO);
    report(io, "ready\n");
    while (!pc.key_waiting()) pc.idle();
    pc.restore();
    return 0;
  });
  ASSERT_TRUE(child.wait_for_report("ready"));
  child.drain();
  const std::size_t before_stop = child.output().size();
  ::kill(child.pid(), SIGTSTP);
  ASSERT_TRUE(child.wait_for_output(leave_alternate));
  // Taken again: the alternate screen, then the whole page repainted.
  const auto left = child.output().find(leave_alternate, before_stop);
  ASSERT_TRUE(child.wait_for_output("S"));
  child.drain();
  const std::string after = child.output().substr(left);
  EXPECT_NE(after.find(enter_alternate), std::string::npos) << visible(after);
  EXPECT_NE(after.find('S'), std::string::npos) << visible(after);
  child.type("q");
  const int status = child.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TerminalPty, KeysBecomeBiosKeystrokes) {
  struct Case {
    const char* name;
    const char* typed;
    const char* key;  // ascii/scan
  };
  const Case cases[] = {
      {"letter a", "a", "97/30"},         {"capital Q", "Q", "81/16"},
      {"Enter", "\r", "13/28"},           {"Backspace", "\x7f", "8/14"},
      {"Ctrl+C", "\x03", "3/46"},         {"Tab", "\t", "9/15"},
      {"F1", "\033OP", "0/59"},           {"F10", "\033[21~", "0/68"},
      {"F12", "\033[24~", "0/134"},       {"Up", "\033OA", "0/72"},
      {"Left", "\033OD", "0/75"},         {"PgDn", "\033[6~", "0/81"},
      {"Delete", "\033[3~", "0/83"},      {"Home", "\033OH", "0/71"},
      {"e acute", "\xc3\xa9", "130/0"},   {"Esc", "\033", "27/1"},
  };
  // Keys are typed only inside a key wait: between waits the program works,
  // and there Ctrl-C is an interrupt.
  PtyChild child(PtyOptions{}, [](const ChildIo& io) {
    TerminalPc& pc = child_terminal();
    pc.take_display();
    for (;;) {
      if (!pc.key_waiting()) {
        report(io, "waiting\n");
        while (!pc.key_waiting()) pc.idle();
      }
      const KeyStroke key = pc.read_key();
      report(io, std::to_string(key.ascii) + "/" + std::to_string(key.scan) + "\n");
      if (key.ascii == 'x') break;
    }
    pc.restore();
    return 0;
  });
  std::size_t seen = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(child.wait_for_report("waiting\n", 5000, seen)) << c.name << ": no key wait";
    seen = child.report().find("waiting\n", seen) + 8;
    // One key at a time: a lone Esc is told from the start of a sequence by
    // the pause after it.
    child.type(c.typed);
    ASSERT_TRUE(child.wait_for_report("\n", 5000, seen)) << c.name << ": no key arrived";
    const std::size_t end = child.report().find('\n', seen);
    EXPECT_EQ(child.report().substr(seen, end + 1 - seen), std::string(c.key) + "\n") << c.name;
    seen = end + 1;
  }
  ASSERT_TRUE(child.wait_for_report("waiting\n", 5000, seen));
  child.type("x");
  const int status = child.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TerminalPty, MouseReportsOnlyWhileThePointerIsVisible) {
  PtyChild child(PtyOptions{}, [](const ChildIo& io) {
    TerminalPc& pc = child_terminal();
    pc.take_display();
    report(io, "reset " + std::to_string(pc.mouse_driver_reset()) + "\n");
    pc.draw();
    ::tcdrain(STDOUT_FILENO);
    report(io, "hidden\n");
    wait_for_go(io);
    pc.mouse_driver_show();
    pc.draw();
    ::tcdrain(STDOUT_FILENO);
    report(io, "shown\n");
    for (const std::uint16_t want : {std::uint16_t{1}, std::uint16_t{0}}) {
      while (pc.mouse_driver_status().buttons != want) {
        if (!pc.key_waiting()) pc.idle();
      }
      const auto s = pc.mouse_driver_status();
      report(io, "buttons " + std::to_string(s.buttons) + " x " + std::to_string(s.x) + " y " + std::to_string(s.y) + "\n");
    }
    pc.mouse_driver_hide();
    pc.draw();
    ::tcdrain(STDOUT_FILENO);
    report(io, "hidden again\n");
    wait_for_go(io);
    pc.restore();
    return 0;
  });
  ASSERT_TRUE(child.wait_for_report("hidden\n"));
  child.drain();
  EXPECT_EQ(child.report(), "reset 65535\nhidden\n");
  EXPECT_EQ(child.output().find("1000h"), std::string::npos) << "reporting while hidden: " << visible(child.output());
  child.go();
  ASSERT_TRUE(child.wait_for_report("shown\n"));
  ASSERT_TRUE(child.wait_for_output("1000h")) << visible(child.output());
  // Left button down and up at column 11, row 6 (1-based).
  child.type("\033[<0;11;6M");
  ASSERT_TRUE(child.wait_for_report("buttons 1 x 80 y 40\n")) << child.report();
  child.type("\033[<0;11;6m");
  ASSERT_TRUE(child.wait_for_report("buttons 0 x 80 y 40\n")) << child.report();
  ASSERT_TRUE(child.wait_for_report("hidden again\n"));
  const std::size_t shown_at = child.output().find("1000h");
  ASSERT_TRUE(child.wait_for_output("1000l"));
  EXPECT_GT(child.output().find("1000l", shown_at), shown_at) << visible(child.output());
  child.go();
  const int status = child.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TerminalPty, TerminalWithoutMouseReportingHasNoMouse) {
  PtyChild child(PtyOptions{"vt100"}, [](const ChildIo& io) {
    TerminalPc& pc = child_terminal();
    pc.take_display();
    report(io, std::string(pc.is_terminal() ? "terminal" : "memory") + " reset " +
                   std::to_string(pc.mouse_driver_reset()) + " mode " + std::to_string(pc.video_mode()) + "\n");
    pc.restore();
    return 0;
  });
  const int status = child.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // vt100 has neither mouse reporting nor colours: the monochrome mode.
  EXPECT_EQ(child.report(), "terminal reset 0 mode 7\n");
}

// A draw sends only what changed, and no cell byte goes out as a control
// character whatever the page holds.
TEST(TerminalPty, DrawsSendOnlyChangesAndNoControlBytes) {
  PtyChild child(PtyOptions{}, [](const ChildIo& io) {
    TerminalPc& pc = child_terminal();
    pc.take_display();
    for (int i = 0; i < 2000; ++i) put_cell(pc, 1 + i / 80, 1 + i % 80, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7));
    pc.draw();
    ::tcdrain(STDOUT_FILENO);
    report(io, "full\n");
    wait_for_go(io);
    put_cell(pc, 12, 40, 0xDB, 0x1F);  // full block
    pc.draw();
    ::tcdrain(STDOUT_FILENO);
    report(io, "one cell\n");
    wait_for_go(io);
    pc.draw();
    pc.video_written();
    ::tcdrain(STDOUT_FILENO);
    report(io, "nothing\n");
    wait_for_go(io);
    pc.restore();
    return 0;
  });
  ASSERT_TRUE(child.wait_for_report("full\n"));
  child.drain();
  const std::string full = child.output();
  for (std::size_t i = 0; i < full.size(); ++i) {
    const auto c = static_cast<unsigned char>(full[i]);
    const bool control = (c < 0x20 && c != 0x1B && c != '\r' && c != '\n' && c != '\b' && c != '\t') || c == 0x7F;
    ASSERT_FALSE(control) << "control byte " << int{c} << " at " << i << " in " << visible(full.substr(i > 40 ? i - 40 : 0, 80));
  }
  EXPECT_NE(full.find("\u263A"), std::string::npos) << "byte 1 as its glyph";
  EXPECT_NE(full.find("\u2302"), std::string::npos) << "byte 127 as its glyph";
  child.go();
  ASSERT_TRUE(child.wait_for_report("one cell\n"));
  child.drain();
  const std::string one = child.output().substr(full.size());
  EXPECT_NE(one.find("\u2588"), std::string::npos) << visible(one);
  // The cell, its position and colours, the cursor's way home and the
  // attributes reset: far from a page.
  EXPECT_LT(one.size(), 100u) << "more than one cell sent: " << visible(one);
  const std::size_t after_one = child.output().size();
  child.go();
  ASSERT_TRUE(child.wait_for_report("nothing\n"));
  child.drain();
  EXPECT_EQ(child.output().substr(after_one), "") << "an unchanged page was sent again";
  child.go();
  const int status = child.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A terminal whose locale is not UTF-8 never gets a byte above ASCII: frames
// and shades go out in its line-drawing set (shifted in with ESC ( 0), the
// other glyphs as stand-ins. The same page in a UTF-8 locale, for contrast.
TEST(TerminalPty, NonUtf8LocaleSendsOnlyAscii) {
  for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    PtyOptions options;
    options.locale = locale;
    PtyChild child(options, [](const ChildIo& io) {
      TerminalPc& pc = child_terminal();
      pc.take_display();
      for (int i = 0; i < 256; ++i) put_cell(pc, 1 + i / 64, 1 + i % 64, static_cast<std::uint8_t>(i), 0x1F);
      pc.draw();
      ::tcdrain(STDOUT_FILENO);
      report(io, "drawn\n");
      wait_for_go(io);
      pc.restore();
      return 0;
    });
    ASSERT_TRUE(child.wait_for_report("drawn\n"));
    child.drain();
    const std::string sent = child.output();
    const bool utf8 = std::string(locale) == "C.UTF-8";
    std::size_t high = 0;
    for (const char byte : sent) high += static_cast<unsigned char>(byte) >= 0x80 ? 1 : 0;
    if (utf8) {
      EXPECT_NE(sent.find("\u2591"), std::string::npos) << "the shade as Unicode";
      EXPECT_EQ(sent.find("\033(0"), std::string::npos) << visible(sent);
    } else {
      EXPECT_EQ(high, 0u) << visible(sent);
      EXPECT_NE(sent.find("\033(0"), std::string::npos) << "no line-drawing set used: " << visible(sent);
    }
    child.go();
    const int status = child.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// A program that writes the screen without pause shows its progress, yet
// the terminal is drawn no more than about 30 times a second.
TEST(TerminalPty, BusyWritingDrawsAboutThirtyTimesASecond) {
  static constexpr int work_ms = 600;
  PtyChild child(PtyOptions{}, [](const ChildIo& io) {
    TerminalPc& pc = child_terminal();
    pc.take_display();
    pc.draw();
    const std::uint64_t before = pc.draw_count();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(work_ms);
    long writes = 0;
    while (std::chrono::steady_clock::now() < end) {
      put_cell(pc, 1 + static_cast<int>(writes / 80 % 25), 1 + static_cast<int>(writes % 80),
               static_cast<std::uint8_t>('A' + writes / 2000 % 26), 0x1F);
      pc.video_written();
      ++writes;
    }
    report(io, std::to_string(pc.draw_count() - before) + " draws\n");
    pc.restore();
    return 0;
  });
  ASSERT_TRUE(child.wait_for_report(" draws\n", 10000));
  const int draws = std::stoi(child.report());
  EXPECT_GE(draws, 2) << "no progress shown while the program worked";
  EXPECT_LE(draws, work_ms / 33 + 2) << "drawn more often than about 30 times a second";
  const int status = child.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Terminals of any size, resized while the program waits: it draws what
// fits and never fails.
TEST(TerminalPty, AnySizeAndResizeIsSafe) {
  struct Case {
    unsigned short rows, columns;
  };
  for (const Case& c : {Case{1, 1}, Case{5, 20}, Case{24, 80}, Case{60, 200}}) {
    PtyChild child(PtyOptions{"xterm-256color", c.rows, c.columns}, [](const ChildIo& io) {
      TerminalPc& pc = child_terminal();
      pc.take_display();
      for (int i = 0; i < 2000; ++i) put_cell(pc, 1 + i / 80, 1 + i % 80, static_cast<std::uint8_t>('A' + i % 26), 0x1F);
      pc.set_cursor_position(24, 79);
      pc.set_cursor_shape(6, 7);
      pc.draw();
      report(io, "ready\n");
      while (!pc.key_waiting()) pc.idle();
      pc.restore();
      return 0;
    });
    ASSERT_TRUE(child.wait_for_report("ready\n")) << c.rows << "x" << c.columns;
    for (const Case& size : {Case{3, 7}, Case{40, 120}, Case{24, 80}}) {
      winsize ws{};
      ws.ws_row = size.rows;
      ws.ws_col = size.columns;
      ::ioctl(child.master(), TIOCSWINSZ, &ws);
      child.drain(120);
    }
    child.type("q");
    const int status = child.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.rows << "x" << c.columns << " status " << status;
  }
}

}  // namespace
