#pragma once
// The parts of the run endings (platform/process/run_endings.h) that each host's
// ending path shares: the steps of the way out and the noted failure of
// standard output.

namespace quorvane::platform {

// Runs every cleanup added, in the order added, then the terminal's
// release. Async-signal-safe; the caller sees that it runs once.
void run_ending_steps() noexcept;

// The exit-time check of standard output: its last flush, then, if it
// failed at any point, one line on standard error naming the first failure
// ("quorvane: standard output: Broken pipe"). True when it failed.
bool standard_output_failed_at_exit();

}  // namespace quorvane::platform
