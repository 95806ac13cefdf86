#pragma once
// The console backend of the PC on Windows: MemoryPc's page 0 shown on a
// second console screen buffer, the console's key and mouse events as the
// BIOS keyboard and the mouse driver.
//
// Lifetime of the console:
//   - Until take_display() nothing touches it. There, if standard input and
//     standard output are both the console, a new screen buffer of at least
//     80x25 cells is made the active one and the input mode is set to raw
//     keys (Ctrl+C is a key, as on the PC) with window and mouse events.
//     Otherwise (either handle redirected, no console) the backend stays a
//     no-terminal MemoryPc whose keyboard always has Enter waiting.
//   - A console that delivers Ctrl+C as a control event even in raw mode
//     (Wine's, on a terminal) ends the run with it while the program works
//     (platform/process/run_endings.h), as Ctrl-C does on Linux; from the
//     moment the keyboard is asked (key_waiting) until a key is taken
//     (read_key) it is taken here instead and is the key 3, as in raw mode
//     and on the PC.
//   - restore() gives it back: the user's screen buffer active again, the
//     input mode as it was. What the program printed on standard output
//     meanwhile went to the user's buffer and shows there, in order. It runs
//     from an exit handler registered by take_display, from the destructor,
//     and as the last step of the run endings (platform/process/run_endings.h) for
//     Ctrl+Break, the console window being closed, log-off and shut-down,
//     after which Windows ends the process as it would have.
//
// Drawing: cell operations only write memory; video_written() and
// present_when_due() draw when at least draw_interval_ms passed since the
// last draw, idle() before it waits for input, present() at once. A console
// window with fewer than 25 rows shows the top of the page, or the part that
// ends with the cursor's row when the cursor lies below (as the Linux build
// shows a small terminal); a larger buffer shows the page top left with the
// rest cleared. Over the page: the notice (set_notice) on the bottom row of
// what the window shows of it, black on grey, as the Linux build shows it in
// reverse video.
//
// Typeahead: discard_typeahead() reads the console's pending input and drops
// its keys (and a Ctrl+C taken as a key), so a key typed while the program
// worked does not end the key wait that follows. A window size or mouse
// event among them still takes effect, as it would in a key wait: flushing
// the console's input would lose it, leaving the buffer unfitted to the
// window or a mouse button seen as held.
//
// Only one ConsolePc can hold the console at a time.

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/pc/pc.h"

namespace quorvane::platform {

class ConsolePc : public MemoryPc {
 public:
  static constexpr ULONGLONG draw_interval_ms = 33;
  static constexpr DWORD idle_wait_ms = 100;

  ConsolePc() = default;
  ~ConsolePc() override;

  void take_display() override;
  void restore() override;
  bool is_terminal() const override { return drawing_; }

  void video_written() override;
  bool key_waiting() override;
  KeyStroke read_key() override;
  void idle() override;
  std::uint16_t mouse_driver_reset() override;
  void mouse_driver_show() override;
  void mouse_driver_hide() override;
  void present() override { draw(); }
  void present_when_due() override;
  void set_notice(const std::string& text) override;
  void discard_typeahead() override;

  // Sends page 0 (if it changed) and the cursor to the console now.
  void draw();

 private:
  friend void release_console_now() noexcept;
  friend BOOL WINAPI take_ctrl_c_as_key(DWORD event);

  void restore_locked();
  void draw_locked();
  void read_input();
  void take_mouse_event(const MOUSE_EVENT_RECORD& event);
  void fit_buffer();
  void follow_cursor(SHORT cursor_row);
  SHORT shown_bottom_row();
  void update_input_mode();

  bool attempted_ = false;  // take_display ran (it runs once)
  bool drawing_ = false;    // the console is ours and shows page 0
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE users_buffer_ = INVALID_HANDLE_VALUE;  // standard output's buffer
  HANDLE buffer_ = INVALID_HANDLE_VALUE;        // ours, active while drawing
  DWORD users_input_mode_ = 0;
  CONSOLE_CURSOR_INFO users_cursor_{};
  bool mouse_input_ = false;  // mouse events asked for (pointer visible)
  // Set by key_waiting, cleared by read_key; read by the control handler.
  std::atomic<bool> in_key_wait_{false};
  std::atomic<int> ctrl_c_taken_{0};  // by the control handler, not yet queued
  std::uint16_t mouse_buttons_ = 0;
  ULONGLONG last_draw_ms_ = 0;
  bool repaint_all_ = true;
  CursorState drawn_cursor_{};
  bool cursor_drawn_ = false;
  std::array<std::uint8_t, 25 * 160> drawn_{};
  std::string drawn_notice_;  // the notice on the console, over drawn_notice_row_
  SHORT drawn_notice_row_ = -1;
};

}  // namespace quorvane::platform
