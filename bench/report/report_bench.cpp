// What the report of a check-only run without a terminal costs per user:
// each batch's lines built (append_report_line, the summary's note_user) and
// printed through the report window, which writes them to its transcript
// (/dev/null) and keeps the screen in memory, against the floor of copying
// each batch's bytes once and writing them to /dev/null in one call. Alternating rounds of
// one run; medians.
//
//   quorvane_bench_report [--users N] [--batch N] [--rounds R]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/report_line.h"
#include "app/run_summary.h"
#include "platform/pc/pc.h"
#include "screen/cells.h"
#include "window/window.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace app = quorvane::app;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Names of the lengths a board has: first and last names in capitals.
std::vector<std::string> board_names(int users) {
  const char* first[] = {"MICHELLE", "GREG", "DIANE", "SUSAN", "KEVIN", "JOYCE", "JACK", "SHARON", "DAVID", "BO"};
  const char* last[] = {"LEWIS", "THOMPSON", "JOHNSON", "KING", "MOORE", "GREEN", "NELSON", "CLARK", "YOUNG", "ROBINSON", "LI"};
  std::vector<std::string> names;
  for (int i = 0; i < users; ++i) names.push_back(std::string(first[i % 10]) + " " + last[(i / 10) % 11]);
  return names;
}

bool corrupted(int user) { return user % 10 == 3; }

}  // namespace

int main(int argc, char** argv) {
  int users = 32767;
  int batch = 476;  // the users of a batch of the board benchmark's boards
  int rounds = 21;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--users") == 0) {
      users = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--batch") == 0) {
      batch = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::atoi(argv[i + 1]);
    }
  }
  if (users <= 0 || batch <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: quorvane_bench_report [--users N] [--batch N] [--rounds R]\n");
    return 2;
  }
  std::FILE* sink = std::fopen("/dev/null", "wb");
  if (sink == nullptr) {
    std::perror("quorvane_bench_report: /dev/null");
    return 2;
  }

  // The screen as the run sets it up without a terminal, the report window
  // where the run opens it.
  quorvane::platform::MemoryPc memory;
  memory.set_enter_always_waiting(true);
  quorvane::platform::set_pc(&memory);
  quorvane::screen::video_init();
  quorvane::screen::fill_cells(1, 1, 25, 80, 0xB0, 0x17);
  quorvane::window::Window report;
  report.open(4, 6, 23, 75, 0x1F, 0x81);
  report.set_transcript(sink);

  const std::vector<std::string> names = board_names(users);
  // The floor's text: every batch's lines as the report makes them.
  std::vector<std::string> batches;
  for (int first = 0; first < users; first += batch) {
    std::string lines;
    for (int user = first; user < std::min(users, first + batch); ++user) {
      app::append_report_line(lines, names[static_cast<std::size_t>(user)], corrupted(user));
    }
    batches.push_back(lines);
  }

  std::vector<double> report_ms;
  std::vector<double> floor_ms;
  std::string lines;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    for (int first = 0; first < users; first += batch) {
      lines.clear();
      for (int user = first; user < std::min(users, first + batch); ++user) {
        app::append_report_line(lines, names[static_cast<std::size_t>(user)], corrupted(user));
        app::run_summary().note_user(static_cast<std::int16_t>(user + 1), corrupted(user));
      }
      report.print(lines.data(), lines.size());
    }
    report_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    for (const std::string& text : batches) {
      lines.assign(text);
      std::fwrite(lines.data(), 1, lines.size(), sink);
    }
    floor_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  report.set_transcript(nullptr);
  report.close();
  quorvane::platform::set_pc(nullptr);
  std::fclose(sink);

  const double a = median(report_ms);
  const double b = median(floor_ms);
  std::printf("report of %d users in batches of %d, %d rounds (medians)\n", users, batch, rounds);
  std::printf("  lines built and printed:          %.3f ms (%.1f ns per user)\n", a, a * 1e6 / users);
  std::printf("  the same bytes copied and written: %.3f ms (%.1f ns per user)\n", b, b * 1e6 / users);
  std::printf("  ratio: %.2f\n", b > 0 ? a / b : 0.0);
  if (app::run_summary().checked != users * rounds) {
    std::fprintf(stderr, "quorvane_bench_report: the summary counted %d users, not %d\n", app::run_summary().checked,
                 users * rounds);
    return 2;
  }
  return 0;
}
