// A small screen program for the terminal tests: it takes the screen the way
// the repair run does (the screen guard) and then, by its mode argument,
//   box     draws a backdrop, a title bar and a framed box with a shadow and
//           a title, prints a line on standard output, waits for a key and
//           prints its code;
//   fail    draws the same and then fails the way the data layer does: a
//           message on standard output and exit status 1;
//   bottom  puts text on rows 1 and 25 and a visible cursor on row 25, then
//           waits for a key.
// With --pid-file PATH it first writes its process id there.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/pc/pc.h"
#include "screen/cells.h"
#include "screen/text.h"
#include "window/window.h"

namespace {

namespace sc = quorvane::screen;

// The glyphs that a terminal would otherwise take as control characters,
// and the upper half of the code page.
void draw_glyph_rows() {
  std::string controls;
  for (int byte = 1; byte < 32; ++byte) controls.push_back(static_cast<char>(byte));
  controls.push_back('\x7f');
  sc::put_text(8, 8, controls.c_str());
  for (int row = 0; row < 3; ++row) {
    std::string upper;
    const int first = 0x80 + row * 48;
    for (int byte = first; byte < first + 48 && byte < 256; ++byte) upper.push_back(static_cast<char>(byte));
    sc::put_text(static_cast<std::int16_t>(10 + row), 8, upper.c_str());
  }
  sc::put_cell(14, 8, 0, 0x4E);
  sc::put_text(14, 9, "<-NUL");
}

void draw_screen() {
  sc::mouse_hide();
  sc::fill_cells(1, 1, 25, 80, 0xB0, 0x1F);
  sc::fill_cells(1, 1, 1, 80, ' ', 0x70);
  sc::put_centred(1, 40, "Quorvane terminal test");
  sc::draw_box(4, 6, 23, 75, 0x4E, 0x81);
  sc::put_centred(4, 40, " Test box ");
  sc::put_text(6, 8, "Press a key");
  draw_glyph_rows();
  const std::string mode = "video mode " + std::to_string(quorvane::platform::pc().video_mode());
  sc::put_text(21, 8, mode.c_str());
}

int usage() {
  std::fprintf(stderr, "usage: quorvane_terminal_demo [--pid-file PATH] box|fail|bottom\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--pid-file") == 0) {
    if (std::FILE* f = std::fopen(argv[arg + 1], "w")) {
      std::fprintf(f, "%ld\n", static_cast<long>(::getpid()));
      std::fclose(f);
    }
    arg += 2;
  }
  if (arg >= argc) return usage();
  const std::string mode = argv[arg];

  if (mode == "box") {
    std::printf("before the screen\n");
    quorvane::window::screen_guard_open();
    draw_screen();
    std::printf("held while waiting\n");
    std::fflush(stdout);
    const int key = sc::get_key();
    std::printf("key %d\n", key);
    std::exit(0);
  }
  if (mode == "fail") {
    std::printf("before the screen\n");
    quorvane::window::screen_guard_open();
    draw_screen();
    std::printf("\nDisk read error: USERS.SUP\n\n");
    std::exit(1);
  }
  if (mode == "bottom") {
    quorvane::window::screen_guard_open();
    sc::mouse_hide();
    sc::fill_cells(1, 1, 25, 80, ' ', 0x07);
    sc::put_text(1, 1, "top row of the page");
    sc::put_text(2, 1, "second row of the page");
    sc::put_text(25, 1, "bottom row of the page");
    sc::cursor_move(25, 30);
    sc::cursor_on();
    const int key = sc::get_key();
    sc::cursor_move(24, 30);
    sc::put_text(1, 1, "cursor left row 25   ");
    sc::get_key();
    std::printf("key %d\n", key);
    std::exit(0);
  }
  return usage();
}
