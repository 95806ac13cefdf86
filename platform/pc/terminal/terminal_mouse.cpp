// The mouse: the terminal's mouse events as the mouse driver's buttons and
// position.
#include "platform/pc/terminal/terminal_pc.h"

#include <algorithm>

#include "platform/pc/terminal/terminal_curses.h"

namespace quorvane::platform {

std::uint16_t TerminalPc::mouse_driver_reset() {
  // A reset driver has its buttons up and the pointer in the screen's middle.
  mouse_buttons_ = 0;
  mouse_ = MouseStatus{0, 320, 96};
  return MemoryPc::mouse_driver_reset();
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

}  // namespace quorvane::platform
