#pragma once
// What every fuzz target shares: a piece of the program run in process up
// to its end, which is usually std::exit.
//
// `exit` and `atexit` are wrapped at link time (-Wl,--wrap=exit,--wrap=atexit).
// An exit during a run does what the process's end would do for the run's
// own resources: the exit handlers registered during any run (the batch
// writer's stop, the output files' discard) run in reverse order, and the
// descriptors opened during the run are closed; then it returns to the
// harness with longjmp, with the status. Frames skipped that way do not free
// their temporaries, so allocations during a run are kept out of leak
// reports; memory errors and wrong results are what the targets look for.
// The largest of those temporaries, an output file's buffer, would fill the
// memory within minutes of fuzzing: each one allocated during a run is noted
// (the array forms of operator new are replaced here), and those that
// outlive the run are freed by free_skipped_buffers.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::fuzz {

using Bytes = std::vector<std::uint8_t>;

// A failed check: names it on standard error and aborts, which the fuzzer
// reports with the input.
[[noreturn]] void broken(const std::string& what, const std::string& detail = {});

struct Ending {
  bool exited = false;  // false: the piece returned
  int status = 0;
  std::string out;  // standard output of the run
  std::string err;  // standard error of the run
};

// Runs body with standard output and standard error captured. `at_exit`
// runs at the moment of an exit, before anything is closed (null: nothing).
Ending run_to_end(void (*body)(), void (*at_exit)() = nullptr);

// Frees the output file buffers allocated during runs and not freed since.
// Call once every object the harness itself keeps from a run is gone.
void free_skipped_buffers();

}  // namespace quorvane::fuzz
