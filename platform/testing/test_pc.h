#pragma once
// A scripted PC for tests: any start mode, an EGA that answers or not, a CGA
// whose status port answers from a script, keys queued by the test (at once
// or after some idle calls), a mouse at a chosen pixel position. Every call
// the screen layer makes is recorded in order, with a snapshot of one
// watched cell, so a test can see what was written when. Misuse of the
// fixture (a key read with none waiting, a wait that the script can never
// end) aborts with "fixture broken".

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/pc/pc.h"

namespace quorvane::platform {

struct PcEvent {
  enum class Kind {
    take_display,
    video_memory,
    video_written,
    video_mode_read,
    set_video_mode,
    set_display_page,
    ega_query,
    set_cursor_shape,
    set_cursor_position,
    cursor_read,
    port_read,
    port_write,
    bios_byte_read,
    disable_interrupts,
    enable_interrupts,
    key_query,
    key_read,
    idle,
    mouse_reset,
    mouse_show,
    mouse_hide,
    mouse_status,
  };
  Kind kind;
  std::uint16_t port = 0;  // port_read, port_write
  std::uint8_t value = 0;  // the byte read or written, the mode, the page
  std::array<std::uint8_t, 2> watched{};  // the watched cell when the call was made
};

class TestPc : public MemoryPc {
 public:
  explicit TestPc(std::uint8_t mode = 3, bool ega = true);

  // Calls made since construction or clear_events().
  const std::vector<PcEvent>& events() const { return events_; }
  std::vector<PcEvent> events_of(std::initializer_list<PcEvent::Kind> kinds) const;
  std::size_t count(PcEvent::Kind kind) const;
  void clear_events() { events_.clear(); }

  // Each event records the two bytes of this cell of this segment's buffer.
  void watch(std::uint16_t segment, std::uint16_t offset);

  // Status port 3DAh: the queued values in order, then the default on every
  // read. Without a default it alternates between 09h (in vertical retrace)
  // and 00h, so that every retrace wait ends.
  void queue_status(std::initializer_list<std::uint8_t> values);
  void set_status_default(std::uint8_t value) { status_default_ = value; }
  std::size_t status_queued() const { return status_.size(); }
  void set_bios_mode_control(std::uint8_t value) { bios_mode_control_ = value; }

  // A key that starts waiting after idle() has been called idles times
  // (counted from when the keys before it were read).
  void queue_key(KeyStroke key, int idles = 0);
  std::size_t keys_queued() const { return pending_keys_.size(); }

  // Direct access to the state, bypassing the event log.
  std::uint8_t* memory(std::uint16_t segment) {
    return segment == mono_segment ? mono_.data() : colour_.data();
  }
  CursorState cursor_state() const { return cursor_; }
  std::uint8_t mode() const { return mode_; }

  // Pc, recorded.
  void take_display() override;
  std::uint8_t* video_memory(std::uint16_t segment) override;
  void video_written() override;
  std::uint8_t video_mode() override;
  void set_video_mode(std::uint8_t mode) override;
  void set_display_page(std::uint8_t page) override;
  bool ega_answers() override;
  void set_cursor_shape(std::uint8_t start, std::uint8_t end) override;
  void set_cursor_position(std::uint8_t row, std::uint8_t col) override;
  CursorState cursor() override;
  std::uint8_t read_port(std::uint16_t port) override;
  void write_port(std::uint16_t port, std::uint8_t value) override;
  std::uint8_t bios_mode_control() override;
  void disable_interrupts() override;
  void enable_interrupts() override;
  bool key_waiting() override;
  KeyStroke read_key() override;
  void idle() override;
  std::uint16_t mouse_driver_reset() override;
  void mouse_driver_show() override;
  void mouse_driver_hide() override;
  MouseStatus mouse_driver_status() override;

 private:
  struct PendingKey {
    KeyStroke key;
    int idles;
  };

  void record(PcEvent::Kind kind, std::uint16_t port = 0, std::uint8_t value = 0);

  std::vector<PcEvent> events_;
  std::optional<std::uint16_t> watched_segment_;
  std::uint16_t watched_offset_ = 0;
  std::deque<std::uint8_t> status_;
  std::optional<std::uint8_t> status_default_;
  long default_reads_ = 0;
  std::deque<PendingKey> pending_keys_;
};

// Installs a backend for the life of the object and puts back nullptr.
class ScopedPc {
 public:
  explicit ScopedPc(Pc& backend) { set_pc(&backend); }
  ~ScopedPc() { set_pc(nullptr); }
  ScopedPc(const ScopedPc&) = delete;
  ScopedPc& operator=(const ScopedPc&) = delete;
};

// Aborts the test program with "fixture broken: " and the reason.
[[noreturn]] void fixture_broken(const char* reason);

}  // namespace quorvane::platform
