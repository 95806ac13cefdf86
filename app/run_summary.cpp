/*
 * Turns the counts and names gathered in the shared run summary into closing text, and prints it
 * from an exit handler. Modes fill the summary as they work; at exit the handler prints the text
 * if the run finished, then any late error.
 */
#include "app/run_summary.h"

#include <cstdlib>

#include "app/output_names.h"

namespace quorvane::app {

namespace {

void print_if_finished() {
  const RunSummary& summary = run_summary();
  if (!summary.on_terminal) return;
  // Whatever the run printed goes first.
  std::fflush(stdout);
  if (summary.finished) std::fputs(summary.text(RunSummary::terminal_columns).c_str(), stdout);
  // Flushed before the error goes to the other stream, so the two appear in this order.
  std::fflush(stdout);
  if (!summary.late_error.empty()) std::fputs(summary.late_error.c_str(), stderr);
}

// One line broken between words so that no piece is wider than width where
// a break can help.
std::string wrapped(const std::string& line, std::size_t width) {
  constexpr const char* indent = "  ";
  std::string out;
  std::size_t start = 0;
  std::size_t room = width;
  while (line.size() - start > room) {
    std::size_t cut = line.rfind(' ', start + room);
    // No blank fits within the room, so the break moves to the first one after the overlong word.
    if (cut == std::string::npos || cut <= start) cut = line.find(' ', start + room);
    if (cut == std::string::npos) break;
    out.append(line, start, cut - start);
    out += '\n';
    out += indent;
    start = cut + 1;
    // Later pieces lose two columns to the indent: 78 at width 80. A width below 2 would wrap
    // around.
    room = width - 2;
  }
  out.append(line, start, std::string::npos);
  return out;
}

}  // namespace

std::string RunSummary::text(std::size_t width) const {
  std::string out = "quorvane: " + std::to_string(checked) + (checked == 1 ? " user" : " users") + " checked in " +
                    home_directory + ", " + std::to_string(corrupted) + " corrupted";
  if (corrupted > 0) {
    out += corrupted == 1 ? " (user " : " (users ";
    // Only the first eight numbers are stored, though all are counted: 11 corrupted lists 8 "and 3
    // more".
    const int shown = corrupted < numbers_shown ? corrupted : numbers_shown;
    for (int i = 0; i < shown; ++i) {
      if (i > 0) out += ", ";
      out += std::to_string(first_corrupted[i]);
    }
    if (corrupted > shown) out += " and " + std::to_string(corrupted - shown) + " more";
    out += ")";
  }
  out += ".\n";
  switch (written) {
    case Written::nothing: out += "Check only: nothing was written.\n"; break;
    case Written::users_new:
      out += "Repaired records: " + users_new_name + " (" +
             file_part(supplement_name) + " is unchanged; see --apply).\n";
      break;
    case Written::one_record:
      out += "User " + std::to_string(single_user) + "'s record was rewritten in place in " + supplement_name + ".\n";
      break;
  }
  if (!details_path.empty()) out += "Details of every value out of range: " + details_path + "\n";
  // Unwrapped, the first line stays whole for finish_run, which cuts it at the first line end.
  if (width == 0) return out;
  std::string fitted;
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    fitted += wrapped(out.substr(start, end - start), width) + "\n";
  }
  return fitted;
}

// Call run_summary() before this: a static built after registration is destroyed before the
// handler reads it.
void print_summary_at_exit() { std::atexit(print_if_finished); }

}  // namespace quorvane::app
