// The board benchmark's measuring runner.
//
//   quorvane_bench_runner --quorvane BIN --durable-copy BIN --transfers BIN
//                         [--no-flush LIB] [--reps N] [--term T]
//                         [--tmux-board NAME] NAME=DIR...
//
// For every board directory (a home directory written by mkbbs) it runs, after
// one warm-up round, N interleaved rounds of
//   A  quorvane in all-users mode, standard input and output /dev/null
//   A  again, over the USERS.NEW the first A left (the nightly case)
//   B  the durable copy: USERS.SUP copied as cp copies it (copy_file_range)
//      and the copy flushed to disk (fdatasync), in one process: the floor
//      of every row whose output must survive a power cut, as USERS.NEW must
//   B  again, over the copy the first B left (the nightly case's floor)
//   P  plain cp USERS.SUP copy, which flushes nothing (information only)
//   C  the transfers program: A's opens and batched transfers, nothing else
//   U  A with the flush made a no-op by a preload (information only)
//   the check only (quorvane -n) and cat USERS.SUP, its floor
// (the two A and the two B take turns at coming first, as the check and
// cat do) all in MWORK, removing USERS.NEW, copy and USERS.TRF where a run must
// start without them, and with a sync before every command, so that no
// command pays for the write-back of the one before. On L it also measures
// A beside a process that holds one record (see measure_held) and
// single-user mode on the middle user, and --apply against one durable
// copy (see measure_apply). Each program is timed from fork to
// its reaping by wait4, which also gives its peak resident memory
// (ru_maxrss). Ratios are taken per round and their median reported. For
// the tmux board, A also runs in a private tmux server in an 80x25 pane,
// interleaved with A without a terminal (see measure_terminal).
//
// It prints one table and exits 0 when every target holds, 1 when one is
// missed, 2 when the measurement itself failed.
//
//   quorvane_bench_runner --pane RESULT --term T --dir DIR -- BIN
// is the wrapper that runs inside the pane: it records when it starts BIN,
// waits for it and writes "milliseconds status rss_kib terminal" to RESULT.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Targets, as medians of per-round ratios measured in the same run: the
// fresh run against the durable copy, and the nightly run against the
// durable copy over an existing copy.
constexpr double target_m_ratio = 1.0;
constexpr double target_l_ratio = 0.85;
constexpr double target_nightly_ratio = 1.0;
// Single-user mode on one user of L, in milliseconds.
constexpr double target_single_user_ms = 10;
constexpr double target_rss_growth_mib = 3.0;
constexpr double target_terminal_ratio = 1.1;
// Another process holds one record of USERS.SUP in the middle of the board
// for held_record_ms: the run may take at most this much longer.
constexpr int held_record_ms = 1000;
constexpr double target_held_extra_ms = 1200;
// The check-only run (-n, the cron mode) against reading USERS.SUP with cat.
constexpr double target_check_ratio = 1.5;
// --apply on L against one durable copy of USERS.SUP: the apply writes two
// (the journal and the records).
constexpr double target_apply_ratio = 2.5;

constexpr int minimum_reps = 5;

// The key sent into the pane at the run's final key wait, and how long a run
// may take at most before the runner gives up on it.
constexpr const char* any_key = "x";
constexpr auto pane_run_limit = std::chrono::seconds(120);

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what) { throw Failure(what); }

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<double> ratios(const std::vector<double>& top, const std::vector<double>& bottom) {
  std::vector<double> out;
  for (std::size_t i = 0; i < top.size() && i < bottom.size(); ++i) out.push_back(top[i] / bottom[i]);
  return out;
}

// -1 when the file does not exist.
long long file_size(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<long long>(info.st_size);
}

void remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove " + path + ": " + std::strerror(errno));
}

std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

struct Timed {
  double ms = 0;
  long rss_kib = 0;
  int status = 0;
  Clock::time_point started{};
};

// Runs words[0] (looked up in PATH) in `dir`. With `quiet`, standard input and
// output are /dev/null; otherwise they are inherited. Everything the child
// needs is prepared before the fork, so that only the exec lies between the
// two clock readings besides the program itself. The dirty pages of the
// commands before are written back first (sync, outside the time): a
// command that flushes its output must not wait for another's.
Timed run_timed(std::vector<std::string> words, const std::string& dir, bool quiet,
                const std::string& preload = {}, bool sync_first = true, bool quiet_errors = false) {
  std::vector<char*> argv = argv_of(words);
  const int null_fd = quiet ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
  if (quiet && null_fd < 0) fail(std::string("cannot open /dev/null: ") + std::strerror(errno));
  if (sync_first) ::sync();
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (quiet && (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0)) ::_exit(126);
    if (quiet && quiet_errors && ::dup2(null_fd, STDERR_FILENO) < 0) ::_exit(126);
    if (!preload.empty() && ::setenv("LD_PRELOAD", preload.c_str(), 1) != 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage{};
  pid_t reaped;
  do {
    reaped = ::wait4(pid, &status, 0, &usage);
  } while (reaped < 0 && errno == EINTR);
  const auto end = Clock::now();
  if (null_fd >= 0) ::close(null_fd);
  if (reaped != pid) fail(std::string("wait4: ") + std::strerror(errno));
  return Timed{milliseconds(end - start), usage.ru_maxrss, status, start};
}

// The output of a command, run without a shell; its status must be 0.
std::string output_of(std::vector<std::string> words) {
  std::vector<char*> argv = argv_of(words);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail(std::string("pipe: ") + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    if (::dup2(pipe_fds[1], STDOUT_FILENO) < 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(words[0] + " " + words[1] + "... failed: " + describe_status(status));
  return out;
}

// ---------------------------------------------------------------------------
// The boards without a terminal.

struct Board {
  std::string name;
  std::string dir;
  long long users = 0, conferences = 0, areas = 0, supplement_bytes = 0;
  std::vector<double> a_ms, b_ms, c_ms;
  // The nightly case: over the USERS.NEW that A left, against the durable
  // copy over the copy that B left.
  std::vector<double> a_again_ms, b_again_ms;
  // Plain cp, which flushes nothing: information.
  std::vector<double> cp_ms;
  // A with the flush to disk before the rename made a no-op (benchmark only).
  std::vector<double> a_unflushed_ms;
  long a_rss_kib = 0;  // the largest over every measured round
  // quorvane -n, and its floor: cat USERS.SUP >/dev/null.
  std::vector<double> check_ms, cat_ms;
};

struct Programs {
  std::string quorvane;
  std::string durable_copy;
  std::string transfers;
  std::string no_flush;  // the preload that makes the flush a no-op
  std::string term = "tmux-256color";
  std::string self;
};

std::string mwork(const Board& board, const char* name) { return board.dir + "/MWORK/" + name; }

void describe_board(Board& board) {
  board.users = file_size(mwork(board, "USERS.DAT")) / 256;
  board.conferences = file_size(mwork(board, "MCONF.DAT")) / 256;
  board.areas = file_size(mwork(board, "FAREA.DAT")) / 1280;
  board.supplement_bytes = file_size(mwork(board, "USERS.SUP"));
  if (board.users <= 0 || board.supplement_bytes <= 0) fail("no board in " + board.dir);
}

// Each run must have done its whole work: status 0 and the output file as
// long as USERS.SUP (every user's record of supplement size).
void expect_complete(const Timed& run, const std::string& what, const std::string& output, const Board& board) {
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    fail(what + " on board " + board.name + " ended with " + describe_status(run.status));
  }
  const long long size = file_size(output);
  if (size != board.supplement_bytes) {
    fail(what + " on board " + board.name + " wrote " + std::to_string(size) + " bytes to " + output + ", not " +
         std::to_string(board.supplement_bytes));
  }
}

Timed run_quorvane(const Programs& programs, const Board& board) {
  const std::string out = mwork(board, "USERS.NEW");
  remove_file(out);
  Timed run = run_timed({programs.quorvane}, board.dir, true);
  expect_complete(run, "quorvane", out, board);
  return run;
}

// With `again`, USERS.NEW (or the copy) from the run before is left in place.
Timed run_quorvane_again(const Programs& programs, const Board& board) {
  const std::string out = mwork(board, "USERS.NEW");
  if (file_size(out) != board.supplement_bytes) fail("no USERS.NEW of the run before on board " + board.name);
  Timed run = run_timed({programs.quorvane}, board.dir, true);
  expect_complete(run, "quorvane over an existing USERS.NEW", out, board);
  return run;
}

Timed run_quorvane_unflushed(const Programs& programs, const Board& board) {
  const std::string out = mwork(board, "USERS.NEW");
  remove_file(out);
  Timed run = run_timed({programs.quorvane}, board.dir, true, programs.no_flush);
  expect_complete(run, "quorvane without the flush", out, board);
  return run;
}

// The durable copy: with `again`, over the copy the run before left.
Timed run_durable_copy(const Programs& programs, const Board& board, bool again = false) {
  const std::string out = mwork(board, "copy");
  if (!again) remove_file(out);
  if (again && file_size(out) != board.supplement_bytes) fail("no copy of the run before on board " + board.name);
  Timed run = run_timed({programs.durable_copy, "USERS.SUP", "copy"}, board.dir + "/MWORK", true);
  expect_complete(run, again ? "the durable copy over a copy" : "the durable copy", out, board);
  return run;
}

Timed run_plain_copy(const Board& board) {
  const std::string out = mwork(board, "copy");
  remove_file(out);
  Timed run = run_timed({"cp", "USERS.SUP", "copy"}, board.dir + "/MWORK", true);
  expect_complete(run, "cp", out, board);
  return run;
}

Timed run_transfers(const Programs& programs, const Board& board) {
  const std::string out = mwork(board, "USERS.TRF");
  remove_file(out);
  Timed run = run_timed({programs.transfers}, board.dir, true);
  expect_complete(run, "the transfers program", out, board);
  return run;
}

// The check only: nothing written; status 0 (every user OK) or 4 (some
// corrupted) is a whole run. Its one line on standard error for a board
// with corrupted users (what cron mails) goes to /dev/null with the rest.
Timed run_check(const Programs& programs, const Board& board) {
  Timed run = run_timed({programs.quorvane, "-n"}, board.dir, true, {}, true, /*quiet_errors=*/true);
  if (!WIFEXITED(run.status) || (WEXITSTATUS(run.status) != 0 && WEXITSTATUS(run.status) != 4)) {
    fail("quorvane -n on board " + board.name + " ended with " + describe_status(run.status));
  }
  return run;
}

Timed run_cat(const Board& board) {
  Timed run = run_timed({"cat", "USERS.SUP"}, board.dir + "/MWORK", true);
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) fail("cat USERS.SUP failed: " + describe_status(run.status));
  return run;
}

void measure_board(const Programs& programs, Board& board, int reps) {
  describe_board(board);
  run_quorvane(programs, board);
  run_durable_copy(programs, board);
  run_plain_copy(board);
  run_transfers(programs, board);
  for (int i = 0; i < reps; ++i) {
    // quorvane and its floor take turns at coming first, each pair fresh
    // then over its own file of the run before: the second pair starts
    // after the sync that commits the first pair's freeing of a whole
    // USERS.SUP-sized file, with the disk still busy with its discards.
    Timed a, a_again, b, b_again;
    const auto run_a = [&] {
      a = run_quorvane(programs, board);
      a_again = run_quorvane_again(programs, board);
    };
    const auto run_b = [&] {
      b = run_durable_copy(programs, board);
      b_again = run_durable_copy(programs, board, /*again=*/true);
    };
    if (i % 2 == 0) {
      run_a();
      run_b();
    } else {
      run_b();
      run_a();
    }
    const Timed cp = run_plain_copy(board);
    const Timed c = run_transfers(programs, board);
    if (!programs.no_flush.empty()) board.a_unflushed_ms.push_back(run_quorvane_unflushed(programs, board).ms);
    board.a_ms.push_back(a.ms);
    board.a_again_ms.push_back(a_again.ms);
    board.b_ms.push_back(b.ms);
    board.b_again_ms.push_back(b_again.ms);
    board.cp_ms.push_back(cp.ms);
    board.c_ms.push_back(c.ms);
    // The check and its floor take turns at coming first: the one that
    // follows the round's writes starts after the sync that flushes them,
    // while the disk may still be finishing (discards of freed blocks), and
    // neither should always be that one.
    if (i % 2 == 0) {
      board.check_ms.push_back(run_check(programs, board).ms);
      board.cat_ms.push_back(run_cat(board).ms);
    } else {
      board.cat_ms.push_back(run_cat(board).ms);
      board.check_ms.push_back(run_check(programs, board).ms);
    }
    board.a_rss_kib = std::max({board.a_rss_kib, a.rss_kib, a_again.rss_kib});
  }
  remove_file(mwork(board, "USERS.NEW"));
  remove_file(mwork(board, "copy"));
  remove_file(mwork(board, "USERS.TRF"));
}

// ---------------------------------------------------------------------------
// A record held by another process.
//
// A helper process takes an open-file-description lock on the record of the
// user in the middle of the board, says so through a pipe, keeps it for
// held_record_ms and ends (which releases it). quorvane is started as soon
// as the lock is held, so it meets the record while it is still held, and
// waits for it by its retries. Each round runs quorvane once without the
// helper and once with it; the extra time is their difference. USERS.NEW
// must be the same as without the helper.

struct HeldResult {
  std::vector<double> extra_ms;
  std::vector<double> held_run_ms;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Timed run_quorvane_beside_holder(const Programs& programs, const Board& board) {
  const std::string out = mwork(board, "USERS.NEW");
  remove_file(out);
  const long long record = board.supplement_bytes / board.users;
  const long long middle = board.users / 2;
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) fail(std::string("pipe: ") + std::strerror(errno));
  // Synced before the lock is taken: the held time runs from then on.
  ::sync();
  const pid_t holder = ::fork();
  if (holder < 0) fail(std::string("fork: ") + std::strerror(errno));
  if (holder == 0) {
    const int fd = ::open(mwork(board, "USERS.SUP").c_str(), O_RDWR | O_CLOEXEC);
    struct flock region{};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_start = static_cast<off_t>(middle * record);
    region.l_len = static_cast<off_t>(record);
    if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &region) != 0) ::_exit(3);
    if (::write(ready[1], "L", 1) != 1) ::_exit(4);
    std::this_thread::sleep_for(std::chrono::milliseconds(held_record_ms));
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool held = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!held) {
    ::waitpid(holder, nullptr, 0);
    fail("the helper could not lock a record of USERS.SUP");
  }
  Timed run = run_timed({programs.quorvane}, board.dir, true, {}, /*sync_first=*/false);
  int status = 0;
  while (::waitpid(holder, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the lock helper ended with " + describe_status(status));
  expect_complete(run, "quorvane beside a held record", out, board);
  return run;
}

HeldResult measure_held(const Programs& programs, const Board& board, int reps) {
  HeldResult out;
  run_quorvane(programs, board);
  const std::string reference = read_file(mwork(board, "USERS.NEW"));
  for (int i = 0; i < reps; ++i) {
    const Timed plain = run_quorvane(programs, board);
    const Timed held = run_quorvane_beside_holder(programs, board);
    if (read_file(mwork(board, "USERS.NEW")) != reference) {
      fail("USERS.NEW written beside a held record differs from the one written without it");
    }
    out.extra_ms.push_back(held.ms - plain.ms);
    out.held_run_ms.push_back(held.ms);
  }
  remove_file(mwork(board, "USERS.NEW"));
  return out;
}

// ---------------------------------------------------------------------------
// Single-user mode: the middle user's record read, checked and written back
// in place under one lock, after the whole load of the board.

std::vector<double> measure_single_user(const Programs& programs, const Board& board, int reps) {
  const std::string user = std::to_string(board.users / 2);
  std::vector<double> out;
  for (int i = 0; i <= reps; ++i) {
    const Timed run = run_timed({programs.quorvane, user}, board.dir, true);
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
      fail("single-user mode on board " + board.name + " ended with " + describe_status(run.status));
    }
    if (file_size(mwork(board, "USERS.SUP")) != board.supplement_bytes) fail("single-user mode changed USERS.SUP's length");
    if (i > 0) out.push_back(run.ms);  // the first is the warm-up
  }
  return out;
}

// ---------------------------------------------------------------------------
// --apply.
//
// USERS.NEW is made once by an all-users run. Each round puts USERS.SUP's
// original bytes back in place and removes the backup of the round before
// (the floor's copy is removed too), both flushed to disk untimed, then
// times quorvane --apply and the floor: one copy of USERS.SUP as cp makes
// it, flushed with fdatasync, in one process. The warm-up round checks that
// the apply put USERS.NEW in place and the original bytes in the backup.

struct ApplyResult {
  std::vector<double> apply_ms, floor_ms;
};

// A directory's entries (a removal in it) on the disk.
void flush_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) fail("cannot flush " + dir + ": " + std::strerror(errno));
  ::close(fd);
}

// USERS.SUP's bytes replaced in place (same inode, as the apply keeps it)
// by `original`, and on the disk.
void put_back_original(const Board& board, const std::string& original) {
  const std::string path = mwork(board, "USERS.SUP");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + path + ": " + std::strerror(errno));
  for (std::size_t put = 0; put < original.size();) {
    const ssize_t wrote = ::pwrite(fd, original.data() + put, original.size() - put, static_cast<off_t>(put));
    if (wrote <= 0) fail("cannot write " + path + ": " + std::strerror(errno));
    put += static_cast<std::size_t>(wrote);
  }
  if (::fdatasync(fd) != 0) fail("cannot flush " + path + ": " + std::strerror(errno));
  ::close(fd);
}

Timed run_apply(const Programs& programs, const Board& board, const std::string& original) {
  put_back_original(board, original);
  remove_file(mwork(board, "USERS.SUP.BAK"));
  flush_directory(board.dir + "/MWORK");
  Timed run = run_timed({programs.quorvane, "--apply"}, board.dir, true);
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    fail("quorvane --apply on board " + board.name + " ended with " + describe_status(run.status));
  }
  if (file_size(mwork(board, "USERS.SUP.JNL")) >= 0) fail("quorvane --apply left its journal");
  return run;
}

// The floor's copy of the round before removed, and its removal on the disk,
// before the durable copy is timed.
Timed run_apply_floor(const Programs& programs, const Board& board) {
  remove_file(mwork(board, "copy"));
  flush_directory(board.dir + "/MWORK");
  return run_durable_copy(programs, board);
}

ApplyResult measure_apply(const Programs& programs, const Board& board, int reps) {
  ApplyResult out;
  const std::string original = read_file(mwork(board, "USERS.SUP"));
  if (static_cast<long long>(original.size()) != board.supplement_bytes) fail("cannot read USERS.SUP of board " + board.name);
  run_quorvane(programs, board);
  run_apply(programs, board, original);
  if (read_file(mwork(board, "USERS.SUP")) != read_file(mwork(board, "USERS.NEW")) ||
      read_file(mwork(board, "USERS.SUP.BAK")) != original) {
    fail("quorvane --apply on board " + board.name + " did not put USERS.NEW in place with the old records backed up");
  }
  run_apply_floor(programs, board);
  for (int i = 0; i < reps; ++i) {
    out.apply_ms.push_back(run_apply(programs, board, original).ms);
    out.floor_ms.push_back(run_apply_floor(programs, board).ms);
  }
  put_back_original(board, original);
  remove_file(mwork(board, "USERS.SUP.BAK"));
  remove_file(mwork(board, "USERS.NEW"));
  remove_file(mwork(board, "copy"));
  return out;
}

// ---------------------------------------------------------------------------
// The run in a terminal.
//
// Every run gets its own session of one private tmux server (80x25, no
// configuration file), whose only command is this program in --pane mode: it
// sets TERM, takes the time, runs quorvane on the pane's terminal and takes
// the time again when quorvane has been reaped. quorvane waits for a key
// after "Done..." (and drops keys typed before that wait): the wrapper sees
// the wait begin (the main thread blocks in poll, which the run does only in
// a key wait), tells the runner, which sends one key with send-keys, and sees
// the wait end. The time from the wait's start to the key is left out, so
// the time is the run itself with its drawing, its exit and the terminal's
// restore, as the time without a terminal is the run and its exit.
//
// The warm-up run polls the pane until it shows the title and "Done...",
// which proves that the report was really drawn in the terminal, and checks
// the pane's size.

struct TerminalResult {
  std::vector<double> t_ms, a_ms;
  double warm_up_polled_ms = 0;
  double longest_key_wait_ms = 0;  // the longest wait for the key, left out of the times
};

class TmuxServer {
 public:
  TmuxServer() {
    name_ = "quorvane-bench-" + std::to_string(::getpid());
    // A session that outlives every measured one keeps the server running.
    command({"new-session", "-d", "-s", "keep", "-x", "80", "-y", "25", "sleep", "100000"});
    socket_path_ = command({"display-message", "-p", "-t", "keep", "#{socket_path}"});
    while (!socket_path_.empty() && socket_path_.back() == '\n') socket_path_.pop_back();
  }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;
  ~TmuxServer() {
    try {
      command({"kill-server"});
    } catch (const Failure&) {
      // The server is gone already.
    }
    // The server leaves its socket behind when it is killed.
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  }

  std::string command(std::vector<std::string> arguments) {
    std::vector<std::string> words{"tmux", "-L", name_, "-f", "/dev/null"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return output_of(words);
  }

 private:
  std::string name_;
  std::string socket_path_;
};

struct PaneRun {
  double ms = 0;           // the run, without the time it waited for the key
  int status = 0;
  bool terminal = false;
  double key_wait_ms = 0;  // from the final key wait's start to the key
};

std::optional<PaneRun> read_pane_result(const std::string& path) {
  std::ifstream in(path);
  PaneRun run;
  int terminal = 0;
  long rss = 0;
  if (!(in >> run.ms >> run.status >> rss >> terminal >> run.key_wait_ms)) return std::nullopt;
  run.terminal = terminal == 1;
  return run;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

PaneRun run_in_pane(TmuxServer& tmux, const Programs& programs, const Board& board, const std::string& scratch,
                    int number, bool warm_up, double* polled_ms) {
  const std::string result = scratch + "/pane-" + std::to_string(number);
  const std::string started = result + ".started";
  const std::string session = "run" + std::to_string(number);
  remove_file(result);
  remove_file(started);
  remove_file(mwork(board, "USERS.NEW"));
  tmux.command({"new-session", "-d", "-s", session, "-x", "80", "-y", "25", "-c", board.dir, programs.self, "--pane",
                result, "--term", programs.term, "--dir", board.dir, "--", programs.quorvane});

  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (file_size(started) < 0) {
    if (Clock::now() > deadline) fail("the pane wrapper did not start");
    sleep_ms(1);
  }
  const auto started_at = Clock::now();
  if (warm_up) {
    const std::string size = tmux.command({"display-message", "-p", "-t", session, "#{pane_width}x#{pane_height}"});
    if (size.rfind("80x25", 0) != 0) fail("the pane is " + size + ", not 80x25");
    deadline = Clock::now() + pane_run_limit;
    for (;;) {
      const std::string screen = tmux.command({"capture-pane", "-p", "-t", session});
      if (screen.find("Done...Press Any Key to Continue...") != std::string::npos) {
        if (screen.find("Quorvane 1.0") == std::string::npos) fail("the pane shows no title: " + screen);
        break;
      }
      if (Clock::now() > deadline) fail("quorvane never showed \"Done...\" in the pane");
      sleep_ms(5);
    }
    if (polled_ms != nullptr) *polled_ms = milliseconds(Clock::now() - started_at);
  }
  // The key is sent once the wrapper has seen quorvane wait for it (keys
  // typed before are dropped, as they must be).
  const std::string waiting = result + ".waiting";
  deadline = Clock::now() + pane_run_limit;
  while (file_size(waiting) < 0) {
    if (Clock::now() > deadline) fail("quorvane in the pane never came to its key wait");
    sleep_ms(1);
  }
  tmux.command({"send-keys", "-t", session, any_key});

  deadline = Clock::now() + pane_run_limit;
  std::optional<PaneRun> run;
  while (!(run = read_pane_result(result))) {
    if (Clock::now() > deadline) {
      tmux.command({"kill-session", "-t", session});
      fail("quorvane in the pane did not end after the key");
    }
    sleep_ms(2);
  }
  if (!run->terminal) fail("the pane wrapper found no terminal on standard input and output");
  if (!WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0) {
    fail("quorvane in the pane ended with " + describe_status(run->status));
  }
  if (file_size(mwork(board, "USERS.NEW")) != board.supplement_bytes) fail("quorvane in the pane left USERS.NEW short");
  remove_file(waiting);
  remove_file(result);
  remove_file(started);
  return *run;
}

TerminalResult measure_terminal(const Programs& programs, const Board& board, int reps, const std::string& scratch) {
  TerminalResult out;
  TmuxServer tmux;
  int number = 0;
  run_in_pane(tmux, programs, board, scratch, ++number, true, &out.warm_up_polled_ms);
  run_quorvane(programs, board);
  for (int i = 0; i < reps; ++i) {
    const PaneRun run = run_in_pane(tmux, programs, board, scratch, ++number, false, nullptr);
    out.t_ms.push_back(run.ms);
    out.longest_key_wait_ms = std::max(out.longest_key_wait_ms, run.key_wait_ms);
    out.a_ms.push_back(run_quorvane(programs, board).ms);
  }
  remove_file(mwork(board, "USERS.NEW"));
  return out;
}

// The system call the process's main thread is blocked in, from
// /proc/PID/syscall: its number, -1 while it runs, -2 when it cannot be read.
long blocked_in(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  if (!(in >> first)) return -2;
  if (first == "running") return -1;
  char* end = nullptr;
  const long number = std::strtol(first.c_str(), &end, 10);
  return end != nullptr && *end == '\0' ? number : -2;
}

bool in_poll(long call) { return call == SYS_poll || call == SYS_ppoll; }

// The wrapper inside the pane. It runs quorvane and watches its main thread:
// the run polls the terminal only in a key wait, and the only key wait of a
// completed all-users run is the last, after "Done..." is drawn. From the
// moment it polls until it stops polling (the key came) is the wait for the
// key, which the runner sends when told; that wait is left out of the time,
// which is from the fork to the reaping otherwise.
int pane_main(const std::string& result, const std::string& term, const std::string& dir, const std::string& program) {
  if (::setenv("TERM", term.c_str(), 1) != 0 || ::chdir(dir.c_str()) != 0) return 2;
  const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
  {
    std::ofstream marker(result + ".started");
    if (!(marker << "1\n")) return 2;
  }
  std::vector<std::string> words{program};
  std::vector<char*> argv = argv_of(words);
  ::sync();  // as before every run without a terminal
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  Clock::time_point wait_began{};
  Clock::time_point key_came{};
  bool told = false;
  int status = 0;
  struct rusage usage{};
  for (;;) {
    const pid_t reaped = ::wait4(pid, &status, WNOHANG, &usage);
    if (reaped == pid) break;
    if (reaped < 0 && errno != EINTR) return 2;
    const long call = blocked_in(pid);
    const auto now = Clock::now();
    if (!told && in_poll(call)) {
      wait_began = now;
      told = true;
      std::ofstream marker(result + ".waiting");
      if (!(marker << "1\n")) return 2;
    } else if (told && key_came == Clock::time_point{} && !in_poll(call)) {
      key_came = now;
    }
    struct timespec pause{0, 50000};
    ::nanosleep(&pause, nullptr);
  }
  const auto end = Clock::now();
  if (!told) return 2;
  if (key_came == Clock::time_point{}) key_came = end;
  const double key_wait = milliseconds(key_came - wait_began);
  const double ms = milliseconds(end - start) - key_wait;
  const std::string partial = result + ".partial";
  {
    std::ofstream out(partial);
    out.precision(6);
    out << std::fixed << ms << ' ' << status << ' ' << usage.ru_maxrss << ' ' << (terminal ? 1 : 0) << ' '
        << key_wait << '\n';
    if (!out) return 2;
  }
  return std::rename(partial.c_str(), result.c_str()) == 0 ? 0 : 2;
}

// ---------------------------------------------------------------------------
// The table.

std::string ms_text(double ms) { return fixed(ms, ms < 10 ? 2 : 1) + " ms"; }

std::string mib_text(long kib) { return fixed(static_cast<double>(kib) / 1024.0, 2) + " MiB"; }

struct Row {
  std::vector<std::string> cells;
};

void print_table(const std::vector<std::string>& head, const std::vector<Row>& rows) {
  std::vector<std::size_t> widths(head.size(), 0);
  for (std::size_t i = 0; i < head.size(); ++i) widths[i] = head[i].size();
  for (const Row& r : rows) {
    for (std::size_t i = 0; i < r.cells.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], r.cells[i].size());
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      const std::string cell = i < cells.size() ? cells[i] : "";
      // The first column reads left to right, the figures line up on the right.
      if (i == 0) {
        text += cell + std::string(widths[i] - cell.size(), ' ');
      } else {
        text += "  " + std::string(widths[i] - cell.size(), ' ') + cell;
      }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::printf("%s\n", text.c_str());
  };
  line(head);
  std::vector<std::string> rule;
  for (std::size_t w : widths) rule.push_back(std::string(w, '-'));
  line(rule);
  for (const Row& r : rows) line(r.cells);
}

std::string verdict(bool met) { return met ? "met" : "MISSED"; }

int usage() {
  std::fprintf(stderr,
               "usage: quorvane_bench_runner --quorvane BIN --durable-copy BIN --transfers BIN [--no-flush LIB]\n"
               "                             [--reps N] [--term T] [--tmux-board NAME] [--scratch DIR] NAME=DIR...\n");
  return 2;
}

int run_main(int argc, char** argv) {
  Programs programs;
  int reps = 7;
  std::string tmux_board;
  std::string scratch = "/tmp";
  std::vector<Board> boards;
  char self[4096];
  const ssize_t self_length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (self_length <= 0) fail("cannot find this program's own path");
  programs.self.assign(self, static_cast<std::size_t>(self_length));

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw Failure("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--quorvane") {
      programs.quorvane = value();
    } else if (arg == "--durable-copy") {
      programs.durable_copy = value();
    } else if (arg == "--transfers") {
      programs.transfers = value();
    } else if (arg == "--no-flush") {
      programs.no_flush = value();
    } else if (arg == "--reps") {
      reps = std::atoi(value().c_str());
    } else if (arg == "--term") {
      programs.term = value();
    } else if (arg == "--tmux-board") {
      tmux_board = value();
    } else if (arg == "--scratch") {
      scratch = value();
    } else if (const std::size_t eq = arg.find('='); eq != std::string::npos && eq > 0) {
      Board board;
      board.name = arg.substr(0, eq);
      board.dir = arg.substr(eq + 1);
      boards.push_back(board);
    } else {
      return usage();
    }
  }
  if (programs.quorvane.empty() || programs.durable_copy.empty() || programs.transfers.empty() || boards.empty()) {
    return usage();
  }
  if (reps < minimum_reps) {
    std::fprintf(stderr, "at least %d repetitions\n", minimum_reps);
    return 2;
  }
  // The tmux client wants some TERM of its own; the panes get programs.term.
  ::setenv("TERM", "xterm-256color", 0);

  for (Board& board : boards) measure_board(programs, board, reps);

  std::optional<TerminalResult> terminal;
  const Board* terminal_board = nullptr;
  std::string terminal_problem;
  if (!tmux_board.empty()) {
    for (const Board& b : boards) {
      if (b.name == tmux_board) terminal_board = &b;
    }
    if (terminal_board == nullptr) fail("no board named " + tmux_board);
    if (std::system("tmux -V >/dev/null 2>&1") != 0) {
      terminal_problem = "tmux is not installed";
    } else {
      terminal = measure_terminal(programs, *terminal_board, reps, scratch);
    }
  }

  std::optional<HeldResult> held;
  const Board* held_board = nullptr;
  for (const Board& b : boards) {
    if (b.name == "L") held_board = &b;
  }
  if (held_board != nullptr) held = measure_held(programs, *held_board, reps);
  // After the runs that read USERS.SUP as mkbbs wrote it: single-user mode
  // writes one record of it back in place, and --apply replaces its records
  // with the repaired ones (putting the original bytes back before each round).
  std::vector<double> single_user_ms;
  if (held_board != nullptr) single_user_ms = measure_single_user(programs, *held_board, reps);
  std::optional<ApplyResult> apply;
  if (held_board != nullptr) apply = measure_apply(programs, *held_board, reps);

  // ru_maxrss of a child counts the memory it had before its exec as well:
  // a fork of this runner. A child that runs `true` shows that share; it must
  // stay below every figure reported for A, or those would be the runner's.
  const long spawn_rss_kib = run_timed({"true"}, "/", true).rss_kib;
  for (const Board& board : boards) {
    if (board.a_rss_kib <= spawn_rss_kib) {
      fail("peak RSS of board " + board.name + " (" + mib_text(board.a_rss_kib) +
           ") is no more than this runner's own share (" + mib_text(spawn_rss_kib) + ")");
    }
  }

  // Table.
  bool all_met = true;
  std::vector<Row> rows;
  const Board* small = nullptr;
  const Board* large = nullptr;
  auto limit_for = [](const Board& board) {
    return board.name == "M" ? target_m_ratio : board.name == "L" ? target_l_ratio : 0.0;
  };
  for (const Board& board : boards) {
    if (board.name == "S") small = &board;
    if (board.name == "L") large = &board;
    const double ab = median(ratios(board.a_ms, board.b_ms));
    const double limit = limit_for(board);
    std::string target = "-";
    std::string result = "-";
    if (limit > 0) {
      target = "<= " + fixed(limit, 2);
      result = verdict(ab <= limit);
      all_met = all_met && ab <= limit;
    }
    rows.push_back(Row{{board.name + " quorvane / durable copy", ms_text(median(board.a_ms)),
                        ms_text(median(board.b_ms)), fixed(ab, 2), target, result, ms_text(median(board.cp_ms)),
                        fixed(median(ratios(board.a_ms, board.cp_ms)), 2), ms_text(median(board.c_ms)),
                        fixed(median(ratios(board.a_ms, board.c_ms)), 2), mib_text(board.a_rss_kib)}});
  }
  for (const Board& board : boards) {
    if (limit_for(board) == 0) continue;
    const double ratio = median(ratios(board.a_again_ms, board.b_again_ms));
    all_met = all_met && ratio <= target_nightly_ratio;
    rows.push_back(Row{{board.name + " nightly / durable copy over copy", ms_text(median(board.a_again_ms)),
                        ms_text(median(board.b_again_ms)), fixed(ratio, 2), "<= " + fixed(target_nightly_ratio, 2),
                        verdict(ratio <= target_nightly_ratio), "-", "-", "-", "-", "-"}});
  }
  for (const Board& board : boards) {
    if (limit_for(board) == 0 || board.a_unflushed_ms.empty()) continue;
    rows.push_back(Row{{board.name + " without the flush / durable copy", ms_text(median(board.a_unflushed_ms)),
                        ms_text(median(board.b_ms)), fixed(median(ratios(board.a_unflushed_ms, board.b_ms)), 2), "-",
                        "-", ms_text(median(board.cp_ms)),
                        fixed(median(ratios(board.a_unflushed_ms, board.cp_ms)), 2), "-", "-", "-"}});
  }
  for (const Board& board : boards) {
    if (board.name != "M" && board.name != "L") continue;
    const double ratio = median(ratios(board.check_ms, board.cat_ms));
    all_met = all_met && ratio <= target_check_ratio;
    rows.push_back(Row{{board.name + " check only / cat", ms_text(median(board.check_ms)),
                        ms_text(median(board.cat_ms)), fixed(ratio, 2), "<= " + fixed(target_check_ratio, 1),
                        verdict(ratio <= target_check_ratio), "-", "-", "-", "-", "-"}});
  }
  if (held) {
    const double extra = median(held->extra_ms);
    const bool met = extra <= target_held_extra_ms;
    all_met = all_met && met;
    rows.push_back(Row{{"L, a record held 1 s: extra", ms_text(median(held->held_run_ms)), ms_text(extra), "-",
                        "<= " + fixed(target_held_extra_ms, 0) + " ms", verdict(met), "-", "-", "-", "-", "-"}});
  }
  if (!single_user_ms.empty()) {
    const double ms = median(single_user_ms);
    const bool met = ms < target_single_user_ms;
    all_met = all_met && met;
    rows.push_back(Row{{"L single-user mode, one user", ms_text(ms), "-", "-",
                        "< " + fixed(target_single_user_ms, 0) + " ms", verdict(met), "-", "-", "-", "-", "-"}});
  }
  if (apply) {
    const double ratio = median(ratios(apply->apply_ms, apply->floor_ms));
    const bool met = ratio <= target_apply_ratio;
    all_met = all_met && met;
    rows.push_back(Row{{"L --apply / durable copy", ms_text(median(apply->apply_ms)), ms_text(median(apply->floor_ms)),
                        fixed(ratio, 2), "<= " + fixed(target_apply_ratio, 1), verdict(met), "-", "-", "-", "-", "-"}});
  }
  if (terminal_board != nullptr) {
    const std::string name = terminal_board->name + " in tmux / no terminal";
    const std::string target = "<= " + fixed(target_terminal_ratio, 2);
    if (terminal) {
      const double ratio = median(ratios(terminal->t_ms, terminal->a_ms));
      const bool met = ratio <= target_terminal_ratio;
      all_met = all_met && met;
      rows.push_back(Row{{name, ms_text(median(terminal->t_ms)), ms_text(median(terminal->a_ms)), fixed(ratio, 2),
                          target, verdict(met), "-", "-", "-", "-", "-"}});
    } else {
      all_met = false;
      rows.push_back(
          Row{{name, "-", "-", "-", target, "MISSED (" + terminal_problem + ")", "-", "-", "-", "-", "-"}});
    }
  }
  if (small != nullptr && large != nullptr) {
    const long growth = large->a_rss_kib - small->a_rss_kib;
    const bool met = static_cast<double>(growth) <= target_rss_growth_mib * 1024.0;
    all_met = all_met && met;
    rows.push_back(Row{{"peak RSS of A, L - S", mib_text(large->a_rss_kib), mib_text(small->a_rss_kib),
                        mib_text(growth), "<= " + fixed(target_rss_growth_mib, 0) + " MiB", verdict(met), "-", "-",
                        "-", "-", "-"}});
  }

  std::printf("boards:");
  for (const Board& b : boards) {
    std::printf(" %s %lld users, %lld conferences, %lld areas, USERS.SUP %.1f MB;", b.name.c_str(), b.users,
                b.conferences, b.areas, static_cast<double>(b.supplement_bytes) / 1e6);
  }
  std::printf("\n%d rounds after a warm-up, interleaved, a sync before every command; times are medians, ratios "
              "medians of per-round ratios\n",
              reps);
  std::printf("A quorvane, all users, no terminal; B the durable copy: USERS.SUP copied as cp copies it "
              "(copy_file_range), then fdatasync of the copy, one process\n");
  std::printf("cp: plain cp USERS.SUP copy, no flush (information); C A's opens and batched transfers alone "
              "(information)\n");
  std::printf("nightly rows: A over the USERS.NEW of the round before / B over the copy of the round before\n");
  if (!programs.no_flush.empty()) {
    std::printf("without-the-flush rows: A with fdatasync made a no-op by a preload (benchmark only); no target\n");
  }
  std::printf("check-only rows: quorvane -n, no terminal / cat USERS.SUP >/dev/null\n");
  if (apply) {
    std::printf("apply row: quorvane --apply of the USERS.NEW of an all-users run, USERS.SUP's original bytes back and "
                "no backup before each round / one copy of USERS.SUP as cp makes it, then fdatasync, in one "
                "process\n");
  }
  std::printf("held row: A while another process holds the middle user's USERS.SUP record for %d ms; A, and A minus A "
              "without it (USERS.NEW the same)\n",
              held_record_ms);
  std::printf("single-user row: quorvane N for the middle user of L, the whole run\n");
  if (terminal) {
    std::printf("tmux row: A in an 80x25 pane (TERM=%s), without its wait for the final key (at most %.1f ms), / A "
                "without a terminal; warm-up polled to \"Done...\" in %.1f ms\n",
                programs.term.c_str(), terminal->longest_key_wait_ms, terminal->warm_up_polled_ms);
  }
  std::printf("RSS row: L / S, and L - S; a child of this runner running true peaks at %s\n",
              mib_text(spawn_rss_kib).c_str());
  print_table({"row", "A", "B", "A/B", "target", "result", "cp", "A/cp", "C transfers", "A/C", "peak RSS A"}, rows);
  return all_met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 2 && std::strcmp(argv[1], "--pane") == 0) {
      // --pane RESULT --term T --dir DIR -- BIN
      if (argc != 9 || std::strcmp(argv[3], "--term") != 0 || std::strcmp(argv[5], "--dir") != 0 ||
          std::strcmp(argv[7], "--") != 0) {
        return usage();
      }
      return pane_main(argv[2], argv[4], argv[6], argv[8]);
    }
    return run_main(argc, argv);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
    return 2;
  }
}
