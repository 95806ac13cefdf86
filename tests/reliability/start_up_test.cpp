// The start of the run, before any board file is opened: closed standard
// descriptors, the board owner's identity when root starts the run in another
// user's board, and a home directory whose host name holds backslashes.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/output_names.h"
#include "platform/process/process_calls.h"
#include "platform/process/process_setup.h"
#include "platform/testing/file_temp_dir.h"
#include "tests/reliability/child_run.h"
#include "tests/reliability/fixture.h"

namespace quorvane::reliability {
namespace {

using e2e::Board;
using platform::process::host_process_calls;
using platform::process::process_calls;
using platform::testing::TempDir;

constexpr uid_t nobody = 65534;
// A user id the user database does not know: the first from 54321 up.
uid_t no_entry_uid() {
  static const uid_t uid = [] {
    uid_t candidate = 54321;
    while (::getpwuid(candidate) != nullptr) ++candidate;
    return candidate;
  }();
  return uid;
}
constexpr gid_t no_entry_gid = 54322;

std::string read_host_file(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return "<missing>";
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  std::fclose(in);
  return text;
}

bool exists_at(const std::string& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0;
}

// The primary group of a user the database knows.
gid_t primary_group(uid_t uid) {
  const struct passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_gid : static_cast<gid_t>(-1);
}

// Hands the board and everything in it (one level of folders) to uid:gid.
void give_board(const Board& board, uid_t uid, gid_t gid) {
  for (const std::string& relative : {std::string(), std::string("MWORK")}) {
    const std::string folder = relative.empty() ? board.dir() : board.path(relative);
    if (::lchown(folder.c_str(), uid, gid) != 0) throw std::runtime_error("fixture broken: chown " + folder);
    for (const auto& [name, bytes] : snapshot(folder)) {
      if (name.find('/') == std::string::npos) ::lchown((folder + "/" + name).c_str(), uid, gid);
    }
  }
}

// Owners of every entry of the board (symbolic links as links) that is not
// owned by uid:gid.
std::vector<std::string> not_owned_by(const Board& board, uid_t uid, gid_t gid) {
  std::vector<std::string> wrong;
  for (const std::string& folder : {board.dir(), board.path("MWORK")}) {
    for (const auto& [name, bytes] : snapshot(folder)) {
      if (name.find('/') != std::string::npos) continue;
      struct stat info{};
      if (::lstat((folder + "/" + name).c_str(), &info) == 0 && (info.st_uid != uid || info.st_gid != gid)) {
        wrong.push_back(name + " " + std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid));
      }
    }
  }
  return wrong;
}

// Standard error of the child goes to a file the parent reads afterwards.
std::function<void(FileDouble*)> capture_errors(const std::string& path,
                                                std::function<void()> more = nullptr) {
  return [path, more](FileDouble*) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(122);
    ::close(fd);
    if (more) more();
  };
}

// --- Closed standard descriptors -------------------------------------------

// A run started with a standard descriptor closed: the board files it opens
// must not take its place. With standard output closed, the report (more
// than one buffer of it) went into the file on descriptor 1, USERS.DAT.
TEST(StartUp, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  constexpr std::size_t users = 300;
  std::vector<e2e::User> many(users);
  for (std::size_t u = 0; u < users; ++u) {
    many[u].name = "User " + std::to_string(u + 1);
    many[u].states.assign(board_highest.size(), e2e::State{1, 0, 7, 3});
    many[u].flags.assign(board_areas, 0);
  }
  for (int fd : {0, 1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(fd) + " closed");
    Board board;
    board.write(board_highest, board_areas, many);
    const Snapshot before = snapshot(board.dir());
    RepairPlan plan;
    plan.home = board.dir();
    plan.arrange = [fd](FileDouble*) { ::close(fd); };
    const RepairRun r = run_repair(plan);
    EXPECT_EQ(r.status, 0) << escaped(r.output);
    EXPECT_EQ(changed_files(before, snapshot(board.dir()), {"MWORK/USERS.NEW"}), std::vector<std::string>{});
    EXPECT_EQ(board.read_file("MWORK/USERS.NEW").size(), users * board_record_size);
  }
}

TEST(StartUp, EachClosedDescriptorBecomesDevNull) {
  struct stat null_info{};
  ASSERT_EQ(::stat("/dev/null", &null_info), 0);
  Board board;
  RepairPlan plan;
  plan.home = board.dir();
  plan.use_double = false;
  plan.body = [] {
    ::close(0);
    ::close(2);
    std::string failure;
    const bool opened = platform::open_closed_standard_descriptors(failure);
    std::printf("%d", opened ? 1 : 0);
    for (int fd : {0, 2}) {
      struct stat info{};
      std::printf(" %lu:%d", ::fstat(fd, &info) == 0 ? static_cast<unsigned long>(info.st_rdev) : 0ul,
                  ::fcntl(fd, F_GETFL) & O_ACCMODE);
    }
    std::fflush(stdout);
  };
  const RepairRun r = run_repair(plan);
  const std::string null_fd = std::to_string(static_cast<unsigned long>(null_info.st_rdev)) + ":" +
                              std::to_string(O_RDWR);
  EXPECT_EQ(r.output, "1 " + null_fd + " " + null_fd);
}

// --- A details name that is a board file -----------------------------------

// Each name leads to a board file: as spelled, in another case, through a
// link to the directory, as a symbolic or a hard link to the file, or to a
// file the run is about to create. The run refuses it with one line naming
// the board's file, status 2, and every file of the board keeps its bytes
// (a details file committed over one of them would have replaced it).
TEST(StartUp, ADetailsNameThatIsABoardFileIsRefusedBeforeAnythingIsWritten) {
  struct Row {
    const char* what;
    std::vector<std::string> args;  // the details name last
    const char* board_file;
    std::function<void(const Board&)> arrange;
  };
  const Row rows[] = {
      {"the records, in a check", {"--check", "--details", "MWORK/USERS.SUP"}, "MWORK/USERS.SUP", nullptr},
      {"a lower-case spelling", {"--check", "--details", "MWORK/users.sup"}, "MWORK/USERS.SUP", nullptr},
      {"the system record in the home directory", {"--details", "sysdat1.dat"}, "SYSDAT1.DAT", nullptr},
      {"a conference's pointers", {"-n", "--details", "MWORK/m0001.ptr"}, "MWORK/M0001.PTR", nullptr},
      {"USERS.NEW, which a repair is about to write", {"--details", "MWORK/USERS.NEW"}, "MWORK/USERS.NEW",
       nullptr},
      {"the backup apply keeps", {"--details", "MWORK/USERS.SUP.BAK"}, "MWORK/USERS.SUP.BAK", nullptr},
      {"a scratch name of USERS.NEW", {"--details", "MWORK/.USERS.NEW.1.0"}, "MWORK/.USERS.NEW.1.0", nullptr},
      {"a symbolic link to the user records", {"--check", "--details", "faults.csv"}, "MWORK/USERS.DAT",
       [](const Board& b) { ASSERT_EQ(::symlink("MWORK/USERS.DAT", b.path("faults.csv").c_str()), 0); }},
      {"a hard link of the index", {"--check", "--details", "faults.csv"}, "MWORK/USERS.IDX",
       [](const Board& b) { ASSERT_EQ(::link(b.path("MWORK/USERS.IDX").c_str(), b.path("faults.csv").c_str()), 0); }},
      {"through a link to MWORK", {"--check", "--details", "work/FAREA.DAT"}, "MWORK/FAREA.DAT",
       [](const Board& b) { ASSERT_EQ(::symlink("MWORK", b.path("work").c_str()), 0); }},
      {"a whole path that leaves MWORK and comes back", {"--details", "{board}/MWORK/../MWORK/Mconf.dat"},
       "MWORK/MCONF.DAT", nullptr},
  };
  TempDir errors;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Board board;
    write_small_board(board);
    if (row.arrange) row.arrange(board);
    const Snapshot before = snapshot(board.dir());
    RepairPlan plan;
    plan.home = board.dir();
    plan.args = row.args;
    std::string& details = plan.args.back();
    if (details.rfind("{board}", 0) == 0) details.replace(0, 7, board.dir());
    plan.arrange = capture_errors(errors.host("stderr"));
    const RepairRun r = run_repair(plan);
    EXPECT_EQ(r.status, 2) << escaped(r.output);
    EXPECT_EQ(read_host_file(errors.host("stderr")), "quorvane: --details " + details +
                                                         " is the board's file " + row.board_file +
                                                         ": name another file for the details\n");
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(changed_files(before, snapshot(board.dir()), {}), std::vector<std::string>{});
  }
}

// Which names are the board's, in which folder, and where a host path's last
// component begins: the two halves the refusal above is made of.
TEST(StartUp, BoardFileNamesAndTheLastComponentOfAPath) {
  struct NameRow {
    const char* name;
    bool in_work_folder;
    bool board_file;
  };
  const NameRow names[] = {
      {"SysDat1.Dat", false, true}, {"SYSDAT1.DAT", true, false}, {"MCONF.DAT", false, false},
      {"mconf.dat", true, true},    {"M0001.PTR", true, true},    {"m12345.idx", true, true},
      {"M001.PTR", true, false},    {"M000A.IDX", true, false},   {"MA0001.PTR", true, false},
      {"users.sup.bak", true, true}, {"USERS", true, false},      {".users.new.7.0", true, true},
      {"faults.csv", true, false},  {"ALIAS.IDX", true, true},    {"USERS.SUP", false, false},
  };
  for (const NameRow& row : names) {
    EXPECT_EQ(app::is_board_file_name(row.name, row.in_work_folder), row.board_file)
        << row.name << (row.in_work_folder ? " in MWORK" : " in the home directory");
  }
  struct PathRow {
    const char* path;
    const char* directory;
    const char* name;
  };
  const PathRow paths[] = {
      {"d.csv", ".", "d.csv"}, {"/d.csv", "/", "d.csv"}, {"MWORK/USERS.SUP", "MWORK", "USERS.SUP"},
      {"a/b/", "a/b", ""},     {"a\\b", ".", "a\\b"},
  };
  for (const PathRow& row : paths) {
    std::string directory, name;
    platform::split_host_path(row.path, directory, name);
    EXPECT_EQ(directory + "|" + name, std::string(row.directory) + "|" + row.name) << row.path;
  }
}

// Names beside the board's files that are none of them are written as asked.
TEST(StartUp, ADetailsNameBesideTheBoardFilesIsWritten) {
  for (const char* name : {"MWORK/faults.csv", "USERS.SUP", "MWORK/USERS", "MWORK/M1.PTR"}) {
    SCOPED_TRACE(name);
    Board board;
    write_small_board(board);
    RepairPlan plan;
    plan.home = board.dir();
    plan.args = {"--check", "--details", name};
    const RepairRun r = run_repair(plan);
    EXPECT_EQ(r.status, 4) << escaped(r.output);
    EXPECT_EQ(read_host_file(board.path(name)).rfind("user,name,field", 0), 0u);
  }
}

// --- The board owner's identity under root ---------------------------------

class OwnerTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "not running as root: there is no identity to drop";
    nobody_gid = primary_group(nobody);
    if (nobody_gid == static_cast<gid_t>(-1)) GTEST_SKIP() << "the user database has no entry for uid 65534";
    // Reachable for the board's owner, the secrets in a root-only directory.
    ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
    fresh_secrets();
  }

  // A new, empty root-only directory for the secrets.
  void fresh_secrets() {
    secrets = "secret" + std::to_string(++secret_dirs);
    outside.make_directory(secrets);
    ASSERT_EQ(::chmod(outside.host(secrets).c_str(), 0700), 0);
  }
  std::string secret(const std::string& name) const { return outside.host(secrets + "/" + name); }

  // A fresh small board and secrets directory, arranged, then given to the
  // unprivileged owner.
  void owned_board(Board& board, const std::function<void(OwnerTest&, const Board&)>& arrange) {
    fresh_secrets();
    write_small_board(board);
    arrange(*this, board);
    give_board(board, nobody, nobody_gid);
  }

  // Moves a board file into the root-only directory and leaves a link to it.
  void hide(const Board& board, const std::string& relative) const {
    const std::string name = relative.substr(relative.find('/') + 1);
    ASSERT_EQ(std::rename(board.path(relative).c_str(), secret(name).c_str()), 0);
    ASSERT_EQ(::chmod(secret(name).c_str(), 0600), 0);
    ASSERT_EQ(::symlink(secret(name).c_str(), board.path(relative).c_str()), 0);
  }

  gid_t nobody_gid = 0;
  TempDir outside;
  std::string secrets;
  int secret_dirs = 0;
};

// The identity taken for good: ids real, effective and saved; the groups of
// the user's entry, or only the directory's group for a user without one;
// and root out of reach.
TEST_F(OwnerTest, RootTakesTheOwnersIdsForGood) {
  struct Row {
    uid_t uid;
    gid_t directory_gid;
    gid_t expected_gid;
  };
  const Row rows[] = {{nobody, 0, nobody_gid}, {no_entry_uid(), no_entry_gid, no_entry_gid}};
  for (const Row& row : rows) {
    SCOPED_TRACE("owner uid " + std::to_string(row.uid));
    std::vector<gid_t> groups;
    if (const struct passwd* entry = ::getpwuid(row.uid)) {
      int count = 64;
      groups.resize(64);
      ASSERT_GE(::getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count), 0);
      groups.resize(static_cast<std::size_t>(count));
    } else {
      groups = {row.directory_gid};
    }
    std::sort(groups.begin(), groups.end());
    std::ostringstream expected;
    expected << "ok uid " << row.uid << ' ' << row.uid << ' ' << row.uid << " gid " << row.expected_gid << ' '
             << row.expected_gid << ' ' << row.expected_gid << " groups";
    for (gid_t g : groups) expected << ' ' << g;
    expected << " root refused";

    Board board;
    ASSERT_EQ(::chown(board.dir().c_str(), row.uid, row.directory_gid), 0);
    RepairPlan plan;
    plan.home = board.dir();
    plan.use_double = false;
    plan.body = [] {
      std::string failure;
      platform::BoardOwner owner;
      if (!platform::find_board_owner(owner, failure) || !platform::act_as_board_owner(owner, failure)) {
        std::printf("failed: %s", failure.c_str());
        return;
      }
      uid_t r = 0, e = 0, s = 0;
      gid_t gr = 0, ge = 0, gs = 0;
      ::getresuid(&r, &e, &s);
      ::getresgid(&gr, &ge, &gs);
      std::vector<gid_t> now(static_cast<std::size_t>(::getgroups(0, nullptr)));
      ::getgroups(static_cast<int>(now.size()), now.data());
      std::sort(now.begin(), now.end());
      std::printf("ok uid %u %u %u gid %u %u %u groups", r, e, s, gr, ge, gs);
      for (gid_t g : now) std::printf(" %u", g);
      std::printf(" root %s", ::setuid(0) == 0 || ::seteuid(0) == 0 ? "regained" : "refused");
      std::fflush(stdout);
    };
    EXPECT_EQ(run_repair(plan).output, expected.str());
  }
}

// The board's owner points board files at root's: the run, acting as the
// owner, reads, writes and creates nothing outside, and what it creates
// belongs to the owner.
TEST_F(OwnerTest, HostileLinksReachNothingOutsideTheBoard) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::function<void(OwnerTest&, const Board&)> arrange;
    const char* outside_file;  // must keep its bytes, or stay missing
  };
  const Row rows[] = {
      {"USERS.SUP a link to a root-only file, single-user mode", {"2"},
       [](OwnerTest& t, const Board& b) { t.hide(b, "MWORK/USERS.SUP"); }, "USERS.SUP"},
      {"USERS.DAT a link to a root-only file of secrets", {},
       [](OwnerTest& t, const Board& b) { t.hide(b, "MWORK/USERS.DAT"); }, "USERS.DAT"},
      {"USERS.NEW a link into a root-only directory", {},
       [](OwnerTest& t, const Board& b) {
         ASSERT_EQ(::symlink(t.secret("nologin").c_str(), b.path("MWORK/USERS.NEW").c_str()), 0);
       },
       "nologin"},
      {"a missing USERS.IDX a link into a root-only directory", {},
       [](OwnerTest& t, const Board& b) {
         ASSERT_EQ(std::remove(b.path("MWORK/USERS.IDX").c_str()), 0);
         ASSERT_EQ(::symlink(t.secret("USERS.IDX").c_str(), b.path("MWORK/USERS.IDX").c_str()), 0);
       },
       "USERS.IDX"},
      {"no links: the owner's own board", {}, [](OwnerTest&, const Board&) {}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Board board;
    owned_board(board, row.arrange);
    const std::string outside_path = row.outside_file != nullptr ? secret(row.outside_file) : "";
    const std::string outside_before = row.outside_file != nullptr ? read_host_file(outside_path) : "";

    RepairPlan plan;
    plan.home = board.dir();
    plan.args = row.args;
    const RepairRun r = run_repair(plan);

    if (row.outside_file != nullptr) {
      EXPECT_EQ(read_host_file(outside_path), outside_before) << "a root-only file was written or created";
    } else {
      EXPECT_EQ(r.status, 0) << escaped(r.output);
      EXPECT_TRUE(ends_with(r.output, done_line)) << escaped(r.output);
    }
    for (const std::string& name : board_names) {
      if (std::string(row.what).find("secrets") != std::string::npos) {
        EXPECT_EQ(r.output.find(name), std::string::npos) << "a root-only file was read: " << escaped(r.output);
      }
    }
    EXPECT_EQ(snapshot(secret("")).size(), row.outside_file != nullptr && outside_before != "<missing>" ? 1u : 0u)
        << "something was created in the root-only directory";
    EXPECT_EQ(not_owned_by(board, nobody, nobody_gid), std::vector<std::string>{});
    if (row.outside_file == nullptr) {
      EXPECT_TRUE(exists_at(board.path("MWORK/USERS.NEW")));
    }
  }
}

// The owner rule covers both directories whose names the run opens: the
// user who owns MWORK controls every name in it, even in a home directory
// root owns. Two different owners, or an owner with no entry in the user
// database whose directory has root's group, stop the run before any board
// file is opened.
TEST_F(OwnerTest, TheRunActsAsTheOwnerOfTheHomeDirectoryAndOfMwork) {
  struct Row {
    const char* what;
    uid_t home_uid;
    gid_t home_gid;
    uid_t work_uid;
    gid_t work_gid;
    const char* work_name;  // MWORK renamed to this spelling
    bool planted_link;      // MWORK/USERS.SUP a link to a root-only file
    std::vector<std::string> args;
    int status;
    std::string errors;
    uid_t new_file_owner;   // of USERS.NEW; 0: none is made
  };
  const std::string no_entry = std::to_string(no_entry_uid());
  const Row rows[] = {
      {"MWORK the user's in root's home directory, a planted link", 0, 0, nobody, nobody_gid, "MWORK", true,
       {"1"}, 1, "", 0},
      {"MWORK the user's in root's home directory", 0, 0, nobody, nobody_gid, "MWORK", false, {}, 0, "", nobody},
      {"a lower-case mwork the user's", 0, 0, nobody, nobody_gid, "mwork", false, {}, 0, "", nobody},
      {"the home directory the user's, MWORK root's: the user's rights, which cannot write there", nobody,
       nobody_gid, 0, 0, "MWORK", false, {}, 1, "", 0},
      {"two owners", nobody, nobody_gid, no_entry_uid(), no_entry_gid, "MWORK", false, {"--check"}, 1,
       "quorvane: running as root, the board has two owners: the board's home directory belongs to user nobody "
       "(uid 65534), MWORK to uid " + no_entry + "; give both to the board's owner\n",
       0},
      {"an owner with no entry, the directory's group root's", no_entry_uid(), 0, 0, 0, "MWORK", false, {}, 1,
       "quorvane: running as root, cannot act as the board's owner, uid " + no_entry +
           ": it has no entry in the user database and the board's home directory has root's group; give it the "
           "board's own group\n",
       0},
  };
  TempDir errors;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fresh_secrets();
    Board board;
    write_small_board(board);
    if (row.planted_link) hide(board, "MWORK/USERS.SUP");
    const std::string secret_before = row.planted_link ? read_host_file(secret("USERS.SUP")) : "";
    give_board(board, row.work_uid, row.work_gid);
    ASSERT_EQ(::chown(board.dir().c_str(), row.home_uid, row.home_gid), 0);
    // Root's home directory and SYSDAT1.DAT open to the nodes, so a repair
    // as MWORK's owner can get as far as USERS.NEW.
    ASSERT_EQ(::chown(board.path("SYSDAT1.DAT").c_str(), row.home_uid, row.home_gid), 0);
    if (row.home_uid == 0) {
      ASSERT_EQ(::chmod(board.dir().c_str(), 0755), 0);
      ASSERT_EQ(::chmod(board.path("SYSDAT1.DAT").c_str(), 0666), 0);
    }
    ASSERT_EQ(std::rename(board.path("MWORK").c_str(), board.path(row.work_name).c_str()), 0);
    const Snapshot before = snapshot(board.dir());

    RepairPlan plan;
    plan.home = board.dir();
    plan.args = row.args;
    plan.arrange = capture_errors(errors.host("stderr"));
    const RepairRun r = run_repair(plan);

    EXPECT_EQ(r.status, row.status) << escaped(r.output);
    if (!row.errors.empty()) {
      EXPECT_EQ(read_host_file(errors.host("stderr")), row.errors);
      EXPECT_EQ(r.report.counted, 0u) << "a file service was called";
    }
    if (row.planted_link) {
      EXPECT_EQ(read_host_file(secret("USERS.SUP")), secret_before) << "a root-only file was written";
    }
    const std::string new_file = board.path(std::string(row.work_name) + "/USERS.NEW");
    struct stat info{};
    if (row.new_file_owner != 0) {
      ASSERT_EQ(::lstat(new_file.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, row.new_file_owner);
    } else {
      EXPECT_EQ(changed_files(before, snapshot(board.dir()), {}), std::vector<std::string>{});
    }
  }
}

// A nightly check as root of a board that belongs to another user, its
// details into a directory only root may write: the details file is root's,
// made and committed with root's rights as a shell redirection would be,
// while the board is read only as its owner (a board file linked to a
// root-only file of secrets gives nothing of it away, in the report or in
// the details). A run that fails before its end leaves nothing behind.
TEST_F(OwnerTest, TheDetailsFileIsTheInvokersWhileTheBoardIsReadAsItsOwner) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::function<void(OwnerTest&, const Board&)> arrange;
    int status;
    bool written;
  };
  const Row rows[] = {
      {"a check", {"--check"}, [](OwnerTest&, const Board&) {}, 4, true},
      {"all users repaired", {}, [](OwnerTest&, const Board&) {}, 0, true},
      {"user 2 repaired in place", {"2"}, [](OwnerTest&, const Board&) {}, 0, true},
      {"the user records a link to root's secrets", {"--check"},
       [](OwnerTest& t, const Board& b) { t.hide(b, "MWORK/USERS.DAT"); }, 1, false},
      {"a run that fails: MCONF.DAT missing and MWORK not writable", {},
       [](OwnerTest&, const Board& b) {
         ASSERT_EQ(std::remove(b.path("MWORK/MCONF.DAT").c_str()), 0);
         ASSERT_EQ(::chmod(b.path("MWORK").c_str(), 0555), 0);
       },
       1, false},
  };
  TempDir logs;
  ASSERT_EQ(::chmod(logs.path().c_str(), 0700), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Board board;
    owned_board(board, row.arrange);
    const std::string details = logs.host("faults.csv");
    ::unlink(details.c_str());

    RepairPlan plan;
    plan.home = board.dir();
    plan.args = row.args;
    plan.args.insert(plan.args.begin(), {"--details", details});
    const RepairRun r = run_repair(plan);

    EXPECT_EQ(r.status, row.status) << escaped(r.output);
    if (!row.written) {
      for (const std::string& name : board_names) {
        EXPECT_EQ(r.output.find(name), std::string::npos) << "a root-only file was read";
      }
    }
    const std::string csv = read_host_file(details);
    if (row.written) {
      EXPECT_EQ(csv.rfind("user,name,field,found,allowed,reset to\r\n2,Bob Corrupt,", 0), 0u) << escaped(csv);
      struct stat info{};
      ASSERT_EQ(::lstat(details.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 0u);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    } else {
      EXPECT_EQ(csv, "<missing>");
    }
    std::vector<std::string> left;
    for (const auto& [name, bytes] : snapshot(logs.path())) {
      if (name != "faults.csv") left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "a scratch file was left beside the details file";
    EXPECT_EQ(not_owned_by(board, nobody, nobody_gid), std::vector<std::string>{});
  }

  // What the invoker's rights may not replace either: a directory or a FIFO
  // under the name stays as it is, and the run fails before any board file.
  struct Node {
    const char* what;
    const char* name;
    int (*make)(const char* path);
    const char* error;
  };
  const Node nodes[] = {
      {"a directory", "faults.d", [](const char* path) { return ::mkdir(path, 0700); }, "Is a directory"},
      {"a FIFO", "faults.fifo", [](const char* path) { return ::mkfifo(path, 0600); }, "Invalid argument"},
  };
  TempDir errors;
  for (const Node& node : nodes) {
    SCOPED_TRACE(node.what);
    Board board;
    owned_board(board, [](OwnerTest&, const Board&) {});
    const std::string details = logs.host(node.name);
    ASSERT_EQ(node.make(details.c_str()), 0);
    struct stat before{};
    ASSERT_EQ(::lstat(details.c_str(), &before), 0);
    RepairPlan plan;
    plan.home = board.dir();
    plan.args = {"--check", "--details", details};
    plan.arrange = capture_errors(errors.host("stderr"));
    const RepairRun r = run_repair(plan);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_host_file(errors.host("stderr")),
              "quorvane: cannot write the details file " + details + ": " + node.error + "\n");
    EXPECT_EQ(r.report.counted, 0u) << "a file service was called";
    struct stat after{};
    ASSERT_EQ(::lstat(details.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

// A refused step of the switch ends the run with one message on standard
// error naming the owner and the error, status 1, before any board file is
// opened (the file double counts no call at all).
TEST_F(OwnerTest, AnIdentityThatCannotBeTakenStopsTheRunBeforeAnyFile) {
  struct Row {
    const char* what;
    void (*arrange)();
    const char* message;
  };
  static const Row rows[] = {
      {"initgroups refused",
       [] { process_calls().initgroups = [](const char*, gid_t) { errno = EPERM; return -1; }; },
       "user nobody (uid 65534): initgroups: Operation not permitted"},
      {"setresgid refused",
       [] { process_calls().setresgid = [](gid_t, gid_t, gid_t) { errno = EPERM; return -1; }; },
       "user nobody (uid 65534): setresgid: Operation not permitted"},
      {"setresuid refused",
       [] { process_calls().setresuid = [](uid_t, uid_t, uid_t) { errno = EAGAIN; return -1; }; },
       "user nobody (uid 65534): setresuid: Resource temporarily unavailable"},
      {"setresuid answers success and changes nothing",
       [] { process_calls().setresuid = [](uid_t, uid_t, uid_t) { return 0; }; },
       "user nobody (uid 65534): the user ids did not change"},
      {"root can be taken back",
       [] {
         process_calls().setresuid = [](uid_t r, uid_t e, uid_t s) {
           return e == 0 ? 0 : host_process_calls().setresuid(r, e, s);
         };
       },
       "user nobody (uid 65534): root could be taken back"},
      {"the user database cannot be read",
       [] {
         process_calls().getpwuid_r = [](uid_t, struct passwd*, char*, std::size_t, struct passwd** found) {
           *found = nullptr;
           return EIO;
         };
       },
       "uid 65534: the user database: Input/output error"},
  };
  TempDir errors;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Board board;
    write_small_board(board);
    give_board(board, nobody, nobody_gid);
    const Snapshot before = snapshot(board.dir());
    RepairPlan plan;
    plan.home = board.dir();
    plan.arrange = capture_errors(errors.host("stderr"), row.arrange);
    const RepairRun r = run_repair(plan);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_host_file(errors.host("stderr")),
              std::string("quorvane: running as root, cannot act as the board's owner, ") + row.message + "\n");
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(r.report.reported);
    EXPECT_EQ(r.report.counted, 0u) << "a file service was called";
    EXPECT_EQ(changed_files(before, snapshot(board.dir()), {}), std::vector<std::string>{});
  }
}

// --- The home directory, a host path used whole ----------------------------

// A board in a host directory named "x\..\..\etc": split at its backslashes,
// the name would lead two levels up and into "etc" there.
TEST(StartUp, AHomeDirectoryNameWithBackslashesIsUsedWhole) {
  TempDir parent;
  parent.make_directory("p");
  parent.make_directory("p/x");
  const std::string home = parent.host("p/x\\..\\..\\etc");
  Board board;
  write_small_board(board);
  ASSERT_EQ(std::rename(board.dir().c_str(), home.c_str()), 0);
  RepairPlan plan;
  plan.home = home;
  const RepairRun r = run_repair(plan);
  const bool new_file_inside = exists_at(home + "/MWORK/USERS.NEW");
  const bool outside = exists_at(parent.host("etc"));
  ASSERT_EQ(std::rename(home.c_str(), board.dir().c_str()), 0);
  EXPECT_EQ(r.status, 0) << escaped(r.output);
  EXPECT_TRUE(ends_with(r.output, done_line)) << escaped(r.output);
  EXPECT_TRUE(new_file_inside);
  EXPECT_FALSE(outside) << "the run reached a directory outside the board";
}

}  // namespace
}  // namespace quorvane::reliability
