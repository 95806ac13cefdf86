#pragma once
// The host's own way of asking a console program for its help, beside
// -h and --help: "/?" on Windows; none on Linux, where "/?" is an operand
// like any other.

namespace quorvane::platform {

// The host's help switch as the usage text lists it; nullptr where there is
// none.
const char* host_help_switch();

bool is_host_help_switch(const char* argument);

}  // namespace quorvane::platform
