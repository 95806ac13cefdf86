#pragma once
// The mouse events the terminal is asked to report. Internal to the
// terminal backend; needs the library's header first.

namespace quorvane::platform::terminal {

inline constexpr mmask_t mouse_events = BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED |
                                        BUTTON2_PRESSED | BUTTON2_RELEASED | BUTTON2_CLICKED |
                                        BUTTON3_PRESSED | BUTTON3_RELEASED | BUTTON3_CLICKED;

}  // namespace quorvane::platform::terminal
