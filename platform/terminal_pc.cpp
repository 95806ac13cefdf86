#include "platform/terminal_pc.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"
#include "platform/run_endings.h"
#include "platform/run_signal_safe.h"
#include "platform/terminal_held_output.h"
#include "platform/terminal_probe.h"

// Functions, not the function-like macros that would shadow names here.
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace quorvane::platform {

namespace {

// What the signal handlers need to give the terminal back. Filled in while
// the handled signals are blocked, before `taken` is set; from then on the
// handlers only read it, with write(2), tcsetattr, dup2 and the held
// output's reads.
struct SignalState {
  volatile std::sig_atomic_t taken = 0;      // the terminal shows our screen
  volatile std::sig_atomic_t stopped = 0;    // put back for SIGTSTP, not yet resumed
  volatile std::sig_atomic_t continued = 0;  // SIGCONT seen since the last look
  volatile std::sig_atomic_t resized = 0;    // SIGWINCH seen since the last look
  int terminal_fd = -1;                      // duplicate of the original fd 1
  termios user_modes{};
  char leave[512] = {};  // escape strings that leave our screen
  std::size_t leave_length = 0;
};
SignalState signal_state;

// Async-signal-safe: the terminal back to the user's state.
void leave_terminal_now() {
  write_all_signal_safe(signal_state.terminal_fd, signal_state.leave, signal_state.leave_length);
  ::tcsetattr(signal_state.terminal_fd, TCSANOW, &signal_state.user_modes);
}

// Async-signal-safe: everything held, in order, then fd 1 back to the
// terminal.
void release_held_output_now() {
  held_output::release_to(signal_state.terminal_fd);
  ::dup2(signal_state.terminal_fd, STDOUT_FILENO);
}

// The terminal's step of the fatal-signal path.
void release_terminal_now() noexcept {
  if (signal_state.taken == 0) return;
  signal_state.taken = 0;
  leave_terminal_now();
  release_held_output_now();
}

struct sigaction stop_action{};

void on_stop_signal(int /*signal_number*/) {
  const int saved_errno = errno;
  if (signal_state.taken != 0 && signal_state.stopped == 0) {
    leave_terminal_now();
    signal_state.stopped = 1;
  }
  raise_default_action(SIGTSTP);
  // Running again (or the stop was discarded for an orphaned process group).
  ::sigaction(SIGTSTP, &stop_action, nullptr);
  signal_state.continued = 1;
  errno = saved_errno;
}

void on_continue_signal(int /*signal_number*/) { signal_state.continued = 1; }
void on_resize_signal(int /*signal_number*/) { signal_state.resized = 1; }

struct HandledSignal {
  int number;
  void (*handler)(int);
  struct sigaction previous;
  bool ours;
};
// The ending signals are the fatal-signal path's (platform/run_endings.h);
// the terminal handles only these.
HandledSignal handled_signals[] = {
    {SIGTSTP, on_stop_signal, {}, false},
    {SIGCONT, on_continue_signal, {}, false},
    {SIGWINCH, on_resize_signal, {}, false},
};

// The terminal's signals and the fatal-signal path's.
sigset_t all_handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const HandledSignal& s : handled_signals) sigaddset(&set, s.number);
  add_fatal_signals(set);
  return set;
}

// Our handlers replace only default dispositions: a signal that the program
// ignores or handles itself stays as it is. SA_RESTART keeps a resize or a
// continue from failing a file transfer with EINTR.
void install_signal_handlers() {
  for (HandledSignal& s : handled_signals) {
    s.ours = false;
    if (::sigaction(s.number, nullptr, &s.previous) != 0) continue;
    if ((s.previous.sa_flags & SA_SIGINFO) != 0 || s.previous.sa_handler != SIG_DFL) continue;
    struct sigaction ours{};
    ours.sa_handler = s.handler;
    ours.sa_mask = all_handled_signals();
    ours.sa_flags = SA_RESTART;
    if (s.number == SIGTSTP) stop_action = ours;
    if (::sigaction(s.number, &ours, nullptr) == 0) s.ours = true;
  }
}

void uninstall_signal_handlers() {
  for (HandledSignal& s : handled_signals) {
    if (s.ours) ::sigaction(s.number, &s.previous, nullptr);
    s.ours = false;
  }
}

// Blocks the handled signals for its lifetime, so that no handler writes to
// the terminal in the middle of an escape sequence or of a state change.
class SignalBlock {
 public:
  SignalBlock() {
    const sigset_t set = all_handled_signals();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_{};
};

// A terminfo string as the terminal gets it: without its padding ("$<5>"),
// which only asks for delays.
void append_capability(std::string& out, const char* name) {
  const char* value = ::tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(std::intptr_t{-1})) return;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    out.push_back(*p);
  }
}
bool has_capability(const char* name) {
  const char* value = ::tigetstr(name);
  return value != nullptr && value != reinterpret_cast<const char*>(std::intptr_t{-1}) && *value != '\0';
}

// Every mouse mode a terminal of the xterm family may have been switched to.
constexpr char mouse_off[] = "\033[?1006l\033[?1015l\033[?1003l\033[?1002l\033[?1000l";

bool codeset_is_utf8() {
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// The character type the environment names (LC_ALL, else LC_CTYPE, else
// LANG) says UTF-8.
bool environment_names_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string lower(value);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

// ncursesw writes the glyphs in the character type's encoding, which is
// taken to be the terminal's: the user's. A UTF-8 locale that the
// environment names but the host lacks still means a UTF-8 terminal.
// True when the terminal is taken to speak UTF-8.
bool use_user_ctype() {
  if (std::setlocale(LC_CTYPE, "") != nullptr) return codeset_is_utf8();
  if (environment_names_utf8() && std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && codeset_is_utf8()) {
    return true;
  }
  std::setlocale(LC_CTYPE, "C");
  return false;
}

// True when the locale's character set has the character.
bool locale_can_write(char32_t character) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  const std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(character), &state);
  return n != static_cast<std::size_t>(-1) && n > 0;
}

// NO_COLOR set and not empty: the user wants no colours (no-color.org).
bool colours_wanted() {
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour == nullptr || *no_colour == '\0';
}

// A page glyph as the terminal gets it: a character of its set, or a code of
// its line-drawing set.
struct Glyph {
  wchar_t character = L' ';
  bool line_drawing = false;
};

// The 256 glyphs in the terminal's character set. On a UTF-8 terminal each is
// its Unicode character; otherwise ASCII stays, frames and shades use the
// line-drawing set, what the locale's set has is drawn as it is, and the
// rest gets a stand-in. No UTF-8 byte ever goes to a terminal that does not
// speak it.
std::array<Glyph, 256> glyphs_for_terminal(bool unicode) {
  std::array<Glyph, 256> glyphs{};
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const char32_t character = cp437_to_unicode(byte);
    Glyph& glyph = glyphs[static_cast<std::size_t>(b)];
    const NarrowGlyph narrow = narrow_glyph(byte);
    if (unicode) {
      glyph.character = static_cast<wchar_t>(character);
    } else if ((byte >= 0x20 && byte < 0x7F) || narrow.line_drawing || !locale_can_write(character)) {
      glyph.character = static_cast<wchar_t>(static_cast<unsigned char>(narrow.character));
      glyph.line_drawing = narrow.line_drawing;
    } else {
      glyph.character = static_cast<wchar_t>(character);
    }
  }
  return glyphs;
}

constexpr mmask_t mouse_events = BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED |
                                 BUTTON2_PRESSED | BUTTON2_RELEASED | BUTTON2_CLICKED |
                                 BUTTON3_PRESSED | BUTTON3_RELEASED | BUTTON3_CLICKED;

TerminalPc* holder = nullptr;
bool exit_handler_registered = false;

void restore_at_exit() {
  if (holder != nullptr) holder->restore();
}

}  // namespace

struct TerminalPc::Curses {
  SCREEN* screen = nullptr;
  std::FILE* output = nullptr;  // over signal_state.terminal_fd
  std::string previous_ctype;
  std::string enter;  // the escape string that enters the alternate screen
  // Sent after the terminal is given back, where it has no alternate screen
  // that would bring the user's screen back: a cleared screen, the cursor at
  // the top left, rather than the program's last picture.
  std::string clear_at_end;
  std::array<Glyph, 256> glyphs{};

  // The draw clock: raises draw_due every draw_interval_ms until stopped.
  // Reading a clock on every cell write would cost about as much as the
  // write itself; the flag costs a load. The thread blocks every signal, so
  // that the handlers always run on the program's own thread.
  std::mutex clock_mutex;
  std::condition_variable clock_stop;
  bool clock_stopping = false;
  std::thread clock;

  void start_clock(std::atomic<bool>& draw_due) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    clock = std::thread([this, &draw_due] {
      std::unique_lock<std::mutex> lock(clock_mutex);
      while (!clock_stop.wait_for(lock, std::chrono::milliseconds(draw_interval_ms),
                                  [this] { return clock_stopping; })) {
        draw_due.store(true, std::memory_order_relaxed);
      }
    });
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  void stop_clock() {
    if (!clock.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(clock_mutex);
      clock_stopping = true;
    }
    clock_stop.notify_all();
    clock.join();
  }
};

TerminalPc::TerminalPc() {
  // Until the terminal is taken this is the no-terminal backend.
  set_enter_always_waiting(true);
}

TerminalPc::~TerminalPc() { restore(); }

void TerminalPc::take_display() {
  if (attempted_) return;
  attempted_ = true;
  if (holder != nullptr) return;
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) return;
  // newterm would fall back on a terminal type "unknown"; no TERM is no terminal.
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return;

  // Normally installed at start-up already; a screen program without that
  // call gets it here, before the first handled signal could find the
  // terminal taken.
  install_fatal_signal_path();
  set_terminal_release(release_terminal_now);
  SignalBlock block;
  const int terminal_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (terminal_fd < 0) return;
  termios user_modes{};
  if (::tcgetattr(terminal_fd, &user_modes) != 0 || !terminal_can_draw(terminal_fd)) {
    ::close(terminal_fd);
    return;
  }
  std::FILE* output = ::fdopen(terminal_fd, "w");
  if (output == nullptr) {
    ::close(terminal_fd);
    return;
  }

  auto curses = std::make_unique<Curses>();
  curses->output = output;
  curses->previous_ctype = std::setlocale(LC_CTYPE, nullptr);
  curses->glyphs = glyphs_for_terminal(use_user_ctype());

  // What the program printed so far goes out before the library's first
  // escape sequences (newterm already sends some); from here on it is held.
  std::fflush(stdout);
  if (!held_output::begin()) {
    std::setlocale(LC_CTYPE, curses->previous_ctype.c_str());
    std::fclose(output);
    return;
  }
  // Ours first, so that the library installs none of its own.
  install_signal_handlers();
  ::use_tioctl(TRUE);  // the window's size wins over LINES and COLUMNS
  curses->screen = ::newterm(nullptr, output, stdin);
  if (curses->screen == nullptr) {
    uninstall_signal_handlers();
    std::setlocale(LC_CTYPE, curses->previous_ctype.c_str());
    held_output::release_to(terminal_fd);
    ::dup2(terminal_fd, STDOUT_FILENO);
    held_output::end();
    std::fclose(output);
    return;
  }

  terminal_mouse_ = has_capability("kmous");
  append_capability(curses->enter, "smcup");
  std::string leave;
  append_capability(leave, "sgr0");
  if (terminal_mouse_) leave += mouse_off;
  append_capability(leave, "cnorm");
  append_capability(leave, "rmkx");
  append_capability(leave, "rmcup");
  if (!has_capability("smcup")) {
    append_capability(curses->clear_at_end, "clear");
    leave += curses->clear_at_end;
  }
  signal_state.leave_length = std::min(leave.size(), sizeof signal_state.leave);
  std::memcpy(signal_state.leave, leave.data(), signal_state.leave_length);
  signal_state.terminal_fd = terminal_fd;
  signal_state.user_modes = user_modes;
  signal_state.stopped = 0;
  signal_state.continued = 0;
  signal_state.resized = 0;
  signal_state.taken = 1;

  ::raw();
  ::noecho();
  ::nonl();
  ::intrflush(stdscr, FALSE);
  ::keypad(stdscr, TRUE);
  ::nodelay(stdscr, TRUE);
  ::meta(stdscr, TRUE);
  ::set_escdelay(25);
  ::mouseinterval(0);
  signal_keys_ = false;  // raw() turned them off
  set_signal_keys(true);

  depth_ = ColourDepth::none;
  if (colours_wanted() && ::has_colors() && ::start_color() == OK) {
    if (COLORS >= 16 && COLOR_PAIRS >= colour_pairs_needed(ColourDepth::sixteen)) {
      depth_ = ColourDepth::sixteen;
    } else if (COLORS >= 8 && COLOR_PAIRS >= colour_pairs_needed(ColourDepth::eight)) {
      depth_ = ColourDepth::eight;
    }
  }
  const int foregrounds = depth_ == ColourDepth::sixteen ? 16 : 8;
  if (depth_ != ColourDepth::none) {
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < foregrounds; ++fg) {
        const int pair = colour_pair(fg, bg, depth_);
        if (pair != 0) ::init_pair(static_cast<short>(pair), static_cast<short>(fg), static_cast<short>(bg));
      }
    }
  }

  if (!exit_handler_registered) {
    exit_handler_registered = std::atexit(restore_at_exit) == 0;
  }
  curses_ = std::move(curses);
  holder = this;
  drawing_ = true;
  set_enter_always_waiting(false);
  // Without colours the BIOS reports the monochrome text mode.
  mode_ = depth_ == ColourDepth::none ? 7 : 3;
  set_mouse(terminal_mouse_, MouseStatus{0, 320, 96});
  mouse_reporting_ = false;
  mouse_buttons_ = 0;
  repaint_all_ = true;
  cursor_shown_ = -1;
  draw_due_.store(true, std::memory_order_relaxed);
  curses_->start_clock(draw_due_);
}

void TerminalPc::restore() {
  if (!drawing_) return;
  curses_->stop_clock();
  {
    SignalBlock block;
    if (signal_state.stopped == 0) draw_locked();
    if (mouse_reporting_) ::mousemask(0, nullptr);
    ::curs_set(1);
    ::endwin();
    write_all_signal_safe(signal_state.terminal_fd, curses_->clear_at_end.data(), curses_->clear_at_end.size());
    signal_state.taken = 0;
    release_held_output_now();
    // What stdio still buffers goes straight to the terminal, after all that
    // was held and without passing through a file that may be full.
    std::fflush(stdout);
    held_output::end();
    ::delscreen(curses_->screen);
    std::fclose(curses_->output);  // closes the duplicate; fd 1 is the terminal again
    signal_state.terminal_fd = -1;
    signal_state.stopped = 0;
    uninstall_signal_handlers();
  }
  std::setlocale(LC_CTYPE, curses_->previous_ctype.c_str());
  curses_.reset();
  holder = nullptr;
  drawing_ = false;
  mouse_reporting_ = false;
  set_mouse(false);
  set_enter_always_waiting(true);
}

void TerminalPc::video_written() {
  if (draw_due_.load(std::memory_order_relaxed)) draw();
}

bool TerminalPc::key_waiting() {
  if (drawing_) {
    handle_signals_seen();
    // The keyboard is asked: a key wait, where Ctrl-C is a key like any other.
    set_signal_keys(false);
    read_input();
  }
  return MemoryPc::key_waiting();
}

KeyStroke TerminalPc::read_key() {
  const KeyStroke key = MemoryPc::read_key();
  // The wait is over and the program works again.
  if (drawing_) set_signal_keys(true);
  return key;
}

void TerminalPc::idle() {
  if (!drawing_) return;
  draw();
  if (!keys_.empty()) return;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&input, 1, idle_wait_ms);
  if (ready > 0 && input_gone(input.revents)) {
    // No key can ever come: the terminal hung up (with SIGHUP ignored, or
    // not our controlling terminal) or its input ended. The run ends as a
    // hang-up ends it, never in a wait that polls for ever.
    end_as_signal(SIGHUP);
  }
}

bool TerminalPc::input_gone(short revents) {
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  // Readable with nothing to read: end of file.
  int waiting = 0;
  return (revents & POLLIN) != 0 && ::ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting == 0;
}

// ISIG turns Ctrl-C and Ctrl-\ into SIGINT and SIGQUIT (Ctrl-Z into SIGTSTP);
// BRKINT does the same for a break (Ctrl-Break on a console or a serial
// line). The library is told the new modes, so that a resume after a stop
// puts back these and not the ones it set last.
void TerminalPc::set_signal_keys(bool on) {
  if (on == signal_keys_) return;
  SignalBlock block;
  termios modes{};
  if (::tcgetattr(signal_state.terminal_fd, &modes) != 0) return;
  if (on) {
    modes.c_lflag |= ISIG;
    modes.c_iflag |= BRKINT;
  } else {
    modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    modes.c_iflag &= ~static_cast<tcflag_t>(BRKINT);
  }
  if (::tcsetattr(signal_state.terminal_fd, TCSANOW, &modes) != 0) return;
  ::def_prog_mode();
  signal_keys_ = on;
}

std::uint16_t TerminalPc::mouse_driver_reset() {
  // A reset driver has its buttons up and the pointer in the screen's middle.
  mouse_buttons_ = 0;
  mouse_ = MouseStatus{0, 320, 96};
  return MemoryPc::mouse_driver_reset();
}

void TerminalPc::draw() {
  if (!drawing_ || handle_signals_seen()) return;
  SignalBlock block;
  draw_locked();
}

void TerminalPc::draw_locked() {
  held_output::collect();
  const int terminal_rows = ::getmaxy(stdscr);
  const int terminal_columns = ::getmaxx(stdscr);
  if (draw_small_terminal_notice(terminal_rows, terminal_columns)) return;
  const ShownArea area = shown_area(terminal_rows, terminal_columns, cursor_.row + 1);
  if (area.first_row != drawn_first_row_) repaint_all_ = true;
  if (repaint_all_) ::werase(stdscr);
  // The row that the wait notice covered, drawn whole again.
  const int stale_row = notice_row_stale_ ? area.rows - 1 : -1;

  const std::uint8_t* page = shown_memory();
  for (int y = 0; y < area.rows; ++y) {
    const std::size_t row_start = static_cast<std::size_t>(area.first_row - 1 + y) * 160;
    const std::uint8_t* now = page + row_start;
    std::uint8_t* drawn = drawn_.data() + row_start;
    const bool whole_row = repaint_all_ || y == stale_row;
    if (!whole_row && std::memcmp(now, drawn, 160) == 0) continue;
    for (int x = 0; x < area.columns; ++x) {
      const std::size_t at = static_cast<std::size_t>(x) * 2;
      if (!whole_row && now[at] == drawn[at] && now[at + 1] == drawn[at + 1]) continue;
      put_page_cell(y, x, now[at], now[at + 1]);
    }
    std::memcpy(drawn, now, 160);
  }
  notice_row_stale_ = false;
  draw_notice(area);

  // The BIOS cursor is the terminal's while it is visible and shown.
  const int cursor_y = cursor_.row + 1 - area.first_row;
  const int cursor_x = cursor_.column;
  const bool show_cursor = cursor_.start_line < 0x20 && cursor_y >= 0 && cursor_y < area.rows &&
                           cursor_x < area.columns;
  if (show_cursor) ::wmove(stdscr, cursor_y, cursor_x);
  if ((show_cursor ? 1 : 0) != cursor_shown_) {
    // Unknown (-1) after a stop: the library may believe the terminal has
    // the visibility wanted and send nothing, so it is told the other first.
    if (cursor_shown_ < 0) ::curs_set(show_cursor ? 0 : 1);
    cursor_shown_ = show_cursor ? 1 : 0;
    ::curs_set(cursor_shown_);
  }

  // The terminal reports the mouse only while the pointer is visible.
  const bool want_mouse = terminal_mouse_ && mouse_level_ == 0;
  if (want_mouse != mouse_reporting_) {
    ::mousemask(want_mouse ? mouse_events : 0, nullptr);
    mouse_reporting_ = want_mouse;
  }

  ::wnoutrefresh(stdscr);
  ::doupdate();
  repaint_all_ = false;
  drawn_first_row_ = area.first_row;
  draw_due_.store(false, std::memory_order_relaxed);
  ++draw_count_;
}

void TerminalPc::put_page_cell(int y, int x, std::uint8_t character, std::uint8_t attribute) {
  const CellLook look = cell_look(attribute, depth_);
  const Glyph glyph =
      look.hidden || shade_shown_as_space(character, attribute, depth_) ? Glyph{} : curses_->glyphs[character];
  const wchar_t text[2] = {glyph.character, L'\0'};
  attr_t attributes = A_NORMAL;
  if (look.bold) attributes |= A_BOLD;
  if (look.underline) attributes |= A_UNDERLINE;
  if (look.reverse) attributes |= A_REVERSE;
  if (glyph.line_drawing) attributes |= A_ALTCHARSET;
  const int pair = colour_pair(look.foreground, look.background, depth_);
  cchar_t cell{};
  ::setcchar(&cell, text, attributes, static_cast<short>(pair), nullptr);
  ::mvwadd_wchnstr(stdscr, y, x, &cell, 1);
}

namespace {

// Plain ASCII text into the library's screen from (y, x), at most count
// cells, the rest of the count filled with spaces; without moving the cursor
// (a write to the last cell must not scroll).
void put_plain_text(int y, int x, const std::string& text, int count, attr_t attributes) {
  for (int i = 0; i < count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const wchar_t character[2] = {at < text.size() ? static_cast<wchar_t>(text[at]) : L' ', L'\0'};
    cchar_t cell{};
    ::setcchar(&cell, character, attributes, 0, nullptr);
    ::mvwadd_wchnstr(stdscr, y, x + i, &cell, 1);
  }
}

}  // namespace

bool TerminalPc::draw_small_terminal_notice(int rows, int columns) {
  const bool small = rows < 24 || columns < 80;
  if (!small || small_notice_dismissed_) {
    if (small_notice_shown_) {
      small_notice_shown_ = false;
      repaint_all_ = true;
    }
    return false;
  }
  ::werase(stdscr);
  const std::vector<std::string> lines = wrap_words(small_terminal_notice(columns, rows), columns);
  const int first = std::max(0, (rows - static_cast<int>(lines.size())) / 2);
  for (int i = 0; i < static_cast<int>(lines.size()) && first + i < rows; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i)];
    put_plain_text(first + i, 0, line, static_cast<int>(line.size()), A_NORMAL);
  }
  if (cursor_shown_ != 0) {
    if (cursor_shown_ < 0) ::curs_set(1);
    ::curs_set(0);
    cursor_shown_ = 0;
  }
  ::wnoutrefresh(stdscr);
  ::doupdate();
  small_notice_shown_ = true;
  repaint_all_ = true;  // the page comes back whole
  draw_due_.store(false, std::memory_order_relaxed);
  ++draw_count_;
  return true;
}

void TerminalPc::draw_notice(const ShownArea& area) {
  if (notice_.empty() || area.rows == 0) return;
  put_plain_text(area.rows - 1, 0, notice_, area.columns, A_REVERSE);
}

void TerminalPc::set_notice(const std::string& text) {
  if (text == notice_) return;
  if (text.empty()) notice_row_stale_ = true;
  notice_ = text;
}

void TerminalPc::discard_typeahead() {
  // What the terminal has not handed over yet, and what it has.
  if (drawing_) ::flushinp();
  MemoryPc::discard_typeahead();
}

void TerminalPc::take_key(KeyStroke key) {
  if (small_notice_shown_) {
    small_notice_dismissed_ = true;
    draw_due_.store(true, std::memory_order_relaxed);
    return;
  }
  queue_key(key);
}

void TerminalPc::read_input() {
  for (;;) {
    wint_t got = 0;
    const int kind = ::wget_wch(stdscr, &got);
    if (kind == ERR) break;
    if (kind == KEY_CODE_YES) {
      const int code = static_cast<int>(got);
      if (code == KEY_MOUSE) {
        take_mouse_event();
      } else if (code == KEY_RESIZE) {
        signal_state.resized = 1;
      } else if (const auto key = key_for_curses_code(code)) {
        take_key(*key);
      }
    } else {
      take_key(key_for_character(static_cast<char32_t>(got)));
    }
  }
}

void TerminalPc::take_mouse_event() {
  MEVENT event{};
  if (::getmouse(&event) != OK) return;
  struct Button {
    mmask_t pressed, released, clicked;
    std::uint16_t bit;
  };
  static constexpr Button buttons[] = {
      {BUTTON1_PRESSED, BUTTON1_RELEASED, BUTTON1_CLICKED, 1},  // left
      {BUTTON3_PRESSED, BUTTON3_RELEASED, BUTTON3_CLICKED, 2},  // right
      {BUTTON2_PRESSED, BUTTON2_RELEASED, BUTTON2_CLICKED, 4},  // middle
  };
  for (const Button& b : buttons) {
    if ((event.bstate & b.pressed) != 0) mouse_buttons_ = static_cast<std::uint16_t>(mouse_buttons_ | b.bit);
    if ((event.bstate & (b.released | b.clicked)) != 0) {
      mouse_buttons_ = static_cast<std::uint16_t>(mouse_buttons_ & ~b.bit);
    }
  }
  const int row = std::clamp(event.y + drawn_first_row_ - 1, 0, 24);
  const int column = std::clamp(event.x, 0, 79);
  mouse_ = MouseStatus{mouse_buttons_, static_cast<std::uint16_t>(column * 8), static_cast<std::uint16_t>(row * 8)};
}

bool TerminalPc::handle_signals_seen() {
  if (signal_state.continued == 0 && signal_state.resized == 0) return false;
  SignalBlock block;
  if (signal_state.continued != 0) {
    signal_state.continued = 0;
    signal_state.stopped = 0;
    // Whatever the shell did to the terminal meanwhile: our modes and the
    // keypad mode again (reset_prog_mode sends that), the alternate screen,
    // and below the cursor, the mouse mode and a repaint of everything. Not
    // the library's endwin-and-refresh: endwin would leave the alternate
    // screen once more and so put the shell's cursor back where the program
    // started, over the lines the shell printed while it was stopped.
    ::reset_prog_mode();
    write_all_signal_safe(signal_state.terminal_fd, curses_->enter.data(), curses_->enter.size());
    if (mouse_reporting_) {
      ::mousemask(0, nullptr);
      mouse_reporting_ = false;
    }
    cursor_shown_ = -1;
    signal_state.resized = 1;  // the size may have changed while stopped
  }
  if (signal_state.resized != 0) {
    signal_state.resized = 0;
    small_notice_dismissed_ = false;  // a new size: told again if still too small
    winsize size{};
    if (::ioctl(signal_state.terminal_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      ::resize_term(size.ws_row, size.ws_col);
    }
    ::clearok(curscr, TRUE);
  }
  repaint_all_ = true;
  draw_locked();
  return true;
}

std::unique_ptr<Pc> make_terminal_pc() { return std::make_unique<TerminalPc>(); }

}  // namespace quorvane::platform
