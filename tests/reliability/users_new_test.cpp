// USERS.NEW is complete or untouched: whatever ends a run early (a short
// USERS.SUP, a full disk, a failing flush or rename, SIGKILL) the earlier
// USERS.NEW is left byte for byte and no scratch file stays; a completed run
// replaces the name (never writing through a link at it) with the whole
// result, as open to others as USERS.SUP is and no more. Every row runs with
// both forms of scratch file: unnamed, and named where the file system has
// no unnamed files.

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/files/output_file.h"
#include "platform/files/file_posix_calls.h"
#include "tests/e2e/board.h"
#include "tests/reliability/child_run.h"
#include "tests/reliability/fixture.h"

namespace quorvane::reliability {
namespace {

using e2e::Board;
using e2e::Bytes;
using platform::testing::kind_bit;

// The scratch file's form, chosen in the child through the system calls.
enum class Scratch { unnamed, named };

int open_without_unnamed_files(const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return platform::posix::host_system_calls().open(path, flags, mode);
}

void choose(Scratch scratch) {
  if (scratch == Scratch::named) platform::posix::system_calls().open = open_without_unnamed_files;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* listing = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(listing)) names.insert(entry->d_name);
    ::closedir(listing);
  }
  return names;
}

// The whole repair of a board's USERS.SUP, as USERS.NEW must hold it.
Bytes expected_result(const Bytes& supplements, const std::vector<std::int32_t>& highest, int areas,
                      std::size_t record_size) {
  Bytes result;
  for (std::size_t at = 0; at + record_size <= supplements.size(); at += record_size) {
    bool corrupted = false;
    const Bytes repaired = e2e::reference_repair(
        Bytes(supplements.begin() + static_cast<std::ptrdiff_t>(at),
              supplements.begin() + static_cast<std::ptrdiff_t>(at + record_size)),
        highest, areas, corrupted);
    result.insert(result.end(), repaired.begin(), repaired.end());
  }
  return result;
}

enum class Leaves { previous, result };

struct Row {
  const char* what;
  std::function<void(Board&)> arrange;            // after the small board and the earlier USERS.NEW
  std::function<void(FileDouble&)> arm;           // faults, in the child
  int status;
  std::string tail;
  Leaves leaves;
  unsigned mode = 0;                              // USERS.NEW's mode when it is the result (0: not checked)
};

const std::string write_error = "Disk write error: USERS.NEW!\nPress any key.....";

void link_to_supplements(Board& b, bool symbolic) {
  const std::string name = b.path("MWORK/USERS.NEW");
  ::unlink(name.c_str());
  const int made = symbolic ? ::symlink("USERS.SUP", name.c_str())
                            : ::link(b.path("MWORK/USERS.SUP").c_str(), name.c_str());
  if (made != 0) throw std::runtime_error("fixture broken: cannot link USERS.NEW");
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"USERS.SUP shorter than the user count",
       [](Board& b) {
         Bytes sup = b.read_file("MWORK/USERS.SUP");
         sup.resize(board_record_size + 5);
         b.write_file("MWORK/USERS.SUP", sup);
       },
       {}, 1, "\nDisk read error: USERS.SUP\n\n", Leaves::previous},
      {"a write of USERS.NEW fails with ENOSPC", {},
       [](FileDouble& f) {
         f.count_only(kind_bit(CallKind::write));
         f.fail_call(1, ENOSPC);
       },
       1, write_error, Leaves::previous},
      {"the flush to the disk fails", {},
       [](FileDouble& f) {
         f.count_only(kind_bit(CallKind::sync));
         f.fail_call(1, EIO);
       },
       1, write_error, Leaves::previous},
      {"the rename over USERS.NEW fails", {},
       [](FileDouble& f) {
         f.count_only(kind_bit(CallKind::replace));
         f.fail_call(1, EXDEV);
       },
       1, write_error, Leaves::previous},
      {"every start of the write-back to the disk and the reservation of space fail", {},
       [](FileDouble& f) {
         f.count_only(kind_bit(CallKind::write_back) | kind_bit(CallKind::reserve));
         f.fail_call(1, EIO, platform::testing::Repeat::from_then_on);
       },
       0, done_line, Leaves::result},
      {"USERS.NEW a symbolic link to USERS.SUP", [](Board& b) { link_to_supplements(b, true); }, {}, 0, done_line,
       Leaves::result},
      {"USERS.NEW a hard link to USERS.SUP", [](Board& b) { link_to_supplements(b, false); }, {}, 0, done_line,
       Leaves::result},
      {"USERS.NEW a symbolic link to /dev/full",
       [](Board& b) {
         ::unlink(b.path("MWORK/USERS.NEW").c_str());
         if (::symlink("/dev/full", b.path("MWORK/USERS.NEW").c_str()) != 0) throw std::runtime_error("symlink");
       },
       {}, 0, done_line, Leaves::result},
      {"USERS.SUP of mode 600", [](Board& b) { ::chmod(b.path("MWORK/USERS.SUP").c_str(), 0600); }, {}, 0, done_line,
       Leaves::result, 0600},
      {"USERS.SUP of mode 664 under a umask of 077",
       [](Board& b) { ::chmod(b.path("MWORK/USERS.SUP").c_str(), 0664); },
       [](FileDouble&) { ::umask(077); }, 0, done_line, Leaves::result, 0664},
  };
  return table;
}

TEST(UsersNew, CompleteOrUntouched) {
  for (const Scratch scratch : {Scratch::unnamed, Scratch::named}) {
    for (const Row& row : rows()) {
      SCOPED_TRACE(std::string(row.what) + (scratch == Scratch::named ? ", named scratch file" : ", unnamed"));
      Board board;
      write_small_board(board);
      board.write_file("MWORK/USERS.NEW", earlier_file);
      if (row.arrange) row.arrange(board);
      const Bytes supplements = board.read_file("MWORK/USERS.SUP");
      std::set<std::string> names_before = names_in(board.path("MWORK"));
      names_before.insert("USERS.NEW");
      RepairPlan plan;
      plan.home = board.dir();
      plan.arrange = [&row, scratch](FileDouble* f) {
        choose(scratch);
        if (row.arm) row.arm(*f);
      };
      const RepairRun r = run_repair(plan);
      EXPECT_EQ(r.status, row.status) << escaped(r.output);
      EXPECT_TRUE(ends_with(r.output, row.tail)) << escaped(r.output);
      EXPECT_TRUE(board.read_file("MWORK/USERS.SUP") == supplements) << "USERS.SUP changed";
      EXPECT_EQ(names_in(board.path("MWORK")), names_before) << "a scratch file was left behind";
      struct stat info{};
      ASSERT_EQ(::lstat(board.path("MWORK/USERS.NEW").c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode)) << "USERS.NEW is not a regular file";
      if (row.leaves == Leaves::previous) {
        EXPECT_TRUE(board.read_file("MWORK/USERS.NEW") == earlier_file) << "the earlier USERS.NEW changed";
      } else {
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_TRUE(board.read_file("MWORK/USERS.NEW") ==
                    expected_result(supplements, board_highest, board_areas, board_record_size))
            << "USERS.NEW is not the whole result";
        if (row.mode != 0) {
          EXPECT_EQ(info.st_mode & 07777, row.mode);
        }
      }
    }
  }
}

// A board whose USERS.NEW takes several of the output file's write-outs.
constexpr std::size_t large_conferences = 40;
constexpr std::size_t large_record = large_conferences * 10 + board_areas * 2;
constexpr std::size_t large_users = platform::output_file_buffer_bytes * 7 / 2 / large_record + 1;
static_assert(large_users <= 32767);

void write_large_board(Board& board) {
  std::vector<e2e::User> users(large_users);
  for (std::size_t u = 0; u < users.size(); ++u) {
    users[u].name = "User " + std::to_string(u + 1);
    users[u].states.assign(large_conferences, e2e::State{1, 0, 7, static_cast<std::int16_t>(u % 60)});
    users[u].flags = {0, 1};
  }
  board.write(std::vector<std::int32_t>(large_conferences, 100), board_areas, users);
}

Bytes large_result(const Board& board) {
  return expected_result(board.read_file("MWORK/USERS.SUP"), std::vector<std::int32_t>(large_conferences, 100),
                         board_areas, large_record);
}

// The write-back is started on the writing thread: on the run's own
// thread the start fails, which the log shows.
int sync_file_range_off_the_main_thread(int fd, off_t offset, off_t bytes, unsigned flags) {
  if (::gettid() == ::getpid()) {
    errno = EDOM;
    return -1;
  }
  return platform::posix::host_system_calls().sync_file_range(fd, offset, bytes, flags);
}

// The whole file's space is reserved once before the first write, and the
// earlier USERS.NEW lets go of its cache for each batch written. Each
// batch's write-back is started on the writing thread right after the
// batch is written (so that the disk works while the run reads and checks
// the next one), the starts cover the file once from its first byte to its
// last, and all come before the flush, which then waits only for the tail.
TEST(UsersNew, SpaceIsReservedOnceAndEachBatchsWriteBackStartsOnTheWritingThreadAfterItsWrite) {
  Board board;
  write_large_board(board);
  RepairPlan plan;
  plan.home = board.dir();
  plan.with_log = true;
  board.write_file("MWORK/USERS.NEW", board.read_file("MWORK/USERS.SUP"));
  plan.arrange = [](FileDouble*) { platform::posix::system_calls().sync_file_range = sync_file_range_off_the_main_thread; };
  const RepairRun r = run_repair(plan);
  ASSERT_EQ(r.status, 0) << escaped(r.output.substr(0, 300));
  const Bytes expected = large_result(board);
  ASSERT_TRUE(board.read_file("MWORK/USERS.NEW") == expected) << "USERS.NEW is not the whole result";

  const std::vector<LoggedCall>& log = r.report.log;
  int scratch = -1, replaced = -1;
  for (const LoggedCall& call : log) {
    if (call.kind == CallKind::create_scratch) scratch = static_cast<int>(call.result);
    if (call.kind == CallKind::open_replaced) replaced = static_cast<int>(call.result);
  }
  ASSERT_GE(scratch, 0) << "fixture broken: no scratch file in the log";
  ASSERT_GE(replaced, 0) << "the earlier USERS.NEW was not opened to let go of its cache";
  std::vector<std::pair<std::int64_t, std::uint64_t>> started, dropped;
  for (const LoggedCall& call : log) {
    if (call.kind == CallKind::write_back && call.handle == scratch) started.emplace_back(call.offset, call.length);
    if (call.kind == CallKind::drop_cached && call.handle == replaced && call.length > 0) {
      dropped.emplace_back(call.offset, call.length);
    }
  }
  EXPECT_EQ(dropped, started) << "the earlier file's cache is not let go of batch by batch";
  std::int64_t started_to = 0;
  std::size_t starts = 0, writes = 0, reservations = 0;
  bool flushed = false;
  const LoggedCall* last_write = nullptr;
  for (const LoggedCall& call : log) {
    if (call.handle != scratch) continue;
    if (call.kind == CallKind::sync) flushed = true;
    if (call.kind == CallKind::reserve) {
      ++reservations;
      EXPECT_EQ(writes, 0u) << "space reserved after a write";
      EXPECT_EQ(call.length, expected.size());
    }
    if (call.kind == CallKind::write) {
      ++writes;
      last_write = &call;
    }
    if (call.kind != CallKind::write_back) continue;
    SCOPED_TRACE("write-back start " + std::to_string(starts) + " at " + std::to_string(call.offset));
    ++starts;
    EXPECT_EQ(call.result, 0) << "not started on the writing thread";
    EXPECT_FALSE(flushed) << "started after the flush";
    EXPECT_EQ(call.offset, started_to) << "a gap or an overlap with the start before";
    ASSERT_NE(last_write, nullptr) << "started before anything was written";
    EXPECT_EQ(last_write->offset + static_cast<std::int64_t>(last_write->length),
              call.offset + static_cast<std::int64_t>(call.length))
        << "not right after the write it covers";
    started_to = call.offset + static_cast<std::int64_t>(call.length);
  }
  EXPECT_TRUE(flushed);
  EXPECT_EQ(reservations, 1u);
  EXPECT_GE(writes, 3u) << "fixture broken: the board takes too few batches";
  EXPECT_EQ(starts, writes) << "one start for each batch's write";
  EXPECT_EQ(started_to, static_cast<std::int64_t>(expected.size()));
}

// A signal at a chosen system call of the child: after the first write-out,
// and after the flush to the disk just before the rename.
int ending_signal = SIGKILL;

// The signal comes to the process, as a kill from outside does: the
// all-users run writes USERS.NEW on a second thread, which blocks every
// signal, so the signal is taken on the run's own thread. The writing
// thread waits for the end there.
ssize_t pwrite_then_die(int fd, const void* data, std::size_t bytes, off_t offset) {
  const ssize_t written = platform::posix::host_system_calls().pwrite(fd, data, bytes, offset);
  ::kill(::getpid(), ending_signal);
  for (;;) ::pause();
  return written;
}

int fdatasync_then_die(int fd) {
  platform::posix::host_system_calls().fdatasync(fd);
  ::raise(ending_signal);
  return 0;
}

TEST(UsersNew, EndedBySignalMidRunLeavesTheEarlierFileOrNone) {
  struct Kill {
    const char* what;
    void (*arm)();
  };
  const Kill kills[] = {
      {"after the first write-out", [] { platform::posix::system_calls().pwrite = pwrite_then_die; }},
      {"after the flush, before the rename", [] { platform::posix::system_calls().fdatasync = fdatasync_then_die; }},
  };
  Board board;
  write_large_board(board);
  for (const int signal_number : {SIGKILL, SIGTERM}) {
    for (const Scratch scratch : {Scratch::unnamed, Scratch::named}) {
      for (const Kill& kill : kills) {
        for (const bool earlier : {true, false}) {
          SCOPED_TRACE(std::string(strsignal(signal_number)) + " " + kill.what +
                       (scratch == Scratch::named ? ", named scratch" : ", unnamed") +
                       (earlier ? ", earlier USERS.NEW" : ", no USERS.NEW"));
          ::unlink(board.path("MWORK/USERS.NEW").c_str());
          if (earlier) board.write_file("MWORK/USERS.NEW", earlier_file);
          RepairPlan plan;
          plan.home = board.dir();
          plan.arrange = [&kill, scratch, signal_number](FileDouble*) {
            choose(scratch);
            ending_signal = signal_number;
            kill.arm();
          };
          const RepairRun r = run_repair(plan);
          EXPECT_EQ(r.status, 128 + signal_number) << escaped(r.output.substr(0, 300));
          EXPECT_EQ(board.exists("MWORK/USERS.NEW"), earlier);
          if (earlier) {
            EXPECT_TRUE(board.read_file("MWORK/USERS.NEW") == earlier_file) << "USERS.NEW changed";
          }
          // A named scratch file outlives SIGKILL under its own name only;
          // a signal that can be caught removes it.
          for (const std::string& name : names_in(board.path("MWORK"))) {
            if (name.rfind(".USERS.NEW.", 0) == 0) {
              EXPECT_TRUE(scratch == Scratch::named && signal_number == SIGKILL) << name;
              ::unlink(board.path("MWORK/" + name).c_str());
            }
          }
        }
      }
    }
  }
}

// Two all-users runs at once, interleaved at their write-outs: run A has
// written two buffers when run B begins; B writes one, then A runs to its
// end while B waits. When each run ends, USERS.NEW must be whole.
int a_to_b[2], b_to_a[2], test_to_b[2], b_ready[2];
char role = 0;
int writes_made = 0;

void signal_pipe(int fd) {
  while (::write(fd, "x", 1) < 0 && errno == EINTR) {
  }
}
void await_pipe(int fd) {
  char c;
  while (::read(fd, &c, 1) < 0 && errno == EINTR) {
  }
}

ssize_t interleaved_pwrite(int fd, const void* data, std::size_t bytes, off_t offset) {
  const ssize_t written = platform::posix::host_system_calls().pwrite(fd, data, bytes, offset);
  ++writes_made;
  if (role == 'A' && writes_made == 2) {
    signal_pipe(a_to_b[1]);
    await_pipe(b_to_a[0]);
  } else if (role == 'B' && writes_made == 1) {
    signal_pipe(b_to_a[1]);
    await_pipe(test_to_b[0]);
  }
  return written;
}

TEST(UsersNew, TwoRunsAtOnceEachEndWithTheWholeFile) {
  Board board;
  write_large_board(board);
  const Bytes expected = large_result(board);
  for (int* p : {a_to_b, b_to_a, test_to_b, b_ready}) ASSERT_EQ(::pipe(p), 0);
  auto plan_for = [&board](char who) {
    RepairPlan plan;
    plan.home = board.dir();
    plan.arrange = [who](FileDouble*) {
      role = who;
      platform::posix::system_calls().pwrite = interleaved_pwrite;
      if (who == 'B') {
        signal_pipe(b_ready[1]);
        await_pipe(a_to_b[0]);
      }
    };
    return plan;
  };
  // B runs under a helper process forked first, so that it holds no end of
  // A's report pipe and A's run is seen to end while B still waits. (No
  // thread: a child forked beside one confuses the leak checker.)
  int b_result[2];
  ASSERT_EQ(::pipe(b_result), 0);
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    const RepairRun b = run_repair(plan_for('B'));
    const std::string result = std::to_string(b.status) + " " + (ends_with(b.output, done_line) ? "1" : "0");
    ssize_t ignored = ::write(b_result[1], result.data(), result.size());
    static_cast<void>(ignored);
    ::_exit(0);
  }
  ::close(b_result[1]);
  await_pipe(b_ready[0]);
  const RepairRun a = run_repair(plan_for('A'));
  EXPECT_EQ(a.status, 0) << escaped(a.output.substr(0, 300));
  EXPECT_TRUE(ends_with(a.output, done_line));
  EXPECT_TRUE(board.read_file("MWORK/USERS.NEW") == expected) << "USERS.NEW not whole when the first run ended";
  signal_pipe(test_to_b[1]);
  std::string b;
  char buffer[64];
  for (ssize_t got; (got = ::read(b_result[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) b.append(buffer, static_cast<std::size_t>(got));
    if (got < 0 && errno != EINTR) break;
  }
  ::close(b_result[0]);
  int helper_status = 0;
  ::waitpid(helper, &helper_status, 0);
  EXPECT_EQ(b, "0 1") << "the second run's status and whether it ended with Done...";
  EXPECT_TRUE(board.read_file("MWORK/USERS.NEW") == expected) << "USERS.NEW not whole when the second run ended";
  for (int* p : {a_to_b, b_to_a, test_to_b, b_ready}) {
    ::close(p[0]);
    ::close(p[1]);
  }
}

// With --details the run has two outputs, and they take their names
// together: whichever step of making either fails (a flush, the final bits,
// a close, a rename, the directory flush), a run that fails never leaves a
// new USERS.NEW behind, and one that ends 0 has put both in place.
TEST(UsersNew, WithDetailsBothOutputsOrNeitherEverANewUsersNewBehindAFailure) {
  using platform::testing::CallKind;
  const CallKind steps[] = {CallKind::sync, CallKind::set_permission_bits, CallKind::close, CallKind::replace,
                            CallKind::name_scratch};
  const Bytes whole_new = clean_all_users_run(true).users_new;
  for (const CallKind step : steps) {
    std::size_t failed_runs = 0;
    for (std::uint64_t n = 1; n < 40; ++n) {
      SCOPED_TRACE(std::string(platform::testing::call_kind_name(step)) + " " + std::to_string(n) + " fails");
      Board board;
      write_small_board(board);
      board.write_file("MWORK/USERS.NEW", earlier_file);
      RepairPlan plan;
      plan.home = board.dir();
      plan.args = {"--details", board.path(details_name)};
      plan.arrange = [step, n](FileDouble* files) {
        files->count_only(kind_bit(step));
        files->fail_call(n, EIO);
      };
      const RepairRun r = run_repair(plan);
      if (!r.report.fault_reached) {
        EXPECT_EQ(r.status, 0) << escaped(r.output);
        EXPECT_EQ(board.read_file("MWORK/USERS.NEW"), whole_new);
        EXPECT_TRUE(board.exists(details_name));
        break;
      }
      if (r.status == 0) {  // a close of a file only read: nothing lost, both outputs in place
        EXPECT_EQ(board.read_file("MWORK/USERS.NEW"), whole_new) << "a run that ended 0 without its USERS.NEW";
        EXPECT_TRUE(board.exists(details_name)) << "a run that ended 0 without its details file";
        continue;
      }
      ++failed_runs;
      EXPECT_EQ(r.status, 1) << escaped(r.output);
      EXPECT_EQ(board.read_file("MWORK/USERS.NEW"), earlier_file) << "a new USERS.NEW behind a failing status";
    }
    EXPECT_GE(failed_runs, 1u) << "fixture broken: no step of the outputs failed";
  }
}


// The directory flush after an output's rename is the one step that can fail
// once the new file is whole and under its name: a run that then ended 1
// would leave a new USERS.NEW behind a failing status. The run goes on, ends
// as it would have, and names the file whose name is not yet on the disk.
TEST(UsersNew, AFailedFlushOfItsDirectoryAfterTheRenameIsAWarningAndTheStatusStays) {
  using platform::testing::CallKind;
  for (const bool details : {false, true}) {
    SCOPED_TRACE(details ? "with --details" : "USERS.NEW alone");
    const CleanRun whole = clean_all_users_run(details);
    std::set<std::string> warned;
    for (std::uint64_t n = 1;; ++n) {
      SCOPED_TRACE("directory flush " + std::to_string(n) + " fails");
      ASSERT_LT(n, 10u) << "fixture broken: the run never stops flushing directories";
      Board board;
      write_small_board(board);
      board.write_file("MWORK/USERS.NEW", earlier_file);
      RepairPlan plan;
      plan.home = board.dir();
      if (details) plan.args = {"--details", board.path(details_name)};
      plan.arrange = [n](FileDouble* files) {
        files->count_only(kind_bit(CallKind::sync_directory));
        files->fail_call(n, EIO);
      };
      const RepairRun r = run_repair(plan);
      EXPECT_EQ(r.status, 0) << escaped(r.output);
      EXPECT_EQ(board.read_file("MWORK/USERS.NEW"), whole.users_new);
      if (details) {
        EXPECT_EQ(board.read_file(details_name), whole.details);
      }
      EXPECT_TRUE(ends_with(r.output, done_line)) << escaped(r.output);
      if (!r.report.fault_reached) break;
      const std::string tail = " is complete and in place, but its directory could not be flushed to the disk "
                               "(Input/output error): a power cut before the next flush could bring back the "
                               "earlier file\n";
      const std::size_t at = r.output.find("Warning: ");
      const std::size_t end = r.output.find(tail);
      ASSERT_TRUE(at != std::string::npos && end != std::string::npos && at < end) << escaped(r.output);
      const std::string name = r.output.substr(at + 9, end - at - 9);
      warned.insert(name == board.path(details_name) ? "the details file" : name);
    }
    std::set<std::string> outputs = {"MWORK/USERS.NEW"};
    if (details) outputs.insert("the details file");
    EXPECT_EQ(warned, outputs);
  }
}

}  // namespace
}  // namespace quorvane::reliability
