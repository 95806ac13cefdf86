#pragma once
// The host's stand-in for the PC the screen layer was written for: the text
// video buffer, the BIOS video, cursor and keyboard services, the CGA ports
// and the mouse driver. Each member keeps the meaning of the PC service it
// is named after; the screen layer above holds all the logic.
//
// Backends: MemoryPc (below) keeps the PC's state in memory and is the
// no-terminal backend; the terminal backend shows MemoryPc's page 0 on a real
// terminal; tests use a scripted double derived from MemoryPc.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace quorvane::platform {

// Size of one adapter's video buffer (B800h colour, B000h monochrome).
inline constexpr std::size_t video_memory_bytes = 32 * 1024;
inline constexpr std::uint16_t colour_segment = 0xB800;
inline constexpr std::uint16_t mono_segment = 0xB000;
inline constexpr std::uint16_t cga_status_port = 0x3DA;
inline constexpr std::uint16_t cga_mode_port = 0x3D8;

// INT 10h function 03h: page-0 cursor, row and column counted from 0.
struct CursorState {
  std::uint8_t row = 0;
  std::uint8_t column = 0;
  std::uint8_t start_line = 6;
  std::uint8_t end_line = 7;
};

// INT 16h function 00h: AL and AH.
struct KeyStroke {
  std::uint8_t ascii = 0;
  std::uint8_t scan = 0;
};

// INT 33h AX=3: button bits in BX, pixel position in CX (x) and DX (y).
struct MouseStatus {
  std::uint16_t buttons = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};

class Pc {
 public:
  Pc() = default;
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;
  virtual ~Pc() = default;

  // The first step of the adapter set-up (video_init): a terminal backend
  // takes the terminal here, not before. Later calls do nothing.
  virtual void take_display() = 0;
  // Puts the user's terminal back as it was. Idempotent; nothing to do for a
  // backend without a terminal.
  virtual void restore() = 0;
  // True while a real terminal shows the screen.
  virtual bool is_terminal() const = 0;

  // The video buffer of the adapter at segment (B000h or B800h; any other
  // value gives B800h's): video_memory_bytes bytes, addressed linearly.
  // video_init writes the screen to B000h's in mode 7 (whether or not an EGA
  // answers) and to B800h's in the other text modes.
  virtual std::uint8_t* video_memory(std::uint16_t segment) = 0;
  // Told after every cell operation; must be cheap. A terminal backend
  // redraws from here at most about 30 times a second.
  virtual void video_written() = 0;

  // INT 10h.
  virtual std::uint8_t video_mode() = 0;                                     // AH=0Fh
  virtual void set_video_mode(std::uint8_t mode) = 0;                         // AH=00h
  virtual void set_display_page(std::uint8_t page) = 0;                       // AX=05xxh
  virtual bool ega_answers() = 0;                                             // AH=12h BL=10h
  virtual void set_cursor_shape(std::uint8_t start, std::uint8_t end) = 0;    // AH=01h
  virtual void set_cursor_position(std::uint8_t row, std::uint8_t col) = 0;   // AH=02h, page 0
  virtual CursorState cursor() = 0;                                           // AH=03h, page 0

  // CGA ports, the BIOS mode-control byte at 0040:0065, CLI/STI.
  virtual std::uint8_t read_port(std::uint16_t port) = 0;
  virtual void write_port(std::uint16_t port, std::uint8_t value) = 0;
  virtual std::uint8_t bios_mode_control() = 0;
  virtual void disable_interrupts() = 0;
  virtual void enable_interrupts() = 0;

  // INT 16h.
  virtual bool key_waiting() = 0;    // AH=01h: the key stays waiting
  virtual KeyStroke read_key() = 0;  // AH=00h: removes the next key; call only when one waits
  // Called between key_waiting polls of a key wait: a terminal backend draws
  // and then blocks until input arrives or a short time has passed.
  virtual void idle() = 0;

  // INT 33h.
  virtual std::uint16_t mouse_driver_reset() = 0;  // AX=0: 0 when no mouse
  virtual void mouse_driver_show() = 0;            // AX=1
  virtual void mouse_driver_hide() = 0;            // AX=2
  virtual MouseStatus mouse_driver_status() = 0;   // AX=3

  // Host services with no BIOS counterpart.
  // Sends all that was written to the screen to the display now, whatever
  // the drawing policy would do: before the program blocks in something
  // other than a key wait.
  virtual void present() = 0;
  // Before a step that may block but mostly does not (the next batch's
  // read): sends what was written to the display if the drawing policy
  // would draw by now. A backend that draws at most so often draws only
  // when a draw is due; every other one presents.
  virtual void present_when_due() { present(); }
  // A line of plain ASCII text shown on the display's bottom row in place of
  // what the page has there; the video buffer is not touched. An empty text
  // takes the line away and the page's row shows again.
  virtual void set_notice(const std::string& text) = 0;
  // Throws away every key typed and not yet read.
  virtual void discard_typeahead() = 0;
};

// A PC whose whole state lives in memory. As the no-terminal backend it draws
// nothing and its keyboard acts as though Enter were always waiting.
class MemoryPc : public Pc {
 public:
  MemoryPc();

  void take_display() override {}
  void restore() override {}
  bool is_terminal() const override { return false; }

  std::uint8_t* video_memory(std::uint16_t segment) override;
  void video_written() override {}

  std::uint8_t video_mode() override { return mode_; }
  void set_video_mode(std::uint8_t mode) override;
  // Page 0 is the only page ever shown; video_init selects it.
  void set_display_page(std::uint8_t /*page*/) override {}
  bool ega_answers() override { return ega_; }
  void set_cursor_shape(std::uint8_t start, std::uint8_t end) override;
  void set_cursor_position(std::uint8_t row, std::uint8_t col) override;
  CursorState cursor() override { return cursor_; }

  // The status port alternates between "in retrace" (bits 0 and 3) and "not"
  // on every read, so a retrace wait always ends.
  std::uint8_t read_port(std::uint16_t port) override;
  void write_port(std::uint16_t port, std::uint8_t value) override;
  std::uint8_t bios_mode_control() override { return bios_mode_control_; }
  void disable_interrupts() override {}
  void enable_interrupts() override {}

  bool key_waiting() override;
  KeyStroke read_key() override;
  void idle() override {}

  std::uint16_t mouse_driver_reset() override;
  void mouse_driver_show() override;
  void mouse_driver_hide() override;
  MouseStatus mouse_driver_status() override { return mouse_; }

  void present() override {}
  void set_notice(const std::string& text) override { notice_ = text; }
  void discard_typeahead() override { keys_.clear(); }
  // The notice last set (nothing shows it here).
  const std::string& notice() const { return notice_; }

  // The buffer the adapter shows in the current mode: B000h's in mode 7,
  // B800h's in every other mode. video_init puts the screen there.
  std::uint8_t* shown_memory() { return mode_ == 7 ? mono_.data() : colour_.data(); }

  // State for backends and tests.
  void queue_key(KeyStroke key) { keys_.push_back(key); }
  // With no key queued, key_waiting answers this and read_key gives Enter
  // (13, scan 1Ch). On for the no-terminal backend.
  void set_enter_always_waiting(bool on) { enter_always_ = on; }
  void set_mode_value(std::uint8_t mode) { mode_ = mode; }
  void set_mouse(bool present, MouseStatus status = {}) { mouse_present_ = present; mouse_ = status; }
  // Pointer hide level as a mouse driver keeps it: 0 visible, below 0 hidden.
  int mouse_level() const { return mouse_level_; }

 protected:
  std::array<std::uint8_t, video_memory_bytes> colour_{};
  std::array<std::uint8_t, video_memory_bytes> mono_{};
  std::uint8_t mode_ = 3;
  bool ega_ = true;
  CursorState cursor_{};
  std::uint8_t bios_mode_control_ = 0x29;
  bool status_toggle_ = false;
  std::deque<KeyStroke> keys_;
  bool enter_always_ = false;
  bool mouse_present_ = false;
  int mouse_level_ = -1;
  MouseStatus mouse_{};
  std::string notice_;
};

// The backend in use. Unless a test installed one, the first call chooses:
// the terminal backend when standard input and standard output are both
// terminals, else the no-terminal backend.
Pc& pc();
// Installs a backend (not owned); nullptr lets the next pc() choose again.
void set_pc(Pc* backend);

// The terminal backend (ncursesw; on Windows the console, console_pc.h). It
// touches the terminal only from take_display() on; if the terminal cannot
// be opened there it acts as the no-terminal backend.
std::unique_ptr<Pc> make_terminal_pc();

}  // namespace quorvane::platform
