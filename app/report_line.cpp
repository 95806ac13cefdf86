#include "app/report_line.h"

namespace quorvane::app {

namespace {

constexpr std::size_t name_columns = 40;
constexpr std::string_view corrupted_verdict = "CORRUPTED!!!!\n";
constexpr std::string_view ok_verdict = "Appears OK\n";

}  // namespace

void append_report_line(std::string& text, std::string_view name, bool corrupted) {
  text.append(name);
  if (name.size() < name_columns) text.append(name_columns - name.size(), ' ');
  text.append(corrupted ? corrupted_verdict : ok_verdict);
}

}  // namespace quorvane::app
