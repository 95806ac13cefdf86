// Damaged boards: each data file empty, short, padded, all zeros, all FFh,
// oversized, of the wrong kind or missing; and index entries that name users
// who do not exist. Every row says what the run must print and with which
// status it ends, and no input file may change.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/search.h"
#include "tests/e2e/board.h"
#include "tests/reliability/child_run.h"
#include "tests/reliability/fixture.h"

namespace quorvane::reliability {
namespace {

using e2e::Board;
using e2e::Bytes;

// Cuts the file to the size or lengthens it with zero bytes. The file must exist already, since
// resize_file throws on a failure, and the row then fails instead of running on an undamaged
// board.
void resize(Board& b, const std::string& rel, std::uintmax_t size) { std::filesystem::resize_file(b.path(rel), size); }
// Keeps the file's length and changes only its bytes. The record counts that follow from the
// length therefore stay as they were, and a row built on this shows the effect of the content
// alone.
void fill(Board& b, const std::string& rel, std::uint8_t byte) {
  b.write_file(rel, Bytes(std::filesystem::file_size(b.path(rel)), byte));
}
// Replaces a data file by a sparse one of the given size.
void sparse(Board& b, const std::string& rel, std::uintmax_t size) {
  // Emptying the file first leaves none of the old bytes, so after the resize the whole length
  // reads as zeros. Where the file system supports holes the size costs no disk space, which
  // matters for the larger rows: 32768 records of 1280 bytes are 40 MiB.
  b.write_file(rel, {});
  resize(b, rel, size);
}
// The old file has to go first, as a directory cannot be created over a name that a regular file
// still holds.
void replace_by_directory(Board& b, const std::string& rel) {
  std::filesystem::remove(b.path(rel));
  std::filesystem::create_directory(b.path(rel));
}
// A plain open of a FIFO for reading blocks until a writer opens it, and nothing here ever does. A
// run that opened the name without looking at its kind would hang until the test's timeout instead
// of giving the open error.
void replace_by_fifo(Board& b, const std::string& rel) {
  std::filesystem::remove(b.path(rel));
  // A failed mkfifo must stop the row here. The name would otherwise be missing, and for
  // SYSDAT1.DAT a missing file gives the same open error as the FIFO row expects, so that row
  // would pass without having met a FIFO.
  if (::mkfifo(b.path(rel).c_str(), 0666) != 0) throw std::runtime_error("fixture broken: mkfifo");
}
// Overwrites one conference's highest message number, four bytes with the low one first, at offset
// 102 of its 256-byte record. Conferences count from 1 and the number is not checked against the
// file's length. For conference 2 and the value -5 the bytes at 358 to 361 become FB FF FF FF.
void set_highest(Board& b, std::size_t conference, std::int32_t value) {
  Bytes mconf = b.read_file("MWORK/MCONF.DAT");
  // Shifting the unsigned copy gives the two's complement bytes of a negative value without
  // depending on how a signed shift behaves.
  const auto u = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) mconf[(conference - 1) * 256 + 102 + i] = static_cast<std::uint8_t>(u >> (8 * i));
  b.write_file("MWORK/MCONF.DAT", mconf);
}

// The three names stand in record order, users 1 to 3. On the undamaged board only the second
// user's supplement record is judged corrupted, so false, true, false is the verdict pattern to
// expect wherever the damage does not touch the verdicts.
const std::string& ada = board_names[0];
const std::string& bob = board_names[1];
const std::string& cy = board_names[2];
// The arguments are the counts of users, conferences and areas, in that order. Rows whose damage
// changes a count build their own header, such as 3, 0, 2 for an empty MCONF.DAT.
const std::string standard_header = report_header(3, 2, 2);

// An aggregate filled by position, so a new member belongs at the end with a default value, or
// every row of the table has to be changed with it.
struct Row {
  const char* what;
  std::function<void(Board&)> damage;
  std::vector<std::string> args;  // empty: all-users mode
  int status;
  std::string tail;               // the output ends with this
  // When true the output must equal the tail exactly, so even a report header printed before the
  // error fails the row. When false only the end is compared, and the parts in contains speak for
  // what came before it.
  bool whole;                     // and holds nothing else (the run ended while loading)
  // Each string is looked for by itself, anywhere in the output and in no set order. Lines that
  // must follow one another directly are joined into one string, as the header and the first
  // verdict are in several rows.
  std::vector<std::string> contains = {};
  std::vector<std::string> may_change = {};  // besides what the mode writes
  std::size_t waits = 0;          // retry waits on the virtual clock
  // Has an effect only when the test runs as root, which permission bits do not stop. Any other
  // user is held by them already and keeps its own id.
  bool as_nobody = false;         // run the child as uid 65534
};

// Both messages include the line breaks around them, because rows with whole set compare the
// output to the last byte.
std::string read_error(const std::string& file) { return "\nDisk read error: " + file + "\n\n"; }
std::string open_error(const std::string& file) { return "\nUnable to open: " + file + "\n\n"; }

// The table is built at the first call, when the test is already running, so the names and the
// header above, which it copies into its strings, have been initialized by then. The damage
// functions capture nothing and act only on the board passed to them.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // SYSDAT1.DAT: one 256-byte record, read at the start of the file.
      {"SYSDAT1.DAT empty", [](Board& b) { resize(b, "SYSDAT1.DAT", 0); }, {}, 1, read_error("SYSDAT1.DAT"), true},
      {"SYSDAT1.DAT shorter than a record", [](Board& b) { resize(b, "SYSDAT1.DAT", 255); }, {}, 1,
       read_error("SYSDAT1.DAT"), true},
      {"SYSDAT1.DAT with a trailing partial record", [](Board& b) { resize(b, "SYSDAT1.DAT", 256 + 17); }, {}, 0,
       done_line, false, {standard_header}},
      {"SYSDAT1.DAT all zeros: aliases off, ALIAS.IDX not needed",
       [](Board& b) {
         fill(b, "SYSDAT1.DAT", 0);
         // With the index gone, a run that still wanted it could not reach status 0 and the
         // closing line, so the row proves that it is not needed.
         std::filesystem::remove(b.path("MWORK/ALIAS.IDX"));
       },
       {}, 0, done_line, false, {standard_header}},
      {"SYSDAT1.DAT all FFh: aliases on", [](Board& b) { fill(b, "SYSDAT1.DAT", 0xFF); }, {}, 0, done_line, false,
       {standard_header}},
      {"SYSDAT1.DAT missing", [](Board& b) { std::filesystem::remove(b.path("SYSDAT1.DAT")); }, {}, 1,
       open_error("SYSDAT1.DAT"), true},
      {"SYSDAT1.DAT a directory", [](Board& b) { replace_by_directory(b, "SYSDAT1.DAT"); }, {}, 1,
       open_error("SYSDAT1.DAT"), true},
      {"SYSDAT1.DAT a FIFO", [](Board& b) { replace_by_fifo(b, "SYSDAT1.DAT"); }, {}, 1, open_error("SYSDAT1.DAT"),
       true},

      // MCONF.DAT: the count follows the length, remainder dropped.
      {"MCONF.DAT empty: no conferences, 4-byte supplement records", [](Board& b) { resize(b, "MWORK/MCONF.DAT", 0); },
       {}, 0, done_line, false, {report_header(3, 0, 2)}},
      {"MCONF.DAT shorter than a record", [](Board& b) { resize(b, "MWORK/MCONF.DAT", 200); }, {}, 0, done_line,
       false, {report_header(3, 0, 2)}},
      {"MCONF.DAT with a trailing partial record", [](Board& b) { resize(b, "MWORK/MCONF.DAT", 512 + 100); }, {}, 0,
       done_line, false, {standard_header, verdict_line(ada, false), verdict_line(bob, true), verdict_line(cy, false)}},
      {"MCONF.DAT all zeros: every highest message number 0", [](Board& b) { fill(b, "MWORK/MCONF.DAT", 0); }, {}, 0,
       done_line, false, {verdict_line(ada, true), verdict_line(bob, true), verdict_line(cy, true)}},
      {"MCONF.DAT all FFh: every highest message number -1", [](Board& b) { fill(b, "MWORK/MCONF.DAT", 0xFF); }, {},
       0, done_line, false, {verdict_line(ada, true), verdict_line(bob, true), verdict_line(cy, true)}},
      {"a negative highest message number", [](Board& b) { set_highest(b, 2, -5); }, {}, 0, done_line, false,
       {verdict_line(ada, true), verdict_line(bob, true), verdict_line(cy, true)}},
      {"MCONF.DAT of 32768 records (sparse)", [](Board& b) { sparse(b, "MWORK/MCONF.DAT", 32768u * 256u); }, {}, 1,
       "\nToo many records: MCONF.DAT\n\n", true},
      {"MCONF.DAT a directory", [](Board& b) { replace_by_directory(b, "MWORK/MCONF.DAT"); }, {}, 1,
       open_error("MCONF.DAT"), true},
      {"MCONF.DAT a FIFO", [](Board& b) { replace_by_fifo(b, "MWORK/MCONF.DAT"); }, {}, 1, open_error("MCONF.DAT"),
       true},

      // FAREA.DAT: only its count matters.
      {"FAREA.DAT empty: no areas", [](Board& b) { resize(b, "MWORK/FAREA.DAT", 0); }, {}, 0, done_line, false,
       {report_header(3, 2, 0)}},
      {"FAREA.DAT with a trailing partial record", [](Board& b) { resize(b, "MWORK/FAREA.DAT", 2 * 1280 + 1279); },
       {}, 0, done_line, false, {standard_header}},
      {"FAREA.DAT all FFh", [](Board& b) { fill(b, "MWORK/FAREA.DAT", 0xFF); }, {}, 0, done_line, false,
       {standard_header, verdict_line(ada, false)}},
      {"FAREA.DAT of 32768 records (sparse)", [](Board& b) { sparse(b, "MWORK/FAREA.DAT", 32768u * 1280u); }, {}, 1,
       "\nToo many records: FAREA.DAT\n\n", true},
      {"a supplement record of 32770 bytes (3277 conferences)",
       [](Board& b) { sparse(b, "MWORK/MCONF.DAT", 3277u * 256u); }, {}, 1, "\nRecord too large: USERS.SUP\n\n", true},
      {"a supplement record of 32768 bytes (16384 areas)",
       [](Board& b) {
         // Without conferences a supplement record holds two bytes for each area, so 16384 areas
         // make 32768 bytes, one more than a signed 16-bit number can hold. The area count itself
         // stays below the 32768 records that FAREA.DAT is refused for, so it is the record size
         // that stops this run.
         resize(b, "MWORK/MCONF.DAT", 0);
         sparse(b, "MWORK/FAREA.DAT", 16384u * 1280u);
       },
       {}, 1, "\nRecord too large: USERS.SUP\n\n", true},

      // USERS.DAT: the user count, and the names.
      {"USERS.DAT empty: no users", [](Board& b) { resize(b, "MWORK/USERS.DAT", 0); }, {}, 0, done_line, false,
       {report_header(0, 2, 2) + done_line}},
      {"USERS.DAT empty, single-user mode", [](Board& b) { resize(b, "MWORK/USERS.DAT", 0); }, {"1"}, 2,
       "Invalid User Number Specified on Command Line!\n", false, {report_header(0, 2, 2)}},
      {"USERS.DAT shorter than a record", [](Board& b) { resize(b, "MWORK/USERS.DAT", 255); }, {}, 0, done_line,
       false, {report_header(0, 2, 2) + done_line}},
      {"USERS.DAT with a trailing partial record", [](Board& b) { resize(b, "MWORK/USERS.DAT", 3 * 256 + 200); }, {},
       0, done_line, false, {standard_header + verdict_line(ada, false)}},
      {"USERS.DAT all zeros: empty names", [](Board& b) { fill(b, "MWORK/USERS.DAT", 0); }, {}, 0, done_line, false,
       {standard_header + verdict_line("", false) + verdict_line("", true) + verdict_line("", false)}},
      {"USERS.DAT all FFh: names without a zero byte", [](Board& b) { fill(b, "MWORK/USERS.DAT", 0xFF); }, {}, 0,
       done_line, false, {verdict_line(std::string(256, '\xFF'), false) + verdict_line(std::string(256, '\xFF'), true)}},
      {"a name without a zero byte ends at its record's end",
       [](Board& b) {
         // The first 256 bytes are the whole record of user 1, so no zero byte is left in it to
         // end the name. The expected text has exactly 256 letters and then the second user's
         // line, which shows that the name did not run on into the next record.
         Bytes users = b.read_file("MWORK/USERS.DAT");
         std::fill(users.begin(), users.begin() + 256, 'A');
         b.write_file("MWORK/USERS.DAT", users);
       },
       {}, 0, done_line, false, {"\n" + verdict_line(std::string(256, 'A'), false) + verdict_line(bob, true)}},
      {"USERS.DAT of 32768 records (sparse)", [](Board& b) { sparse(b, "MWORK/USERS.DAT", 32768u * 256u); }, {}, 1,
       "\nToo many records: USERS.DAT\n\n", true},
      {"USERS.DAT a directory", [](Board& b) { replace_by_directory(b, "MWORK/USERS.DAT"); }, {}, 1,
       open_error("USERS.DAT"), true},
      {"USERS.DAT a FIFO", [](Board& b) { replace_by_fifo(b, "MWORK/USERS.DAT"); }, {}, 1, open_error("USERS.DAT"),
       true},

      // The indexes are read whole: user_count entries of 6 bytes.
      {"USERS.IDX empty", [](Board& b) { resize(b, "MWORK/USERS.IDX", 0); }, {}, 1, read_error("USERS.IDX"), true},
      {"USERS.IDX one byte short", [](Board& b) { resize(b, "MWORK/USERS.IDX", 17); }, {}, 1, read_error("USERS.IDX"),
       true},
      {"USERS.IDX with a trailing partial entry", [](Board& b) { resize(b, "MWORK/USERS.IDX", 18 + 5); }, {}, 0,
       done_line, false, {standard_header}},
      {"USERS.IDX all FFh", [](Board& b) { fill(b, "MWORK/USERS.IDX", 0xFF); }, {}, 0, done_line, false,
       {standard_header}},
      {"USERS.IDX a FIFO", [](Board& b) { replace_by_fifo(b, "MWORK/USERS.IDX"); }, {}, 1, open_error("USERS.IDX"),
       true},
      {"ALIAS.IDX empty", [](Board& b) { resize(b, "MWORK/ALIAS.IDX", 0); }, {}, 1, read_error("ALIAS.IDX"), true},
      {"ALIAS.IDX a directory", [](Board& b) { replace_by_directory(b, "MWORK/ALIAS.IDX"); }, {}, 1,
       open_error("ALIAS.IDX"), true},

      // USERS.SUP: read record by record after the screen is taken.
      {"USERS.SUP empty", [](Board& b) { resize(b, "MWORK/USERS.SUP", 0); }, {}, 1, read_error("USERS.SUP"), false,
       {standard_header}},
      {"USERS.SUP shorter than a record", [](Board& b) { resize(b, "MWORK/USERS.SUP", 23); }, {}, 1,
       read_error("USERS.SUP"), false, {standard_header}},
      {"USERS.SUP short of its last record",
       [](Board& b) { resize(b, "MWORK/USERS.SUP", 2 * board_record_size + 5); }, {}, 1, read_error("USERS.SUP"),
       false, {standard_header + verdict_line(ada, false) + verdict_line(bob, true)}},
      {"USERS.SUP short of its last record, single-user mode for user 1",
       [](Board& b) { resize(b, "MWORK/USERS.SUP", 2 * board_record_size + 5); }, {"1"}, 0, done_line, false,
       {standard_header + verdict_line(ada, false)}},
      {"USERS.SUP with a trailing partial record",
       [](Board& b) { resize(b, "MWORK/USERS.SUP", 3 * board_record_size + 7); }, {}, 0, done_line, false,
       {verdict_line(cy, false)}},
      {"USERS.SUP all zeros: all in order", [](Board& b) { fill(b, "MWORK/USERS.SUP", 0); }, {}, 0, done_line, false,
       {verdict_line(ada, false) + verdict_line(bob, false) + verdict_line(cy, false)}},
      {"USERS.SUP all FFh: all corrupted", [](Board& b) { fill(b, "MWORK/USERS.SUP", 0xFF); }, {}, 0, done_line, false,
       {verdict_line(ada, true) + verdict_line(bob, true) + verdict_line(cy, true)}},
      {"USERS.SUP a directory", [](Board& b) { replace_by_directory(b, "MWORK/USERS.SUP"); }, {}, 1,
       open_error("USERS.SUP"), true},
      {"USERS.SUP a FIFO, single-user mode", [](Board& b) { replace_by_fifo(b, "MWORK/USERS.SUP"); }, {"2"}, 1,
       open_error("USERS.SUP"), true},
      {"USERS.SUP read-only: access denied by its permissions, not waited for",
       [](Board& b) {
         // The run's user may open everything else for writing.
         for (const auto& entry : std::filesystem::recursive_directory_iterator(b.dir())) {
           // Everything is opened up first, so that the mode of USERS.SUP is the one thing that
           // can refuse the run. Directories also need the execute bit, without which the files
           // below them cannot be reached.
           std::filesystem::permissions(entry.path(), entry.is_directory() ? std::filesystem::perms::all
                                                                           : std::filesystem::perms::owner_all |
                                                                                 std::filesystem::perms::group_all |
                                                                                 std::filesystem::perms::others_read |
                                                                                 std::filesystem::perms::others_write);
         }
         // The iterator visits what is inside the board's directory but not the directory itself,
         // so it gets its permissions separately.
         std::filesystem::permissions(b.dir(), std::filesystem::perms::all);
         // Has to come after the loop, which gave this file write permission along with the
         // others.
         std::filesystem::permissions(b.path("MWORK/USERS.SUP"),
                                      std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                          std::filesystem::perms::others_read);
       },
       {"2"}, 1, open_error("USERS.SUP"), true, {}, {}, 0, true},

      // MWORK and USERS.NEW.
      {"MWORK missing", [](Board& b) { std::filesystem::remove_all(b.path("MWORK")); }, {}, 1, open_error("MCONF.DAT"),
       true},
      {"USERS.NEW a directory", [](Board& b) { std::filesystem::create_directory(b.path("MWORK/USERS.NEW")); }, {}, 1,
       "Unable to open: USERS.NEW!\nPress any key.....", false, {standard_header}},
  };
  return table;
}

// Each row gets a fresh board, is damaged, and is run once in a child process. The output, the
// status, the child's own report and the files left behind are then checked with EXPECT, so one
// failing row does not keep the later ones from running.
TEST(BadInput, EachDamagedBoardGetsItsMessageAndStatusAndNoInputChanges) {
  std::size_t checked = 0;
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.what);
    Board board;
    write_small_board(board);
    row.damage(board);
    // Taken after the damage, so that only what the run itself changes counts as a difference.
    const Snapshot before = snapshot(board.dir());
    RepairPlan plan;
    plan.home = board.dir();
    plan.args = row.args;
    plan.timeout_ms = 20000;  // a FIFO that blocked the run would end here
    if (row.as_nobody && ::geteuid() == 0) {
      plan.arrange = [](FileDouble*) {
        // The group is changed first, because a process that has given up root may no longer
        // change its group. If either call fails the child exits with 122, a status that no row
        // expects, so the failure cannot pass for the expected open error.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(122);
      };
    }
    const RepairRun r = run_repair(plan);
    ++checked;
    EXPECT_EQ(r.status, row.status) << escaped(r.output);
    if (row.whole) {
      EXPECT_EQ(escaped(r.output), escaped(row.tail));
    } else {
      EXPECT_TRUE(ends_with(r.output, row.tail))
          << "expected the end \"" << escaped(row.tail) << "\" in \"" << escaped(r.output) << "\"";
    }
    // A run that ends in an error must not claim completion anywhere, not even ahead of the
    // message that the tail check looks at.
    if (row.tail != done_line) {
      EXPECT_EQ(r.output.find("Done..."), std::string::npos) << escaped(r.output);
    }
    for (const std::string& part : row.contains) {
      EXPECT_NE(r.output.find(part), std::string::npos)
          << "missing \"" << escaped(part) << "\" in \"" << escaped(r.output) << "\"";
    }
    // Every row expects zero waits: damage and denied access are final, and must not be retried
    // the way a file held by another program would be.
    EXPECT_EQ(r.report.waits, row.waits);
    EXPECT_TRUE(r.report.reported);
    EXPECT_TRUE(r.report.screen_restored);
    EXPECT_EQ(r.report.locks_at_end, 0u);
    std::vector<std::string> may_change = row.may_change;
    // The one file a mode may write depends on the arguments alone: USERS.NEW without any,
    // USERS.SUP with a user number. A change to the other one is reported like a change to any
    // input.
    may_change.push_back(row.args.empty() ? "MWORK/USERS.NEW" : "MWORK/USERS.SUP");
    // Comparing the list with an empty one, not just its size, makes a failure print the names of
    // the changed files.
    EXPECT_EQ(changed_files(before, snapshot(board.dir()), may_change), std::vector<std::string>{});
  }
  std::printf("bad-input rows: %zu\n", checked);
}

// The message tally trusts the user indexes for user numbers. An entry naming
// a user past the end of the files (or before the first) must end in the
// family's read error, with nothing written, never in a read or write outside
// the records.
struct TallyRow {
  const char* what;
  std::int16_t sender_entry_user;    // user number in the sender's USERS.IDX entry
  std::int16_t receiver_entry_user;  // and in the receiver's
  int status;
  // Compared with the whole output, so a tally that succeeds must print nothing at all.
  std::string output;
  // Files the tally changed: the sender's half is done before the receiver's
  // entry is looked at.
  std::vector<std::string> changed;
};

// Calls the data library directly in the child instead of running a repair. The first row is the
// control: with valid entries both halves of the tally go through, so the error rows fail because
// of their user numbers and not because of the setup.
TEST(BadInput, TallyIndexEntriesNamingUsersPastTheEnd) {
  const std::vector<TallyRow> table = {
      {"both entries in range", 1, 3, 0, "", {"MWORK/USERS.DAT", "MWORK/USERS.SUP"}},
      {"sender entry names user 4 of 3", 4, 3, 1, read_error("USERS.DAT"), {}},
      {"sender entry names user 32767", 32767, 3, 1, read_error("USERS.DAT"), {}},
      {"sender entry names user 0", 0, 3, 1, read_error("USERS.DAT"), {}},
      {"sender entry names user -32768", -32768, 3, 1, read_error("USERS.DAT"), {}},
      {"receiver entry names user 4 of 3", 1, 4, 1, read_error("USERS.SUP"), {"MWORK/USERS.DAT"}},
      {"receiver entry names user 0", 1, 0, 1, read_error("USERS.SUP"), {"MWORK/USERS.DAT"}},
      {"receiver entry names user -7", 1, -7, 1, read_error("USERS.SUP"), {"MWORK/USERS.DAT"}},
  };
  for (const TallyRow& row : table) {
    SCOPED_TRACE(row.what);
    Board board;
    write_small_board(board);
    // Keys 1, 17, 33 (the board's); the entries for keys 17 and 33 name the
    // row's users.
    Bytes index = board.read_file("MWORK/USERS.IDX");
    // Entries count from 0 and take 6 bytes, with the user number in the last two, low byte first.
    // For entry 1 and user -7, which is FFF9h, byte 10 becomes F9 and byte 11 becomes FF. The
    // bytes before them stay untouched, so the lookup by key still finds the entry.
    auto put_user = [&index](std::size_t entry, std::int16_t user) {
      index[entry * 6 + 4] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(user) & 0xFF);
      index[entry * 6 + 5] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(user) >> 8);
    };
    put_user(1, row.sender_entry_user);
    put_user(2, row.receiver_entry_user);
    board.write_file("MWORK/USERS.IDX", index);
    // Both indexes get the same bytes, so the user numbers found are the row's own whichever of
    // the two a lookup goes through.
    board.write_file("MWORK/ALIAS.IDX", index);
    const Snapshot before = snapshot(board.dir());
    RepairPlan plan;
    plan.home = board.dir();
    plan.body = [] {
      // The home directory has to be set before the load, which finds the board's files through
      // it. The tally then works on the loaded data: sender key 17, receiver key 33, conference 1.
      bbsdata::data_set.home_directory = platform::file_services().current_directory();
      bbsdata::load_data_set();
      bbsdata::record_message_tally(17, 33, 1);
      bbsdata::close_all_streams();
    };
    const RepairRun r = run_repair(plan);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(escaped(r.output), escaped(row.output));
    EXPECT_EQ(r.report.locks_at_end, 0u);
    const Snapshot after = snapshot(board.dir());
    // No file is excused here, so the list must match the row exactly, order included. For a bad
    // receiver entry it holds USERS.DAT alone.
    EXPECT_EQ(changed_files(before, after, {}), row.changed);
    // What changed is exactly the sender's posted total and the receiver's
    // waiting count in conference 1.
    for (const std::string& file : row.changed) {
      const auto was = std::find_if(before.begin(), before.end(), [&file](const auto& e) { return e.first == file; });
      const auto now = std::find_if(after.begin(), after.end(), [&file](const auto& e) { return e.first == file; });
      // The byte loop below uses one index for both contents, so their sizes must be equal before
      // it starts. This also catches a tally that made a file longer.
      ASSERT_TRUE(was != before.end() && now != after.end() && was->second.size() == now->second.size());
      std::vector<std::size_t> differing;
      for (std::size_t i = 0; i < was->second.size(); ++i) {
        if (was->second[i] != now->second[i]) differing.push_back(i);
      }
      // posted_total of user 1 at 181 (its low byte); waiting_count of user 3,
      // conference 1, at 2 * 24 + 8.
      const std::size_t expected_at = file == "MWORK/USERS.DAT" ? 181 : 2 * board_record_size + 8;
      // One single offset is expected. A carry into the next byte, a write to a neighbouring field
      // or a change in another user's record would each add an offset to the list and fail the
      // row.
      EXPECT_EQ(differing, std::vector<std::size_t>{expected_at}) << file;
    }
  }
}

}  // namespace
}  // namespace quorvane::reliability
