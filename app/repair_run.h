#pragma once
// The repair run: the whole main sequence from the command line to the last
// key wait. It never returns; every path ends through std::exit with the
// run's status (app/command_line.h).

#include "app/command_line.h"

namespace quorvane::app {

[[noreturn]] void repair_run(int argc, char** argv);

}  // namespace quorvane::app
