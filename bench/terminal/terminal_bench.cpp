// What the terminal costs a program that writes the screen hard: N characters
// through put_char with the terminal backend against the same N with the
// no-terminal backend, in alternating rounds of one run, as a ratio. With the
// drawing policy (cell operations write memory, the terminal is drawn at most
// about 30 times a second) the ratio stays close to 1.
//
// Run it in a terminal (bench/terminal/run.sh runs it in a tmux pane):
//   quorvane_bench_terminal [--chars N] [--rounds R] [--out FILE]
// The figures go to FILE (and to standard output, which the terminal backend
// holds until the screen is given back).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/pc.h"
#include "platform/pc/terminal/terminal_pc.h"
#include "screen/cells.h"

namespace {

namespace sc = quorvane::screen;
using Clock = std::chrono::steady_clock;

// Walks the page cell by cell; every pass writes other letters, so that each
// draw has changed cells to send.
double write_characters(long count, long& sequence) {
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i, ++sequence) {
    const long cell = sequence % 2000;
    const auto row = static_cast<std::int16_t>(1 + cell / 80);
    const auto column = static_cast<std::int16_t>(1 + cell % 80);
    sc::put_char(row, column, 'A' + static_cast<int>((sequence / 2000) % 26));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double sum(const std::vector<double>& values) {
  double total = 0;
  for (double v : values) total += v;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  long chars = 100000;
  int rounds = 21;
  const char* out_path = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--chars") == 0) {
      chars = std::atol(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--out") == 0) {
      out_path = argv[i + 1];
    }
  }
  if (chars <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: quorvane_bench_terminal [--chars N] [--rounds R] [--out FILE]\n");
    return 2;
  }

  quorvane::platform::MemoryPc memory;
  memory.set_enter_always_waiting(true);
  auto terminal = std::make_unique<quorvane::platform::TerminalPc>();

  // Set up as the repair run is: the terminal taken, a mouse driver reset and
  // the pointer hidden, so every cell operation also goes to the driver.
  quorvane::platform::set_pc(terminal.get());
  sc::video_init();
  const bool on_terminal = terminal->is_terminal();
  sc::mouse_reset();
  sc::mouse_hide();
  sc::fill_cells(1, 1, 25, 80, ' ', 0x1F);

  std::vector<double> memory_ms;
  std::vector<double> terminal_ms;
  long sequence = 0;
  // One round of each first, not counted: caches, page faults, first draw.
  quorvane::platform::set_pc(&memory);
  write_characters(chars, sequence);
  quorvane::platform::set_pc(terminal.get());
  write_characters(chars, sequence);
  for (int r = 0; r < rounds; ++r) {
    quorvane::platform::set_pc(&memory);
    memory_ms.push_back(write_characters(chars, sequence));
    quorvane::platform::set_pc(terminal.get());
    terminal_ms.push_back(write_characters(chars, sequence));
  }
  const unsigned long long draws = terminal->draw_count();
  terminal->idle();

  char line[512];
  std::snprintf(line, sizeof line,
                "terminal %s\n"
                "characters per round %ld, rounds %d\n"
                "no terminal: median %.3f ms, total %.3f ms\n"
                "terminal:    median %.3f ms, total %.3f ms, %llu draws\n"
                "ratio (terminal / no terminal): median %.3f, total %.3f\n"
                "done\n",
                on_terminal ? "yes" : "no (the figures compare two memory-only runs)", chars, rounds,
                median(memory_ms), sum(memory_ms), median(terminal_ms), sum(terminal_ms), draws,
                median(terminal_ms) / median(memory_ms), sum(terminal_ms) / sum(memory_ms));
  if (out_path != nullptr) {
    if (std::FILE* out = std::fopen(out_path, "w")) {
      std::fputs(line, out);
      std::fclose(out);
    }
  }
  std::fputs(line, stdout);
  quorvane::platform::set_pc(nullptr);
  return on_terminal ? 0 : 3;
}
