// The built binary, run without a terminal in temporary boards.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/board.h"

namespace quorvane::e2e {
namespace {

// The build supplies the path as a macro. The tests hand it to run_in together with the board's
// directory, then compare exit status, output and files.
const std::string quorvane = QUORVANE_BIN;

// Expected opening of the report, compared byte for byte. It comes before any verdict, so runs
// that fail later, on a bad user number or a short USERS.SUP, still start with it.
std::string header(std::size_t users, std::size_t conferences, int areas) {
  return "Number of Users Detected     : " + std::to_string(users) + "\n" +
         "Number of Message Conferences: " + std::to_string(conferences) + "\n" +
         "Number of File Areas         : " + std::to_string(areas) + "\n" +
         "Determining Message Conference Highest Message Numbers.\n";
}

// Padding is counted on the raw name, one byte per character, because the converted text can be
// longer in bytes. A 16-byte name gets 24 spaces even if its UTF-8 form takes 22 bytes. A name of
// 40 bytes or more gets none, so the verdict follows it directly.
std::string verdict_line(const std::string& name, bool corrupted) {
  std::string line = as_report_text(name);
  if (name.size() < 40) line.append(40 - name.size(), ' ');
  return line + (corrupted ? "CORRUPTED!!!!\n" : "Appears OK\n");
}

// Closes the expected output of runs that got through their users. The failure cases below expect
// an error text in its place.
const std::string done = "Done...Press Any Key to Continue...\n";

// Copies record n, counted from 1 as user numbers are: n = 3 with size 12 gives bytes 24 to 35.
// The file must hold at least n * size bytes, so callers that read a repaired file assert its size
// first.
Bytes record_of(const Bytes& file, std::size_t n, std::size_t size) {
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>((n - 1) * size),
               file.begin() + static_cast<std::ptrdiff_t>(n * size));
}

// Every rule at its edge, one user per case. The fixture below adds a second
// conference whose highest message number is -5: last_read 0 is above it, so
// there every user is bad whatever the first conference holds.
struct FieldCase {
  // Serves both as the user's name on the board, and so in the report, and as the label of a
  // failed check.
  const char* what;
  State first;  // conference 1 (highest 100)
  // Flag of area 1. The cases take 0 and 1 as in range, 2 and -1 as out of range.
  std::int16_t flag;
  // The verdict when conference 1 is the only conference. The fixture's two-conference board does
  // not use it.
  bool corrupted;
};

const std::vector<std::int32_t> highest = {100, -5};

// Limits are tried from both sides: last_read at 100 and 101, waiting_count at 50 and 51, switch_b
// at 1 and 2. A case meant to be bad breaks one rule only, so a wrong verdict points at that rule.
// The order matters, since tests find a case by user number and one of them names record 7
// directly.
const FieldCase field_cases[] = {
    {"all valid", {1, 0, 100, 0}, 1, false},
    {"last_read one above highest", {0, 0, 101, 0}, 0, true},
    {"last_read negative", {0, 0, -1, 0}, 0, true},
    {"waiting_count 50", {0, 0, 3, 50}, 0, false},
    {"waiting_count 51", {0, 0, 3, 51}, 0, true},
    {"waiting_count negative", {0, 0, 3, -1}, 0, true},
    {"switch_b 1", {0, 1, 3, 0}, 0, false},
    {"switch_b 2", {0, 2, 3, 0}, 0, true},
    {"switch_a 2", {2, 0, 3, 0}, 0, true},
    {"switch_a negative", {-1, 0, 3, 0}, 0, true},
    {"area flag 2", {0, 0, 3, 0}, 2, true},
    {"area flag negative", {0, 0, 3, 0}, -1, true},
};

class FieldRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // Users are added in table order, so user n belongs to field_cases[n - 1].
    for (const FieldCase& c : field_cases) {
      User u;
      u.name = c.what;
      u.states = {c.first, State{}};
      // The second area's flag is a valid 1, so the flag under test is the only one that can be
      // out of range.
      u.flags = {c.flag, 1};
      users.push_back(u);
    }
    board.write(highest, 2, users);
  }
  Board board;
  std::vector<User> users;
};

TEST_F(FieldRules, AllUsersModeWritesEveryRecordRepairedAndLeavesSupplementsAlone) {
  const Bytes before = board.read_file("MWORK/USERS.SUP");
  // No arguments selects the mode that checks all users and writes USERS.NEW.
  const RunResult r = run_in(board.dir(), quorvane, {});
  ASSERT_EQ(r.status, 0) << r.output;

  const Bytes after = board.read_file("MWORK/USERS.SUP");
  EXPECT_EQ(after, before) << "USERS.SUP must stay as it was";

  const Bytes repaired = board.read_file("MWORK/USERS.NEW");
  // A record is 10 bytes per conference followed by 2 per file area: 2 * 10 + 2 * 2 = 24 here, so
  // the 12 users make 288 bytes.
  const std::size_t size = highest.size() * 10 + 2 * 2;
  ASSERT_EQ(repaired.size(), users.size() * size);

  std::string expected = header(users.size(), highest.size(), 2);
  for (std::size_t n = 1; n <= users.size(); ++n) {
    // Starts false for each record so that an earlier user's verdict cannot carry over.
    // reference_repair reports its finding through it.
    bool corrupted = false;
    const Bytes want = reference_repair(record_of(before, n, size), highest, 2, corrupted);
    EXPECT_EQ(record_of(repaired, n, size), want) << field_cases[n - 1].what;
    // Conference 2's bound is -5, so last_read 0 is bad for every user.
    EXPECT_TRUE(corrupted) << field_cases[n - 1].what;
    expected += verdict_line(users[n - 1].name, corrupted);
  }
  expected += done;
  EXPECT_EQ(r.output, expected);
}

// The same rules with the negative conference left out, so that each case's
// own verdict shows.
TEST(Rules, EachFieldAtItsEdge) {
  Board board;
  std::vector<User> users;
  // One conference and one area give records of 10 + 2 = 12 bytes, the size used in the loop
  // below.
  for (const FieldCase& c : field_cases) users.push_back(User{c.what, {c.first}, {c.flag}});
  board.write({100}, 1, users);
  const Bytes before = board.read_file("MWORK/USERS.SUP");

  const RunResult r = run_in(board.dir(), quorvane, {});
  ASSERT_EQ(r.status, 0) << r.output;
  const Bytes repaired = board.read_file("MWORK/USERS.NEW");
  ASSERT_EQ(repaired.size(), before.size());

  std::string expected = header(users.size(), 1, 1);
  for (std::size_t n = 1; n <= users.size(); ++n) {
    const FieldCase& c = field_cases[n - 1];
    bool corrupted = false;
    const Bytes want = reference_repair(record_of(before, n, 12), {100}, 1, corrupted);
    // Holds the reference model to the hand-written table. Without this, a rule wrong in both the
    // model and the binary would pass unnoticed.
    EXPECT_EQ(corrupted, c.corrupted) << "reference model disagrees with the case table: " << c.what;
    EXPECT_EQ(record_of(repaired, n, 12), want) << c.what;
    expected += verdict_line(c.what, c.corrupted);
  }
  expected += done;
  EXPECT_EQ(r.output, expected);

  // An "Appears OK" record is still written changed: switch_b, waiting_count
  // and area flags always leave as 0.
  const Bytes ok_in = record_of(before, 7, 12);   // switch_b 1
  const Bytes ok_out = record_of(repaired, 7, 12);
  // Keeps the point from passing by accident: if the input already equalled its repair, the
  // comparison in the loop would not show that a valid record changes.
  EXPECT_NE(ok_in, ok_out);
}

// last_read is bad below 0 and also above the highest number, so with a highest of -1 no value is
// in range. The second run gets the same verdicts, since all-users mode leaves USERS.SUP alone,
// and it starts with a USERS.NEW already present.
TEST(Rules, NegativeHighestMessageMarksEveryUserEveryRun) {
  Board board;
  board.write({-1}, 0, {User{"Ann", {State{0, 0, 0, 0}}, {}}, User{"Bob", {State{1, 0, 0, 0}}, {}}});
  for (int run = 0; run < 2; ++run) {
    const RunResult r = run_in(board.dir(), quorvane, {});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output, header(2, 1, 0) + verdict_line("Ann", true) + verdict_line("Bob", true) + done);
  }
}

// Single-user mode rewrites exactly record n of USERS.SUP.
TEST(SingleUser, RewritesOnlyTheChosenRecordInPlace) {
  Board board;
  std::vector<User> users;
  // Each field is out of range (3 and 7 for the switches, 999 against 10, 60 against 50, flag 5),
  // so a repair of any record but the chosen one would show as a difference.
  for (int i = 0; i < 5; ++i) users.push_back(User{"User " + std::to_string(i + 1), {State{3, 7, 999, 60}}, {5}});
  board.write({10}, 1, users);
  const Bytes before = board.read_file("MWORK/USERS.SUP");

  const RunResult r = run_in(board.dir(), quorvane, {"3"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, header(5, 1, 1) + verdict_line("User 3", true) + done);
  EXPECT_FALSE(board.exists("MWORK/USERS.NEW"));

  const Bytes after = board.read_file("MWORK/USERS.SUP");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t n = 1; n <= 5; ++n) {
    bool corrupted = false;
    // Only bytes 24 to 35 may differ from the old file; the other four records must stay as
    // corrupt as they were.
    const Bytes want = n == 3 ? reference_repair(record_of(before, n, 12), {10}, 1, corrupted)
                              : record_of(before, n, 12);
    EXPECT_EQ(record_of(after, n, 12), want) << "record " << n;
  }
}

struct ArgumentCase {
  const char* argument;
  int selected;  // 0: invalid
};

// Leading blanks and a plus sign are accepted and text after the digits is ignored, so "12abc" is
// user 12. Two of the large values would turn into the valid user 12 if cut to fewer bits:
// 4294967308 is 2^32 + 12 and 65548 is 2^16 + 12. Both must be refused.
TEST(SingleUser, ArgumentsAreReadAsTheCommandLineGivesThem) {
  const ArgumentCase cases[] = {
      {"0", 0},           {"-3", 0},           {"13", 0},   {"abc", 0},
      {"12abc", 12},      {" 7", 7},           {"+3", 3},   {"99999999999", 0},
      {"4294967308", 0},  {"", 0},             {"-0", 0},   {"  +12", 12},
      {"65548", 0},       {"--3", 0},
  };
  Board board;
  std::vector<User> users;
  // The names are built by append: GCC 12 at -O3 warns falsely (-Wrestrict,
  // its bug 105329) about "literal" + std::string&&.
  auto name = [](int n) { return std::string("U").append(std::to_string(n)); };
  for (int i = 0; i < 12; ++i) users.push_back(User{name(i + 1), {State{}}, {0}});
  board.write({5}, 1, users);
  const Bytes before = board.read_file("MWORK/USERS.SUP");

  for (const ArgumentCase& c : cases) {
    // The second argument shows that anything after the user number has no effect here.
    const RunResult r = run_in(board.dir(), quorvane, {c.argument, "ignored"});
    EXPECT_EQ(r.status, c.selected == 0 ? 2 : 0) << "argument '" << c.argument << "'";
    if (c.selected == 0) {
      EXPECT_EQ(r.output, header(12, 1, 1) + "Invalid User Number Specified on Command Line!\n")
          << "argument '" << c.argument << "'";
    } else {
      EXPECT_EQ(r.output, header(12, 1, 1) + verdict_line(name(c.selected), false) + done)
          << "argument '" << c.argument << "'";
    }
    // Holds for accepted numbers too: these records have nothing to repair, so rewriting one in
    // place gives the same bytes. That also lets all the cases share one board.
    EXPECT_EQ(board.read_file("MWORK/USERS.SUP"), before) << "argument '" << c.argument << "'";
  }
}

TEST(EmptyBoards, NoUsersInEitherMode) {
  Board board;
  board.write({5, 6}, 3, {});
  // The single-user run has to come first. It must leave no USERS.NEW, which could not be checked
  // once the all-users run had created one.
  RunResult r = run_in(board.dir(), quorvane, {"1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, header(0, 2, 3) + "Invalid User Number Specified on Command Line!\n");
  EXPECT_FALSE(board.exists("MWORK/USERS.NEW"));

  r = run_in(board.dir(), quorvane, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, header(0, 2, 3) + done);
  // The file must exist even with nothing to put in it; an empty result differs from no result.
  ASSERT_TRUE(board.exists("MWORK/USERS.NEW"));
  EXPECT_TRUE(board.read_file("MWORK/USERS.NEW").empty());
}

TEST(EmptyBoards, NoConferencesOrNoAreasShapeTheRecord) {
  {
    Board board;
    // With no conferences the record is just two flags, 4 bytes. Flag 3 makes the user corrupted,
    // and both flags leave as 0.
    board.write({}, 2, {User{"Only flags", {}, {1, 3}}});
    const RunResult r = run_in(board.dir(), quorvane, {});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, header(1, 0, 2) + verdict_line("Only flags", true) + done);
    EXPECT_EQ(board.read_file("MWORK/USERS.NEW"), (Bytes{0, 0, 0, 0}));
  }
  {
    Board board;
    board.write({50}, 0, {User{"Only states", {State{1, 1, 50, 9}}, {}}});
    const RunResult r = run_in(board.dir(), quorvane, {});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, header(1, 1, 0) + verdict_line("Only states", false) + done);
    // Shows the layout: two 2-byte switches, a 4-byte last_read with its low byte first, then a
    // 2-byte waiting_count. The input 1, 1, 50, 9 is all in range; last_read equals the highest
    // number and stays, while switch_b and waiting_count become 0.
    EXPECT_EQ(board.read_file("MWORK/USERS.NEW"), (Bytes{1, 0, 0, 0, 50, 0, 0, 0, 0, 0}));
  }
}

// Check mode opens nothing for writing and creates nothing: a missing
// USERS.SUP counts as an empty file. Records of no bytes need none, so
// every user is reported; records of some bytes cannot be read.
TEST(EmptyBoards, CheckWithoutUsersSupReadsOnlyWhatTheRecordsNeed) {
  struct Case {
    const char* what;
    int areas;
    std::vector<std::string> args;
    int status;
    // What must follow the header, whether verdicts or a read error.
    std::string report;
  };
  const Case cases[] = {
      {"records of 0 bytes, every user", 0, {"-n"}, 0,
       verdict_line("First", false) + verdict_line("Second", false) + done},
      {"records of 0 bytes, user 2", 0, {"-n", "2"}, 0, verdict_line("Second", false) + done},
      {"records of 2 bytes", 1, {"-n"}, 1, "\nDisk read error: USERS.SUP\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    // Each user needs one flag per area, so this vector sets the record size: 0 bytes for no
    // areas, 2 bytes for one.
    const std::vector<std::int16_t> flags(static_cast<std::size_t>(c.areas), 0);
    board.write({}, c.areas, {User{"First", {}, flags}, User{"Second", {}, flags}});
    // board.write has just made the file, so it is taken away before the run.
    std::filesystem::remove(board.path("MWORK/USERS.SUP"));
    const RunResult r = run_in(board.dir(), quorvane, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, header(2, 0, c.areas) + c.report);
    EXPECT_FALSE(board.exists("MWORK/USERS.SUP"));
  }
}

TEST(Names, LongAndCodePage437NamesArePrintedWhole) {
  Board board;
  const std::string long_name(57, 'L');
  const std::string cp437_name = "J\x81rgen M\x94ller \xB0\xDB";
  board.write({1}, 0, {User{long_name, {State{}}, {}}, User{cp437_name, {State{}}, {}}});
  const RunResult r = run_in(board.dir(), quorvane, {});
  ASSERT_EQ(r.status, 0);
  // 57 characters pass the 40-column field, so no space separates name and verdict.
  EXPECT_EQ(r.output, header(2, 1, 0) + long_name + "Appears OK\n" +
                          verdict_line(cp437_name, false) + done);
  // The UTF-8 bytes are spelled out because verdict_line relies on as_report_text; an error in
  // that conversion could otherwise hide on the expected side.
  EXPECT_NE(r.output.find("J\xC3\xBCrgen M\xC3\xB6ller \xE2\x96\x91\xE2\x96\x88"), std::string::npos);
}

TEST(Failures, UsersNewThatCannotBeCreated) {
  Board board;
  board.write({1}, 1, {User{"Ann", {State{}}, {0}}});
  // A directory holding the name keeps a regular file from being created there, and does so
  // whatever rights the tests run with.
  std::filesystem::create_directory(board.path("MWORK/USERS.NEW"));
  const Bytes before = board.read_file("MWORK/USERS.SUP");
  const RunResult r = run_in(board.dir(), quorvane, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, header(1, 1, 1) + "Unable to open: USERS.NEW!\nPress any key.....");
  EXPECT_EQ(board.read_file("MWORK/USERS.SUP"), before);
}

TEST(Failures, ShortSupplementFileEndsAfterTheUsersItHolds) {
  Board board;
  board.write({9}, 1, {User{"Ann", {State{}}, {0}}, User{"Bob", {State{}}, {0}}, User{"Cy", {State{}}, {0}}});
  Bytes sup = board.read_file("MWORK/USERS.SUP");
  // 17 bytes: Ann's record is complete, Bob's has 5 of its 12 bytes and Cy's is absent. Ann's
  // verdict is therefore printed before the read error.
  sup.resize(12 + 5);  // one whole record and part of the second
  board.write_file("MWORK/USERS.SUP", sup);

  const RunResult r = run_in(board.dir(), quorvane, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, header(3, 1, 1) + verdict_line("Ann", false) + "\nDisk read error: USERS.SUP\n\n");
  EXPECT_EQ(board.read_file("MWORK/USERS.SUP"), sup);
  // No USERS.NEW: the records already checked are not a result.
  EXPECT_FALSE(board.exists("MWORK/USERS.NEW"));
}

TEST(Failures, MissingSystemFileEndsBeforeTheScreen) {
  Board board;
  board.write({1}, 0, {});
  std::filesystem::remove(board.path("SYSDAT1.DAT"));
  const RunResult r = run_in(board.dir(), quorvane, {});
  EXPECT_EQ(r.status, 1);
  // The whole output is the error, without the header, so the file is needed before any of the
  // report is written.
  EXPECT_EQ(r.output, "\nUnable to open: SYSDAT1.DAT\n\n");
}

// A board generated by the board tool, with corrupted users of every kind:
// USERS.NEW must be the reference repair of USERS.SUP, record for record.
TEST(GeneratedBoard, AllUsersMatchTheReferenceRepair) {
  Board board;
  const RunResult made = run_in("/tmp", MKBBS_BIN,
                                {board.dir(), "--users", "300", "--conferences", "7", "--areas", "5",
                                 "--seed", "11", "--corrupt", "30", "--names", "mixed",
                                 "--negative-highest", "1"});
  ASSERT_EQ(made.status, 0) << made.output;
  const Bytes before = board.read_file("MWORK/USERS.SUP");
  // The generator picks the highest numbers, so the bounds are read back from the board's own
  // conference file.
  const std::vector<std::int32_t> bound = highest_from_conferences(board.read_file("MWORK/MCONF.DAT"));
  ASSERT_EQ(bound.size(), 7u);

  const RunResult r = run_in(board.dir(), quorvane, {});
  ASSERT_EQ(r.status, 0) << r.output.substr(0, 2000);
  const std::size_t size = 7 * 10 + 5 * 2;
  const Bytes repaired = board.read_file("MWORK/USERS.NEW");
  ASSERT_EQ(repaired.size(), 300 * size);
  std::size_t corrupted_count = 0;
  for (std::size_t n = 1; n <= 300; ++n) {
    bool corrupted = false;
    // The call inside the assertion also sets corrupted, which the count below needs. ASSERT stops
    // at the first differing user instead of reporting up to 300.
    ASSERT_EQ(record_of(repaired, n, size), reference_repair(record_of(before, n, size), bound, 5, corrupted))
        << "user " << n;
    corrupted_count += corrupted ? 1 : 0;
  }
  EXPECT_EQ(board.read_file("MWORK/USERS.SUP"), before);
  std::size_t reported = 0;
  for (std::size_t at = r.output.find("CORRUPTED!!!!\n"); at != std::string::npos;
       at = r.output.find("CORRUPTED!!!!\n", at + 1)) {
    ++reported;
  }
  // Compares totals only: as many verdicts of corruption in the report as the reference model
  // found.
  EXPECT_EQ(reported, corrupted_count);
  EXPECT_EQ(r.output.substr(r.output.size() - done.size()), done);
}

}  // namespace
}  // namespace quorvane::e2e

namespace quorvane::e2e {
namespace {

// A board copied to Linux in lower case: every name is found, and USERS.NEW
// is created with its own spelling in the work directory as found.
TEST(FileNames, LowerCaseBoardIsFoundAndUsersNewKeepsItsSpelling) {
  Board board;
  // Must come before the generator runs. It clears the upper-case directory so that mwork is the
  // only one to find, and remove() deletes a directory only while it is empty.
  std::filesystem::remove(board.path("MWORK"));
  const RunResult made = run_in("/tmp", MKBBS_BIN,
                                {board.dir(), "--users", "4", "--conferences", "2", "--areas", "1",
                                 "--seed", "3", "--corrupt", "50", "--lower-case"});
  ASSERT_EQ(made.status, 0) << made.output;
  ASSERT_TRUE(board.exists("mwork/users.sup"));

  const RunResult r = run_in(board.dir(), QUORVANE_BIN, {});
  ASSERT_EQ(r.status, 0) << r.output;
  // rfind with position 0 tests for a prefix. Only the header is fixed here, since names and
  // verdicts depend on the generator.
  EXPECT_EQ(r.output.rfind(header(4, 2, 1), 0), 0u) << r.output;
  EXPECT_TRUE(board.exists("mwork/USERS.NEW"));
  // The run must write into the directory it found, not make a second one in upper case.
  EXPECT_FALSE(board.exists("MWORK"));
  EXPECT_EQ(board.read_file("mwork/USERS.NEW").size(), board.read_file("mwork/users.sup").size());
}

}  // namespace
}  // namespace quorvane::e2e
