// The command line around the run, through the built binary: the options,
// the check-only mode, the details report and applying USERS.NEW.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/board.h"

namespace quorvane::e2e {
namespace {

const std::string quorvane = QUORVANE_BIN;
const std::string done = "Done...Press Any Key to Continue...\n";

// Every file below dir with its bytes, by relative path: equal snapshots
// mean nothing was created, removed or changed.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string relative = std::filesystem::relative(entry.path(), dir).string();
    if (entry.is_directory()) {
      files[relative + "/"] = "";
    } else {
      std::FILE* f = std::fopen(entry.path().c_str(), "rb");
      std::string bytes;
      char buffer[4096];
      for (std::size_t n; f != nullptr && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
      if (f != nullptr) std::fclose(f);
      files[relative] = bytes;
    }
  }
  return files;
}

bool starts_with(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

// A board with one user of each kind: 2 conferences (highest 100 and 7),
// 2 file areas. User 2's name needs quoting in CSV, user 3's holds a code
// page 437 letter (0x81, u with diaeresis).
void write_faulty_board(Board& board) {
  board.write({100, 7}, 2,
              {
                  User{"Ann", {State{1, 1, 100, 50}, State{0, 0, 7, 0}}, {1, 0}},
                  User{"Bob, \"B\" Jr", {State{2, 0, 101, 51}, State{0, 0, 3, 0}}, {0, 3}},
                  User{"J\x81rgen", {State{0, 0, 5, 0}, State{0, -1, 8, -2}}, {-1, 1}},
              });
}

// The rows the rules give for that board, worked out by hand.
const std::string faulty_board_details =
    "user,name,field,found,allowed,reset to\r\n"
    "2,\"Bob, \"\"B\"\" Jr\",conference 1: first switch,2,0..1,0\r\n"
    "2,\"Bob, \"\"B\"\" Jr\",conference 1: last-read number,101,0..100,0\r\n"
    "2,\"Bob, \"\"B\"\" Jr\",conference 1: waiting count,51,0..50,0\r\n"
    "2,\"Bob, \"\"B\"\" Jr\",file area 2: flag,3,0..1,0\r\n"
    "3,J\xC3\xBCrgen,conference 2: last-read number,8,0..7,0\r\n"
    "3,J\xC3\xBCrgen,conference 2: waiting count,-2,0..50,0\r\n"
    "3,J\xC3\xBCrgen,conference 2: second switch,-1,0..1,0\r\n"
    "3,J\xC3\xBCrgen,file area 1: flag,-1,0..1,0\r\n";

// --- options -------------------------------------------------------------

// In a directory with SYSDAT1.DAT and an empty MWORK, "--help" used to be
// read as user 0 and create the record files. Help and version print on
// standard output; a usage error says one line and the hint on standard
// error; neither opens or creates anything.
TEST(Options, HelpVersionAndUsageErrorsOpenNothing) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string output_starts;  // with status 0
    std::string error;          // with status 2: the line before the hint
  };
  const std::string usage = "Usage: quorvane";
  const std::string version = "quorvane 1.0";
  const Row rows[] = {
      {{"-h"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"-h", "5"}, 0, usage, ""},
      {{"5", "--help"}, 0, usage, ""},
      {{"-C", "elsewhere", "--help"}, 0, usage, ""},
      {{"-V"}, 0, version, ""},
      {{"--version"}, 0, version, ""},
      {{"-V", "5"}, 0, version, ""},
      {{"--check", "--version"}, 0, version, ""},
      {{"--bogus"}, 2, "", "unknown option '--bogus'"},
      {{"-x"}, 2, "", "unknown option '-x'"},
      {{"-x", "5"}, 2, "", "unknown option '-x'"},
      {{"5", "--helpme"}, 2, "", "unknown option '--helpme'"},
      {{"-nq"}, 2, "", "unknown option '-q'"},
      {{"--detailsx", "f.csv"}, 2, "", "unknown option '--detailsx'"},
      {{"--check=x"}, 2, "", "option '--check' takes no value"},
      {{"--che=", "5"}, 2, "", "option '--check' takes no value"},
      {{"--ver=1"}, 2, "", "option '--version' takes no value"},
      // A forgotten file name: the next option is not taken for it (that ran
      // a repair and ended 0 on a corrupted board).
      {{"--details", "--check"}, 2, "",
       "option '--details' needs a file name, not '--check' (write a name beginning with '-' as ./--check)"},
      {{"--det", "-n", "5"}, 2, "",
       "option '--details' needs a file name, not '-n' (write a name beginning with '-' as ./-n)"},
      {{"--details=-x"}, 2, "",
       "option '--details' needs a file name, not '-x' (write a name beginning with '-' as ./-x)"},
      {{"--details", "--"}, 2, "",
       "option '--details' needs a file name, not '--' (write a name beginning with '-' as ./--)"},
      {{"--details"}, 2, "", "option '--details' needs a file name"},
      {{"--details="}, 2, "", "option '--details' needs a file name"},
      {{"-C"}, 2, "", "option '-C' needs a directory"},
      {{"--apply", "3"}, 2, "", "--apply replaces the whole of USERS.SUP and takes no user number"},
      {{"--check", "--apply"}, 2, "", "--check and --apply cannot be used together"},
      {{"--apply", "-n"}, 2, "", "--check and --apply cannot be used together"},
      {{"--app", "--c"}, 2, "", "--check and --apply cannot be used together"},
      {{"-n", "--a"}, 2, "", "--check and --apply cannot be used together"},
      {{"--apply", "--details", "f.csv"}, 2, "", "--apply checks nothing, so --details has nothing to report with it"},
  };
  for (const Row& row : rows) {
    const std::string what = ::testing::PrintToString(row.args);
    Board board;
    board.write_file("SYSDAT1.DAT", Bytes(128, 0));
    const auto before = snapshot(board.dir());
    const RunResult r = run_in(board.dir(), quorvane, row.args);
    EXPECT_EQ(r.status, row.status) << what;
    if (row.status == 0) {
      EXPECT_TRUE(starts_with(r.output, row.output_starts)) << what << ": " << r.output;
      EXPECT_EQ(r.errors, "") << what;
    } else {
      EXPECT_EQ(r.output, "") << what;
      EXPECT_EQ(r.errors, "quorvane: " + row.error + "\nTry 'quorvane --help' for more information.\n") << what;
    }
    EXPECT_EQ(snapshot(board.dir()), before) << what << ": nothing may be opened or created";
  }
}

// Long options go by any prefix that names only one of them, as
// getopt_long takes them; a file name beginning with "-" is given as ./-x or
// after a "--" of its own.
TEST(Options, PrefixesAndFileNamesBeginningWithADash) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string details_file;  // relative to the board; empty: none written
  };
  const Row rows[] = {
      {{"--che"}, 4, ""},
      {{"--c", "1"}, 0, ""},
      {{"--det=d.csv", "--ch"}, 4, "d.csv"},
      {{"--d", "d.csv", "-n"}, 4, "d.csv"},
      {{"--details=./-x", "-n"}, 4, "-x"},
      {{"-n", "--details", "--", "-y"}, 4, "-y"},
  };
  for (const Row& row : rows) {
    const std::string what = ::testing::PrintToString(row.args);
    Board board;
    write_faulty_board(board);
    const RunResult r = run_in(board.dir(), quorvane, row.args);
    EXPECT_EQ(r.status, row.status) << what << ": " << r.errors;
    EXPECT_FALSE(board.exists("MWORK/USERS.NEW")) << what << ": a check writes no USERS.NEW";
    if (!row.details_file.empty()) {
      ASSERT_TRUE(board.exists(row.details_file)) << what;
      const Bytes csv = board.read_file(row.details_file);
      EXPECT_EQ(std::string(csv.begin(), csv.end()), faulty_board_details) << what;
    }
  }
  Board board;
  write_faulty_board(board);
  const RunResult apply = run_in(board.dir(), quorvane, {"--ap"});
  EXPECT_EQ(apply.status, 1) << "--ap is --apply, refused for want of USERS.NEW";
  EXPECT_EQ(apply.errors.rfind("quorvane: --apply: there is no MWORK/USERS.NEW", 0), 0u) << apply.errors;
}

// The option names in a piece of text: "-n", "--check", "--details", ...
// (a bare "--" is no name).
std::set<std::string> option_names(const std::string& text) {
  static const std::regex name("(^|[^A-Za-z0-9-])(--?[A-Za-z][A-Za-z-]*)");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[2]);
  }
  return names;
}

std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of text for which keep(line, previous line) holds, joined.
template <typename Keep>
std::string lines_where(const std::string& text, Keep keep) {
  std::istringstream in(text);
  std::string kept;
  std::string previous;
  for (std::string line; std::getline(in, line); previous = line) {
    if (keep(line, previous)) kept += line + "\n";
  }
  return kept;
}

// One list of options, three places that list it: --help (made from the
// parser's own table), the README's option table and the manual page's
// OPTIONS. An option added, renamed or dropped in one shows here.
TEST(Options, HelpReadmeAndManualListTheSameOptions) {
  const RunResult help = run_in("/", quorvane, {"--help"});
  ASSERT_EQ(help.status, 0);
  // The option lines: indented, beginning with a dash; the name column ends
  // at the first gap of two blanks.
  const std::set<std::string> in_help = option_names(lines_where(help.output, [](const std::string& line,
                                                                                    const std::string&) {
    const std::size_t dash = line.find_first_not_of(' ');
    return dash >= 2 && dash <= 6 && line[dash] == '-';
  }));
  const std::set<std::string> expected = {"-n", "--check", "--details", "--apply", "-C",
                                          "-h", "--help",  "-V",        "--version"};
  EXPECT_EQ(in_help, expected) << help.output;
  EXPECT_EQ(help.output.find("/?"), std::string::npos) << "on Linux /? is an operand, not a help switch";
  std::istringstream help_lines(help.output);
  for (std::string line; std::getline(help_lines, line);) EXPECT_LE(line.size(), 80u) << line;

  // The README's table rows: the first cell names the options.
  const std::string readme = lines_where(source_file("README.md"), [](const std::string& line, const std::string&) {
    return line.rfind("| `-", 0) == 0;
  });
  std::string cells;
  std::istringstream rows(readme);
  for (std::string row; std::getline(rows, row);) cells += row.substr(0, row.find('|', 1)) + "\n";
  EXPECT_EQ(option_names(cells), in_help) << cells;

  // The manual page: the tag line after each .TP in OPTIONS, with the roff
  // escapes for a minus taken out.
  const std::string page = source_file("man/quorvane.1");
  const std::size_t options_at = page.find("\n.SH OPTIONS\n");
  ASSERT_NE(options_at, std::string::npos);
  const std::size_t options_end = page.find("\n.SH ", options_at + 1);
  std::string tags = lines_where(page.substr(options_at, options_end - options_at),
                                 [](const std::string&, const std::string& previous) { return previous == ".TP"; });
  for (std::size_t at; (at = tags.find("\\-")) != std::string::npos;) tags.replace(at, 2, "-");
  EXPECT_EQ(option_names(tags), in_help) << tags;
}

// The manual pages' source lines fit 80 bytes (a longer one is what a man
// page linter flags first, and what a reader's editor wraps).
TEST(Options, ManualPageLinesFitEightyBytes) {
  for (const std::string page : {"man/quorvane.1", "man/quorvane-mkbbs.1"}) {
    const std::string source = source_file(page);
    ASSERT_FALSE(source.empty()) << page;
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << page << ": " << line;
  }
}

// "--" ends the options: what follows is the user number, even when it
// looks like an option; numbers with a sign are user numbers anyway.
TEST(Options, DoubleDashEndsTheOptions) {
  Board board;
  write_faulty_board(board);
  const std::string header = "Number of Users Detected     : 3\nNumber of Message Conferences: 2\n"
                             "Number of File Areas         : 2\n"
                             "Determining Message Conference Highest Message Numbers.\n";
  const std::string invalid = header + "Invalid User Number Specified on Command Line!\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--", "--help"}, {"--", "-x"}, {"-5"}, {"-"}, {"--3"}, {"--", "-2"}}) {
    const RunResult r = run_in(board.dir(), quorvane, args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.output, invalid) << ::testing::PrintToString(args);
  }
  const RunResult r = run_in(board.dir(), quorvane, {"-n", "--", "1"});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, header + "Ann                                     Appears OK\n" + done);
}

TEST(Options, DirectoryOptionRunsThereAsTheHome) {
  Board board;
  write_faulty_board(board);
  const RunResult here = run_in(board.dir(), quorvane, {"-n"});
  const std::filesystem::path parent = std::filesystem::path(board.dir()).parent_path();
  const std::string name = std::filesystem::path(board.dir()).filename().string();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-C", board.dir(), "-n"}, {"-C" + board.dir(), "--check"}, {"-n", "-C", parent.string(), "-C", name}}) {
    const RunResult r = run_in("/", quorvane, args);
    EXPECT_EQ(r.status, 4) << ::testing::PrintToString(args) << r.errors;
    EXPECT_EQ(r.output, here.output) << ::testing::PrintToString(args);
  }
  const RunResult all = run_in("/", quorvane, {"-C", board.dir()});
  EXPECT_EQ(all.status, 0);
  EXPECT_TRUE(board.exists("MWORK/USERS.NEW"));

  const RunResult missing = run_in("/", quorvane, {"-C", board.path("no-such-dir")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, "");
  EXPECT_TRUE(starts_with(missing.errors, "quorvane: cannot change to directory '" + board.path("no-such-dir") + "'"))
      << missing.errors;
}

TEST(Options, OutsideABoardTheMessageStaysAndStandardErrorSaysWhere) {
  Board board;
  std::filesystem::remove(board.path("MWORK"));
  const RunResult r = run_in(board.dir(), quorvane, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "\nUnable to open: SYSDAT1.DAT\n\n");
  EXPECT_EQ(r.errors, "quorvane: Unable to open: SYSDAT1.DAT\nquorvane: no SYSDAT1.DAT in " + board.dir() +
                          ": run quorvane in the board's home directory, or name it with -C DIR\n");
  // Any other failure says only its message.
  Board other;
  write_faulty_board(other);
  std::filesystem::remove(other.path("MWORK/USERS.IDX"));
  std::filesystem::create_directory(other.path("MWORK/USERS.IDX"));
  const RunResult broken = run_in(other.dir(), quorvane, {});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.errors, "quorvane: Unable to open: USERS.IDX\n");
}

// --- unattended -----------------------------------------------------------

// The documented cron line: cron's bare environment, standard output thrown
// away, and cron mails whatever reaches standard error. So standard error
// carries at least one line exactly when the status is not 0.
TEST(Unattended, StandardErrorSpeaksExactlyWhenTheStatusIsNotZero) {
  struct Row {
    const char* what;
    std::function<void(Board&)> prepare;  // null: the faulty board as it is
    std::vector<std::string> args;
    int status;
    std::string first_error;  // the first line on standard error; empty: none
  };
  auto clean = [](Board& board) { board.write({100}, 1, {User{"Ann", {State{1, 0, 3, 0}}, {0}}}); };
  const Row rows[] = {
      {"a clean board checked", clean, {"--check"}, 0, ""},
      {"a clean board repaired", clean, {}, 0, ""},
      {"a corrupted board repaired", nullptr, {}, 0, ""},
      {"a corrupted board checked", nullptr, {"--check"}, 4, "quorvane: 3 users checked in {dir}, 2 corrupted (users 2, 3)."},
      {"a corrupted user checked", nullptr, {"-n", "2"}, 4, "quorvane: 1 user checked in {dir}, 1 corrupted (user 2)."},
      {"no board", [](Board& board) { std::filesystem::remove(board.path("MWORK")); }, {"--check"}, 1,
       "quorvane: Unable to open: SYSDAT1.DAT"},
      {"USERS.SUP unusable",
       [](Board& board) {
         write_faulty_board(board);
         std::filesystem::remove(board.path("MWORK/USERS.SUP"));
         std::filesystem::create_directory(board.path("MWORK/USERS.SUP"));
       },
       {"--check"}, 1, "quorvane: Unable to open: USERS.SUP"},
      {"an invalid user number", nullptr, {"-n", "9"}, 2, "quorvane: Invalid User Number Specified on Command Line!"},
      {"USERS.NEW cannot be made",
       [](Board& board) {
         write_faulty_board(board);
         std::filesystem::create_directory(board.path("MWORK/USERS.NEW"));
       },
       {}, 1, "quorvane: Unable to open: USERS.NEW!"},
      {"a details file that cannot be written", nullptr, {"-n", "--details", "/nonexistent/d.csv"}, 1,
       "quorvane: cannot write the details file /nonexistent/d.csv: No such file or directory"},
      {"nothing to apply", nullptr, {"--apply"}, 1, "quorvane: --apply: there is no MWORK/USERS.NEW"},
      {"a usage error", nullptr, {"--details", "--check"}, 2, "quorvane: option '--details' needs a file name"},
  };
  for (const Row& row : rows) {
    Board board;
    if (row.prepare != nullptr) {
      row.prepare(board);
    } else {
      write_faulty_board(board);
    }
    std::vector<std::string> args = {"-i", "PATH=/usr/bin:/bin", "/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null",
                                     quorvane};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const RunResult r = run_in(board.dir(), "/usr/bin/env", args);
    EXPECT_EQ(r.status, row.status) << row.what << ": " << r.errors;
    EXPECT_EQ(r.output, "") << row.what;
    std::string expected = row.first_error;
    if (const std::size_t at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, board.dir());
    if (expected.empty()) {
      EXPECT_EQ(r.errors, "") << row.what;
    } else {
      EXPECT_TRUE(starts_with(r.errors, expected)) << row.what << ": " << r.errors;
      EXPECT_EQ(r.errors.back(), '\n') << row.what;
    }
  }
}

// A board file whose permissions refuse the run (here: no write bit, which
// refuses every user, root included) is said to be so, with the file's
// name, at once: permissions do not change while a run waits.
TEST(Unattended, AFileRefusedByItsPermissionsIsNamedAtOnce) {
  struct Row {
    std::string file;
    std::vector<std::string> args;
    std::string message;
  };
  const Row rows[] = {
      {"SYSDAT1.DAT", {}, "Unable to open: SYSDAT1.DAT"},
      {"MWORK/MCONF.DAT", {}, "Unable to open: MCONF.DAT"},
      {"MWORK/USERS.SUP", {"2"}, "Unable to open: USERS.SUP"},
  };
  for (const Row& row : rows) {
    Board board;
    write_faulty_board(board);
    std::filesystem::permissions(board.path(row.file), std::filesystem::perms(0444));
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = run_in(board.dir(), quorvane, row.args);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, 1) << row.file;
    EXPECT_LT(seconds, 30.0) << row.file << ": waited as for a file another program holds";
    EXPECT_NE(r.output.find("\n" + row.message + "\n"), std::string::npos) << row.file << ": " << r.output;
    EXPECT_EQ(r.errors, "quorvane: " + row.message + "\nquorvane: access to " + board.path(row.file) +
                            " denied by its permissions: no write permission for anyone (read-only)\n");
    EXPECT_EQ(r.errors.find("held by another program"), std::string::npos) << row.file;
  }
  // --apply over a read-only USERS.SUP: refused as such, not as a node's.
  Board board;
  write_faulty_board(board);
  ASSERT_EQ(run_in(board.dir(), quorvane, {}).status, 0);
  std::filesystem::permissions(board.path("MWORK/USERS.SUP"), std::filesystem::perms(0444));
  const auto before = snapshot(board.dir());
  const RunResult apply = run_in(board.dir(), quorvane, {"--apply"});
  EXPECT_EQ(apply.status, 1);
  EXPECT_EQ(apply.errors, "quorvane: Unable to open: USERS.SUP\nquorvane: access to " +
                              board.path("MWORK/USERS.SUP") +
                              " denied by its permissions: no write permission for anyone (read-only)\n");
  EXPECT_EQ(snapshot(board.dir()), before);
}

// --- check only ------------------------------------------------------------

TEST(CheckOnly, ReportsAsTheRepairDoesAndWritesNothing) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  const Row rows[] = {
      {"all users, some corrupted", {"-n"}, 4},
      {"all users, long form", {"--check"}, 4},
      {"a clean user", {"-n", "1"}, 0},
      {"a corrupted user", {"2", "--check"}, 4},
      {"an invalid user number", {"-n", "9"}, 2},
  };
  for (const Row& row : rows) {
    Board board;
    write_faulty_board(board);
    const auto before = snapshot(board.dir());
    const RunResult r = run_in(board.dir(), quorvane, row.args);
    EXPECT_EQ(r.status, row.status) << row.what << ": " << r.errors;
    EXPECT_EQ(snapshot(board.dir()), before) << row.what << ": the board's files byte-identical, no new file";
    // The report is the repair's own.
    std::vector<std::string> repair_args;
    for (const std::string& a : row.args) {
      if (a != "-n" && a != "--check") repair_args.push_back(a);
    }
    EXPECT_EQ(r.output, run_in(board.dir(), quorvane, repair_args).output) << row.what;
  }
}

TEST(CheckOnly, CleanBoardIsStatusZeroAndMissingFilesAreNotCreated) {
  Board board;
  board.write({100}, 0, {User{"Ann", {State{1, 0, 3, 0}}, {}}, User{"Cy", {State{0, 0, 100, 0}}, {}}});
  std::filesystem::remove(board.path("MWORK/FAREA.DAT"));
  const auto before = snapshot(board.dir());
  const RunResult r = run_in(board.dir(), quorvane, {"--check"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(starts_with(r.output, "Number of Users Detected     : 2\nNumber of Message Conferences: 1\n"
                                    "Number of File Areas         : 0\n"))
      << r.output;
  EXPECT_EQ(snapshot(board.dir()), before) << "a missing record file counts as empty and stays missing";
  // The repair, by contrast, creates it, as the board does.
  run_in(board.dir(), quorvane, {});
  EXPECT_TRUE(board.exists("MWORK/FAREA.DAT"));
}

// A board whose files carry no write bit (the DOS read-only attribute, which
// every write open refuses, root's included) can still be checked.
TEST(CheckOnly, ABoardOfReadOnlyFilesCanBeChecked) {
  Board board;
  write_faulty_board(board);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(board.dir())) {
    if (entry.is_regular_file()) std::filesystem::permissions(entry.path(), std::filesystem::perms(0444));
  }
  const auto before = snapshot(board.dir());
  const RunResult r = run_in(board.dir(), quorvane, {"-n"});
  EXPECT_EQ(r.status, 4) << r.output;
  EXPECT_NE(r.output.find(done), std::string::npos) << r.output;
  EXPECT_EQ(snapshot(board.dir()), before);
}

// --- details ---------------------------------------------------------------

TEST(Details, OneRowPerValueOutOfRangeInEveryMode) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::string header_line = "user,name,field,found,allowed,reset to\r\n";
  const Row rows[] = {
      {"all users", {"--details", "d.csv"}, faulty_board_details},
      {"check only", {"-n", "--details=d.csv"}, faulty_board_details},
      {"single user 3", {"--details", "d.csv", "3"},
       header_line + faulty_board_details.substr(faulty_board_details.find("3,J"))},
      {"single clean user", {"--details", "d.csv", "1"}, header_line},
  };
  for (const Row& row : rows) {
    Board board;
    write_faulty_board(board);
    const RunResult r = run_in(board.dir(), quorvane, row.args);
    EXPECT_TRUE(r.status == 0 || r.status == 4) << row.what << ": " << r.errors;
    ASSERT_TRUE(board.exists("d.csv")) << row.what;
    const Bytes csv = board.read_file("d.csv");
    EXPECT_EQ(std::string(csv.begin(), csv.end()), row.expected) << row.what;
  }
}

// Every row of a generated board agrees with the rules and with what the
// repair left in USERS.NEW.
TEST(Details, RowsOfAGeneratedBoardFollowTheRules) {
  Board board;
  const RunResult made = run_in("/tmp", MKBBS_BIN,
                                {board.dir(), "--users", "200", "--conferences", "6", "--areas", "4", "--seed",
                                 "5", "--corrupt", "40", "--negative-highest", "1"});
  ASSERT_EQ(made.status, 0) << made.output;
  const std::vector<std::int32_t> bound = highest_from_conferences(board.read_file("MWORK/MCONF.DAT"));
  const Bytes before = board.read_file("MWORK/USERS.SUP");
  const RunResult r = run_in(board.dir(), quorvane, {"--details", "d.csv"});
  ASSERT_EQ(r.status, 0) << r.errors;
  const Bytes csv_bytes = board.read_file("d.csv");
  const std::string csv(csv_bytes.begin(), csv_bytes.end());
  const std::size_t size = 6 * 10 + 4 * 2;

  // The rows the rules give, from the bytes alone.
  auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(before[at]); };
  auto s16 = [&](std::size_t at) { return static_cast<std::int16_t>(byte(at) | byte(at + 1) << 8); };
  auto s32 = [&](std::size_t at) {
    return static_cast<std::int32_t>(byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24);
  };
  std::vector<std::string> expected;
  for (std::size_t n = 1; n <= 200; ++n) {
    const std::size_t base = (n - 1) * size;
    auto add = [&](const std::string& field, long found, const std::string& allowed) {
      expected.push_back(std::to_string(n) + "|" + field + "," + std::to_string(found) + "," + allowed + ",0");
    };
    for (std::size_t c = 0; c < 6; ++c) {
      const std::size_t at = base + c * 10;
      const std::string conf = "conference " + std::to_string(c + 1) + ": ";
      const std::string read_range = bound[c] < 0 ? "none (highest message number " + std::to_string(bound[c]) + ")"
                                                  : "0.." + std::to_string(bound[c]);
      if (s16(at) < 0 || s16(at) > 1) add(conf + "first switch", s16(at), "0..1");
      if (s32(at + 4) < 0 || s32(at + 4) > bound[c]) add(conf + "last-read number", s32(at + 4), read_range);
      if (s16(at + 8) < 0 || s16(at + 8) > 50) add(conf + "waiting count", s16(at + 8), "0..50");
      if (s16(at + 2) < 0 || s16(at + 2) > 1) add(conf + "second switch", s16(at + 2), "0..1");
    }
    for (std::size_t a = 0; a < 4; ++a) {
      const std::size_t at = base + 60 + a * 2;
      if (s16(at) < 0 || s16(at) > 1) add("file area " + std::to_string(a + 1) + ": flag", s16(at), "0..1");
    }
  }
  // The rows written, with the name column taken out (names are checked in
  // the table test above).
  std::vector<std::string> written;
  std::size_t line_start = csv.find("\r\n") + 2;
  ASSERT_EQ(csv.substr(0, line_start), "user,name,field,found,allowed,reset to\r\n");
  while (line_start < csv.size()) {
    const std::size_t end = csv.find("\r\n", line_start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = csv.substr(line_start, end - line_start);
    const std::size_t user_end = line.find(',');
    const std::size_t field_start = line.find(",conference ") != std::string::npos ? line.find(",conference ")
                                                                                   : line.find(",file area ");
    ASSERT_NE(field_start, std::string::npos) << line;
    written.push_back(line.substr(0, user_end) + "|" + line.substr(field_start + 1));
    line_start = end + 2;
  }
  EXPECT_EQ(written, expected);
  EXPECT_GT(expected.size(), 200u) << "fixture broken: the negative conference marks every user";
}

// The file named is the file written, as spelled: a file whose name differs
// only in case is someone else's and stays as it was.
TEST(Details, TheNameGivenIsUsedAsSpelled) {
  Board board;
  write_faulty_board(board);
  const Bytes other = {'k', 'e', 'e', 'p'};
  board.write_file("D.CSV", other);
  const RunResult r = run_in(board.dir(), quorvane, {"--details", "d.csv"});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(board.read_file("D.CSV"), other);
  const Bytes csv = board.read_file("d.csv");
  EXPECT_EQ(std::string(csv.begin(), csv.end()), faulty_board_details);
}

// The message names the file as the user finds it from where the run was
// started: a relative name given with -C is below the board.
TEST(Details, AFileThatCannotBeWrittenIsAFailure) {
  Board board;
  write_faulty_board(board);
  const RunResult r = run_in(board.dir(), quorvane, {"--details", board.path("no-such-dir/d.csv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(starts_with(r.errors, "quorvane: cannot write the details file " + board.path("no-such-dir/d.csv")))
      << r.errors;
  const RunResult relative = run_in("/", quorvane, {"-C", board.dir(), "--details", "no-such-dir/d.csv"});
  EXPECT_EQ(relative.status, 1);
  EXPECT_TRUE(starts_with(relative.errors,
                          "quorvane: cannot write the details file " + board.path("no-such-dir/d.csv") + ": "))
      << relative.errors;
}

// --- apply -----------------------------------------------------------------

struct FileState {
  ino_t inode = 0;
  mode_t mode = 0;
};

FileState state_of(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_mode};
}

// Upper- and lower-case boards: USERS.SUP takes USERS.NEW's bytes in place
// (same inode and mode, no second file of another spelling), the old bytes
// are kept beside it, and a second apply finds nothing to do.
TEST(Apply, PutsUsersNewInPlaceOnUpperAndLowerCaseBoards) {
  for (const bool lower : {false, true}) {
    SCOPED_TRACE(lower ? "lower case" : "upper case");
    Board board;
    std::filesystem::remove(board.path("MWORK"));
    std::vector<std::string> args = {board.dir(), "--users", "40", "--conferences", "3", "--areas",
                                     "2",         "--seed",  "9",  "--corrupt",     "30"};
    if (lower) args.push_back("--lower-case");
    ASSERT_EQ(run_in("/tmp", MKBBS_BIN, args).status, 0);
    const std::string work = lower ? "mwork/" : "MWORK/";
    const std::string sup = work + (lower ? "users.sup" : "USERS.SUP");
    ::chmod(board.path(sup).c_str(), 0640);
    const Bytes old_records = board.read_file(sup);
    const FileState before = state_of(board.path(sup));

    ASSERT_EQ(run_in(board.dir(), quorvane, {}).status, 0);
    const Bytes repaired = board.read_file(work + "USERS.NEW");
    ASSERT_NE(repaired, old_records) << "fixture broken: nothing to repair";

    const RunResult r = run_in(board.dir(), quorvane, {"--apply"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(board.read_file(sup), repaired);
    EXPECT_EQ(board.read_file(work + "USERS.SUP.BAK"), old_records);
    const FileState after = state_of(board.path(sup));
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mode, before.mode);
    if (lower) {
      EXPECT_FALSE(board.exists("mwork/USERS.SUP")) << "no second USERS.SUP beside users.sup";
      EXPECT_FALSE(board.exists("MWORK"));
    }
    // A check now finds every user in order.
    EXPECT_EQ(run_in(board.dir(), quorvane, {"-n"}).status, 0);

    const RunResult again = run_in(board.dir(), quorvane, {"--apply"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output, "quorvane: " + std::string(lower ? "users.sup" : "USERS.SUP") +
                                " already holds the records of " + work + "USERS.NEW: nothing to do\n");
    EXPECT_EQ(board.read_file(work + "USERS.SUP.BAK"), old_records) << "the backup of the first apply stays";
  }
}

// The messages name the files as they are on the board: a board copied in
// lower case has mwork/users.sup, and the files the run makes beside it are
// mwork/USERS.NEW, mwork/USERS.SUP.JNL and mwork/USERS.SUP.BAK.
TEST(Apply, NamesTheFilesAsTheyAreOnTheBoard) {
  for (const bool lower : {false, true}) {
    SCOPED_TRACE(lower ? "lower case" : "upper case");
    Board board;
    std::filesystem::remove(board.path("MWORK"));
    std::vector<std::string> args = {board.dir(), "--users", "12",      "--conferences", "2",
                                     "--areas",   "2",       "--seed",  "4",             "--corrupt", "40"};
    if (lower) args.push_back("--lower-case");
    ASSERT_EQ(run_in("/tmp", MKBBS_BIN, args).status, 0);
    const std::string work = lower ? "mwork/" : "MWORK/";
    const std::string sup = lower ? "users.sup" : "USERS.SUP";

    const RunResult no_new = run_in(board.dir(), quorvane, {"--apply"});
    EXPECT_EQ(no_new.status, 1);
    EXPECT_TRUE(starts_with(no_new.errors, "quorvane: --apply: there is no " + work + "USERS.NEW: ")) << no_new.errors;

    ASSERT_EQ(run_in(board.dir(), quorvane, {}).status, 0);
    const std::string applied = "quorvane: " + sup + " now holds the 12 repaired records of " + work +
                                "USERS.NEW; its old contents are in " + work + "USERS.SUP.BAK\n";
    const RunResult r = run_in(board.dir(), quorvane, {"--apply"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, applied);

    // An apply cut off before its end leaves its journal, the old file.
    board.write_file(work + "USERS.SUP.JNL", board.read_file(work + "USERS.SUP.BAK"));
    const RunResult check = run_in(board.dir(), quorvane, {"--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(starts_with(check.errors, "quorvane: an --apply did not finish (" + work + "USERS.SUP.JNL is there): " +
                                              sup + " may hold a mix"))
        << check.errors;
    const RunResult again = run_in(board.dir(), quorvane, {"--apply"});
    EXPECT_EQ(again.status, 0) << again.errors;
    EXPECT_EQ(again.errors, "quorvane: an --apply did not finish: " + sup + "'s original records were put back from " +
                                work + "USERS.SUP.JNL\n");
    EXPECT_EQ(again.output, applied);
  }
}

TEST(Apply, RefusesAndChangesNothing) {
  struct Row {
    const char* what;
    std::string file;
    std::function<void(Bytes&)> change;  // null: the file is removed
    std::string error_starts;
  };
  const Row rows[] = {
      {"no USERS.NEW", "MWORK/USERS.NEW", nullptr, "quorvane: --apply: there is no MWORK/USERS.NEW"},
      {"USERS.NEW one byte long", "MWORK/USERS.NEW", [](Bytes& b) { b.push_back(0); },
       "quorvane: --apply: MWORK/USERS.NEW holds 73 bytes, not 3 users x 24 bytes = 72"},
      {"USERS.NEW one record short", "MWORK/USERS.NEW", [](Bytes& b) { b.resize(48); },
       "quorvane: --apply: MWORK/USERS.NEW holds 48 bytes, not 3 users x 24 bytes = 72"},
      // User 1, conference 1: last_read 100 -> 99, a valid value as a node writes it.
      {"a node wrote a valid last-read number after the run", "MWORK/USERS.SUP", [](Bytes& b) { b[4] = 99; },
       "quorvane: --apply: USERS.SUP has changed since MWORK/USERS.NEW was made (user 1's record differs)"},
      {"a conference removed after the run", "MWORK/MCONF.DAT", [](Bytes& b) { b.resize(256); },
       "quorvane: --apply: MWORK/USERS.NEW holds 72 bytes, not 3 users x 14 bytes = 42"},
  };
  for (const Row& row : rows) {
    Board board;
    write_faulty_board(board);
    ASSERT_EQ(run_in(board.dir(), quorvane, {}).status, 0);
    if (row.change == nullptr) {
      std::filesystem::remove(board.path(row.file));
    } else {
      Bytes bytes = board.read_file(row.file);
      row.change(bytes);
      board.write_file(row.file, bytes);
    }
    const auto before = snapshot(board.dir());
    const RunResult r = run_in(board.dir(), quorvane, {"--apply"});
    EXPECT_EQ(r.status, 1) << row.what;
    EXPECT_TRUE(starts_with(r.errors, row.error_starts)) << row.what << ": " << r.errors;
    EXPECT_EQ(snapshot(board.dir()), before) << row.what << ": nothing written, no backup";
  }
}

}  // namespace
}  // namespace quorvane::e2e
