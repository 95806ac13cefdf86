// The all-users run's batches against the per-record path they replace: on
// the same board, with the same records held by another process or the same
// file cut short, both must write the same USERS.NEW, print the same report
// and messages in the same order and end with the same status. Batches of
// three users put a held record at a batch's first, middle and last place.
//
// And single-user mode: one region lock on the record from its read through
// its write, so that another process's update cannot fall between them.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/records.h"
#include "bbsdata/user_batches.h"
#include "platform/files/file_services.h"
#include "platform/pc/pc.h"
#include "tests/e2e/board.h"
#include "tests/reliability/child_run.h"
#include "tests/reliability/fixture.h"
#include "tests/reliability/lock_holder.h"

namespace quorvane::reliability {
namespace {

using e2e::Board;
using e2e::Bytes;

const std::vector<std::int32_t> highest = {100, 50};
constexpr int areas = 2;
constexpr off_t sup = 2 * 10 + areas * 2;  // bytes per USERS.SUP record
constexpr int users_per_batch = 3;

// Users 1..count, every third one corrupted somewhere, names of all lengths.
void write_board(Board& board, int count) {
  std::vector<e2e::User> users;
  for (int u = 1; u <= count; ++u) {
    e2e::User user;
    user.name = std::string(static_cast<std::size_t>(u * 7 % 45), 'a' + static_cast<char>(u % 26)) + std::to_string(u);
    user.states = {e2e::State{1, 0, 100, 3}, e2e::State{0, 1, 50, 50}};
    if (u % 3 == 0) user.states[static_cast<std::size_t>(u % 2)] = e2e::State{static_cast<std::int16_t>(u), -1, 51 + u, 51};
    user.flags = {static_cast<std::int16_t>(u % 4 == 0 ? 2 : 1), 0};
    users.push_back(user);
  }
  board.write(highest, areas, users);
}

enum class Path { per_record, three_per_batch, full_batches };

const char* path_name(Path path) {
  switch (path) {
    case Path::per_record:
      return "per record";
    case Path::three_per_batch:
      return "batches of three users";
    case Path::full_batches:
      return "full batches";
  }
  return "?";
}

// The batch budget each path stands for.
std::size_t budget_of(Path path) {
  switch (path) {
    case Path::per_record:
      return 0;
    case Path::three_per_batch:
      return users_per_batch * bbsdata::UserRecord::size;
    case Path::full_batches:
      return bbsdata::batch_bytes;
  }
  return bbsdata::batch_bytes;
}

// A run of the board with the real file services, which the test's
// arrange replaces with its own double.
RepairPlan plan_on_real_files(const Board& board, const std::vector<std::string>& args) {
  RepairPlan plan;
  plan.home = board.dir();
  plan.args = args;
  plan.use_double = false;
  return plan;
}

struct Outcome {
  int status = -1;
  std::string output;
  Bytes users_new;
  bool users_new_exists = false;
  std::size_t waits = 0;
};

// All users (no arguments) or the check only ("-n").
Outcome run_all_users(const Board& board, Path path, const std::function<void(FileDouble&)>& arrange,
                      const std::vector<std::string>& args = {}) {
  std::remove(board.path("MWORK/USERS.NEW").c_str());
  RepairPlan plan;
  plan.home = board.dir();
  plan.args = args;
  plan.arrange = [path, &arrange](FileDouble* files) {
    const std::size_t budget = budget_of(path);
    bbsdata::set_batch_budget_for_testing(budget);
    if (arrange) arrange(*files);
  };
  const RepairRun r = run_repair(plan);
  Outcome out;
  out.status = r.status;
  out.output = r.output;
  out.waits = r.report.waits;
  out.users_new_exists = board.exists("MWORK/USERS.NEW");
  if (out.users_new_exists) out.users_new = board.read_file("MWORK/USERS.NEW");
  EXPECT_EQ(r.report.locks_at_end, 0u) << path_name(path);
  EXPECT_EQ(r.report.unmatched_unlocks, 0u) << path_name(path);
  return out;
}

struct BatchCase {
  const char* what;
  int users;
  // Another process's lock on these bytes of USERS.SUP (length 0: none).
  off_t held_start = 0;
  off_t held_length = 0;
  // USERS.SUP cut to this many bytes (negative: left whole).
  long supplement_bytes = -1;
  std::function<void(FileDouble&)> arrange;
  int status;
  const char* last_words;
};

TEST(Batches, GiveWhatThePerRecordPathGivesByteForByte) {
  const std::string done = "Done...Press Any Key to Continue...\n";
  const std::string sup_error = "\nDisk read error: USERS.SUP\n\n";
  const std::vector<BatchCase> cases = {
      {"ten users", 10, 0, 0, -1, nullptr, 0, done.c_str()},
      {"no users", 0, 0, 0, -1, nullptr, 0, done.c_str()},
      {"one user", 1, 0, 0, -1, nullptr, 0, done.c_str()},
      {"a held record inside a batch (user 5)", 10, 4 * sup, sup, -1, nullptr, 1, sup_error.c_str()},
      {"a held record first in its batch (user 4)", 10, 3 * sup, sup, -1, nullptr, 1, sup_error.c_str()},
      {"a held record last in its batch (user 6)", 10, 5 * sup, sup, -1, nullptr, 1, sup_error.c_str()},
      {"one held byte of the last user's record", 10, 9 * sup + 5, 1, -1, nullptr, 1, sup_error.c_str()},
      {"a short last record", 10, 0, 0, 10 * sup - 3, nullptr, 1, sup_error.c_str()},
      {"USERS.SUP shorter than the user count (7 of 10)", 10, 0, 0, 7 * sup, nullptr, 1, sup_error.c_str()},
      {"USERS.SUP empty", 10, 0, 0, 0, nullptr, 1, sup_error.c_str()},
      {"locks refused twice, then granted", 10, 0, 0, -1, [](FileDouble& f) { f.refuse_locks(2); }, 0,
       done.c_str()},
      {"no lock facility", 10, 0, 0, -1, [](FileDouble& f) { f.set_share_installed(0); }, 0, done.c_str()},
  };
  for (const BatchCase& c : cases) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"-n"}}) {
      SCOPED_TRACE(std::string(c.what) + (args.empty() ? ", all users" : ", check only"));
      Board board;
      write_board(board, c.users);
      if (c.supplement_bytes >= 0) {
        Bytes cut = board.read_file("MWORK/USERS.SUP");
        cut.resize(static_cast<std::size_t>(c.supplement_bytes));
        board.write_file("MWORK/USERS.SUP", cut);
      }
      std::vector<Outcome> outcomes;
      for (Path path : {Path::per_record, Path::three_per_batch, Path::full_batches}) {
        std::unique_ptr<LockHolder> holder;
        if (c.held_length > 0) {
          holder = std::make_unique<LockHolder>(
              board.path("MWORK/USERS.SUP"),
              HeldRegion{"MWORK/USERS.SUP", LockKind::open_file_description, F_WRLCK, c.held_start, c.held_length});
          ASSERT_TRUE(holder->held()) << "fixture broken: the helper could not take its lock";
        }
        outcomes.push_back(run_all_users(board, path, c.arrange, args));
        if (holder) {
          EXPECT_EQ(holder->release(), 0);
        }
      }
      const Outcome& reference = outcomes[0];
      // Every third user is corrupted: a check of three or more that reaches
      // its end says so.
      const int status = !args.empty() && c.status == 0 && c.users >= 3 ? 4 : c.status;
      EXPECT_EQ(reference.status, status) << escaped(reference.output);
      EXPECT_TRUE(ends_with(reference.output, c.last_words)) << escaped(reference.output);
      if (c.held_length > 0) {
        EXPECT_EQ(reference.waits, 60u) << "the per-record path did not retry the held record";
      }
      for (std::size_t i = 1; i < outcomes.size(); ++i) {
        const Path path = i == 1 ? Path::three_per_batch : Path::full_batches;
        SCOPED_TRACE(path_name(path));
        EXPECT_EQ(outcomes[i].status, reference.status);
        EXPECT_EQ(outcomes[i].output, reference.output);
        EXPECT_EQ(outcomes[i].users_new_exists, reference.users_new_exists);
        EXPECT_TRUE(outcomes[i].users_new == reference.users_new) << "USERS.NEW differs";
        // A held record is waited for only by its own per-record retries.
        if (c.held_length > 0) {
          EXPECT_EQ(outcomes[i].waits, reference.waits);
        }
      }
    }
  }
}

// The check only looks at each batch's records as they are read, on more
// than one thread where the file services can read from several. However
// many threads read and however small their pieces, the report, the
// messages and the status are those of one thread: on a whole board, one
// cut inside a record and one cut between batches.
TEST(Batches, SeveralReadingThreadsGiveWhatOneGives) {
  struct Cut {
    const char* what;
    long supplement_bytes;  // negative: left whole
  };
  for (const Cut& cut : {Cut{"the whole board", -1}, Cut{"USERS.SUP cut inside user 23's record", 22 * sup + 7},
                         Cut{"USERS.SUP cut after user 30", 30 * sup}}) {
    SCOPED_TRACE(cut.what);
    Board board;
    write_board(board, 61);
    if (cut.supplement_bytes >= 0) {
      Bytes bytes = board.read_file("MWORK/USERS.SUP");
      bytes.resize(static_cast<std::size_t>(cut.supplement_bytes));
      board.write_file("MWORK/USERS.SUP", bytes);
    }
    struct Reading {
      unsigned threads;
      std::size_t piece_bytes;
    };
    std::vector<RepairRun> runs;
    for (const Reading reading : {Reading{1, 0}, Reading{3, 2 * sup}, Reading{4, 1}, Reading{2, 5 * sup + 1}}) {
      RepairPlan plan = plan_on_real_files(board, {"-n"});
      plan.arrange = [reading](FileDouble*) {
        bbsdata::set_batch_budget_for_testing(7 * bbsdata::UserRecord::size);
        bbsdata::set_reading_for_testing(reading.threads, reading.piece_bytes);
      };
      runs.push_back(run_repair(plan));
    }
    EXPECT_EQ(runs[0].status, cut.supplement_bytes < 0 ? 4 : 1) << escaped(runs[0].output);
    for (std::size_t i = 1; i < runs.size(); ++i) {
      SCOPED_TRACE("reading " + std::to_string(i));
      EXPECT_EQ(runs[i].status, runs[0].status);
      EXPECT_EQ(runs[i].output, runs[0].output);
    }
  }
}

// A file double that marks in the report where the run first waits for a
// held record: the report is out before any wait, so the mark shows what
// the user sees while the run waits.
class MarkingTheWait : public FileDouble {
 public:
  void wait_ms(unsigned ms) override {
    if (!marked_) {
      marked_ = true;
      std::fputs("<the run waits here>", stdout);
      std::fflush(stdout);
    }
    FileDouble::wait_ms(ms);
  }

 private:
  bool marked_ = false;
};

TEST(Batches, WaitForAHeldRecordOnlyOnceTheUsersBeforeItAreShown) {
  for (const int held_user : {2, 4, 5, 6, 10}) {
    SCOPED_TRACE("user " + std::to_string(held_user) + " held");
    Board board;
    write_board(board, 10);
    std::vector<std::string> outputs;
    for (Path path : {Path::per_record, Path::three_per_batch, Path::full_batches}) {
      LockHolder holder(board.path("MWORK/USERS.SUP"),
                        HeldRegion{"MWORK/USERS.SUP", LockKind::open_file_description, F_WRLCK,
                                   (held_user - 1) * sup, sup});
      ASSERT_TRUE(holder.held()) << "fixture broken: the helper could not take its lock";
      std::remove(board.path("MWORK/USERS.NEW").c_str());
      RepairPlan plan;
      plan.home = board.dir();
      plan.use_double = false;
      plan.arrange = [path](FileDouble*) {
        bbsdata::set_batch_budget_for_testing(budget_of(path));
        platform::set_file_services(new MarkingTheWait);
      };
      const RepairRun r = run_repair(plan);
      EXPECT_EQ(holder.release(), 0);
      EXPECT_EQ(r.status, 1) << path_name(path) << ": " << escaped(r.output);
      outputs.push_back(r.output);
    }
    const std::string before_wait = outputs[0].substr(0, outputs[0].find("<the run waits here>"));
    EXPECT_NE(before_wait.find(std::to_string(held_user - 1) + " "), std::string::npos)
        << "the user before the held one is not shown before the wait: " << escaped(before_wait);
    EXPECT_EQ(outputs[1], outputs[0]) << path_name(Path::three_per_batch);
    EXPECT_EQ(outputs[2], outputs[0]) << path_name(Path::full_batches);
  }
}

// A node holds user `held`'s record in USERS.SUP for a few seconds and,
// meanwhile, renames the user after it in USERS.DAT. One user after
// another, the run reads that user's name only after the wait, so it
// reports the new name; the batches must not report the name they read
// ahead of the wait.
class RenamingDuringTheWait : public FileDouble {
 public:
  RenamingDuringTheWait(std::string users_dat, int held, std::string new_name)
      : users_dat_(std::move(users_dat)), held_(held), new_name_(std::move(new_name)) {}

  int open(const std::string& dos_path, platform::OpenMode mode, int share) override {
    const int handle = FileDouble::open(dos_path, mode, share);
    if (dos_path.size() >= 9 && dos_path.compare(dos_path.size() - 9, 9, "USERS.SUP") == 0) supplements_ = handle;
    return handle;
  }
  platform::LockResult lock(int handle, std::uint32_t offset, std::uint32_t length) override {
    const auto held_at = static_cast<std::uint32_t>((held_ - 1) * sup);
    const bool covers = offset < held_at + sup && held_at < offset + length;
    if (handle == supplements_ && covers && waits_ < 3) {
      errno = EAGAIN;
      return platform::LockResult::refused;
    }
    return FileDouble::lock(handle, offset, length);
  }
  void wait_ms(unsigned ms) override {
    if (waits_++ == 0) rename_next_user();
    FileDouble::wait_ms(ms);
  }

 private:
  void rename_next_user() const {
    const int fd = ::open(users_dat_.c_str(), O_WRONLY | O_CLOEXEC);
    char name[bbsdata::UserRecord::size] = {};
    std::memcpy(name, new_name_.data(), new_name_.size());
    const off_t at = static_cast<off_t>(held_) * static_cast<off_t>(bbsdata::UserRecord::size);
    const bool written =
        fd >= 0 && ::pwrite(fd, name, new_name_.size() + 1, at) == static_cast<ssize_t>(new_name_.size() + 1);
    if (fd >= 0) ::close(fd);
    if (!written) throw platform::testing::FixtureBroken("cannot rename a user in USERS.DAT");
  }

  std::string users_dat_;
  int held_;
  std::string new_name_;
  int supplements_ = -1;
  int waits_ = 0;
};

TEST(Batches, AUserRenamedDuringAWaitIsReportedUnderItsNewName) {
  const std::string new_name = "Renamed during the wait";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"-n"}}) {
    for (const int held_user : {1, 2, 3, 5, 9}) {
      SCOPED_TRACE((args.empty() ? std::string("all users") : std::string("check only")) + ", user " +
                   std::to_string(held_user) + " held");
      for (Path path : {Path::per_record, Path::three_per_batch, Path::full_batches}) {
        SCOPED_TRACE(path_name(path));
        Board board;
        write_board(board, 10);
        RepairPlan plan = plan_on_real_files(board, args);
        const std::string users_dat = board.path("MWORK/USERS.DAT");
        plan.arrange = [path, &users_dat, held_user, &new_name](FileDouble*) {
          bbsdata::set_batch_budget_for_testing(budget_of(path));
          platform::set_file_services(new RenamingDuringTheWait(users_dat, held_user, new_name));
        };
        const RepairRun r = run_repair(plan);
        EXPECT_EQ(r.status, args.empty() ? 0 : 4) << escaped(r.output);
        EXPECT_NE(r.output.find(verdict_line(new_name, (held_user + 1) % 3 == 0 || (held_user + 1) % 4 == 0)), std::string::npos)
            << escaped(r.output);
      }
    }
  }
}

// A screen that knows whether what was written to it since it was taken
// has all been sent to the display, and files that say so in the report
// when they are read while it has not: a read may block (slow storage, a
// record held), and the display must not lag behind meanwhile.
class DrawnOrNot : public platform::MemoryPc {
 public:
  void take_display() override { taken = true; }
  void video_written() override { stale = taken; }
  void present() override { stale = false; }
  bool taken = false;
  bool stale = false;
};

class ReadingBehindTheScreen : public FileDouble {
 public:
  explicit ReadingBehindTheScreen(const DrawnOrNot& screen) : screen_(screen) {}
  long read_at(int handle, void* buffer, std::size_t bytes, std::int64_t offset) override {
    if (screen_.stale) std::fputs("<read before the screen was drawn>", stdout);
    return FileDouble::read_at(handle, buffer, bytes, offset);
  }

 private:
  const DrawnOrNot& screen_;
};

TEST(Batches, TheScreenIsDrawnBeforeEveryRead) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"-n"}, {"--details", "d.csv"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Board board;
    write_board(board, 10);
    RepairPlan plan = plan_on_real_files(board, args);
    plan.arrange = [](FileDouble*) {
      bbsdata::set_batch_budget_for_testing(users_per_batch * bbsdata::UserRecord::size);
      auto* screen = new DrawnOrNot;
      screen->set_enter_always_waiting(true);
      platform::set_pc(screen);
      platform::set_file_services(new ReadingBehindTheScreen(*screen));
    };
    const RepairRun r = run_repair(plan);
    EXPECT_EQ(r.status, args == std::vector<std::string>{"-n"} ? 4 : 0) << escaped(r.output);
    EXPECT_NE(r.output.find("Done..."), std::string::npos) << escaped(r.output);
    EXPECT_EQ(r.output.find("<read before the screen was drawn>"), std::string::npos) << escaped(r.output);
  }
}

// The log of the file double around user 2's record in USERS.SUP: every
// lock, unlock and transfer on that file's handle, in order.
std::vector<LoggedCall> supplement_calls(const std::vector<LoggedCall>& log) {
  int handle = -1;
  std::vector<LoggedCall> calls;
  for (const LoggedCall& call : log) {
    if (call.kind == CallKind::open) {
      std::string name = call.path.substr(call.path.find_last_of("\\/") + 1);
      if (name == "USERS.SUP") handle = static_cast<int>(call.result);
      continue;
    }
    if (handle < 0 || call.handle != handle) continue;
    if (call.kind == CallKind::lock || call.kind == CallKind::unlock || call.kind == CallKind::read ||
        call.kind == CallKind::write) {
      calls.push_back(call);
    }
  }
  return calls;
}

TEST(SingleUser, OneLockOnTheRecordFromItsReadThroughItsWrite) {
  Board board;
  write_board(board, 3);
  RepairPlan plan;
  plan.home = board.dir();
  plan.args = {"2"};
  plan.with_log = true;
  const RepairRun r = run_repair(plan);
  ASSERT_EQ(r.status, 0) << escaped(r.output);
  const std::vector<LoggedCall> calls = supplement_calls(r.report.log);
  const std::vector<CallKind> kinds = {CallKind::lock, CallKind::read, CallKind::write, CallKind::unlock};
  ASSERT_EQ(calls.size(), kinds.size()) << "expected one lock, the read, the write and one unlock";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(calls[i].kind, kinds[i]) << "call " << i;
    EXPECT_EQ(calls[i].offset, sup) << "call " << i;
    EXPECT_EQ(calls[i].length, static_cast<std::uint64_t>(sup)) << "call " << i;
  }
  // The name and verdict are drawn after the record was given back.
  EXPECT_NE(r.output.find("Appears OK\n"), std::string::npos) << escaped(r.output);
}

// The file double on the real files, except that between reading user 2's
// record and writing it back (at the first lock or write of USERS.SUP after
// the read), another process tries to update that record as a node would:
// lock it without waiting, write, unlock. It writes "granted" or "refused"
// to `verdict_path`.
class NodeBetweenReadAndWrite : public FileDouble {
 public:
  NodeBetweenReadAndWrite(std::string sup_path, std::string verdict_path)
      : sup_path_(std::move(sup_path)), verdict_path_(std::move(verdict_path)) {}
  int open(const std::string& p, platform::OpenMode m, int s) override {
    const int handle = FileDouble::open(p, m, s);
    if (p.size() >= 9 && p.compare(p.size() - 9, 9, "USERS.SUP") == 0) sup_handle_ = handle;
    return handle;
  }
  long read_at(int h, void* b, std::size_t n, std::int64_t o) override {
    const long got = FileDouble::read_at(h, b, n, o);
    if (h == sup_handle_ && o == sup) read_done_ = true;
    return got;
  }
  long write_at(int h, const void* d, std::size_t n, std::int64_t o) override {
    if (h == sup_handle_) node_turn();
    return FileDouble::write_at(h, d, n, o);
  }
  platform::LockResult lock(int h, std::uint32_t o, std::uint32_t n) override {
    if (h == sup_handle_) node_turn();
    return FileDouble::lock(h, o, n);
  }

 private:
  // Once, right after the read: a forked node, waited for.
  void node_turn() {
    if (!read_done_ || node_done_) return;
    node_done_ = true;
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(sup_path_.c_str(), O_RDWR | O_CLOEXEC);
      struct flock region {};
      region.l_type = F_WRLCK;
      region.l_whence = SEEK_SET;
      region.l_start = sup;
      region.l_len = sup;
      const bool granted = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &region) == 0;
      if (granted) {
        const std::vector<std::uint8_t> update(static_cast<std::size_t>(sup), 0x11);
        if (::pwrite(fd, update.data(), update.size(), sup) != sup) ::_exit(3);
      }
      const int out = ::open(verdict_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const char* verdict = granted ? "granted" : "refused";
      if (out < 0 || ::write(out, verdict, std::strlen(verdict)) < 0) ::_exit(4);
      ::_exit(0);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
  }

  std::string sup_path_;
  std::string verdict_path_;
  int sup_handle_ = -1;
  bool read_done_ = false;
  bool node_done_ = false;
};

TEST(SingleUser, ANodesUpdateBetweenReadAndWriteIsExcluded) {
  Board board;
  write_board(board, 3);
  const Bytes before = board.read_file("MWORK/USERS.SUP");
  const std::string verdict = board.path("node-verdict");
  RepairPlan plan;
  plan.home = board.dir();
  plan.args = {"2"};
  plan.use_double = false;
  const std::string sup_path = board.path("MWORK/USERS.SUP");
  plan.arrange = [sup_path, verdict](FileDouble*) {
    platform::set_file_services(new NodeBetweenReadAndWrite(sup_path, verdict));
  };
  const RepairRun r = run_repair(plan);
  ASSERT_EQ(r.status, 0) << escaped(r.output);
  ASSERT_TRUE(board.exists("node-verdict")) << "the node never had its turn";
  const Bytes said = board.read_file("node-verdict");
  EXPECT_EQ(std::string(said.begin(), said.end()), "refused")
      << "another process could lock and update the record between the run's read and its write";
  // The record is the repair of what was read, whole.
  bool corrupted = false;
  const Bytes record(before.begin() + sup, before.begin() + 2 * sup);
  const Bytes after = board.read_file("MWORK/USERS.SUP");
  EXPECT_TRUE(Bytes(after.begin() + sup, after.begin() + 2 * sup) ==
              e2e::reference_repair(record, highest, areas, corrupted));
}

}  // namespace
}  // namespace quorvane::reliability
