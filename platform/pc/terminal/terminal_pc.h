#pragma once
// The terminal backend of the PC: MemoryPc's page 0 shown on the user's
// terminal through ncursesw, the terminal's keyboard and mouse as the BIOS
// keyboard and the mouse driver.
//
// Lifetime of the terminal:
//   - Until take_display() nothing touches it. There the terminal is taken:
//     alternate screen, raw keys, standard output held (fd 1 points at the
//     hold of platform/pc/terminal/terminal_held_output.h; the screen is drawn through a
//     duplicate of the original descriptor). If the terminal cannot be
//     opened (standard input or output is no terminal, TERM is unset or
//     unknown or names a terminal without cursor addressing, another
//     TerminalPc holds it), the backend stays a no-terminal MemoryPc whose
//     keyboard always has Enter waiting.
//   - The terminal's character set is the locale's: Unicode glyphs in a
//     UTF-8 locale, else ASCII, the line-drawing set and stand-ins. NO_COLOR
//     (set, not empty) draws as a terminal without colours (mode 7).
//   - restore() gives it back: main screen, the user's modes, cursor visible;
//     fd 1 is put back and what was held is copied to it, in order. It runs
//     from an exit handler registered by take_display (so after the handlers
//     registered later, the screen guard's among them), and from the
//     destructor. For every ending signal the fatal-signal path of
//     platform/process/run_endings.h gives it back (and prints what was held) before
//     the process ends by the signal (status 128 + its number).
//     A terminal without an alternate screen is left cleared, the cursor at
//     the top left, rather than with the program's last picture.
//     After restore() the backend draws nothing and acts as no terminal.
//   - Keys: while the program works the terminal's signal keys are on, so
//     Ctrl-C (and a break) ends the run as SIGINT does, even in the middle
//     of a long wait for a held record. From the moment the keyboard is
//     asked (key_waiting) until a key is taken (read_key) they are off, and
//     Ctrl-C is the key 3, as on the PC.
//   - A key wait on a terminal that has gone away (hang-up, end of input)
//     ends the run as SIGHUP would.
//   - SIGTSTP puts the terminal back before the process stops; after SIGCONT
//     (and after SIGWINCH, at the new size) the next draw repaints it all.
//   Stop, continue and resize signals whose disposition was not the default
//   when the terminal was taken (ignored, or handled by the program) are
//   left as they were.
//
// Drawing: cell operations only write memory. video_written() draws when the
// draw clock (a thread that only raises a flag, every draw_interval_ms while
// the terminal is taken) says a draw is due, so at most about 30 times a
// second; idle() draws before it waits for input, and restore() before it
// gives the terminal back. A draw sends only the cells that changed since the
// last. Over the page: the notice (set_notice) on the bottom row of what the
// page shows; in place of it, on a terminal smaller than 80x24, a notice
// asking for a larger one, until the terminal is resized to fit or a key
// (which the program does not get) puts it away until the next resize.
//
// Only one TerminalPc can hold the terminal at a time (signals, exit handler
// and fd 1 are the process's).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/pc/pc.h"
#include "platform/pc/terminal/terminal_map.h"

namespace quorvane::platform {

class TerminalPc : public MemoryPc {
 public:
  // At most this often while the program works (about 30 draws a second).
  static constexpr std::int64_t draw_interval_ms = 33;
  // The longest idle() waits for input.
  static constexpr int idle_wait_ms = 100;

  TerminalPc();
  ~TerminalPc() override;

  void take_display() override;
  void restore() override;
  bool is_terminal() const override { return drawing_; }

  void video_written() override;
  bool key_waiting() override;
  KeyStroke read_key() override;
  void idle() override;
  std::uint16_t mouse_driver_reset() override;

  void present() override { draw(); }
  void present_when_due() override {
    if (draw_due_.load(std::memory_order_relaxed)) draw();
  }
  void set_notice(const std::string& text) override;
  void discard_typeahead() override;

  // Sends what changed on page 0 (and the cursor) to the terminal now.
  void draw();
  // Draws sent to the terminal so far.
  std::uint64_t draw_count() const { return draw_count_; }

 private:
  struct Curses;  // the ncursesw screen and the descriptors behind it

  // The library's input modes: raw keys, no echo, keypad and mouse codes,
  // the signal keys on.
  void set_input_modes();

  void read_input();
  // A key read from the terminal: it puts the size notice away if that is
  // shown, else it is queued.
  void take_key(KeyStroke key);
  void take_mouse_event();
  // Acts on a SIGCONT or SIGWINCH seen since the last look: resumes the
  // terminal and repaints it all. True when it drew.
  bool handle_signals_seen();
  void draw_locked();
  // One page cell into the library's screen at (y, x): its glyph in the
  // terminal's character set, its attribute as the terminal can show it.
  void put_page_cell(int y, int x, std::uint8_t character, std::uint8_t attribute);
  // In place of the page on a terminal smaller than 80x24, until it is
  // enlarged or a key is pressed: true when it drew the notice.
  bool draw_small_terminal_notice(int rows, int columns);
  // The wait notice over the bottom row of what the page shows.
  void draw_notice(const ShownArea& area);
  // Terminal signal keys (ISIG, BRKINT) on or off.
  void set_signal_keys(bool on);
  // From poll's answer on standard input: no key can come any more.
  static bool input_gone(short revents);

  std::unique_ptr<Curses> curses_;
  bool attempted_ = false;  // take_display ran (it runs once)
  bool drawing_ = false;    // the terminal is ours and shows page 0
  ColourDepth depth_ = ColourDepth::none;
  bool signal_keys_ = false;     // Ctrl-C and a break raise SIGINT
  bool terminal_mouse_ = false;  // the terminal reports the mouse
  bool mouse_reporting_ = false; // reporting currently switched on
  // Raised by the draw clock every draw_interval_ms, lowered by a draw.
  std::atomic<bool> draw_due_{false};
  std::uint64_t draw_count_ = 0;
  bool repaint_all_ = true;     // the drawn copy no longer matches the terminal
  int drawn_first_row_ = 1;
  int cursor_shown_ = -1;       // visibility last set on the terminal, -1 unknown
  std::uint16_t mouse_buttons_ = 0;
  bool small_notice_shown_ = false;      // the terminal shows the size notice
  bool small_notice_dismissed_ = false;  // a key put it away (until the next resize)
  bool notice_row_stale_ = false;        // the wait notice went: its row shows the page again
  // Page 0 as last sent to the terminal (80 x 25 cells, character then
  // attribute).
  std::array<std::uint8_t, 25 * 160> drawn_{};
};

}  // namespace quorvane::platform
