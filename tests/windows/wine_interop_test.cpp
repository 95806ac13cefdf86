// The Windows build under Wine and the Linux build on the same board: each
// waits while the other holds a record, and neither waits for a
// neighbour's record. Wine makes a LockFileEx a lock of the host (held by
// its server process) that conflicts with the Linux build's
// open-file-description locks, and takes a host lock held elsewhere as a
// lock violation.
//
// A Linux program, run from the Windows build's tests (they know where the
// Windows programs and the Wine prefix are):
//   QUORVANE_WINE         the Wine loader (/usr/lib/wine/wine64)
//   QUORVANE_WIN_BIN      quorvane.exe
//   QUORVANE_WIN_HOLDER   quorvane_win32_lock_holder.exe
//   QUORVANE_WIN_MKBBS    the board generator, mkbbs.exe
// with WINEPREFIX and WINEDEBUG set. Without them every test is skipped.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/board.h"
#include "tests/platform/pc/terminal/tmux_session.h"

namespace quorvane::e2e {
namespace {

constexpr std::size_t record_bytes = 12;  // one conference, one area
constexpr std::size_t users = 5;
constexpr std::size_t held_user = 3;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// In a forked child: becomes the program argv names (argv[0] a path).
[[noreturn]] void exec_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// A program started in a directory, its standard input and output pipes.
class Child {
 public:
  Child(const std::string& dir, const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("fixture broken: pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      exec_program(argv);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Child() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads standard output until it holds `text` or timeout_ms passed.
  bool wait_for_output(const std::string& text, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (output.find(text) == std::string::npos) {
      if (!read_before(end)) return output.find(text) != std::string::npos;
    }
    return true;
  }
  // Closes standard input: the lock holder lets go.
  void close_input() {
    ::close(input_);
    input_ = -1;
  }
  bool running() {
    if (status_ >= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  // The exit status, waiting at most timeout_ms; -1 when it did not end.
  int wait(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (running()) {
      if (std::chrono::steady_clock::now() > end) return -1;
      wait_for_output("\x01", 50);  // drains output meanwhile
    }
    // What the program wrote just before it ended is still in the pipe.
    const auto drained_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (read_before(drained_by)) {
    }
    return status_;
  }

  std::string output;

 private:
  // Appends what standard output gives before `end`. False once the output
  // has ended or `end` has passed.
  bool read_before(std::chrono::steady_clock::time_point end) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = -1;
};

// The Windows form of a host path under Wine (its Z: drive is /).
std::string wine_path(const std::string& host) {
  std::string path = "Z:" + host;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Holds a record as the Linux build does: an open-file-description lock.
class LinuxHolder {
 public:
  LinuxHolder(const std::string& file, off_t start, off_t length) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct flock region{};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_start = start;
    region.l_len = length;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &region) == 0;
  }
  ~LinuxHolder() { ::close(fd_); }  // closing the description lets go
  LinuxHolder(const LinuxHolder&) = delete;
  LinuxHolder& operator=(const LinuxHolder&) = delete;
  bool held() const { return held_; }
  void release() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

enum class Holder { windows_node, linux_node };

struct Direction {
  const char* name;
  Holder holder;  // the run is the other build
};

class WineInterop : public ::testing::TestWithParam<Direction> {
 protected:
  void SetUp() override {
    wine_ = env("QUORVANE_WINE");
    win_bin_ = env("QUORVANE_WIN_BIN");
    win_holder_ = env("QUORVANE_WIN_HOLDER");
    if (wine_.empty() || win_bin_.empty() || win_holder_.empty()) {
      GTEST_SKIP() << "QUORVANE_WINE, QUORVANE_WIN_BIN and QUORVANE_WIN_HOLDER name the Windows build";
    }
    std::vector<User> list;
    for (std::size_t i = 1; i <= users; ++i) list.push_back(User{"User " + std::to_string(i), {State{3, 7, 999, 60}}, {5}});
    board_.write({10}, 1, list);
    before_ = board_.read_file("MWORK/USERS.SUP");
  }

  Bytes record(const Bytes& file, std::size_t n) const {
    const auto at = static_cast<std::ptrdiff_t>((n - 1) * record_bytes);
    return Bytes(file.begin() + at, file.begin() + at + static_cast<std::ptrdiff_t>(record_bytes));
  }
  Bytes repaired(std::size_t n) const {
    bool corrupted = false;
    return reference_repair(record(before_, n), {10}, 1, corrupted);
  }

  // The run of the other build in single-user mode for user n.
  std::unique_ptr<Child> start_run(std::size_t n) {
    const std::string user = std::to_string(n);
    if (GetParam().holder == Holder::windows_node) {
      return std::make_unique<Child>(board_.dir(), std::vector<std::string>{QUORVANE_BIN, user});
    }
    return std::make_unique<Child>(board_.dir(), std::vector<std::string>{wine_, win_bin_, user});
  }

  // Holds user n's supplement record until the returned function lets go.
  struct Held {
    std::unique_ptr<Child> windows;
    std::unique_ptr<LinuxHolder> linux_side;
    void release() {
      if (windows) {
        windows->close_input();
        EXPECT_EQ(windows->wait(30000), 0) << windows->output;
        EXPECT_NE(windows->output.find("released"), std::string::npos) << windows->output;
      } else {
        linux_side->release();
      }
    }
  };
  Held hold(std::size_t n) {
    Held held;
    const auto offset = static_cast<off_t>((n - 1) * record_bytes);
    if (GetParam().holder == Holder::windows_node) {
      held.windows = std::make_unique<Child>(
          board_.dir(), std::vector<std::string>{wine_, win_holder_, wine_path(board_.path("MWORK/USERS.SUP")),
                                                 std::to_string(offset), std::to_string(record_bytes)});
      EXPECT_TRUE(held.windows->wait_for_output("held", 30000)) << held.windows->output;
    } else {
      held.linux_side = std::make_unique<LinuxHolder>(board_.path("MWORK/USERS.SUP"), offset,
                                                      static_cast<off_t>(record_bytes));
      EXPECT_TRUE(held.linux_side->held());
    }
    return held;
  }

  Board board_;
  Bytes before_;
  std::string wine_, win_bin_, win_holder_;
};

// The neighbour's record is free: the run ends while the lock is still held.
TEST_P(WineInterop, NeitherWaitsForANeighboursRecord) {
  Held held = hold(held_user);
  if (HasFailure()) return;
  for (std::size_t neighbour : {held_user - 1, held_user + 1}) {
    auto run = start_run(neighbour);
    ASSERT_EQ(run->wait(45000), 0) << run->output;
    EXPECT_EQ(record(board_.read_file("MWORK/USERS.SUP"), neighbour), repaired(neighbour));
  }
  EXPECT_EQ(record(board_.read_file("MWORK/USERS.SUP"), held_user), record(before_, held_user));
  held.release();
}

// The held record: the run waits (its retries are a second apart, for up
// to a minute) and has written nothing while the lock is held; once the
// other side lets go it repairs the record and ends as usual.
TEST_P(WineInterop, EachWaitsWhileTheOtherHoldsTheRecord) {
  Held held = hold(held_user);
  if (HasFailure()) return;
  auto run = start_run(held_user);
  // Well past its first refusal and into the retry waits; a run that did
  // not see the lock would have ended in a fraction of this.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_TRUE(run->running()) << run->output;
  EXPECT_EQ(board_.read_file("MWORK/USERS.SUP"), before_);
  held.release();
  ASSERT_EQ(run->wait(45000), 0) << run->output;
  const Bytes after = board_.read_file("MWORK/USERS.SUP");
  EXPECT_EQ(record(after, held_user), repaired(held_user));
  for (std::size_t n = 1; n <= users; ++n) {
    if (n != held_user) {
      EXPECT_EQ(record(after, n), record(before_, n)) << "record " << n;
    }
  }
}

std::string without_carriage_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

std::vector<std::string> directory_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The same generated board (lower case, so that every name is found without
// regard to case) repaired by both builds: the same board bytes from both
// generators, the same USERS.NEW, the same report but for Windows' line
// ends, and nothing else left in the work directory.
TEST(WineSameRepair, BothBuildsMakeAndRepairTheSameBoard) {
  const std::string wine = env("QUORVANE_WINE"), win_bin = env("QUORVANE_WIN_BIN"), mkbbs = env("QUORVANE_WIN_MKBBS");
  if (wine.empty() || win_bin.empty() || mkbbs.empty()) GTEST_SKIP() << "the Windows build is not named";
  Board linux_board, windows_board;
  const std::vector<std::string> options = {"--users", "150", "--conferences", "6", "--areas", "4",
                                            "--seed", "9", "--corrupt", "30", "--lower-case"};
  std::filesystem::remove(linux_board.path("MWORK"));
  std::filesystem::remove(windows_board.path("MWORK"));
  std::vector<std::string> linux_make = {MKBBS_BIN, linux_board.dir()};
  std::vector<std::string> windows_make = {wine, mkbbs, wine_path(windows_board.dir())};
  linux_make.insert(linux_make.end(), options.begin(), options.end());
  windows_make.insert(windows_make.end(), options.begin(), options.end());
  Child made_linux("/tmp", linux_make), made_windows("/tmp", windows_make);
  ASSERT_EQ(made_linux.wait(60000), 0) << made_linux.output;
  ASSERT_EQ(made_windows.wait(60000), 0) << made_windows.output;
  for (const char* file : {"sysdat1.dat", "mwork/mconf.dat", "mwork/farea.dat", "mwork/users.dat",
                           "mwork/users.idx", "mwork/users.sup"}) {
    EXPECT_EQ(windows_board.read_file(file), linux_board.read_file(file)) << file;
  }

  Child linux_run(linux_board.dir(), {QUORVANE_BIN});
  Child windows_run(windows_board.dir(), {wine, win_bin});
  ASSERT_EQ(linux_run.wait(60000), 0) << linux_run.output;
  ASSERT_EQ(windows_run.wait(60000), 0) << windows_run.output;
  EXPECT_EQ(without_carriage_returns(windows_run.output), linux_run.output);
  EXPECT_NE(windows_run.output.find("\r\n"), std::string::npos);
  const Bytes repaired = linux_board.read_file("mwork/USERS.NEW");
  EXPECT_EQ(repaired.size(), 150u * (6 * 10 + 4 * 2));
  EXPECT_EQ(windows_board.read_file("mwork/USERS.NEW"), repaired);
  EXPECT_EQ(directory_names(windows_board.path("mwork")), directory_names(linux_board.path("mwork")));
}

// Five users, every value in range, in one conference and one file area.
void write_users_in_order(Board& board) {
  std::vector<User> list;
  for (std::size_t i = 1; i <= users; ++i) list.push_back(User{"User " + std::to_string(i), {State{}}, {0}});
  board.write({10}, 1, list);
}

// Names with letters outside the ANSI code page (Greek and Cyrillic beside
// a Latin-1 letter) reach the program whole: the board's directory by -C
// and the details file it creates there.
TEST(WineNames, ArgumentsOutsideTheAnsiCodePage) {
  const std::string wine = env("QUORVANE_WINE"), win_bin = env("QUORVANE_WIN_BIN");
  if (wine.empty() || win_bin.empty()) GTEST_SKIP() << "the Windows build is not named";
  Board board;
  write_users_in_order(board);
  const std::string directory = board.dir() + "/\u03a9 B\u00f6 ard \u0416";
  std::filesystem::create_directory_symlink(board.dir(), directory);
  const std::string details = "J\u00f6rg \u0416\u03a9.csv";
  Child run("/tmp", {wine, win_bin, "-C", wine_path(directory), "--check", "--details", details});
  EXPECT_EQ(run.wait(60000), 0) << run.output;
  EXPECT_NE(run.output.find("Appears OK"), std::string::npos) << run.output;
  EXPECT_TRUE(board.exists(details)) << run.output;
  std::vector<std::string> csv;
  for (const std::string& name : directory_names(board.dir())) {
    if (name.ends_with(".csv")) csv.push_back(name);
  }
  EXPECT_EQ(csv, std::vector<std::string>{details});
}

// "/?" asks for the help, as it does of Windows' own tools, wherever an
// option may stand; after "--" it is an operand like any other.
TEST(WineCommandLine, SlashQuestionMarkShowsTheHelp) {
  const std::string wine = env("QUORVANE_WINE"), win_bin = env("QUORVANE_WIN_BIN");
  if (wine.empty() || win_bin.empty()) GTEST_SKIP() << "the Windows build is not named";
  Board board;  // no board files: a run that is not the help fails to load
  struct Case {
    std::vector<std::string> arguments;
    bool help;
  };
  const Case cases[] = {
      {{"/?"}, true},
      {{"--check", "/?"}, true},
      {{"17", "/?"}, true},
      {{"--", "/?"}, false},
      {{"/h"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {wine, win_bin};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    Child run(board.dir(), argv);
    const int status = run.wait(60000);
    const bool usage = run.output.rfind("Usage: quorvane [OPTION]... [USER]", 0) == 0;
    EXPECT_EQ(usage, c.help) << c.arguments.back() << " after " << c.arguments.size() - 1 << ": " << run.output;
    // The usage text lists the switch that asked for it.
    if (c.help) {
      EXPECT_NE(run.output.find("\n  /?                 the same as --help"), std::string::npos)
          << run.output;
    }
    EXPECT_EQ(status == 0, c.help) << c.arguments.back() << ": status " << status;
  }
}

// Standard output a pipe nobody reads: both builds run to the end, name the
// broken pipe on standard error and end with status 1.
TEST(WineStreams, AReaderThatLeftIsABrokenPipe) {
  const std::string wine = env("QUORVANE_WINE"), win_bin = env("QUORVANE_WIN_BIN");
  if (wine.empty() || win_bin.empty()) GTEST_SKIP() << "the Windows build is not named";
  Board board;
  write_users_in_order(board);
  const std::vector<std::vector<std::string>> runs = {{QUORVANE_BIN, "--check"}, {wine, win_bin, "--check"}};
  for (const std::vector<std::string>& argv : runs) {
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0) << "fixture broken: pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(board.dir().c_str()) != 0) ::_exit(126);
      const int errors = ::open("errors.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int nothing = ::open("/dev/null", O_RDONLY);
      if (errors < 0 || nothing < 0) ::_exit(126);
      ::dup2(nothing, STDIN_FILENO);
      ::dup2(output[1], STDOUT_FILENO);
      ::dup2(errors, STDERR_FILENO);
      exec_program(argv);
    }
    // No reader is left once the child has execed (its copy closes there).
    ::close(output[0]);
    ::close(output[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const Bytes errors = board.read_file("errors.txt");
    const std::string said(errors.begin(), errors.end());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << argv[0] << ": status " << status << "\n" << said;
    EXPECT_NE(said.find("quorvane: standard output: Broken pipe"), std::string::npos) << argv[0] << ": " << said;
  }
}

// The Windows build on a console: Wine makes a tmux pane one. The page is
// drawn on the console's second buffer, the key wait takes a key, and the
// run ends as usual.
TEST(WineConsole, TheRunDrawsThePageAndEndsOnAKey) {
  const std::string wine = env("QUORVANE_WINE"), win_bin = env("QUORVANE_WIN_BIN");
  if (wine.empty() || win_bin.empty()) GTEST_SKIP() << "the Windows build is not named";
  if (!terminal_test::TmuxSession::available()) GTEST_SKIP() << "no tmux here";
  Board board;
  std::vector<User> list;
  for (std::size_t i = 1; i <= users; ++i) list.push_back(User{"User " + std::to_string(i), {State{3, 7, 999, 60}}, {5}});
  list[1].states = {State{0, 0, 3, 0}};
  list[1].flags = {0};
  board.write({10}, 1, list);
  terminal_test::TmuxSession pane(80, 25, "xterm-256color",
                                  "LC_ALL=C.UTF-8 WINEDEBUG=-all DISPLAY= WINEPREFIX=" + env("WINEPREFIX"));
  pane.type_line("cd " + board.dir() + " && " + wine + " " + win_bin + "; echo \"status $?\"");
  ASSERT_TRUE(pane.wait_for_text("Done...Press Any Key to Continue...", std::chrono::seconds(60))) << pane.picture();
  const std::string page = pane.picture();
  EXPECT_NE(page.find("\u250C\u2500"), std::string::npos) << page;  // the frame's corner, code page 437's DAh
  EXPECT_NE(page.find("User 1"), std::string::npos) << page;
  EXPECT_NE(page.find("CORRUPTED!!!!"), std::string::npos) << page;
  EXPECT_NE(page.find("Appears OK"), std::string::npos) << page;
  EXPECT_EQ(page.find("status"), std::string::npos) << page;  // still waiting for the key
  // Keys typed before the wait began are discarded by the run: press until
  // one reaches the wait.
  EXPECT_TRUE(terminal_test::TmuxSession::wait_until(
      [&] {
        pane.press("x");
        // (Wine leaves its cursor where the page had it: the line may be indented.)
        return pane.wait_for_text("status 0", std::chrono::milliseconds(500));
      },
      std::chrono::seconds(30)))
      << pane.picture();
  EXPECT_EQ(board.read_file("MWORK/USERS.NEW").size(), users * record_bytes);
}

// The Windows build run from a shell in a tmux pane, which Wine makes its
// console, on a board of five users in order.
class WineConsoleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    wine_ = env("QUORVANE_WINE");
    win_bin_ = env("QUORVANE_WIN_BIN");
    if (wine_.empty() || win_bin_.empty()) GTEST_SKIP() << "the Windows build is not named";
    if (!terminal_test::TmuxSession::available()) GTEST_SKIP() << "no tmux here";
    write_users_in_order(board_);
    pane_ = std::make_unique<terminal_test::TmuxSession>(
        80, 25, "xterm-256color", "LC_ALL=C.UTF-8 WINEDEBUG=-all DISPLAY= WINEPREFIX=" + env("WINEPREFIX"));
  }

  // User 3's record held as a Linux node holds it.
  std::unique_ptr<LinuxHolder> hold_record() {
    auto node = std::make_unique<LinuxHolder>(board_.path("MWORK/USERS.SUP"),
                                              static_cast<off_t>((held_user - 1) * record_bytes),
                                              static_cast<off_t>(record_bytes));
    EXPECT_TRUE(node->held());
    return node;
  }
  // Runs it in the board with the shell redirections given; the shell says
  // "status N" when it has ended.
  void start(const std::string& redirections) {
    pane_->type_line("cd " + board_.dir() + " && " + wine_ + " " + win_bin_ + redirections + "; echo \"status $?\"");
  }
  // Keys typed before a key wait began are discarded by the run: presses
  // the key until one reaches the wait and the run has ended.
  bool press_until_ended(const std::string& key) {
    return terminal_test::TmuxSession::wait_until(
        [&] {
          pane_->press(key);
          return pane_->wait_for_text("status ", std::chrono::milliseconds(500));
        },
        std::chrono::seconds(30));
  }
  bool mwork_untouched() {
    return directory_names(board_.path("MWORK")) ==
           std::vector<std::string>{"FAREA.DAT", "MCONF.DAT", "USERS.DAT", "USERS.IDX", "USERS.SUP"};
  }

  Board board_;
  std::unique_ptr<terminal_test::TmuxSession> pane_;
  std::string wine_, win_bin_;
};

// The full-screen run waiting for a record a Linux node holds: the
// console's bottom row counts the wait, and once the node lets go the
// notice goes and the run ends on a key.
TEST_F(WineConsoleRun, AWaitForARecordShowsOnTheBottomRow) {
  auto node = hold_record();
  start(" 2>errors.txt");
  const std::string notice = "Waiting for USERS.SUP, record 3, held by another program: ";
  ASSERT_TRUE(pane_->wait_for_text(notice, std::chrono::seconds(60))) << pane_->picture();
  const std::vector<std::string> rows = pane_->lines();
  ASSERT_EQ(rows.size(), 25u) << pane_->picture();
  EXPECT_EQ(rows[24].find(notice), 0u) << pane_->picture();
  // The seconds the bottom row counts; -1 while it shows no count.
  const auto counted = [this] {
    static const std::regex count("Waiting for USERS\\.SUP, record 3, held by another program: ([0-9]+) s of 60 *");
    const std::vector<std::string> now = pane_->lines();
    std::smatch match;
    if (now.size() < 25 || !std::regex_match(now[24], match, count)) return -1;
    return std::stoi(match[1].str());
  };
  int first = -1;
  ASSERT_TRUE(terminal_test::TmuxSession::wait_until([&] { return (first = counted()) >= 0; }))
      << pane_->picture();
  EXPECT_TRUE(terminal_test::TmuxSession::wait_until([&] { return counted() > first; })) << "the count goes on\n"
                                                                                          << pane_->picture();
  node->release();
  ASSERT_TRUE(pane_->wait_for_text("Done...Press Any Key to Continue...", std::chrono::seconds(30)))
      << pane_->picture();
  EXPECT_EQ(pane_->picture().find(notice), std::string::npos) << pane_->picture();
  EXPECT_TRUE(press_until_ended("x")) << pane_->picture();
  EXPECT_TRUE(pane_->wait_for_text("status 0", std::chrono::seconds(5))) << pane_->picture();
  // A console that shows the wait does not also write it to standard error.
  EXPECT_EQ(board_.read_file("errors.txt"), Bytes{});
}

// Ctrl-C at the final key wait is the key, as on the PC: the run ends as
// any key ends it, with its status and its summary.
TEST_F(WineConsoleRun, CtrlCAtTheLastKeyIsTheKey) {
  start("");
  ASSERT_TRUE(pane_->wait_for_text("Done...Press Any Key to Continue...", std::chrono::seconds(60)))
      << pane_->picture();
  EXPECT_TRUE(press_until_ended("C-c")) << pane_->picture();
  EXPECT_TRUE(pane_->wait_for_text("status 0", std::chrono::seconds(5))) << pane_->picture();
  EXPECT_TRUE(pane_->wait_for_text("5 users checked", std::chrono::seconds(5))) << pane_->picture();
  EXPECT_EQ(board_.read_file("MWORK/USERS.NEW").size(), users * record_bytes);
}

// Keys typed while the run works (here while it waits for a record) are
// thrown away before the finished screen's key wait: the screen stays until
// a key is pressed after it showed.
TEST_F(WineConsoleRun, KeysTypedWhileItWorksLeaveTheFinishedScreenUp) {
  auto node = hold_record();
  start("");
  ASSERT_TRUE(pane_->wait_for_text("held by another program", std::chrono::seconds(60))) << pane_->picture();
  for (const char* key : {"x", "Enter", "Space"}) pane_->press(key);
  // The console takes the keys into its input while the run still waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  node->release();
  ASSERT_TRUE(pane_->wait_for_text("Done...Press Any Key to Continue...", std::chrono::seconds(30)))
      << pane_->picture();
  EXPECT_FALSE(pane_->wait_for_text("status ", std::chrono::seconds(2))) << pane_->picture();
  EXPECT_TRUE(press_until_ended("x")) << pane_->picture();
  EXPECT_TRUE(pane_->wait_for_text("status 0", std::chrono::seconds(5))) << pane_->picture();
}

struct CtrlCDuringAWait {
  const char* name;
  const char* redirections;
};

class WineConsoleCtrlC : public WineConsoleRun, public ::testing::WithParamInterface<CtrlCDuringAWait> {};

// Ctrl-C while the Windows build waits for a record a Linux node holds,
// with the report in a file (the no-terminal backend, the console's own
// Ctrl-C) or with the console taken (not a key wait, so not a key): the
// console control event takes the way out a signal takes on Linux (no
// USERS.NEW, no scratch file left), and the status is Windows' for it,
// STATUS_CONTROL_C_EXIT (0xC000013A; a shell sees its low byte, 58). (What
// the tty shows afterwards is Wine's: it leaves the page's last picture.)
TEST_P(WineConsoleCtrlC, EndsTheRun) {
  auto node = hold_record();
  start(GetParam().redirections);
  ASSERT_TRUE(pane_->wait_for_text("held by another program", std::chrono::seconds(60))) << pane_->picture();
  pane_->press("C-c");
  ASSERT_TRUE(pane_->wait_for_text("status 58", std::chrono::seconds(30))) << pane_->picture();
  EXPECT_TRUE(mwork_untouched());
}

INSTANTIATE_TEST_SUITE_P(WaitForARecord, WineConsoleCtrlC,
                         ::testing::Values(CtrlCDuringAWait{"ReportRedirected", " >report.txt"},
                                           CtrlCDuringAWait{"ConsoleTaken", ""}),
                         [](const ::testing::TestParamInfo<CtrlCDuringAWait>& c) { return c.param.name; });

INSTANTIATE_TEST_SUITE_P(Builds, WineInterop,
                         ::testing::Values(Direction{"WindowsNodeLinuxRun", Holder::windows_node},
                                           Direction{"LinuxNodeWindowsRun", Holder::linux_node}),
                         [](const ::testing::TestParamInfo<Direction>& direction) { return direction.param.name; });

}  // namespace
}  // namespace quorvane::e2e
