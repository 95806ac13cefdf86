// The board generator: determinism, validity of what it calls valid, the
// corruptions it reports, the index order, names, and its command line.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/records.h"
#include "tests/bbsdata/support.h"
#include "tools/mkbbs/board_writer.h"

namespace quorvane::bbsdata {
namespace {

using testing::BoardTest;
using testing::ChildResult;
using testing::record_of;
using testing::run_program;

// Reads record n, counted from 1 by the callers, into a typed record. The size check is an EXPECT
// because a function that returns a value cannot use ASSERT; a short record is reported and the
// bytes it lacks stay zero.
template <typename Record>
Record record_at(const std::string& file, std::size_t n) {
  Record record{};
  const std::string bytes = record_of(file, n, Record::size);
  EXPECT_EQ(bytes.size(), Record::size) << "record " << n << " is short";
  // Bounded by the record's own size, which also keeps the optimiser from
  // assuming a longer copy.
  std::copy_n(bytes.begin(), std::min(bytes.size(), Record::size), record.bytes.begin());
  return record;
}

class MkbbsTest : public BoardTest {
 protected:
  // Collects the highest message number of each conference from the board on disk, so it has to
  // run after make_board. Conference n lands at index n - 1, and a file without records gives an
  // empty vector.
  std::vector<std::int32_t> highest() const {
    const std::string file = read("MWORK/MCONF.DAT");
    std::vector<std::int32_t> bounds;
    for (std::size_t c = 1; c <= file.size() / 256; ++c) bounds.push_back(record_at<ConferenceRecord>(file, c).highest_message());
    return bounds;
  }
};

// True when any field of the supplement record is out of its range, by the
// rules the repair applies.
bool out_of_range(const std::string& record, const std::vector<std::int32_t>& bounds, std::size_t areas) {
  bool bad = false;
  for (std::size_t c = 0; c < bounds.size(); ++c) {
    // A supplement record starts with 10 bytes per conference, followed by 2 bytes per area. Each
    // slice is cut out first and then read as record 1 of its own small string.
    const auto state = record_at<ConferenceState>(record.substr(c * 10, 10), 1);
    bad |= state.switch_a() < 0 || state.switch_a() > 1;
    bad |= state.last_read() < 0 || state.last_read() > bounds[c];
    bad |= state.waiting_count() < 0 || state.waiting_count() > 50;
    bad |= state.switch_b() < 0 || state.switch_b() > 1;
  }
  for (std::size_t a = 0; a < areas; ++a) {
    // The area flags begin behind the last conference state: with 6 conferences, area 0 is at
    // offset 60 and area 3 at 66.
    const auto flag = record_at<AreaFlag>(record.substr(bounds.size() * 10 + a * 2, 2), 1);
    bad |= flag.value() < 0 || flag.value() > 1;
  }
  return bad;
}

TEST_F(MkbbsTest, ValidUsersAreValidAndReportedOnesAreNot) {
  struct Case {
    int users, conferences, areas;
    double percent;
    int negative;
  };
  // The mix covers boards without conferences and without areas, one with every user corrupted,
  // one with negative highest numbers but no corruption, and one with a single user.
  for (const Case& c : {Case{200, 6, 4, 30, 0}, Case{50, 0, 3, 50, 0}, Case{50, 4, 0, 100, 0},
                        Case{40, 5, 2, 0, 2}, Case{1, 1, 1, 100, 0}}) {
    SCOPED_TRACE(std::to_string(c.users) + " users, " + std::to_string(c.conferences) + " conferences, " +
                 std::to_string(c.areas) + " areas, " + std::to_string(c.percent) + "% corrupt");
    mkbbs::BoardOptions options;
    options.users = c.users;
    options.conferences = c.conferences;
    options.areas = c.areas;
    options.corrupt_percent = c.percent;
    options.negative_highest = c.negative;
    options.seed = 5;
    const mkbbs::BoardSummary summary = make_board(options);
    const auto bounds = highest();
    ASSERT_EQ(bounds.size(), static_cast<std::size_t>(c.conferences));
    EXPECT_EQ(summary.negative_conferences.size(), static_cast<std::size_t>(c.negative));
    // The summary counts conferences from 1, the vector from 0.
    for (const int n : summary.negative_conferences) EXPECT_LT(bounds[static_cast<std::size_t>(n - 1)], 0);
    // The expected count is rounded to the nearest whole user: 200 users at 30 percent give 60.5,
    // which the cast cuts to 60.
    EXPECT_EQ(summary.corrupted_users.size(), static_cast<std::size_t>(c.users * c.percent / 100 + 0.5));
    const std::set<int> corrupted(summary.corrupted_users.begin(), summary.corrupted_users.end());
    const std::string sup = read("MWORK/USERS.SUP");
    // For the first case this is 6 * 10 + 4 * 2 = 68 bytes per user.
    const auto size = static_cast<std::size_t>(c.conferences * 10 + c.areas * 2);
    // Checked with ASSERT because the loop below slices the file by this size.
    ASSERT_EQ(sup.size(), static_cast<std::size_t>(c.users) * size);
    for (int u = 1; u <= c.users; ++u) {
      // A negative bound leaves no valid last_read: every user is out of range.
      const bool expected_bad = corrupted.count(u) > 0 || c.negative > 0;
      // The comparison works in both directions: a corrupted user that looks valid fails, and so
      // does an untouched user that looks damaged.
      EXPECT_EQ(out_of_range(record_of(sup, static_cast<std::size_t>(u), size), bounds, static_cast<std::size_t>(c.areas)),
                expected_bad)
          << "user " << u;
    }
  }
}

TEST_F(MkbbsTest, TheSameSeedWritesTheSameBytes) {
  mkbbs::BoardOptions options;
  options.users = 30;
  options.corrupt_percent = 20;
  options.names = mkbbs::NameKind::mixed;
  options.messages = 10;
  options.seed = 77;
  make_board(options);
  // The order matters, since the checks at the end pick USERS.DAT and USERS.SUP by their positions
  // 3 and 6.
  const std::vector<std::string> names{"SYSDAT1.DAT", "MWORK/MCONF.DAT", "MWORK/FAREA.DAT", "MWORK/USERS.DAT",
                                       "MWORK/USERS.IDX", "MWORK/ALIAS.IDX", "MWORK/USERS.SUP", "MWORK/M0001.IDX",
                                       "MWORK/M0004.PTR"};
  std::vector<std::string> first;
  for (const auto& name : names) first.push_back(read(name));
  make_board(options);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole binary files; the file name
  // is enough.
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(read(names[i]) == first[i]) << names[i];
  // A neighbouring seed has to change the users and their supplement. Without this, a generator
  // that ignored its seed would pass.
  options.seed = 78;
  make_board(options);
  EXPECT_FALSE(read("MWORK/USERS.DAT") == first[3]);
  EXPECT_FALSE(read("MWORK/USERS.SUP") == first[6]);
}

TEST_F(MkbbsTest, UninterpretedBytesAreNonzeroFiller) {
  mkbbs::BoardOptions options;
  options.users = 20;
  options.messages = 3;
  make_board(options);
  struct Span {
    const char* file;
    std::size_t record_size;
    std::vector<std::pair<std::size_t, std::size_t>> fields;  // interpreted [from, to)
  };
  // Lists the byte ranges that carry meaning and may therefore hold zeros. Files with an empty
  // list are filler throughout.
  const std::vector<Span> spans{
      {"SYSDAT1.DAT", 256, {{157, 159}}},
      {"MWORK/MCONF.DAT", 256, {{102, 106}}},
      {"MWORK/FAREA.DAT", 1280, {}},
      {"MWORK/M0001.IDX", 16, {{8, 12}}},
      {"MWORK/M0001.PTR", 239, {}},
  };
  for (const Span& span : spans) {
    const std::string file = read(span.file);
    // An empty file would make the byte loop below pass without checking anything.
    ASSERT_FALSE(file.empty()) << span.file;
    for (std::size_t at = 0; at < file.size(); ++at) {
      // Turns a file position into an offset within its record: in MCONF.DAT, byte 358 is offset
      // 102 of the second record and so belongs to a field.
      const std::size_t in_record = at % span.record_size;
      const bool field = std::any_of(span.fields.begin(), span.fields.end(),
                                     [&](const auto& f) { return in_record >= f.first && in_record < f.second; });
      if (!field) {
        ASSERT_NE(file[at], '\0') << span.file << " byte " << at;
      }
    }
  }
  // User records: nonzero everywhere except the name's terminator (and any
  // zero byte of posted_total).
  const std::string users = read("MWORK/USERS.DAT");
  for (std::size_t u = 1; u <= 20; ++u) {
    const auto user = record_at<UserRecord>(users, u);
    // The length of the name is also the index of its terminating NUL, the one zero a user record
    // needs.
    const std::size_t end = user.user_name_length();
    for (std::size_t at = 0; at < 256; ++at) {
      if (at == end || (at >= 181 && at < 185)) continue;
      ASSERT_NE(user.bytes[at], 0) << "user " << u << " byte " << at;
    }
  }
}

TEST_F(MkbbsTest, IndexesAreSortedUnsignedAndNameEveryUserOnce) {
  // The board is made once with and once without the alias index, and the flag in the system
  // record has to agree with the presence of the file.
  for (const bool aliases : {true, false}) {
    SCOPED_TRACE(aliases ? "aliases on" : "aliases off");
    mkbbs::BoardOptions options;
    options.users = 500;
    options.aliases = aliases;
    make_board(options);
    EXPECT_EQ(record_at<SystemRecord>(read("SYSDAT1.DAT"), 1).aliases_enabled(), aliases ? 1 : 0);
    EXPECT_EQ(exists("MWORK/ALIAS.IDX"), aliases);
    std::vector<std::string> files{"MWORK/USERS.IDX"};
    if (aliases) files.push_back("MWORK/ALIAS.IDX");
    for (const auto& name : files) {
      const std::string index = read(name);
      // Each index entry takes 6 bytes, and there is one per user.
      ASSERT_EQ(index.size(), 500u * 6u) << name;
      std::set<int> users;
      std::size_t top_bit = 0;
      for (std::size_t i = 1; i <= 500; ++i) {
        const auto entry = record_at<UserIndexEntry>(index, i);
        users.insert(entry.user_number());
        // Counts keys with the highest bit set. Signed and unsigned order differ only when such
        // keys occur, so the check below for more than zero keeps the sort test meaningful.
        top_bit += entry.key() >= 0x80000000u;
        if (i > 1) {
          // Strictly less, so this rejects equal keys as well as a wrong order.
          ASSERT_LT(record_at<UserIndexEntry>(index, i - 1).key(), entry.key()) << name << " entry " << i;
        }
      }
      // 500 distinct numbers with 1 as the smallest and 500 as the largest can only be 1 to 500,
      // each once.
      EXPECT_EQ(users.size(), 500u) << name;
      EXPECT_EQ(*users.begin(), 1) << name;
      EXPECT_EQ(*users.rbegin(), 500) << name;
      EXPECT_GT(top_bit, 0u) << name;
    }
  }
  // The user index key is the hash of the user's name, or of the name with
  // "#n" behind it where two names share a hash.
  const std::string index = read("MWORK/USERS.IDX");
  // These files come from the last pass of the loop, the one with aliases off; the user index is
  // written in both.
  const std::string users = read("MWORK/USERS.DAT");
  for (std::size_t i = 1; i <= 500; ++i) {
    const auto entry = record_at<UserIndexEntry>(index, i);
    // Index entries are in key order, so the user number in the entry is what leads back to the
    // name.
    const std::string name = record_at<UserRecord>(users, static_cast<std::size_t>(entry.user_number())).user_name();
    bool derived = mkbbs::name_key(name) == entry.key();
    // The plain name was tried first; after that come the suffixes "#1" to "#999", stopping at the
    // first that produces the key.
    for (int n = 1; n < 1000 && !derived; ++n) derived = mkbbs::name_key(name + "#" + std::to_string(n)) == entry.key();
    EXPECT_TRUE(derived) << "entry " << i << ", " << name;
  }
}

TEST_F(MkbbsTest, NamesOfEachKind) {
  struct Case {
    mkbbs::NameKind kind;
    const char* what;
  };
  for (const Case& c : {Case{mkbbs::NameKind::plain, "plain"}, Case{mkbbs::NameKind::long_names, "long"},
                        Case{mkbbs::NameKind::cp437, "cp437"}, Case{mkbbs::NameKind::mixed, "mixed"}}) {
    SCOPED_TRACE(c.what);
    mkbbs::BoardOptions options;
    options.users = 60;
    options.names = c.kind;
    make_board(options);
    const std::string users = read("MWORK/USERS.DAT");
    std::size_t long_ones = 0, high_ones = 0;
    for (std::size_t u = 1; u <= 60; ++u) {
      const std::string name = record_at<UserRecord>(users, u).user_name();
      ASSERT_FALSE(name.empty());
      // posted_total starts at offset 181, so a name can have at most 180 characters with its NUL
      // at offset 180.
      ASSERT_LT(name.size(), 181u) << "runs into posted_total: " << name;
      // Plain char may be signed, which would make bytes from 128 up negative. Without the cast
      // none of them would count as high, and the printable test below would reject them.
      const bool high = std::any_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 128; });
      const bool printable = std::all_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 32; });
      EXPECT_TRUE(printable) << name;
      // A name that is both long and high is counted in both totals.
      long_ones += name.size() > 40;
      high_ones += high;
      if (c.kind == mkbbs::NameKind::plain) {
        EXPECT_TRUE(name.size() <= 40 && !high) << name;
      }
      if (c.kind == mkbbs::NameKind::long_names) {
        EXPECT_GT(name.size(), 40u) << name;
      }
      if (c.kind == mkbbs::NameKind::cp437) {
        EXPECT_TRUE(high) << name;
      }
    }
    if (c.kind == mkbbs::NameKind::mixed) {
      EXPECT_GT(long_ones, 0u);
      EXPECT_GT(high_ones, 0u);
      // Even with some names counted twice, a sum below 60 means that at least one name is neither
      // long nor high, so the mix contains plain names as well.
      EXPECT_LT(long_ones + high_ones, 60u);
    }
  }
}

TEST_F(MkbbsTest, MessageFilesAscendAndEndAtTheConferencesHighest) {
  mkbbs::BoardOptions options;
  options.conferences = 6;
  options.messages = 50;
  const mkbbs::BoardSummary summary = make_board(options);
  // Of the six conferences only the first four get message files. The missing M0005.IDX at the end
  // confirms this on disk.
  EXPECT_EQ(summary.message_conference_numbers, (std::vector<int>{1, 2, 3, 4}));
  const auto bounds = highest();
  for (int c = 1; c <= 4; ++c) {
    char name[32];
    std::snprintf(name, sizeof name, "MWORK/M%04d.IDX", c);
    const std::string index = read(name);
    // Index records are 16 bytes and pointer records 239, with one of each for every message.
    ASSERT_EQ(index.size(), 50u * 16u) << name;
    std::snprintf(name, sizeof name, "MWORK/M%04d.PTR", c);
    EXPECT_EQ(size(name), 50u * 239u) << name;
    for (std::size_t i = 2; i <= 50; ++i) {
      // Strictly ascending, so no message number may occur twice in a conference.
      ASSERT_LT(record_at<MessageIndexRecord>(index, i - 1).message_number(),
                record_at<MessageIndexRecord>(index, i).message_number());
    }
    // The last index entry has to match the highest number that the conference record holds;
    // bounds counts from 0, hence c - 1.
    EXPECT_EQ(record_at<MessageIndexRecord>(index, 50).message_number(), bounds[static_cast<std::size_t>(c - 1)]);
  }
  EXPECT_FALSE(exists("MWORK/M0005.IDX"));
}

TEST_F(MkbbsTest, LowerCaseReplacesTheUpperCaseTree) {
  mkbbs::BoardOptions options;
  options.users = 3;
  options.messages = 2;
  make_board(options);
  ASSERT_TRUE(exists("MWORK/USERS.SUP"));
  // A work directory already spelt in the other case is refused, not doubled.
  options.lower_case = true;
  EXPECT_THROW(make_board(options), std::runtime_error);
  // Only the work directory is removed here. The upper-case SYSDAT1.DAT is left to the generator,
  // and the last check expects it gone. That check needs a file system that tells upper case from
  // lower.
  std::filesystem::remove_all(host("MWORK"));
  make_board(options);
  for (const char* name : {"sysdat1.dat", "mwork/mconf.dat", "mwork/farea.dat", "mwork/users.dat", "mwork/users.idx",
                           "mwork/alias.idx", "mwork/users.sup", "mwork/m0001.idx", "mwork/m0001.ptr"}) {
    EXPECT_TRUE(exists(name)) << name;
  }
  EXPECT_FALSE(exists("SYSDAT1.DAT"));
}

TEST_F(MkbbsTest, OptionsAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> args;
    const char* problem;  // empty: accepted
  };
  // The limit on the supplement record is met from both sides: 3276 conferences and 3 areas need
  // 32766 bytes and are accepted, while a fourth area makes it 32768. Other rows cover values that
  // do not parse, unknown options, and words after "--".
  const std::vector<Case> cases{
      {{"DIR"}, ""},
      {{"--users", "32767", "--conferences", "3276", "--areas", "3", "DIR"}, ""},
      {{"--users", "32768", "DIR"}, "--users must be 0..32767"},
      {{"--users", "-1", "DIR"}, "--users must be 0..32767"},
      {{"--conferences", "40000", "DIR"}, "--conferences must be 0..32767"},
      {{"--areas", "99999", "DIR"}, "--areas must be 0..32767"},
      {{"--conferences", "3276", "--areas", "4", "DIR"}, "would be 32768 bytes"},
      {{"--messages", "32768", "DIR"}, "--messages must be 0..32767"},
      {{"--negative-highest", "6", "--conferences", "5", "DIR"}, "--negative-highest must be"},
      {{"--corrupt", "101", "DIR"}, "--corrupt must be"},
      {{"--corrupt", "nan", "DIR"}, "bad value for --corrupt"},
      {{"--users", "12x", "DIR"}, "bad value for --users"},
      {{"--aliases", "maybe", "DIR"}, "bad value for --aliases"},
      {{"--names", "fancy", "DIR"}, "bad value for --names"},
      {{"--frobnicate", "1", "DIR"}, "unknown option --frobnicate"},
      {{"DIR", "--frobnicate"}, "unknown option --frobnicate"},
      {{"-x", "DIR"}, "unknown option -x"},
      {{"--force=yes", "DIR"}, "--force takes no value"},
      {{"--lower-case=1", "DIR"}, "--lower-case takes no value"},
      {{"--force", "--lower-case", "DIR"}, ""},
      {{"--", "-odd"}, ""},
      {{"--users", "3", "--", "--help"}, ""},
      {{"--", "DIR", "--users"}, "more than one directory"},
      {{"--users"}, "needs a value"},
      {{"--users", "3"}, "no directory given"},
      {{"A", "B"}, "more than one directory"},
      {{"--users=7", "--seed=9", "--aliases=off", "DIR"}, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    // The first entry stands for the program name. The other pointers borrow from c.args, which
    // outlives the parsing.
    std::vector<const char*> argv{"mkbbs"};
    for (const auto& arg : c.args) argv.push_back(arg.c_str());
    mkbbs::BoardOptions options;
    std::string problem = mkbbs::parse_options(static_cast<int>(argv.size()), argv.data(), options);
    // The ranges are checked only when the words themselves parsed, so a case can name a message
    // from either step.
    if (problem.empty()) problem = mkbbs::check_options(options);
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
      // After "--" the word is the directory, dash or not.
      if (c.args.size() >= 2 && c.args[c.args.size() - 2] == "--") {
        EXPECT_EQ(options.directory, c.args.back());
      }
    } else {
      // Only a characteristic part of the message is required, so the rest of its wording may
      // change.
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

TEST_F(MkbbsTest, TheCommandLineToolReportsAndRefuses) {
  const std::string dir = host("board");
  // The directory comes before the options here, and 25 percent of 12 users gives the 3 corrupted
  // ones expected below.
  const ChildResult made = run_program(MKBBS_BIN, {dir, "--users", "12", "--conferences", "3", "--areas", "2",
                                                   "--corrupt", "25", "--seed", "4", "--corrupt-list", host("list")});
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_NE(made.output.find("users 12, conferences 3, file areas 2"), std::string::npos) << made.output;
  EXPECT_NE(made.output.find("corrupted users: 3 ("), std::string::npos) << made.output;
  EXPECT_NE(made.output.find("USERS.SUP"), std::string::npos) << made.output;
  // 3 conferences and 2 areas make 3 * 10 + 2 * 2 = 34 bytes per user.
  EXPECT_EQ(size("board/MWORK/USERS.SUP"), 12u * 34u);
  // The list names the same users the report shows.
  std::string list = read("list");
  // 20 is the length of the text searched for, so what remains starts at the first user number;
  // the next line cuts it at the closing bracket.
  std::string shown = made.output.substr(made.output.find("corrupted users: 3 (") + 20);
  shown = shown.substr(0, shown.find(')'));
  std::replace(list.begin(), list.end(), '\n', ' ');
  // The list file ends each number with a newline, the last one included, which leaves one space
  // more than the report has.
  EXPECT_EQ(list, shown + " ");

  const ChildResult refused = run_program(MKBBS_BIN, {host("other"), "--users", "40000"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.output.find("--users must be 0..32767"), std::string::npos) << refused.output;
  // A refused option must not even create the target directory.
  EXPECT_FALSE(exists("other"));

  const ChildResult help = run_program(MKBBS_BIN, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: mkbbs"), std::string::npos);
}

// Installed, the generator is quorvane-mkbbs: its messages use the name it
// was invoked by.
class InstalledMkbbsTest : public MkbbsTest {
 protected:
  void SetUp() override {
    // The base set-up goes first because the link is placed in the scratch directory it provides.
    MkbbsTest::SetUp();
    std::filesystem::create_symlink(MKBBS_BIN, host("quorvane-mkbbs"));
  }
  ChildResult run(const std::vector<std::string>& args) const { return run_program(host("quorvane-mkbbs"), args); }

  // Every file below the scratch directory's `relative` with its bytes, so
  // that "nothing written" is checked as a whole.
  std::map<std::string, std::string> tree_of(const std::string& relative) const {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(host(relative))) {
      const std::string below = std::filesystem::relative(entry.path(), host(relative)).string();
      // Directories are entered with a marker instead of contents, so an added or removed empty
      // directory also changes the map.
      tree[below] = entry.is_directory() ? "(directory)" : read(relative + "/" + below);
    }
    return tree;
  }
};

TEST_F(InstalledMkbbsTest, HelpVersionAndErrorsNameTheProgramAsInvoked) {
  for (const char* option : {"--help", "-h"}) {
    const ChildResult help = run({option});
    EXPECT_EQ(help.status, 0) << option;
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(help.output.rfind("usage: quorvane-mkbbs [options] [--] DIR\n", 0), 0u) << help.output;
    EXPECT_NE(help.output.find("--force"), std::string::npos) << help.output;
  }
  for (const char* option : {"--version", "-V"}) {
    const ChildResult version = run({option});
    EXPECT_EQ(version.status, 0) << option;
    // QUORVANE_VERSION has to be a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(version.output, "quorvane-mkbbs (Quorvane) " QUORVANE_VERSION "\n");
  }
  const ChildResult unknown = run({"--frobnicate", host("board")});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.output,
            "quorvane-mkbbs: unknown option --frobnicate\n(quorvane-mkbbs --help lists the options)\n");
  // --help and --version come before the directory is touched.
  const ChildResult help_with_dir = run({host("board"), "--help"});
  EXPECT_EQ(help_with_dir.status, 0);
  EXPECT_FALSE(exists("board"));
}

// The help fits an 80-column terminal, and text that never reached standard
// output (a full device) is a failure, as for quorvane itself.
TEST_F(InstalledMkbbsTest, HelpFitsEightyColumnsAndAFullOutputFails) {
  const ChildResult help = run({"--help"});
  ASSERT_EQ(help.status, 0);
  std::size_t start = 0;
  // Goes from newline to newline; end - start leaves the newline out, so a line of exactly 80
  // characters passes.
  for (std::size_t end; (end = help.output.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << help.output.substr(start, end - start);
  }
  for (const char* option : {"--help", "--version"}) {
    // The shell takes the first word after the script as $0 and the next as $1. Only standard
    // output goes to /dev/full, where writes fail with ENOSPC, so the error text can still be
    // captured. Because of exec, the exit status is the generator's own.
    const ChildResult full = run_program("/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", host("quorvane-mkbbs"), option});
    EXPECT_EQ(full.status, 1) << option;
    EXPECT_EQ(full.output, "quorvane-mkbbs: standard output: No space left on device\n") << option;
  }
}

TEST_F(InstalledMkbbsTest, ABoardAlreadyThereIsRefusedUnlessForced) {
  struct Case {
    std::vector<std::string> directories;  // made first, below board/
    std::string file;                      // then this file, below board/
    bool refused;
  };
  // One known file is enough to make a board, in the top directory or the work directory and in
  // either case of letters: "mwork/Users.Sup" counts, but the same name below OTHER does not.
  const std::vector<Case> cases{
      {{}, "SYSDAT1.DAT", true},
      {{}, "sysdat1.dat", true},
      {{"MWORK"}, "MWORK/USERS.SUP", true},
      {{"mwork"}, "mwork/Users.Sup", true},
      {{"MWORK"}, "MWORK/USERS.NEW", true},
      {{"MWORK"}, "MWORK/M0001.PTR", true},
      {{"MWORK"}, "MWORK/CNAMES.DAT", true},
      {{"MWORK"}, "MWORK/users.idx", true},
      // An empty work directory or other files are no board.
      {{"MWORK"}, "", false},
      {{"MWORK"}, "MWORK/notes.txt", false},
      {{}, "README", false},
      {{"OTHER"}, "OTHER/USERS.SUP", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.empty() ? "an empty MWORK" : c.file);
    // Both the board directory and the list are cleared, or the leftovers of one case would decide
    // the next.
    std::filesystem::remove_all(host("board"));
    std::filesystem::remove(host("list"));
    std::filesystem::create_directory(host("board"));
    for (const auto& directory : c.directories) std::filesystem::create_directory(host("board/" + directory));
    if (!c.file.empty()) write("board/" + c.file, "live board data");
    // Taken after the planted file and before the run, as the state a refusal has to preserve.
    const auto before = tree_of("board");

    const std::vector<std::string> args{host("board"), "--users", "5", "--corrupt-list", host("list")};
    const ChildResult made = run(args);
    if (!c.refused) {
      EXPECT_EQ(made.status, 0) << made.output;
      EXPECT_TRUE(exists("board/MWORK/USERS.SUP") || exists("board/mwork/users.sup"));
      // The accepted cases end here; what follows concerns a refusal and the forced run after it.
      continue;
    }
    EXPECT_EQ(made.status, 2) << made.output;
    // The message has to give the path of the file that was found, spelt as it is on disk. Only
    // the beginning is compared, so text may follow the hint about --force.
    EXPECT_EQ(made.output.rfind("quorvane-mkbbs: " + host("board") + " already holds a board (" +
                                    host("board/" + c.file) + "); give --force",
                                0),
              0u)
        << made.output;
    EXPECT_TRUE(tree_of("board") == before) << "the refused board was changed";
    // The corruption list lies outside the board directory, so the tree comparison would not
    // notice it.
    EXPECT_FALSE(exists("list"));

    // A lower-case board is rewritten in its own case.
    const bool lower = !c.directories.empty() && c.directories[0] == "mwork";
    std::vector<std::string> forced = args;
    forced.push_back("--force");
    if (lower) forced.push_back("--lower-case");
    const ChildResult rewritten = run(forced);
    EXPECT_EQ(rewritten.status, 0) << rewritten.output;
    // Neither conferences nor areas are given, so the defaults decide the 56 bytes per user. The
    // resulting 280 bytes also cannot be the 15 bytes of planted text.
    EXPECT_EQ(size(lower ? "board/mwork/users.sup" : "board/MWORK/USERS.SUP"), 5u * 56u);
    EXPECT_TRUE(exists("list"));
  }
}

TEST_F(MkbbsTest, TheWriterRefusesABoardAlreadyThereUnlessForced) {
  mkbbs::BoardOptions options;
  options.directory = host("board");
  options.users = 2;
  // The directory has not been created yet, and the search answers with an empty string instead of
  // failing.
  EXPECT_EQ(mkbbs::existing_board_file(options.directory), "");
  mkbbs::write_board(options);
  EXPECT_EQ(mkbbs::existing_board_file(options.directory), host("board/SYSDAT1.DAT"));
  const std::string sup = read("board/MWORK/USERS.SUP");
  // The new seed makes a rewrite visible: the contents must stay the same after the exception and
  // differ after the forced run.
  options.seed = 2;
  // The check sits in the writer itself, so code that calls it directly is refused just as the
  // command line is.
  EXPECT_THROW(mkbbs::write_board(options), mkbbs::BoardExists);
  EXPECT_EQ(read("board/MWORK/USERS.SUP"), sup);
  options.force = true;
  mkbbs::write_board(options);
  EXPECT_NE(read("board/MWORK/USERS.SUP"), sup);
}

}  // namespace
}  // namespace quorvane::bbsdata
