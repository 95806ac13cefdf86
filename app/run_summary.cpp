#include "app/run_summary.h"

#include <cstdlib>

namespace quorvane::app {

namespace {

void print_if_finished() {
  const RunSummary& summary = run_summary();
  if (!summary.on_terminal) return;
  // Whatever the run printed goes first.
  std::fflush(stdout);
  if (summary.finished) std::fputs(summary.text().c_str(), stdout);
  std::fflush(stdout);
  if (!summary.late_error.empty()) std::fputs(summary.late_error.c_str(), stderr);
}

}  // namespace

void RunSummary::note_user(std::int16_t user, bool was_corrupted) {
  ++checked;
  if (!was_corrupted) return;
  if (corrupted < numbers_shown) first_corrupted[corrupted] = user;
  ++corrupted;
}

std::string RunSummary::text() const {
  std::string out = "quorvane: " + std::to_string(checked) + (checked == 1 ? " user" : " users") + " checked in " +
                    home_directory + ", " + std::to_string(corrupted) + " corrupted";
  if (corrupted > 0) {
    out += corrupted == 1 ? " (user " : " (users ";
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
      out += "Repaired records: MWORK/USERS.NEW (USERS.SUP is unchanged; see --apply).\n";
      break;
    case Written::one_record:
      out += "User " + std::to_string(single_user) + "'s record was rewritten in place in MWORK/USERS.SUP.\n";
      break;
  }
  if (!details_path.empty()) out += "Details of every value out of range: " + details_path + "\n";
  return out;
}

RunSummary& run_summary() {
  static RunSummary summary;
  return summary;
}

void print_summary_at_exit() { std::atexit(print_if_finished); }

}  // namespace quorvane::app
