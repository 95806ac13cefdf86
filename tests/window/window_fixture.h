#pragma once
// Window tests: the scripted PC installed, the screen state reset, and the
// run's report window geometry at hand.

#include <string>

#include "tests/screen/screen_fixture.h"
#include "window/window.h"

namespace quorvane::testing {

// The report window: rows 4-23, columns 6-75, style 81h; its interior is
// rows 5-22, columns 7-74 (18 lines of 68 columns).
inline constexpr std::int16_t report_top = 4, report_left = 6, report_bottom = 23,
                              report_right = 75;

class WindowTest : public ScreenTest {
 protected:
  void open_report(window::Window& w, std::int16_t attr = 0x1F) {
    w.open(report_top, report_left, report_bottom, report_right, attr, 0x81);
  }
  int cursor_row() const { return pc_.cursor_state().row + 1; }
  int cursor_column() const { return pc_.cursor_state().column + 1; }
  static std::string expected_file(const char* name) {
    return std::string(QUORVANE_WINDOW_EXPECTED) + "/" + name;
  }
};

}  // namespace quorvane::testing
