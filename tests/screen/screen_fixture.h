/*
 * Gives each screen test a fresh scripted PC and known globals, with helpers to fill, copy and
 * compare its two video buffers. The members are built before the constructor resets the globals,
 * and the destructor resets them while the PC is still installed. A new global in the screen layer
 * needs a line in the reset, or its value leaks into the next test.
 */
#pragma once
// A test with the scripted PC installed and the screen layer's globals at
// their initial values before and after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/pc/pc.h"
#include "platform/testing/test_pc.h"
#include "screen/cells.h"
#include "screen/text.h"

namespace quorvane::testing {

inline void reset_screen_state() {
  using namespace quorvane::screen;
  snow_free = 1;
  video_segment = platform::colour_segment;
  video_offset = 0;
  mouse_present = 0;
  mouse_row = mouse_column = mouse_left = mouse_middle = mouse_right = 0;
  cursor_start = cursor_end = -1;
  bar_attr = 0x70;
  hotkey_attr = 0x7F;
  accent_attr = 0x07;
}

using Buffer = std::array<std::uint8_t, platform::video_memory_bytes>;

class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest() { reset_screen_state(); }
  ~ScreenTest() override { reset_screen_state(); }

  std::uint8_t* colour() { return pc_.memory(platform::colour_segment); }
  std::uint8_t* mono() { return pc_.memory(platform::mono_segment); }
  // Counts rows and columns from 1 and ignores video_offset: row 2, column 3 is 160 + 4 = 164.
  static std::size_t at(int row, int column) {
    return static_cast<std::size_t>((row - 1) * 160 + (column - 1) * 2);
  }
  std::uint8_t char_at(int row, int column) { return colour()[at(row, column)]; }
  std::uint8_t attr_at(int row, int column) { return colour()[at(row, column) + 1]; }

  // Every byte of both buffers different from its neighbours, so that any
  // misplaced copy shows.
  void fill_pattern() {
    for (std::size_t i = 0; i < platform::video_memory_bytes; ++i) {
      // Without i / 256 the pattern would repeat every 256 bytes and hide a copy misplaced by that
      // distance.
      colour()[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
      mono()[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
  }
  Buffer snapshot(std::uint16_t segment) {
    Buffer b;
    const std::uint8_t* m = pc_.memory(segment);
    std::copy(m, m + b.size(), b.begin());
    return b;
  }
  bool same_as(std::uint16_t segment, const Buffer& b) {
    const std::uint8_t* m = pc_.memory(segment);
    return std::equal(b.begin(), b.end(), m);
  }

  platform::TestPc pc_;
  platform::ScopedPc installed_{pc_};
};

}  // namespace quorvane::testing
