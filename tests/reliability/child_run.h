#pragma once
// The whole repair run in a forked child, the way a test of failures needs
// it: in a board directory, standard input from /dev/null, standard output
// into a file, the no-terminal PC with a known "DOS screen" in its video
// memory, and (optionally) the file double installed with the faults a test
// arranged. Exit handlers registered before the run report back through a
// pipe what only the child can see: how many calls the double counted,
// whether a fault was reached, the virtual clock, the locks still held when
// the run began to exit after a fault, whether another process could then
// lock every byte of the board, and whether the screen came back as it was.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/file_double.h"

namespace quorvane::reliability {

using platform::testing::CallKind;
using platform::testing::FileDouble;

// One call of the double's log, as the child reports it.
struct LoggedCall {
  std::uint64_t number = 0;  // 0 when the call's kind was not counted
  CallKind kind = CallKind::open;
  int handle = -1;
  std::int64_t offset = 0;
  std::uint64_t length = 0;  // bytes asked; the origin for a seek
  long result = 0;
  bool injected = false;
  platform::OpenMode mode = platform::OpenMode::read_write_existing;  // opens only
  std::string path;  // opens only
};

struct ChildReport {
  bool reported = false;           // the exit handler ran
  std::uint64_t counted = 0;       // calls the double counted
  bool fault_reached = false;      // some call's outcome was injected
  std::size_t waits = 0;           // retry waits on the virtual clock
  std::uint64_t waited_ms = 0;
  // When the exit began after the first injected call: the double's locks
  // still held and whether a helper process could then lock every byte of
  // every board file (1 yes, 0 no, -1 not looked at).
  long locks_at_fault = -1;
  int lockable_at_fault = -1;
  std::size_t locks_at_end = 0;
  std::size_t unmatched_unlocks = 0;
  bool screen_restored = false;    // video memory, cursor and mouse as before the run
  std::vector<LoggedCall> log;     // when asked for
};

struct RepairRun {
  int status = -1;     // exit status, 128 + signal, or -1 when the child hung
  std::string output;  // standard output, whole
  ChildReport report;
};

struct RepairPlan {
  std::string home;                // the board, the run's current directory
  std::vector<std::string> args;   // after the program name
  // Called in the child before the run; with the double installed it gets
  // the double, otherwise nullptr.
  std::function<void(FileDouble*)> arrange;
  // Run instead of the repair (which ends the child by itself); the child
  // exits with status 0 when it returns.
  std::function<void()> body;
  bool use_double = true;          // false: the real file services
  bool with_log = false;
  int timeout_ms = 30000;          // a run still going then is killed
};

RepairRun run_repair(const RepairPlan& plan);

// Forks a process that tries a classic exclusive lock on every byte of
// every regular file in dir and dir/MWORK (whatever its name's case): 1 when
// all were granted, 0 when some byte was held, -1 when the check could not
// be made.
int every_byte_lockable(const std::string& dir);

// Every regular file below dir (one level of subdirectories), by relative
// path, with its bytes.
using Snapshot = std::vector<std::pair<std::string, std::string>>;
Snapshot snapshot(const std::string& dir);
// The names whose bytes differ (or that exist on one side only), ignoring
// the names in `ignored`.
std::vector<std::string> changed_files(const Snapshot& before, const Snapshot& after,
                                       const std::vector<std::string>& ignored);

// Text with control characters shown as escapes, for failure messages.
std::string escaped(const std::string& text);
bool ends_with(const std::string& text, const std::string& tail);

}  // namespace quorvane::reliability
