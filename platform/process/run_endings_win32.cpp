// How a run ends on Windows. There are no signals from outside: Ctrl+C and
// Ctrl+Break (typed at a console whose input is not raw, or sent by another
// process), the console window being closed, log-off and shut-down reach
// the process as console control events on a thread of their own. Each runs
// the same steps as the fatal-signal path on Linux (the cleanups, then the
// console's release); then the process ends as Windows ends it: status
// STATUS_CONTROL_C_EXIT (0xC000013A) for Ctrl+C and Ctrl+Break, and for the
// others Windows' own handling, which follows.

#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/files/output_file.h"
#include "platform/process/run_endings.h"
#include "platform/process/run_ending_steps.h"

namespace quorvane::platform {

namespace {

// The steps run once, whichever ending comes first; a second ending on
// another thread waits until they are done.
std::once_flag ending;

// Set while the run holds its endings off (hold_ending_signals); a Ctrl+C or
// Ctrl+Break that comes meanwhile is noted and honoured at the release.
std::atomic<bool> holding{false};
std::atomic<bool> held_ending{false};

bool fatal_path_installed = false;
bool run_endings_installed = false;

void run_ending_steps_once() noexcept {
  std::call_once(ending, run_ending_steps);
}

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (holding.load()) {
        held_ending.store(true);
        return TRUE;
      }
      // Ended as Windows' own handling would end it, but here and now (as
      // a signal's default action on Linux: no exit handlers run).
      run_ending_steps_once();
      ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      run_ending_steps_once();
      break;
    default:
      break;
  }
  return FALSE;  // Windows' own handling next: it ends the process
}

// The exit-time check of standard output. An exit handler here does not
// learn the status the run ends with, so a failed standard output makes it
// 1 whatever it would have been.
void check_standard_output() {
  if (!standard_output_failed_at_exit()) return;
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

void install_fatal_signal_path() {
  if (fatal_path_installed) return;
  fatal_path_installed = true;
  // First of all: no scratch file of an output never committed outlives the
  // run.
  add_signal_safe_cleanup(discard_output_files_signal_safe);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void install_run_endings() {
  if (run_endings_installed) return;
  run_endings_installed = true;
  note_standard_output_at_start(::_isatty(::_fileno(stdout)) != 0);
  install_fatal_signal_path();
  std::atexit(check_standard_output);
}

// The console's close, log-off and shut-down events cannot be held: Windows
// ends the process a few seconds after them whatever it does.
void hold_ending_signals() { holding.store(true); }

void release_ending_signals(const char* note) {
  // What the stretch printed goes out while the endings are still held: one
  // that comes after the release would end the run with it in the buffer.
  std::fflush(stdout);
  holding.store(false);
  if (!held_ending.exchange(false)) return;
  if (note != nullptr) {
    std::fputs(note, stderr);
    std::fflush(stderr);
  }
  run_ending_steps_once();
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

void end_as_signal(int signal_number) noexcept {
  run_ending_steps_once();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  std::_Exit(128 + signal_number);
}

int stream_write_error(int error) noexcept {
  // The write's own Windows error code, which the run-time keeps beside
  // errno: the pipe being closed, or with no reader connected. (A closed
  // pipe, ERROR_BROKEN_PIPE, the run-time maps to EPIPE itself.)
  const unsigned long code = static_cast<unsigned long>(_doserrno);
  if (error == EINVAL && (code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED)) return EPIPE;
  return error;
}

}  // namespace quorvane::platform
