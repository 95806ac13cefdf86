#include "platform/pc/console/console_pc.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/pc/console/console_map.h"
#include "platform/process/run_endings.h"

namespace quorvane::platform {

namespace {

// The backend holding the console, for the control handler and the exit
// handler; a draw and a restore never run at once (the control handler runs
// on a thread of its own).
std::atomic<ConsolePc*> holder{nullptr};
std::mutex console_mutex;

constexpr SHORT page_columns = 80;
constexpr SHORT page_rows = 25;

void restore_at_exit() {
  if (ConsolePc* backend = holder.load()) backend->restore();
}

LONG WINAPI restore_on_crash(EXCEPTION_POINTERS* /*exception*/) {
  restore_at_exit();
  return EXCEPTION_CONTINUE_SEARCH;
}

bool same_cursor(const CursorState& a, const CursorState& b) {
  return a.row == b.row && a.column == b.column && a.start_line == b.start_line && a.end_line == b.end_line;
}

}  // namespace

// The console's release on the way out of a console control event (Ctrl+Break,
// the window closed, log-off, shut-down): the run endings' last step.
void release_console_now() noexcept {
  if (ConsolePc* backend = holder.load()) {
    std::lock_guard<std::mutex> hold(console_mutex);
    backend->restore_locked();
  }
}

// Called before the run endings' handler (the last registered is called
// first): Ctrl+C during a key wait on the console is the key, not the end.
BOOL WINAPI take_ctrl_c_as_key(DWORD event) {
  ConsolePc* backend = holder.load();
  if (event != CTRL_C_EVENT || backend == nullptr || !backend->in_key_wait_.load()) return FALSE;
  backend->ctrl_c_taken_.fetch_add(1);
  return TRUE;
}

ConsolePc::~ConsolePc() { restore(); }

void ConsolePc::take_display() {
  if (attempted_) return;
  attempted_ = true;
  input_ = ::GetStdHandle(STD_INPUT_HANDLE);
  users_buffer_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD output_mode = 0;
  if (holder.load() != nullptr || !::GetConsoleMode(input_, &users_input_mode_) ||
      !::GetConsoleMode(users_buffer_, &output_mode) || !::GetConsoleCursorInfo(users_buffer_, &users_cursor_)) {
    set_enter_always_waiting(true);
    return;
  }
  buffer_ = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer_ == INVALID_HANDLE_VALUE) {
    set_enter_always_waiting(true);
    return;
  }
  std::lock_guard<std::mutex> hold(console_mutex);
  fit_buffer();
  if (!::SetConsoleActiveScreenBuffer(buffer_)) {
    ::CloseHandle(buffer_);
    buffer_ = INVALID_HANDLE_VALUE;
    set_enter_always_waiting(true);
    return;
  }
  holder.store(this);
  drawing_ = true;
  update_input_mode();
  // A console on a terminal under Wine takes the terminal's keys into its
  // input only from the first wait on it on: without one here, keys typed
  // while the program works would reach the console's input only after the
  // typeahead is discarded.
  ::WaitForSingleObject(input_, 0);
  install_fatal_signal_path();
  static const bool ctrl_c_handler = ::SetConsoleCtrlHandler(take_ctrl_c_as_key, TRUE) != 0;
  (void)ctrl_c_handler;
  set_terminal_release(release_console_now);
  static const bool exit_handler = std::atexit(restore_at_exit) == 0;
  (void)exit_handler;
  ::SetUnhandledExceptionFilter(restore_on_crash);
  draw_locked();
}

void ConsolePc::restore() {
  if (!drawing_) return;
  std::lock_guard<std::mutex> hold(console_mutex);
  restore_locked();
}

void ConsolePc::restore_locked() {
  if (!drawing_) return;
  drawing_ = false;
  ::SetConsoleActiveScreenBuffer(users_buffer_);
  ::SetConsoleMode(input_, users_input_mode_);
  ::SetConsoleCursorInfo(users_buffer_, &users_cursor_);
  ::CloseHandle(buffer_);
  buffer_ = INVALID_HANDLE_VALUE;
  ConsolePc* self = this;
  holder.compare_exchange_strong(self, nullptr);
  // From here on the backend acts as no terminal: a key wait ends at once.
  set_enter_always_waiting(true);
  set_mouse(false);
}

void ConsolePc::video_written() { present_when_due(); }

void ConsolePc::present_when_due() {
  if (drawing_ && ::GetTickCount64() - last_draw_ms_ >= draw_interval_ms) draw();
}

bool ConsolePc::key_waiting() {
  if (drawing_) {
    in_key_wait_.store(true);
    read_input();
    for (int n = ctrl_c_taken_.exchange(0); n > 0; --n) queue_key(KeyStroke{3, 0x2E});
  }
  return MemoryPc::key_waiting();
}

KeyStroke ConsolePc::read_key() {
  const KeyStroke key = MemoryPc::read_key();
  in_key_wait_.store(false);
  return key;
}

void ConsolePc::idle() {
  if (!drawing_) return;
  draw();
  ::WaitForSingleObject(input_, idle_wait_ms);
}

void ConsolePc::discard_typeahead() {
  if (drawing_) {
    read_input();
    ctrl_c_taken_.store(0);
  }
  MemoryPc::discard_typeahead();
}

std::uint16_t ConsolePc::mouse_driver_reset() {
  mouse_buttons_ = 0;
  set_mouse(drawing_, MouseStatus{0, 320, 96});
  const std::uint16_t answer = MemoryPc::mouse_driver_reset();
  update_input_mode();
  return answer;
}

void ConsolePc::mouse_driver_show() {
  MemoryPc::mouse_driver_show();
  update_input_mode();
}

void ConsolePc::mouse_driver_hide() {
  MemoryPc::mouse_driver_hide();
  update_input_mode();
}

void ConsolePc::draw() {
  std::lock_guard<std::mutex> hold(console_mutex);
  draw_locked();
}

void ConsolePc::draw_locked() {
  if (!drawing_) return;
  // The cursor first: where the window lies decides the notice's row.
  if (!cursor_drawn_ || !same_cursor(cursor_, drawn_cursor_)) {
    const CONSOLE_CURSOR_INFO shape = console_cursor(cursor_.start_line, cursor_.end_line);
    ::SetConsoleCursorInfo(buffer_, &shape);
    const COORD at{static_cast<SHORT>(std::min<int>(cursor_.column, page_columns - 1)),
                   static_cast<SHORT>(std::min<int>(cursor_.row, page_rows - 1))};
    ::SetConsoleCursorPosition(buffer_, at);
    follow_cursor(at.Y);
    drawn_cursor_ = cursor_;
    cursor_drawn_ = true;
  }
  const SHORT notice_row = notice_.empty() ? SHORT{-1} : shown_bottom_row();
  const std::uint8_t* page = shown_memory();
  if (repaint_all_ || notice_ != drawn_notice_ || notice_row != drawn_notice_row_ ||
      std::memcmp(page, drawn_.data(), drawn_.size()) != 0) {
    std::array<CHAR_INFO, page_columns * page_rows> cells;
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = console_cell(page[2 * i], page[2 * i + 1]);
    if (notice_row >= 0) {
      CHAR_INFO* row = cells.data() + static_cast<std::size_t>(notice_row) * page_columns;
      for (std::size_t x = 0; x < static_cast<std::size_t>(page_columns); ++x) {
        const auto character = x < notice_.size() ? static_cast<unsigned char>(notice_[x]) : ' ';
        row[x].Char.UnicodeChar = static_cast<WCHAR>(character);
        row[x].Attributes = 0x70;
      }
    }
    SMALL_RECT region{0, 0, page_columns - 1, page_rows - 1};
    ::WriteConsoleOutputW(buffer_, cells.data(), COORD{page_columns, page_rows}, COORD{0, 0}, &region);
    std::memcpy(drawn_.data(), page, drawn_.size());
    drawn_notice_ = notice_;
    drawn_notice_row_ = notice_row;
    repaint_all_ = false;
  }
  last_draw_ms_ = ::GetTickCount64();
}

void ConsolePc::set_notice(const std::string& text) {
  std::lock_guard<std::mutex> hold(console_mutex);
  MemoryPc::set_notice(text);
}

// The page row on the window's bottom line: the page's last row when the
// window shows all of it.
SHORT ConsolePc::shown_bottom_row() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(buffer_, &info)) return page_rows - 1;
  return std::clamp<SHORT>(info.srWindow.Bottom, 0, page_rows - 1);
}

void ConsolePc::read_input() {
  DWORD pending = 0;
  while (::GetNumberOfConsoleInputEvents(input_, &pending) && pending > 0) {
    std::array<INPUT_RECORD, 32> records;
    DWORD got = 0;
    const DWORD asked = std::min<DWORD>(pending, static_cast<DWORD>(records.size()));
    if (!::ReadConsoleInputW(input_, records.data(), asked, &got) || got == 0) return;
    for (DWORD i = 0; i < got; ++i) {
      const INPUT_RECORD& record = records[i];
      if (record.EventType == KEY_EVENT) {
        if (const auto key = key_for_console_event(record.Event.KeyEvent)) {
          for (WORD n = std::max<WORD>(record.Event.KeyEvent.wRepeatCount, 1); n > 0; --n) queue_key(*key);
        }
      } else if (record.EventType == MOUSE_EVENT) {
        take_mouse_event(record.Event.MouseEvent);
      } else if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
        std::lock_guard<std::mutex> hold(console_mutex);
        fit_buffer();
      }
    }
  }
}

void ConsolePc::take_mouse_event(const MOUSE_EVENT_RECORD& event) {
  mouse_buttons_ = 0;
  if ((event.dwButtonState & FROM_LEFT_1ST_BUTTON_PRESSED) != 0) mouse_buttons_ |= 1;
  if ((event.dwButtonState & RIGHTMOST_BUTTON_PRESSED) != 0) mouse_buttons_ |= 2;
  if ((event.dwButtonState & FROM_LEFT_2ND_BUTTON_PRESSED) != 0) mouse_buttons_ |= 4;
  const int row = std::clamp<int>(event.dwMousePosition.Y, 0, page_rows - 1);
  const int column = std::clamp<int>(event.dwMousePosition.X, 0, page_columns - 1);
  mouse_ = MouseStatus{mouse_buttons_, static_cast<std::uint16_t>(column * 8), static_cast<std::uint16_t>(row * 8)};
}

// A window with fewer rows than the page shows its top, unless the cursor
// lies below that; then the cursor's row is the window's last (on 80x24:
// rows 1-24, or rows 2-25 while the cursor is on row 25), as the Linux build
// shows a small terminal.
void ConsolePc::follow_cursor(SHORT cursor_row) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(buffer_, &info)) return;
  const SHORT rows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
  if (rows >= page_rows) return;
  const SHORT top = cursor_row >= rows ? static_cast<SHORT>(cursor_row - rows + 1) : SHORT{0};
  if (top == info.srWindow.Top) return;
  const SMALL_RECT window{info.srWindow.Left, top, info.srWindow.Right, static_cast<SHORT>(top + rows - 1)};
  ::SetConsoleWindowInfo(buffer_, TRUE, &window);
}

// The buffer holds the whole page and at least the window: a smaller window
// scrolls over the page, a larger one shows it top left, the rest blank.
void ConsolePc::fit_buffer() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  SHORT columns = page_columns;
  SHORT rows = page_rows;
  if (::GetConsoleScreenBufferInfo(buffer_, &info)) {
    columns = std::max<SHORT>(columns, static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1));
    rows = std::max<SHORT>(rows, static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1));
  }
  ::SetConsoleScreenBufferSize(buffer_, COORD{columns, rows});
  const DWORD cells = static_cast<DWORD>(columns) * static_cast<DWORD>(rows);
  DWORD written = 0;
  ::FillConsoleOutputCharacterW(buffer_, L' ', cells, COORD{0, 0}, &written);
  ::FillConsoleOutputAttribute(buffer_, 0x07, cells, COORD{0, 0}, &written);
  repaint_all_ = true;
  cursor_drawn_ = false;
}

// Raw keys: no line editing, no echo, Ctrl+C a key; window size events;
// mouse events (with the console's own selection off) only while the
// pointer is visible, as the Linux build asks the terminal for them.
void ConsolePc::update_input_mode() {
  if (!drawing_) return;
  const bool want_mouse = mouse_present_ && mouse_level_ == 0;
  DWORD mode = ENABLE_EXTENDED_FLAGS | ENABLE_WINDOW_INPUT;
  if (want_mouse) {
    mode |= ENABLE_MOUSE_INPUT;
  } else {
    mode |= users_input_mode_ & ENABLE_QUICK_EDIT_MODE;
  }
  ::SetConsoleMode(input_, mode);
  mouse_input_ = want_mouse;
}

std::unique_ptr<Pc> make_terminal_pc() { return std::make_unique<ConsolePc>(); }

}  // namespace quorvane::platform
