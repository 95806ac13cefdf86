#include "app/report_line.h"

namespace quorvane::app {

namespace {

constexpr std::size_t name_columns = 40;

// Each verdict behind the blanks that pad the shortest name: a line is the
// name and the tail of one of these, from the name's length on.
constexpr std::string_view corrupted_tail = "                                        CORRUPTED!!!!\n";
constexpr std::string_view ok_tail = "                                        Appears OK\n";
static_assert(corrupted_tail.find_first_not_of(' ') == name_columns);
static_assert(ok_tail.find_first_not_of(' ') == name_columns);

}  // namespace

void append_report_line(std::string& text, std::string_view name, bool corrupted) {
  const std::string_view tail = corrupted ? corrupted_tail : ok_tail;
  text.append(name);
  text.append(tail.substr(name.size() < name_columns ? name.size() : name_columns));
}

}  // namespace quorvane::app
