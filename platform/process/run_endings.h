#pragma once
// How a run ends, the same way however it is ended: a start-up host service,
// installed once before any board file is opened.
//
// The fatal-signal path. Every signal whose default action ends the process
// and that does not come from a fault of the program itself (hang-up,
// interrupt, quit, terminate, the user signals, the timers, a CPU limit,
// real-time signals, ...) runs the same async-signal-safe steps: the
// cleanups (first the scratch files of output files never committed, see
// platform/files/output_file.h, then any added here), then the
// terminal's release (screen given back, what was held printed), then the
// process ends by that very signal with its default action, so that a shell
// sees 128 + its number. A signal the process was started with ignored stays
// ignored. SIGPIPE that the run's own write raises (its reader went away) is
// not an ending: that write fails with EPIPE like any write error; SIGPIPE
// sent by another process ends the run like the others. SIGXFSZ is ignored,
// so that a file-size limit makes a write fail with EFBIG and its message.
// The synchronous faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS) keep their default action: the program's state cannot be trusted
// there.
//
// The report stream. A failing standard output (a reader that left, a full
// device) never stops the run. At exit the last flush is checked as well; if
// standard output failed at any point, one line names it on standard error
// ("quorvane: standard output: Broken pipe") and a run that would have ended
// with status 0 ends with status 1.

#include <cstdio>

namespace quorvane::platform {

// Everything above, once; later calls do nothing. Call it before any atexit
// registration whose work must come before the standard-output check (the
// check is registered here and so runs after them).
void install_run_endings();

// The fatal-signal path alone (the terminal backend installs it for itself,
// so that a screen program without the start-up call is covered too); once.
void install_fatal_signal_path();

// A step of the fatal-signal path: async-signal-safe, never throws, may run
// at any point of the program (from a signal handler).
using SignalSafeStep = void (*)() noexcept;

// Adds a cleanup run first on the way out, in the order added. False when
// the fixed table is full (it holds max_signal_cleanups).
inline constexpr int max_signal_cleanups = 8;
bool add_signal_safe_cleanup(SignalSafeStep cleanup);

// The terminal's release, run after the cleanups: puts the terminal back and
// prints what was held while it was taken. nullptr: no terminal to release.
void set_terminal_release(SignalSafeStep release);

// A stretch that must not be cut off part-way (rewriting a file in place
// with its journal beside it): every ending signal that comes meanwhile is
// held off, to end the run once the stretch is over. Call both from the
// main thread; holding does not nest. A wait for another program (a held
// record) must lie outside the stretch, so that Ctrl-C still ends it at once.
void hold_ending_signals();
// Ends the stretch. Standard output is flushed first, so what the stretch
// printed is out before any signal can end the run. When an ending signal
// came meanwhile, `note` (unless null) goes to standard error next, then
// the run ends by that signal as it would have (128 + its number);
// otherwise the run goes on.
void release_ending_signals(const char* note);

// Ends the process as the signal would: the same steps, then the signal's
// default action (even where the signal itself is ignored).
[[noreturn]] void end_as_signal(int signal_number) noexcept;

// Notes that a write to stream failed with error (errno); the first failure
// of standard output is the one reported at exit.
void note_write_failure(std::FILE* stream, int error);

// The error a failed write to a standard stream stands for, from the errno
// the C run-time set for it (call at once, before another call can change
// the host's own code): on Linux errno itself; on Windows a pipe whose
// reader has gone, which the run-time reports as EINVAL, is EPIPE.
int stream_write_error(int error) noexcept;

// The failure a run ends with, said where whoever started the run hears it.
// The message, as the report prints it ("\nUnable to open: USERS.SUP\n\n"),
// goes to standard output. When standard output was not a terminal when the
// run endings were installed (a file, a pipe, cron's /dev/null), its text is
// said once more on standard error as one line, "quorvane: Unable to open:
// USERS.SUP": cron mails what reaches standard error and nothing else.
void print_failure(const char* message);
// The second half alone, for a message the report window printed.
void echo_failure(const char* message);
// Whether standard output was a terminal at that point; false before.
bool standard_output_was_terminal();
// Set by each host's install_run_endings.
void note_standard_output_at_start(bool terminal);

}  // namespace quorvane::platform
