/*
 * Tests the screen guard twice over. GuardTest opens and closes it in-process on a simulated PC
 * and compares cells, cursor, mouse and event order. The parameterised GuardExit cases instead
 * fork a child, because they end the program: run_child captures the child's standard output in
 * one pipe and, in another, a verdict written by an exit handler. That handler is registered
 * before the guard opens, so it runs after the guard's own and sees what the guard left behind.
 * Child state lives in globals, since exit handlers take no arguments.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "screen/cells.h"
#include "screen/text.h"
#include "tests/screen/allocation_failure.h"
#include "tests/window/window_fixture.h"
#include "window/window.h"

namespace quorvane::testing {
namespace {

using platform::PcEvent;
using Kind = PcEvent::Kind;
using window::Window;
namespace sc = quorvane::screen;

// The guard opened in-process; closed again after every test so that the
// exit handler it registered finds it closed when the test program ends.
class GuardTest : public WindowTest {
 protected:
  ~GuardTest() override { window::screen_guard_exit(); }
};

TEST_F(GuardTest, OpensOverTheWholeScreenAndGivesItBack) {
  fill_pattern();
  pc_.set_mouse(true, {});
  pc_.MemoryPc::set_cursor_shape(6, 7);
  // These coordinates count from 0, while cursor_row and cursor_column count from 1, so 9, 19 is
  // expected back as row 10, column 20.
  pc_.MemoryPc::set_cursor_position(9, 19);
  const Buffer original = snapshot(platform::colour_segment);
  window::screen_guard_open();
  EXPECT_EQ(window::screen_guard.is_open, 1);
  for (int r = 1; r <= 25; ++r) {
    for (int col = 1; col <= 80; ++col) {
      ASSERT_EQ(char_at(r, col), ' ') << r << "," << col;
      ASSERT_EQ(attr_at(r, col), 0x07) << r << "," << col;
    }
  }
  EXPECT_EQ(colour()[at(26, 1)], original[at(26, 1)]);  // saved, not cleared
  EXPECT_EQ(sc::cursor_visible(), 0);
  EXPECT_EQ(cursor_row(), 2);
  EXPECT_EQ(cursor_column(), 2);
  EXPECT_EQ(sc::mouse_present, 1);
  // Level 0 or above means the mouse shows and a negative level that it is hidden, so it shows
  // under the guard and is hidden after it.
  EXPECT_EQ(pc_.mouse_level(), 0);

  // What the run draws, even past the page, goes when the guard closes.
  sc::fill_cells(1, 1, 26, 82, 0xB0, 0x1F);
  window::screen_guard_exit();
  EXPECT_EQ(window::screen_guard.is_open, 0);
  EXPECT_TRUE(same_as(platform::colour_segment, original));
  EXPECT_EQ(cursor_row(), 10);
  EXPECT_EQ(cursor_column(), 20);
  EXPECT_EQ(sc::cursor_visible(), 1);
  EXPECT_LT(pc_.mouse_level(), 0);
}

TEST_F(GuardTest, ColourSettingsFollowTheVideoMode) {
  struct Case {
    std::uint8_t mode;
    std::uint16_t bar, hotkey, accent;
  };
  const Case cases[] = {{3, 0x30, 0x34, 0x47}, {1, 0x30, 0x34, 0x47},  // 1 becomes 3
                        {2, 0x70, 0x7F, 0x07}, {7, 0x70, 0x7F, 0x07}};
  for (const Case& c : cases) {
    reset_screen_state();
    // The guard must be closed before the end of the iteration, because this PC and its
    // installation are destroyed there, in reverse order of declaration.
    platform::TestPc pc(c.mode, true);
    platform::ScopedPc installed(pc);
    window::screen_guard_open();
    EXPECT_EQ(sc::bar_attr, c.bar) << "mode " << int{c.mode};
    EXPECT_EQ(sc::hotkey_attr, c.hotkey) << "mode " << int{c.mode};
    EXPECT_EQ(sc::accent_attr, c.accent) << "mode " << int{c.mode};
    window::screen_guard_exit();
  }
}

TEST_F(GuardTest, OpensInTheStepsOrder) {
  pc_.set_mouse(true, {});
  window::screen_guard_open();
  const auto& events = pc_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().kind, Kind::take_display);
  // The screen is saved before it is cleared, and the mouse reset after that.
  std::size_t first_write = 0, reset = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Index 0 can stand for "not found yet" because the event there is expected to be
    // take_display, not a write.
    if (events[i].kind == Kind::video_written && first_write == 0) first_write = i;
    if (events[i].kind == Kind::mouse_reset) reset = i;
  }
  EXPECT_GT(reset, first_write);
  EXPECT_EQ(pc_.count(Kind::mouse_reset), 1U);
}

// --- the way out, in child processes -------------------------------------

struct ChildResult {
  int status = -1;         // exit status, or -1 when it did not exit
  std::string out;         // its standard output
  std::string verdict;     // what its last exit handler found
};

// Runs body in a child whose standard output is captured; body ends the
// child through exit. The child's verdict pipe is open on verdict_fd.
int verdict_fd = -1;

// Reads to end of file, which comes only once every write end of the pipe is closed; the parent
// therefore closes its own write ends before calling this.
std::string read_fd(int fd) {
  std::string s;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) s.append(buffer, static_cast<std::size_t>(n));
  return s;
}

ChildResult run_child(const std::function<void()>& body) {
  int out[2], verdict[2];
  if (::pipe(out) != 0 || ::pipe(verdict) != 0) {
    ADD_FAILURE() << "fixture broken: pipe";
    return {};
  }
  // Text still buffered here would be copied by fork and written a second time when the child
  // exits.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::close(verdict[0]);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[1]);
    // Sets only the child's copy; in the parent the variable stays -1.
    verdict_fd = verdict[1];
    body();
    // A status that none of the cases expects, so a body that returns is told apart from one that
    // ended the program.
    std::exit(99);  // body did not end the program
  }
  ::close(out[1]);
  ::close(verdict[1]);
  ChildResult result;
  // Both pipes are drained before waitpid, since a child blocked on a full pipe would never exit.
  result.out = read_fd(out[0]);
  result.verdict = read_fd(verdict[0]);
  ::close(out[0]);
  ::close(verdict[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status and keeps the -1.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// State of the child, compared by its exit handler. Registered before the
// screen guard's handler, it runs after it.
platform::TestPc* child_pc = nullptr;
Buffer child_before;
platform::CursorState child_cursor;
Window* child_report = nullptr;

// Writes straight to the descriptor, so the verdict depends on no stream buffer and stays out of
// the captured output.
void say(const std::string& verdict) {
  const ssize_t n = ::write(verdict_fd, verdict.data(), verdict.size());
  (void)n;
}

void start_child_screen() {
  // Not deleted, so the PC still exists when the exit handlers look at it.
  child_pc = new platform::TestPc(3, true);
  platform::set_pc(child_pc);
  std::uint8_t* m = child_pc->memory(platform::colour_segment);
  for (std::size_t i = 0; i < platform::video_memory_bytes; ++i) {
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes (3, 14, 25, ...), so
    // cells restored at a slightly wrong offset are noticed.
    m[i] = static_cast<std::uint8_t>(i * 11 + 3);
  }
  child_pc->MemoryPc::set_cursor_shape(6, 7);
  child_pc->MemoryPc::set_cursor_position(9, 19);
  child_pc->set_mouse(true, {});
  std::copy(m, m + platform::video_memory_bytes, child_before.begin());
  child_cursor = child_pc->cursor_state();
  // Comes last, so that the setup itself does not count as touching the PC in the checks for an
  // untouched screen.
  child_pc->clear_events();
}

bool memory_as_before() {
  const std::uint8_t* m = child_pc->memory(platform::colour_segment);
  return std::equal(child_before.begin(), child_before.end(), m);
}

// Collects every difference instead of stopping at the first, so a failing case names all of them
// in its verdict.
void check_restored() {
  std::string v;
  if (!memory_as_before()) v += "video memory differs; ";
  const platform::CursorState now = child_pc->cursor_state();
  if (now.row != child_cursor.row || now.column != child_cursor.column) v += "cursor moved; ";
  if (now.start_line != child_cursor.start_line || now.end_line != child_cursor.end_line) {
    v += "cursor shape differs; ";
  }
  if (child_pc->mouse_level() >= 0) v += "mouse visible; ";
  say(v.empty() ? "restored" : v);
}

// The strict check: any recorded event counts, even one that leaves the memory unchanged.
void check_untouched() {
  say(child_pc->events().empty() && memory_as_before() ? "untouched" : "touched");
}

// The looser check, for a guard that fails while opening: other events are allowed, but none that
// concern the cells, the cursor or the video mode.
void check_cells_untouched() {
  bool cells = true;
  for (const PcEvent& e : child_pc->events()) {
    if (e.kind == Kind::video_memory || e.kind == Kind::set_cursor_position ||
        e.kind == Kind::set_cursor_shape || e.kind == Kind::set_video_mode) {
      cells = false;
    }
  }
  say(cells && memory_as_before() ? "untouched" : "touched");
}

void draw_like_the_run() {
  sc::mouse_hide();
  sc::fill_cells(1, 1, 25, 80, 0xB0, 0x1F);
  sc::fill_cells(1, 1, 2, 80, ' ', 0x70);
  sc::put_centred(1, 40, "Quorvane 1.0");
  // Left open on purpose of the case: the exit has to restore the screen with this window still on
  // it. The 30 lines exceed its 18 interior lines, so it has scrolled too.
  child_report = new Window;
  child_report->open(4, 6, 23, 75, 0x1F, 0x81);
  for (int i = 1; i <= 30; ++i) child_report->printf("%-40s%s\n", "A USER", "Appears OK");
}

// The ways a run ends around the screen guard: what the exit leaves on the
// screen (the verdict of the exit handler registered first, which runs
// last), the status and what was printed.
struct GuardExitCase {
  const char* name;
  void (*body)();
  int status;
  const char* verdict;
  const char* out;
};

// Each body registers its check before opening the guard; the other way round, the check would run
// first and see the screen not yet restored.
const GuardExitCase guard_exit_cases[] = {
    {"ExitAfterTheGuardOpenedRestoresTheScreen",
     [] {
       start_child_screen();
       std::atexit(check_restored);
       window::screen_guard_open();
       draw_like_the_run();
       std::exit(0);
     },
     0, "restored", ""},
    {"FailureMessageAfterTheGuardOpenedRestoresTheScreen",
     [] {
       start_child_screen();
       std::atexit(check_restored);
       window::screen_guard_open();
       draw_like_the_run();
       // Standard output is a pipe here, so the text is normally buffered until exit; it must
       // arrive whole, with nothing else around it.
       std::printf("\nDisk read error: USERS.SUP\n\n");
       std::exit(1);
     },
     1, "restored", "\nDisk read error: USERS.SUP\n\n"},
    {"ExitBeforeTheGuardOpenedTouchesNothing",
     [] {
       start_child_screen();
       std::atexit(check_untouched);
       { Window closed; }
       std::printf("\nUnable to open: USERS.SUP\n\n");
       std::exit(1);
     },
     1, "untouched", "\nUnable to open: USERS.SUP\n\n"},
    {"NoMemoryForTheGuardLeavesTheScreenAlone",
     [] {
       start_child_screen();
       std::atexit(check_cells_untouched);
       // The body has no exit of its own, so status 1 and the message must come from inside the
       // open call; a return would give 99.
       fail_nothrow_allocations();
       window::screen_guard_open();
     },
     1, "untouched", "Not enough memory to open window\n"},
    {"NoMemoryForALaterWindowEndsThroughTheGuard",
     [] {
       start_child_screen();
       std::atexit(check_restored);
       window::screen_guard_open();
       draw_like_the_run();
       // Comes after the guard and the report window are open, so that only the next window runs
       // out of memory.
       fail_nothrow_allocations();
       Window another;
       another.open(8, 20, 12, 60, 0x4F, 0x81);
     },
     1, "restored", "Not enough memory to open window\n"},
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be shown
// as raw bytes.
void PrintTo(const GuardExitCase& c, std::ostream* os) { *os << c.name; }

class GuardExit : public ::testing::TestWithParam<GuardExitCase> {};

TEST_P(GuardExit, Ends) {
  const GuardExitCase& c = GetParam();
  const ChildResult r = run_child(c.body);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.verdict, c.verdict);
  EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, GuardExit, ::testing::ValuesIn(guard_exit_cases),
                         [](const ::testing::TestParamInfo<GuardExitCase>& c) { return c.param.name; });

}  // namespace
}  // namespace quorvane::testing
