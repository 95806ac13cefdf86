#pragma once
// A user's line in the report window, the same for the batches and for a
// single user.

#include <string>
#include <string_view>

namespace quorvane::app {

// Appends one user's report line as "%-40s" of the name and the verdict
// print it ("CORRUPTED!!!!\n" or "Appears OK\n"): the name's bytes, blanks
// up to 40 columns (a longer name is not cut), then the verdict.
void append_report_line(std::string& text, std::string_view name, bool corrupted);

}  // namespace quorvane::app
