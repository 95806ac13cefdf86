#include "platform/process/run_ending_steps.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/process/run_endings.h"

namespace quorvane::platform {

namespace {

// The steps of the way out. Written by the program's own thread, read by the
// ending path: atomics of plain pointers are lock-free and so safe to read
// in a signal handler.
std::atomic<SignalSafeStep> cleanups[max_signal_cleanups] = {};
std::atomic<SignalSafeStep> terminal_release{nullptr};

// The first failure of standard output, as an errno value; 0 while none.
int standard_output_error = 0;

// Known once the run endings are installed: until then nothing is echoed.
bool output_is_terminal = true;

}  // namespace

bool add_signal_safe_cleanup(SignalSafeStep cleanup) {
  for (std::atomic<SignalSafeStep>& slot : cleanups) {
    SignalSafeStep expected = nullptr;
    if (slot.compare_exchange_strong(expected, cleanup)) return true;
  }
  return false;
}

void set_terminal_release(SignalSafeStep release) { terminal_release.store(release); }

void run_ending_steps() noexcept {
  for (std::atomic<SignalSafeStep>& slot : cleanups) {
    const SignalSafeStep cleanup = slot.load();
    if (cleanup != nullptr) cleanup();
  }
  const SignalSafeStep release = terminal_release.load();
  if (release != nullptr) release();
}

void note_write_failure(std::FILE* stream, int error) {
  if (stream != stdout || standard_output_error != 0) return;
  standard_output_error = error != 0 ? stream_write_error(error) : EIO;
}

void note_standard_output_at_start(bool terminal) { output_is_terminal = terminal; }

bool standard_output_was_terminal() { return output_is_terminal; }

void print_failure(const char* message) {
  std::fputs(message, stdout);
  echo_failure(message);
}

void echo_failure(const char* message) {
  if (output_is_terminal) return;
  // The report's blank lines around it are not part of the line.
  std::string_view text = message;
  while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // Standard output first, so that one file given both reads in order.
  if (std::fflush(stdout) != 0) note_write_failure(stdout, errno);
  std::fprintf(stderr, "quorvane: %.*s\n", static_cast<int>(text.size()), text.data());
}

bool standard_output_failed_at_exit() {
  if (std::fflush(stdout) != 0) {
    note_write_failure(stdout, errno);
  } else if (std::ferror(stdout) != 0) {
    note_write_failure(stdout, EIO);
  }
  if (standard_output_error == 0) return false;
  std::fprintf(stderr, "quorvane: standard output: %s\n", std::strerror(standard_output_error));
  return true;
}

}  // namespace quorvane::platform
