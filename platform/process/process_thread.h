#pragma once
// A second thread of the program that never runs a signal handler: every
// signal is blocked in it from its first instruction, so that the handlers
// (the terminal's restore, the fatal-signal path) always run on the
// program's own thread, as they assume.

#include <functional>
#include <thread>

namespace quorvane::platform {

std::thread start_thread_without_signals(std::function<void()> body);

}  // namespace quorvane::platform
