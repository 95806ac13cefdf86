// Every I/O failure the run can meet, one at a time: for each kind of fault
// and N = 1, 2, ... the N-th call of that kind fails, until a run no longer
// reaches call N. Whatever fails, the run must say so with the message of
// the file concerned, end with the right status, leave every file it was not
// asked to write as it was, hold no lock, and give the screen back.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/files/output_file.h"
#include "tests/e2e/board.h"
#include "tests/reliability/child_run.h"
#include "tests/reliability/fixture.h"

namespace quorvane::reliability {
namespace {

using e2e::Board;
using e2e::Bytes;
using platform::testing::CallKinds;
using platform::testing::kind_bit;
using platform::testing::Repeat;

const std::vector<std::int32_t>& highest = board_highest;
constexpr int areas = board_areas;
constexpr std::size_t record_size = board_record_size;
constexpr std::size_t single_user = 2;

const std::string& done = done_line;

// A USERS.NEW of an earlier run: a failing run must leave it byte for byte.
const Bytes previous_users_new = {'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'r', 'u', 'n', '\n'};

void write_board(Board& board) {
  write_small_board(board);
  board.write_file("MWORK/USERS.NEW", previous_users_new);
}

struct FaultKind {
  const char* name;
  CallKinds counted;
  std::function<void(FileDouble&, std::uint64_t)> arm;
  bool retried;  // refused on every attempt: the 60 retries on the virtual clock
  bool all_users_only = false;  // calls that only the making of USERS.NEW makes
};

const std::vector<FaultKind> fault_kinds = {
    {"EIO on read", kind_bit(CallKind::read), [](FileDouble& f, std::uint64_t n) { f.fail_call(n, EIO); }, false},
    {"EIO on write", kind_bit(CallKind::write), [](FileDouble& f, std::uint64_t n) { f.fail_call(n, EIO); }, false},
    {"EIO on seek", kind_bit(CallKind::seek) | kind_bit(CallKind::length),
     [](FileDouble& f, std::uint64_t n) { f.fail_call(n, EIO); }, false},
    // The stream completes short transfers, so a short one reaches the caller
    // only when the rest cannot be had: end of file for a read, an error for
    // a write.
    {"short read", kind_bit(CallKind::read),
     [](FileDouble& f, std::uint64_t n) {
       f.shorten_call(n, 1);
       f.shorten_call(n + 1, 0);
     },
     false},
    {"short write", kind_bit(CallKind::write),
     [](FileDouble& f, std::uint64_t n) {
       f.shorten_call(n, 1);
       f.fail_call(n + 1, EIO);
     },
     false},
    {"ENOSPC on write", kind_bit(CallKind::write), [](FileDouble& f, std::uint64_t n) { f.fail_call(n, ENOSPC); },
     false},
    {"open refused", kind_bit(CallKind::open),
     [](FileDouble& f, std::uint64_t n) { f.fail_call(n, EACCES, Repeat::from_then_on); }, true},
    {"lock refused", kind_bit(CallKind::lock),
     [](FileDouble& f, std::uint64_t n) { f.fail_call(n, EAGAIN, Repeat::from_then_on); }, true},
    // A lock service that never comes back: retried as a held region is.
    {"ENOLCK", kind_bit(CallKind::lock),
     [](FileDouble& f, std::uint64_t n) { f.fail_call(n, ENOLCK, Repeat::from_then_on); }, true},
    // A network file system reports a deferred write error at the close.
    {"EIO on close", kind_bit(CallKind::close), [](FileDouble& f, std::uint64_t n) { f.fail_call(n, EIO); }, false},
    // USERS.NEW's scratch file: made with USERS.SUP's permission bits, then
    // flushed to the disk, named and renamed over USERS.NEW.
    {"EIO making the scratch file", kind_bit(CallKind::permission_bits) | kind_bit(CallKind::create_scratch),
     [](FileDouble& f, std::uint64_t n) { f.fail_call(n, EIO); }, false, true},
    {"EIO committing USERS.NEW",
     kind_bit(CallKind::sync) | kind_bit(CallKind::name_scratch) | kind_bit(CallKind::replace),
     [](FileDouble& f, std::uint64_t n) { f.fail_call(n, EIO); }, false, true},
};

std::string file_name(const std::string& path) {
  std::size_t cut = path.find_last_of("\\/");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return name;
}

bool opens(CallKind kind) { return kind == CallKind::open || kind == CallKind::create_scratch; }

// The file behind the handle of log entry i: the latest open that gave it.
// The steps of making USERS.NEW count as USERS.NEW's, though one of them
// asks USERS.SUP's handle for its permission bits.
std::string file_of(const std::vector<LoggedCall>& log, std::size_t i) {
  if (opens(log[i].kind) || log[i].kind == CallKind::replace) return file_name(log[i].path);
  if (log[i].kind == CallKind::permission_bits) return "USERS.NEW";
  for (std::size_t j = i; j-- > 0;) {
    if (opens(log[j].kind) && log[j].result == log[i].handle) return file_name(log[j].path);
  }
  return "?";
}

// Whether the transfer that call i prepares (a seek or a lock) is a write.
bool prepares_write(const std::vector<LoggedCall>& log, std::size_t i) {
  for (std::size_t j = i + 1; j < log.size(); ++j) {
    if (log[j].handle != log[i].handle) continue;
    if (log[j].kind == CallKind::write) return true;
    if (log[j].kind == CallKind::read) return false;
  }
  return false;
}

struct Expected {
  std::string message;
  int status = 1;
  bool retried = false;
  bool harmless = false;  // the run rightly completes: nothing it wrote is at stake
  std::string where;      // the call, for the failure trace
};

// Whether the file behind call i was written through its handle before.
bool written_before(const std::vector<LoggedCall>& log, std::size_t i) {
  for (std::size_t j = i; j-- > 0;) {
    if (log[j].handle != log[i].handle) continue;
    if (log[j].kind == CallKind::write) return true;
    if (opens(log[j].kind)) return false;
  }
  return false;
}

// What the run must say when call n of the clean run's log fails.
Expected expected_for(const std::vector<LoggedCall>& log, std::uint64_t n, const FaultKind& kind) {
  std::size_t i = 0;
  while (i < log.size() && log[i].number != n) ++i;
  if (i == log.size()) throw std::runtime_error("fixture broken: call " + std::to_string(n) + " not in the log");
  const LoggedCall& call = log[i];
  const std::string file = file_of(log, i);
  Expected e;
  e.where = std::string(platform::testing::call_kind_name(call.kind)) + " of " + file + " at " +
            std::to_string(call.offset) + "+" + std::to_string(call.length);
  const bool ordinary = file == "USERS.NEW";  // no retries, no locks, reported in the window
  e.retried = kind.retried && !ordinary;
  const std::string read_error = "\nDisk read error: " + file + "\n\n";
  const std::string write_error = ordinary ? "Disk write error: USERS.NEW!\nPress any key....."
                                           : "\nDisk write error: " + file + "\n\n";
  switch (call.kind) {
    case CallKind::create_scratch:
    case CallKind::permission_bits:
      e.message = "Unable to open: USERS.NEW!\nPress any key.....";
      break;
    case CallKind::sync:
    case CallKind::name_scratch:
    case CallKind::replace:
      e.message = write_error;
      break;
    case CallKind::open:
      if (ordinary) {
        e.message = "Unable to open: USERS.NEW!\nPress any key.....";
      } else {
        e.message = "\nUnable to open: " + file + "\n\n";
      }
      break;
    case CallKind::read:
      e.message = read_error;
      break;
    case CallKind::write:
      e.message = write_error;
      break;
    case CallKind::seek:
    case CallKind::length:
      // A count (seek to the end) belongs to reading the file.
      e.message = call.kind == CallKind::seek && call.length == SEEK_END ? read_error
                  : prepares_write(log, i)                               ? write_error
                                                                         : read_error;
      break;
    case CallKind::lock:
      e.message = prepares_write(log, i) ? write_error : read_error;
      break;
    case CallKind::close:
      // Closing a file the run only read loses nothing.
      if (written_before(log, i) || ordinary) {
        e.message = write_error;
      } else {
        e.harmless = true;
        e.message = done;
        e.status = 0;
      }
      break;
    default:
      throw std::runtime_error("fixture broken: no expectation for a " + e.where);
  }
  return e;
}

Bytes record(const Bytes& file, std::size_t n) {
  if (file.size() < n * record_size) return {};
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>((n - 1) * record_size),
               file.begin() + static_cast<std::ptrdiff_t>(n * record_size));
}

class FaultSweep : public ::testing::TestWithParam<bool> {
 protected:
  bool single() const { return GetParam(); }
  std::vector<std::string> args() const {
    return single() ? std::vector<std::string>{std::to_string(single_user)} : std::vector<std::string>{};
  }
  std::string mode() const { return single() ? "single-user" : "all-users"; }

  RepairRun run(const std::function<void(FileDouble&)>& arrange, bool with_log = false) {
    write_board(board);
    RepairPlan plan;
    plan.home = board.dir();
    plan.args = args();
    plan.with_log = with_log;
    plan.arrange = [&arrange](FileDouble* f) { arrange(*f); };
    return run_repair(plan);
  }

  // USERS.SUP after a run: untouched in all-users mode; in single-user mode
  // only the chosen record may differ, and then wholly repaired.
  void expect_supplements(const Bytes& before, const Bytes& after, bool completed) {
    ASSERT_EQ(after.size(), before.size()) << "USERS.SUP changed its length";
    bool corrupted = false;
    const Bytes repaired = e2e::reference_repair(record(before, single_user), highest, areas, corrupted);
    for (std::size_t n = 1; n * record_size <= before.size(); ++n) {
      if (single() && n == single_user) {
        const Bytes now = record(after, n);
        if (completed) {
          EXPECT_TRUE(now == repaired) << "record " << n << " not repaired";
        } else {
          EXPECT_TRUE(now == record(before, n) || now == repaired)
              << "record " << n << " is neither the old nor the repaired record";
        }
      } else {
        EXPECT_TRUE(record(after, n) == record(before, n)) << "record " << n << " of USERS.SUP changed";
      }
    }
  }

  void expect_common(const RepairRun& r) {
    EXPECT_TRUE(r.report.reported) << "the child's exit handler did not run";
    EXPECT_TRUE(r.report.screen_restored) << "the screen was not put back";
    EXPECT_EQ(r.report.locks_at_end, 0u);
    EXPECT_EQ(r.report.unmatched_unlocks, 0u);
  }

  Board board;
};

TEST_P(FaultSweep, EveryFailingCallIsReportedAndChangesNothingElse) {
  write_board(board);
  const Snapshot pristine = snapshot(board.dir());
  const Bytes supplements = board.read_file("MWORK/USERS.SUP");
  // A failing run leaves the earlier USERS.NEW as it was and no scratch
  // file; one that rightly completes leaves the whole new USERS.NEW.
  const std::vector<std::string> may_change = {single() ? "MWORK/USERS.SUP" : "MWORK/USERS.NEW"};
  const std::vector<std::string> may_change_failing = {single() ? "MWORK/USERS.SUP" : ""};
  std::vector<std::string> summary;
  Bytes complete_users_new;

  for (const FaultKind& kind : fault_kinds) {
    if (kind.all_users_only && single()) continue;
    const RepairRun clean = run([&kind](FileDouble& f) { f.count_only(kind.counted); }, /*with_log=*/true);
    if (complete_users_new.empty()) {
      complete_users_new = board.read_file("MWORK/USERS.NEW");
      if (!single()) {
        ASSERT_EQ(complete_users_new.size(), 3 * record_size);
      }
    }
    ASSERT_EQ(clean.status, 0) << kind.name << ": the clean run failed: " << escaped(clean.output);
    ASSERT_TRUE(ends_with(clean.output, done)) << escaped(clean.output);
    ASSERT_GT(clean.report.counted, 0u) << kind.name << ": the clean run makes no such call";

    std::uint64_t swept = 0;
    for (std::uint64_t n = 1;; ++n) {
      const RepairRun r = run([&kind, n](FileDouble& f) {
        f.count_only(kind.counted);
        kind.arm(f, n);
      });
      if (r.report.counted < n) {
        // Past the last call: the run is the clean one.
        SCOPED_TRACE(mode() + ", " + kind.name + ", past the last call, N = " + std::to_string(n));
        EXPECT_FALSE(r.report.fault_reached);
        EXPECT_EQ(r.status, 0) << escaped(r.output);
        EXPECT_TRUE(ends_with(r.output, done)) << escaped(r.output);
        expect_common(r);
        expect_supplements(supplements, board.read_file("MWORK/USERS.SUP"), true);
        break;
      }
      ++swept;
      const Expected e = expected_for(clean.report.log, n, kind);
      SCOPED_TRACE(mode() + ", " + kind.name + ", N = " + std::to_string(n) + ": " + e.where);
      EXPECT_TRUE(r.report.fault_reached);
      EXPECT_EQ(r.status, e.status) << escaped(r.output);
      EXPECT_TRUE(ends_with(r.output, e.message))
          << "expected the output to end with \"" << escaped(e.message) << "\", got \"" << escaped(r.output)
          << "\"";
      if (!e.harmless) {
        EXPECT_EQ(r.output.find("Done..."), std::string::npos) << escaped(r.output);
      }
      EXPECT_EQ(r.report.waits, e.retried ? 60u : 0u);
      EXPECT_EQ(r.report.waited_ms, e.retried ? 60000u : 0u);
      EXPECT_EQ(r.report.locks_at_fault, 0) << "a region lock was held when the run began to exit";
      EXPECT_EQ(r.report.lockable_at_fault, 1) << "another process could not lock every byte";
      expect_common(r);
      const Snapshot after = snapshot(board.dir());
      EXPECT_EQ(changed_files(pristine, after, e.harmless ? may_change : may_change_failing),
                std::vector<std::string>{});
      if (e.harmless && !single()) {
        EXPECT_TRUE(board.read_file("MWORK/USERS.NEW") == complete_users_new) << "USERS.NEW is not the whole result";
      }
      expect_supplements(supplements, board.read_file("MWORK/USERS.SUP"), e.harmless);
      if (::testing::Test::HasFailure()) break;  // one broken point is enough to read
    }
    EXPECT_EQ(swept, clean.report.counted) << kind.name << ": not every call of the clean run was swept";
    summary.push_back(std::string(kind.name) + ": " + std::to_string(swept));
    if (::testing::Test::HasFailure()) break;
  }
  std::string line = "fault points swept, " + mode() + " mode:";
  for (const std::string& s : summary) line += " [" + s + "]";
  std::printf("%s\n", line.c_str());
  RecordProperty("fault_points", line);
}

// USERS.NEW is written through the output file's buffer: with one and a half
// buffers' worth of records one write-out happens in the middle of the run
// and one at the commit. Each failing write-out must end the run with the
// window's message and leave no USERS.NEW.
constexpr std::size_t large_conferences = 40;
constexpr std::size_t large_record = large_conferences * 10 + areas * 2;
constexpr std::size_t large_users = platform::output_file_buffer_bytes * 3 / 2 / large_record + 1;
static_assert(large_users <= 32767, "the board needs more users than a board can have");

TEST(FaultSweepLargeBoard, EveryFailingWriteOfUsersNew) {
  Board board;
  const std::vector<std::int32_t> large_highest(large_conferences, 100);
  std::vector<e2e::User> users(large_users);
  for (std::size_t u = 0; u < users.size(); ++u) {
    users[u].name = "User " + std::to_string(u + 1);
    users[u].states.assign(large_conferences, e2e::State{1, 0, 7, 3});
    users[u].flags = {0, 1};
  }
  board.write(large_highest, areas, users);
  const Snapshot pristine = snapshot(board.dir());
  const std::vector<const FaultKind*> kinds = {&fault_kinds[1], &fault_kinds[4], &fault_kinds[5]};
  for (const FaultKind* kind : kinds) {
    std::uint64_t swept = 0;
    for (std::uint64_t n = 1;; ++n) {
      std::remove(board.path("MWORK/USERS.NEW").c_str());
      RepairPlan plan;
      plan.home = board.dir();
      plan.arrange = [kind, n](FileDouble* f) {
        f->count_only(kind->counted);
        kind->arm(*f, n);
      };
      const RepairRun r = run_repair(plan);
      SCOPED_TRACE(std::string(kind->name) + ", N = " + std::to_string(n));
      EXPECT_TRUE(r.report.screen_restored);
      EXPECT_EQ(r.report.locks_at_end, 0u);
      const bool completed = r.report.counted < n;
      EXPECT_EQ(changed_files(pristine, snapshot(board.dir()), {completed ? "MWORK/USERS.NEW" : ""}),
                std::vector<std::string>{});
      if (completed) {
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(ends_with(r.output, done));
        EXPECT_EQ(board.read_file("MWORK/USERS.NEW").size(), large_users * large_record);
        break;
      }
      ++swept;
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(ends_with(r.output, "Disk write error: USERS.NEW!\nPress any key.....")) << escaped(r.output.substr(
          r.output.size() > 300 ? r.output.size() - 300 : 0));
      EXPECT_EQ(r.output.find("Done..."), std::string::npos);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(swept, 2u) << kind->name << ": expected a write-out in the run and one at the close";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FaultSweep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "SingleUser" : "AllUsers";
                         });

}  // namespace
}  // namespace quorvane::reliability
