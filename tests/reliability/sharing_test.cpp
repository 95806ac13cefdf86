// Other programs on the same files, as real processes: a node that holds a
// lock on some bytes of the board while the run works, and a live node that
// keeps rewriting users' records under its own locks throughout an all-users
// run. Helpers say through a pipe when they hold their lock; nothing is
// synchronised by sleeping.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/file_services.h"
#include "tests/e2e/board.h"
#include "tests/reliability/child_run.h"
#include "tests/reliability/fixture.h"
#include "tests/reliability/lock_holder.h"

namespace quorvane::reliability {
namespace {

using e2e::Board;
using e2e::Bytes;

// The real file services, except that the first retry wait tells a lock
// holder to let go (through its release pipe) before it waits for real.
class ReleasingOnFirstWait : public platform::FileServices {
 public:
  explicit ReleasingOnFirstWait(int release_fd) : release_fd_(release_fd) {}
  int open(const std::string& p, platform::OpenMode m, int s) override { return real().open(p, m, s); }
  long read_at(int h, void* b, std::size_t n, std::int64_t o) override { return real().read_at(h, b, n, o); }
  long write_at(int h, const void* d, std::size_t n, std::int64_t o) override { return real().write_at(h, d, n, o); }
  std::int64_t seek(int h, std::int64_t o, int w) override { return real().seek(h, o, w); }
  std::int64_t length(int h) override { return real().length(h); }
  int close(int h) override { return real().close(h); }
  platform::LockResult lock(int h, std::uint32_t o, std::uint32_t n) override { return real().lock(h, o, n); }
  int unlock(int h, std::uint32_t o, std::uint32_t n) override { return real().unlock(h, o, n); }
  int share_installed() override { return real().share_installed(); }
  std::string current_directory() override { return real().current_directory(); }
  int change_directory(const std::string& p) override { return real().change_directory(p); }
  int create_scratch(const std::string& p, platform::PathForm form, unsigned b, platform::ScratchFile& f) override {
    return real().create_scratch(p, form, b, f);
  }
  int sync(int h) override { return real().sync(h); }
  int name_scratch(int h, platform::ScratchFile& f) override { return real().name_scratch(h, f); }
  int replace(const std::string& f, const std::string& t) override { return real().replace(f, t); }
  std::string resolve(const std::string& p) override { return real().resolve(p); }
  int remove(const std::string& p) override { return real().remove(p); }
  int permission_bits(int h) override { return real().permission_bits(h); }
  int set_permission_bits(int h, unsigned bits) override { return real().set_permission_bits(h, bits); }
  int sync_directory(const std::string& p) override { return real().sync_directory(p); }
  void set_home_directory(const std::string& h) override { real().set_home_directory(h); }
  void wait_ms(unsigned ms) override {
    if (waits_++ == 0) {
      ssize_t ignored = ::write(release_fd_, "R", 1);
      static_cast<void>(ignored);
    }
    real().wait_ms(ms);
  }

 private:
  static platform::FileServices& real() { return platform::real_file_services(); }
  int release_fd_;
  int waits_ = 0;
};

Bytes record(const Bytes& file, std::size_t n, std::size_t size) {
  if (file.size() < n * size) return {};
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>((n - 1) * size),
               file.begin() + static_cast<std::ptrdiff_t>(n * size));
}

constexpr off_t sup = board_record_size;  // bytes per USERS.SUP record

struct HeldRow {
  const char* what;
  HeldRegion region;
  std::vector<std::string> args;
  bool blocks;
  std::string message;  // when blocked: the run's last words
};

// Blocked rows run on the real kernel's locks with the double's virtual
// clock: the 60 refusals cost no time. Rows that must not block take no wait
// at all, so the clock does not matter there.
// GCC 12 at -O3 warns falsely that the strings of the table's initializer
// list may be destroyed uninitialized (-Wmaybe-uninitialized); every row
// initializes its region whole.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(Sharing, AnotherProcessHoldingALock) {
  const std::string sup_read_error = "\nDisk read error: USERS.SUP\n\n";
  const std::vector<HeldRow> rows = {
      {"the exact record, classic lock", {"MWORK/USERS.SUP", LockKind::classic, F_WRLCK, sup, sup}, {"2"}, true,
       sup_read_error},
      {"the exact record, open-file-description lock",
       {"MWORK/USERS.SUP", LockKind::open_file_description, F_WRLCK, sup, sup}, {}, true, sup_read_error},
      {"one byte inside the record", {"MWORK/USERS.SUP", LockKind::open_file_description, F_WRLCK, sup + 13, 1},
       {"2"}, true, sup_read_error},
      {"the whole file", {"MWORK/USERS.SUP", LockKind::classic, F_WRLCK, 0, 0}, {}, true, sup_read_error},
      {"a read lock on the record", {"MWORK/USERS.SUP", LockKind::classic, F_RDLCK, sup, sup}, {"2"}, true,
       sup_read_error},
      {"the user's record in USERS.DAT", {"MWORK/USERS.DAT", LockKind::open_file_description, F_WRLCK, 256, 256},
       {"2"}, true, "\nDisk read error: USERS.DAT\n\n"},
      {"the record before", {"MWORK/USERS.SUP", LockKind::classic, F_WRLCK, 0, sup}, {"2"}, false, done_line},
      {"the record after", {"MWORK/USERS.SUP", LockKind::open_file_description, F_WRLCK, 2 * sup, sup}, {"2"},
       false, done_line},
      {"the rest of the file after the record", {"MWORK/USERS.SUP", LockKind::classic, F_WRLCK, 2 * sup, 0}, {"2"},
       false, done_line},
  };
  for (const HeldRow& row : rows) {
    SCOPED_TRACE(row.what);
    Board board;
    write_small_board(board);
    const Bytes supplements = board.read_file("MWORK/USERS.SUP");
    const Snapshot before = snapshot(board.dir());
    LockHolder holder(board.path(row.region.file), row.region);
    ASSERT_TRUE(holder.held()) << "fixture broken: the helper could not take its lock";
    RepairPlan plan;
    plan.home = board.dir();
    plan.args = row.args;
    const RepairRun r = run_repair(plan);
    EXPECT_EQ(holder.release(), 0) << "the helper lost its lock or its pipe";
    EXPECT_EQ(r.status, row.blocks ? 1 : 0) << escaped(r.output);
    EXPECT_TRUE(ends_with(r.output, row.message)) << escaped(r.output);
    EXPECT_EQ(r.report.waits, row.blocks ? 60u : 0u);
    EXPECT_EQ(r.report.locks_at_end, 0u);
    const std::string written = row.args.empty() ? "MWORK/USERS.NEW" : "MWORK/USERS.SUP";
    EXPECT_EQ(changed_files(before, snapshot(board.dir()), {written}), std::vector<std::string>{});
    const Bytes after = board.read_file("MWORK/USERS.SUP");
    if (row.blocks || row.args.empty()) {
      EXPECT_TRUE(after == supplements) << "USERS.SUP changed";
    } else {
      bool corrupted = false;
      EXPECT_TRUE(record(after, 2, sup) ==
                  e2e::reference_repair(record(supplements, 2, sup), board_highest, board_areas, corrupted));
      EXPECT_TRUE(record(after, 1, sup) == record(supplements, 1, sup));
      EXPECT_TRUE(record(after, 3, sup) == record(supplements, 3, sup));
    }
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The one row that waits in real time: the holder lets go when the run
// makes its first retry wait, and the run's next attempt (after a real
// second) gets the record and completes the repair.
TEST(Sharing, ALockReleasedWhileTheRunWaitsLetsItComplete) {
  Board board;
  write_small_board(board);
  const Bytes supplements = board.read_file("MWORK/USERS.SUP");
  LockHolder holder(board.path("MWORK/USERS.SUP"), {"MWORK/USERS.SUP", LockKind::classic, F_WRLCK, sup, sup});
  ASSERT_TRUE(holder.held());
  RepairPlan plan;
  plan.home = board.dir();
  plan.args = {"2"};
  plan.use_double = false;
  const int release_fd = holder.release_fd();
  plan.arrange = [release_fd](FileDouble*) { platform::set_file_services(new ReleasingOnFirstWait(release_fd)); };
  const auto start = std::chrono::steady_clock::now();
  const RepairRun r = run_repair(plan);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(holder.release(), 0);
  EXPECT_EQ(r.status, 0) << escaped(r.output);
  EXPECT_TRUE(ends_with(r.output, done_line)) << escaped(r.output);
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000)) << "the run did not wait for the lock";
  bool corrupted = false;
  const Bytes after = board.read_file("MWORK/USERS.SUP");
  EXPECT_TRUE(record(after, 2, sup) ==
              e2e::reference_repair(record(supplements, 2, sup), board_highest, board_areas, corrupted));
}

// A live node: rewrites every user's whole supplement record, each under a
// lock of that record, version after version, for as long as the run lasts.
// Version k of a record has every last_read number 8k + c (in order) and
// all its area flags 1 when k is even, 5 when k is odd; so a record read
// half from one version and half from the next shows in the verdict, and
// the repair of each version is distinct.
constexpr int live_users = 1500;
constexpr int live_conferences = 3;
constexpr int live_areas = 2;
constexpr std::size_t live_record = live_conferences * 10 + live_areas * 2;

Bytes live_version(int user, long k) {
  Bytes r(live_record, 0);
  auto put16 = [&r](std::size_t at, int v) {
    r[at] = static_cast<std::uint8_t>(v & 0xFF);
    r[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  };
  for (int c = 0; c < live_conferences; ++c) {
    const std::size_t at = static_cast<std::size_t>(c) * 10;
    put16(at, 1);                 // switch_a
    put16(at + 2, user % 2);      // switch_b
    const auto last_read = static_cast<std::uint32_t>(8 * k + c);
    for (std::size_t i = 0; i < 4; ++i) r[at + 4 + i] = static_cast<std::uint8_t>(last_read >> (8 * i));
    put16(at + 8, user % 51);     // waiting_count
  }
  for (int a = 0; a < live_areas; ++a) put16(live_conferences * 10 + static_cast<std::size_t>(a) * 2, k % 2 == 0 ? 1 : 5);
  return r;
}

// One all-users run beside a live node. Failures are recorded as they are
// found; overlapped tells whether the node changed records while the run
// was reading them.
void live_node_round(bool& overlapped) {
  Board board;
  const std::vector<std::int32_t> highest(live_conferences, 1000000000);
  std::vector<e2e::User> users;
  for (int u = 0; u < live_users; ++u) {
    e2e::User user;
    user.name = "Live user " + std::to_string(u + 1);
    user.states.resize(live_conferences);
    user.flags.resize(live_areas);
    users.push_back(user);
  }
  board.write(highest, live_areas, users);
  Bytes initial;
  for (int u = 0; u < live_users; ++u) {
    const Bytes v = live_version(u, 0);
    initial.insert(initial.end(), v.begin(), v.end());
  }
  board.write_file("MWORK/USERS.SUP", initial);

  // The node: one pass over all users per version; it says when its first
  // pass is done and stops at a byte from the test, reporting its passes.
  int ready[2], stop[2], result[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  ASSERT_EQ(::pipe(result), 0);
  const std::string sup_path = board.path("MWORK/USERS.SUP");
  const pid_t node = ::fork();
  ASSERT_GE(node, 0);
  if (node == 0) {
    int fd = ::open(sup_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) ::_exit(3);
    long k = 0;
    for (;;) {
      ++k;
      for (int u = 0; u < live_users; ++u) {
        const Bytes v = live_version(u, k);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(u) * static_cast<off_t>(live_record);
        lock.l_len = static_cast<off_t>(live_record);
        // A well-behaved node waits for the bytes it needs.
        if (::fcntl(fd, F_OFD_SETLKW, &lock) != 0) ::_exit(4);
        if (::pwrite(fd, v.data(), v.size(), lock.l_start) != static_cast<ssize_t>(v.size())) ::_exit(5);
        lock.l_type = F_UNLCK;
        ::fcntl(fd, F_OFD_SETLK, &lock);
      }
      if (k == 1 && ::write(ready[1], "L", 1) != 1) ::_exit(6);
      if (wait_readable(stop[0], 0)) break;
    }
    if (::write(result[1], &k, sizeof k) != static_cast<ssize_t>(sizeof k)) ::_exit(7);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  ::close(result[1]);
  char byte = 0;
  ASSERT_TRUE(wait_readable(ready[0], 30000) && ::read(ready[0], &byte, 1) == 1) << "the node did not start";

  // The real kernel's locks; a retry waits 1 ms instead of a second, since a
  // node holds a record only for the time of one write.
  RepairPlan plan;
  plan.home = board.dir();
  plan.use_double = false;
  plan.arrange = [](FileDouble*) {
    class ShortWaits : public FileDouble {
     public:
      void wait_ms(unsigned) override {
        struct timespec pause {0, 1000000};
        ::nanosleep(&pause, nullptr);
      }
      // A short pause before each read stretches the run over many of the
      // node's passes, so that the two really overlap.
      long read_at(int handle, void* buffer, std::size_t bytes, std::int64_t offset) override {
        struct timespec pause {0, 20000};
        ::nanosleep(&pause, nullptr);
        return FileDouble::read_at(handle, buffer, bytes, offset);
      }
    };
    platform::set_file_services(new ShortWaits);
  };
  const RepairRun r = run_repair(plan);

  ASSERT_EQ(::write(stop[1], "S", 1), 1);
  long passes = 0;
  ASSERT_TRUE(wait_readable(result[0], 30000) && ::read(result[0], &passes, sizeof passes) == sizeof passes);
  int raw = 0;
  ::waitpid(node, &raw, 0);
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "the node failed";
  for (int fd : {ready[0], stop[1], result[0]}) ::close(fd);

  ASSERT_EQ(r.status, 0) << escaped(r.output.substr(r.output.size() > 400 ? r.output.size() - 400 : 0));
  const Bytes repaired = board.read_file("MWORK/USERS.NEW");
  ASSERT_EQ(repaired.size(), live_users * live_record);
  // Each user's record and verdict must be those of one whole version.
  long lowest = passes, highest_seen = 0;
  std::size_t torn = 0;
  for (int u = 0; u < live_users; ++u) {
    const Bytes got = record(repaired, static_cast<std::size_t>(u) + 1, live_record);
    const std::uint32_t last_read = static_cast<std::uint32_t>(got[4] | (got[5] << 8) | (got[6] << 16) | (got[7] << 24));
    const long k = static_cast<long>(last_read / 8);
    bool corrupted = false;
    const Bytes expected = e2e::reference_repair(live_version(u, k), highest, live_areas, corrupted);
    const std::string line = verdict_line("Live user " + std::to_string(u + 1), corrupted);
    if (k > passes || got != expected || r.output.find(line) == std::string::npos) {
      if (++torn <= 3) ADD_FAILURE() << "user " << u + 1 << ": not one whole version (version " << k << ")";
    }
    lowest = std::min(lowest, k);
    highest_seen = std::max(highest_seen, k);
  }
  EXPECT_EQ(torn, 0u);
  // The node was rewriting while the run read: users were read at
  // different versions.
  overlapped = lowest < highest_seen;
  std::printf("live node: %ld passes over %d users during the run; versions read %ld..%ld\n", passes, live_users,
              lowest, highest_seen);
}

TEST(Sharing, ALiveNodeRewritingRecordsNeverYieldsATornOne) {
  // A loaded machine can leave the node without a turn for a whole run; such
  // a run shows nothing either way, so it is made again, up to three times.
  bool overlapped = false;
  for (int round = 1; round <= 3 && !overlapped; ++round) {
    live_node_round(overlapped);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_TRUE(overlapped) << "the node made no update during any of three runs";
}

}  // namespace
}  // namespace quorvane::reliability
