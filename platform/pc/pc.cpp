#include "platform/pc/pc.h"

#include <unistd.h>

namespace quorvane::platform {

namespace {

// A blank text screen: spaces in light grey on black.
void blank(std::array<std::uint8_t, video_memory_bytes>& memory) {
  for (std::size_t i = 0; i < memory.size(); i += 2) {
    memory[i] = 0x20;
    memory[i + 1] = 0x07;
  }
}

Pc* installed = nullptr;
std::unique_ptr<Pc> chosen;

}  // namespace

MemoryPc::MemoryPc() {
  blank(colour_);
  blank(mono_);
}

std::uint8_t* MemoryPc::video_memory(std::uint16_t segment) {
  return segment == mono_segment ? mono_.data() : colour_.data();
}

void MemoryPc::set_video_mode(std::uint8_t mode) {
  // Setting a text mode clears the screen and homes the cursor, as the BIOS does.
  mode_ = mode;
  blank(mode == 7 ? mono_ : colour_);
  cursor_.row = 0;
  cursor_.column = 0;
}

void MemoryPc::set_cursor_shape(std::uint8_t start, std::uint8_t end) {
  cursor_.start_line = start;
  cursor_.end_line = end;
}

void MemoryPc::set_cursor_position(std::uint8_t row, std::uint8_t col) {
  cursor_.row = row;
  cursor_.column = col;
}

std::uint8_t MemoryPc::read_port(std::uint16_t port) {
  if (port != cga_status_port) return 0xFF;
  status_toggle_ = !status_toggle_;
  return status_toggle_ ? 0x09 : 0x00;
}

void MemoryPc::write_port(std::uint16_t /*port*/, std::uint8_t /*value*/) {}

bool MemoryPc::key_waiting() { return !keys_.empty() || enter_always_; }

KeyStroke MemoryPc::read_key() {
  if (keys_.empty()) return KeyStroke{13, 0x1C};
  KeyStroke key = keys_.front();
  keys_.pop_front();
  return key;
}

std::uint16_t MemoryPc::mouse_driver_reset() {
  // A reset leaves the pointer hidden, one level below visible.
  mouse_level_ = -1;
  return mouse_present_ ? 0xFFFF : 0;
}

void MemoryPc::mouse_driver_show() {
  if (mouse_level_ < 0) ++mouse_level_;
}

void MemoryPc::mouse_driver_hide() { --mouse_level_; }

Pc& pc() {
  if (installed != nullptr) return *installed;
  if (!chosen) {
    // Nonzero, not 1: the Windows run-time answers with a flag bit.
    if (::isatty(STDIN_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0) {
      chosen = make_terminal_pc();
    } else {
      auto memory = std::make_unique<MemoryPc>();
      memory->set_enter_always_waiting(true);
      chosen = std::move(memory);
    }
  }
  return *chosen;
}

void set_pc(Pc* backend) { installed = backend; }

}  // namespace quorvane::platform
