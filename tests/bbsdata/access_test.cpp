// Loading the DataSet and the record families, on real files in scratch
// boards; failures that end the process run in a child whose standard
// output is compared byte for byte.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/records.h"
#include "platform/testing/file_double.h"
#include "tests/bbsdata/support.h"

namespace quorvane::bbsdata {
namespace {

using platform::testing::CallKind;
using platform::testing::FileDouble;
using platform::testing::Repeat;
using platform::testing::ScopedFileServices;
using testing::BoardTest;
using testing::ChildResult;
using testing::pattern_bytes;
using testing::record_of;
using testing::run_in_child;

// Newlines come out as the two characters \n, so a failed comparison of process output prints on
// one line. A backslash already in the text passes through unchanged; both sides of a comparison
// go through here, so they stay comparable.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// Every file of a board, for before/after comparisons.
std::map<std::string, std::string> snapshot(const std::string& home) {
  // Keys are paths relative to the board's home, and the map keeps them sorted, so two snapshots
  // of the same home can be compared with ==.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    // Directories are skipped, so an empty directory appearing or vanishing does not show in a
    // comparison.
    if (!entry.is_regular_file()) continue;
    std::FILE* file = std::fopen(entry.path().c_str(), "rb");
    std::string bytes;
    char buffer[65536];
    // The null test comes before the read, so a file that could not be opened skips the loop and
    // the fclose below.
    for (std::size_t n; file != nullptr && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    if (file != nullptr) std::fclose(file);
    // The entry is made even when the open failed, with empty bytes, so the name still counts as
    // present in the map.
    files[std::filesystem::relative(entry.path(), home).string()] = bytes;
  }
  return files;
}

// Tests below work out offsets from these numbers: 2 conferences of 10 bytes and 2 areas of 2
// bytes make a 24-byte supplement record, and 3 users make an 18-byte index. Changing a count here
// means recomputing those offsets and lengths.
mkbbs::BoardOptions small_board(bool aliases = true) {
  mkbbs::BoardOptions options;
  options.users = 3;
  options.conferences = 2;
  options.areas = 2;
  options.messages = 5;
  options.aliases = aliases;
  options.seed = 42;
  return options;
}

// Works for any record type that keeps its raw file image in a bytes container, so records are
// compared as they lie on disk and not field by field.
template <typename Record>
std::string bytes_of(const Record& record) {
  return std::string(record.bytes.begin(), record.bytes.end());
}

// The file image of an in-memory array of records.
template <typename Record>
std::string image(const Record* records, std::size_t count) {
  // With a count of 0 the pointer is not touched, so a null array gives an empty image. Otherwise
  // it must point at count records or more.
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += bytes_of(records[i]);
  return bytes;
}

class LoadTest : public BoardTest {};

TEST_F(LoadTest, LoadsAGeneratedBoard) {
  mkbbs::BoardOptions options;
  options.users = 5;
  options.conferences = 3;
  options.areas = 2;
  make_board(options);
  load_data_set();

  EXPECT_EQ(data_set.conference_count, 3);
  EXPECT_EQ(data_set.file_area_count, 2);
  EXPECT_EQ(data_set.user_count, 5);
  // Each conference takes 10 bytes of a user's supplement record and each area 2: 3 * 10 + 2 * 2 =
  // 34.
  EXPECT_EQ(data_set.supplement_size, 34);
  EXPECT_EQ(bytes_of(data_set.system_record), read("SYSDAT1.DAT"));
  // These stop the test on a null array, because image() below reads through the index pointers.
  ASSERT_NE(data_set.conference_states, nullptr);
  ASSERT_NE(data_set.area_flags, nullptr);
  ASSERT_NE(data_set.user_index, nullptr);
  ASSERT_NE(data_set.alias_index, nullptr);
  EXPECT_EQ(image(data_set.user_index, 5), read("MWORK/USERS.IDX"));
  EXPECT_EQ(image(data_set.alias_index, 5), read("MWORK/ALIAS.IDX"));
  // Only the user and supplement files stay open.
  EXPECT_EQ(data_set.conference_stream, nullptr);
  // The conference and area files were opened to be counted and are closed again, which leaves
  // their members null; the message files belong to a conference and are not opened by the load.
  EXPECT_EQ(data_set.file_area_stream, nullptr);
  EXPECT_NE(data_set.user_stream, nullptr);
  EXPECT_NE(data_set.supplement_stream, nullptr);
  EXPECT_EQ(data_set.message_pointer_stream, nullptr);
  EXPECT_EQ(data_set.message_index_stream, nullptr);
}

// The files in the order they are opened and closed, as "open X" / "close X".
std::vector<std::string> open_close_sequence(const FileDouble& files, const std::string& home) {
  // A close is logged with its handle alone, so the name comes from the open that gave the handle.
  // When a handle number is used again, the later open overwrites the earlier name.
  std::map<int, std::string> names;
  std::vector<std::string> events;
  for (const auto& call : files.calls()) {
    if (call.kind == CallKind::open) {
      // Drops the home directory and the one separator after it, so the call's path must begin
      // with home.
      const std::string name = call.path.substr(home.size() + 1);
      events.push_back("open " + name + (call.handle < 0 ? " (failed)" : ""));
      // A failed open has a negative handle and gets no close, so it is left out of the table.
      if (call.handle >= 0) names[call.handle] = name;
    } else if (call.kind == CallKind::close) {
      events.push_back("close " + names[call.handle]);
    }
  }
  return events;
}

// Runs the load with and without aliases and compares the whole event list. The two lists differ
// by the ALIAS.IDX pair alone, which falls after USERS.IDX and before USERS.SUP. USERS.DAT and
// USERS.SUP have no close event because their streams stay open.
TEST_F(LoadTest, OpensAndClosesTheFilesInItsFixedOrder) {
  struct Case {
    bool aliases;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {true,
       {"open SYSDAT1.DAT", "close SYSDAT1.DAT", "open MWORK\\MCONF.DAT", "close MWORK\\MCONF.DAT",
        "open MWORK\\FAREA.DAT", "close MWORK\\FAREA.DAT", "open MWORK\\USERS.DAT", "open MWORK\\USERS.IDX",
        "close MWORK\\USERS.IDX", "open MWORK\\ALIAS.IDX", "close MWORK\\ALIAS.IDX", "open MWORK\\USERS.SUP"}},
      {false,
       {"open SYSDAT1.DAT", "close SYSDAT1.DAT", "open MWORK\\MCONF.DAT", "close MWORK\\MCONF.DAT",
        "open MWORK\\FAREA.DAT", "close MWORK\\FAREA.DAT", "open MWORK\\USERS.DAT", "open MWORK\\USERS.IDX",
        "close MWORK\\USERS.IDX", "open MWORK\\USERS.SUP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aliases ? "aliases on" : "aliases off");
    // The data set is shared by both passes, so the first pass's streams and arrays must go before
    // the next load. The home directory is set again after the reset.
    reset_data_set();
    data_set.home_directory = home();
    make_board(small_board(c.aliases));
    // Made anew in each pass and installed after the board is built, so the log holds this load's
    // calls alone.
    FileDouble files;
    ScopedFileServices installed(files);
    load_data_set();
    EXPECT_EQ(open_close_sequence(files, home()), c.expected);
    // Each index is read whole, in one transfer of user_count entries.
    std::size_t index_reads = 0;
    // The comparison adds 1 for each read of exactly 3 entries, 18 bytes. An index read entry by
    // entry would give no such read and fail the count.
    for (const auto& call : files.calls_of(CallKind::read)) index_reads += call.length == 3 * UserIndexEntry::size;
    EXPECT_EQ(index_reads, c.aliases ? 2u : 1u);
    // Without aliases the array must stay null, and with them it must be there; one comparison
    // covers both directions.
    EXPECT_EQ(data_set.alias_index == nullptr, !c.aliases);
  }
}

// A trailing partial record is ignored by the count and is no error. Sizes sit just below, on and
// just above record boundaries.
TEST_F(LoadTest, CountsOnlyWholeRecords) {
  struct Case {
    std::size_t conference_bytes, area_bytes, user_bytes;
    std::int16_t conferences, areas, users;
  };
  // Conference and user records are 256 bytes, area records 1280. So 600 bytes hold 2 conferences
  // (512, with 88 left over), 1279 bytes hold no area, 2561 hold 2 and 3839 still 2, one byte
  // short of a third.
  const std::vector<Case> cases{
      {600, 0, 0, 2, 0, 0},     {255, 1279, 255, 0, 0, 0}, {256, 1280, 256, 1, 1, 1},
      {511, 2561, 513, 1, 2, 2}, {0, 3839, 767, 0, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("MCONF " + std::to_string(c.conference_bytes) + ", FAREA " + std::to_string(c.area_bytes) +
                 ", USERS " + std::to_string(c.user_bytes) + " bytes");
    reset_data_set();
    data_set.home_directory = home();
    // A bare board without aliases, so no alias index is needed; the record files are then written
    // with sizes of the test's choosing.
    make_bare_board(false);
    write("MWORK/MCONF.DAT", pattern_bytes(c.conference_bytes, 1));
    write("MWORK/FAREA.DAT", pattern_bytes(c.area_bytes, 2));
    write("MWORK/USERS.DAT", pattern_bytes(c.user_bytes, 3));
    // An index longer than the users: only the first user_count entries count.
    write("MWORK/USERS.IDX", pattern_bytes(6 * 5, 4));
    write("MWORK/USERS.SUP", "");
    load_data_set();
    EXPECT_EQ(data_set.conference_count, c.conferences);
    EXPECT_EQ(data_set.file_area_count, c.areas);
    EXPECT_EQ(data_set.user_count, c.users);
    // The record size follows the whole records counted, not the file lengths: the first case
    // gives 2 * 10 + 0 * 2 = 20.
    EXPECT_EQ(data_set.supplement_size, c.conferences * 10 + c.areas * 2);
    // With no users there is no index to compare.
    if (c.users > 0) {
      const std::string loaded = image(data_set.user_index, static_cast<std::size_t>(c.users));
      // For 2 users the loaded image is 12 bytes, so it is compared with the first 12 of the 30
      // written.
      EXPECT_EQ(loaded, pattern_bytes(6 * 5, 4).substr(0, loaded.size()));
    }
  }
}

// On a board without record files the load succeeds. Each file is created with length 0, each
// count is 0, and no array is allocated for a count of 0.
TEST_F(LoadTest, MissingRecordFilesAreCreatedEmpty) {
  make_bare_board(true);
  load_data_set();
  for (const char* file : {"MWORK/MCONF.DAT", "MWORK/FAREA.DAT", "MWORK/USERS.DAT", "MWORK/USERS.IDX",
                           "MWORK/ALIAS.IDX", "MWORK/USERS.SUP"}) {
    EXPECT_TRUE(exists(file)) << file;
    EXPECT_EQ(size(file), 0u) << file;
  }
  EXPECT_EQ(data_set.conference_count, 0);
  EXPECT_EQ(data_set.file_area_count, 0);
  EXPECT_EQ(data_set.user_count, 0);
  EXPECT_EQ(data_set.supplement_size, 0);
  EXPECT_EQ(data_set.conference_states, nullptr);
  EXPECT_EQ(data_set.area_flags, nullptr);
  EXPECT_EQ(data_set.user_index, nullptr);
  EXPECT_EQ(data_set.alias_index, nullptr);
}

// With the conference file gone the load goes on with 0 conferences, so the supplement record
// shrinks to the area flags: 4 areas * 2 bytes = 8. The flags must then be read from the start of
// the record.
TEST_F(LoadTest, MissingConferenceFileLeavesTheAreaFlagsAlone) {
  mkbbs::BoardOptions options = small_board();
  options.areas = 4;
  make_board(options);
  std::filesystem::remove(host("MWORK/MCONF.DAT"));
  load_data_set();
  EXPECT_EQ(size("MWORK/MCONF.DAT"), 0u);
  EXPECT_EQ(data_set.conference_count, 0);
  EXPECT_EQ(data_set.conference_states, nullptr);
  EXPECT_EQ(data_set.supplement_size, 8);
  // The supplement file written for two conferences is now read as flags
  // only, record boundaries moving with the new size.
  read_supplement(2);
  const std::string sup = read("MWORK/USERS.SUP");
  // User 2's record now starts at (2 - 1) * 8 = 8 and is 8 bytes long. In the file as it was
  // written, with 28 bytes per user, those bytes still lie inside the first user's record.
  EXPECT_EQ(image(data_set.area_flags, 4), sup.substr(8, 8));
}

// The first open must not create or empty anything; a second, creating open follows when the first
// reports that the file does not exist. Only FAREA.DAT, which was removed, appears twice in the
// list.
TEST_F(LoadTest, AnExistingFileIsOpenedOnceAndAMissingOneCreatedByTheSecondOpen) {
  make_board(small_board());
  std::filesystem::remove(host("MWORK/FAREA.DAT"));
  FileDouble files;
  ScopedFileServices installed(files);
  load_data_set();
  std::vector<std::string> opens;
  for (const auto& call : files.calls_of(CallKind::open)) {
    opens.push_back(call.path.substr(home().size() + 1) + (call.handle < 0 ? " ENOENT" : ""));
    // ENOENT is the error that permits the creating open. The failure cases further down refuse
    // opens in other ways and expect no file to be changed.
    if (call.handle < 0) {
      EXPECT_EQ(call.error, ENOENT);
    }
  }
  const std::vector<std::string> expected{"SYSDAT1.DAT",          "MWORK\\MCONF.DAT",  "MWORK\\FAREA.DAT ENOENT",
                                          "MWORK\\FAREA.DAT",     "MWORK\\USERS.DAT", "MWORK\\USERS.IDX",
                                          "MWORK\\ALIAS.IDX",     "MWORK\\USERS.SUP"};
  EXPECT_EQ(opens, expected);
  EXPECT_EQ(size("MWORK/FAREA.DAT"), 0u);
}

// A user count of 0 must not make the load skip the indexes: both are still opened, and so created
// when missing, though nothing is read from them.
TEST_F(LoadTest, ZeroUsersStillOpenBothIndexes) {
  mkbbs::BoardOptions options = small_board(true);
  options.users = 0;
  make_board(options);
  // Both files are removed first, so that finding them afterwards proves the load opened them.
  std::filesystem::remove(host("MWORK/USERS.IDX"));
  std::filesystem::remove(host("MWORK/ALIAS.IDX"));
  load_data_set();
  EXPECT_EQ(data_set.user_count, 0);
  EXPECT_TRUE(exists("MWORK/USERS.IDX"));
  EXPECT_TRUE(exists("MWORK/ALIAS.IDX"));
  EXPECT_EQ(data_set.user_index, nullptr);
  EXPECT_EQ(data_set.alias_index, nullptr);
}

TEST_F(LoadTest, HoldsTheLargestUserCount) {
  // 32767 users: the indexes are 196,602 bytes each, beyond a 16-bit size.
  make_bare_board(true);
  write("MWORK/MCONF.DAT", "");
  write("MWORK/FAREA.DAT", "");
  write("MWORK/USERS.DAT", "");
  // Growing the empty file gives 32767 records of zero bytes, 8,388,352 bytes in all, without
  // building them in memory. The load needs the length to count users.
  std::filesystem::resize_file(host("MWORK/USERS.DAT"), 32767u * 256u);
  std::string index;
  for (int u = 1; u <= 32767; ++u) {
    UserIndexEntry entry{};
    // Gives each entry its own key. The largest, 32767 * 131071 = 4,294,803,457, still fits in 32
    // bits, so no key wraps round.
    entry.set_key(static_cast<std::uint32_t>(u) * 131071u);
    entry.set_user_number(static_cast<std::int16_t>(u));
    index += bytes_of(entry);
  }
  write("MWORK/USERS.IDX", index);
  write("MWORK/ALIAS.IDX", index);
  load_data_set();
  EXPECT_EQ(data_set.user_count, 32767);
  EXPECT_EQ(image(data_set.user_index, 32767), index);
  // The array counts from 0, so user 32767 is element 32766. A size cut to 16 bits would have lost
  // the entries at the end.
  EXPECT_EQ(data_set.alias_index[32766].user_number(), 32767);
}

// Declared ahead because FatalCase takes the fixture by reference, while the fixture's run() takes
// a vector of FatalCase.
class LoadFailureTest;

// One load that must end the process with status 1. The output is compared whole, and a file named
// in not_created shows how far the load got before it stopped.
struct FatalCase {
  const char* what;
  std::function<void(LoadFailureTest&)> prepare;  // shapes the board, in the parent
  const char* expected_output;
  std::vector<std::string> not_created;  // files that must not appear
};

// The public methods let the prepare functions, which are not members and get the fixture by
// reference, shape the board. run() then takes a table of cases through the same steps: clear,
// prepare, snapshot, load in a child, compare.
class LoadFailureTest : public BoardTest {
 public:
  void make(const mkbbs::BoardOptions& options) { make_board(options); }
  void bare(bool aliases) { make_bare_board(aliases); }
  void put(const std::string& file, const std::string& bytes) { write(file, bytes); }
  // Sets the length without writing data. The file must exist already, which is why the cases put
  // an empty one first.
  void grow(const std::string& file, std::uintmax_t bytes) { std::filesystem::resize_file(host(file), bytes); }
  void remove(const std::string& file) { std::filesystem::remove(host(file)); }
  void make_directory(const std::string& file) { std::filesystem::create_directory(host(file)); }

 protected:
  // Each case on a board of its own: load in a child, compare the message,
  // and check that the failing load changed no file that was there.
  void run(const std::vector<FatalCase>& cases) {
    for (const FatalCase& c : cases) {
      SCOPED_TRACE(c.what);
      // Clears what the case before left, including files its failed load created, which would
      // otherwise spoil the not_created checks.
      for (const auto& entry : std::filesystem::directory_iterator(home())) std::filesystem::remove_all(entry.path());
      c.prepare(*this);
      // Taken after prepare, so the case's own changes to the board are not counted against the
      // load.
      const auto before = snapshot(home());
      // The failing load ends its process, so it runs in a child and the test program goes on to
      // the next case.
      const ChildResult result = run_in_child([] { load_data_set(); });
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(escaped(result.output), escaped(c.expected_output));
      for (const auto& file : c.not_created) EXPECT_FALSE(exists(file)) << file;
      const auto after = snapshot(home());
      // Goes through the files that were there before. A file the load newly creates is allowed
      // here and is checked through not_created.
      for (const auto& [name, bytes] : before) {
        // Stops the run when a file is missing, because at() below would throw for it.
        ASSERT_TRUE(after.count(name)) << name;
        // Compared as a plain truth value, so a failure prints the name and not the contents,
        // which reach 41,943,040 bytes in the area file case.
        EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
      }
    }
  }
};

// Each case breaks one file and expects the message for that file. The files listed as not created
// come later in the load order, so their absence shows that the load stopped at the broken one.
TEST_F(LoadFailureTest, EndsWithTheFilesMessage) {
  run({
      {"system file missing",
       [](LoadFailureTest& t) {
         t.bare(false);
         t.remove("SYSDAT1.DAT");
       },
       "\nUnable to open: SYSDAT1.DAT\n\n", {"SYSDAT1.DAT", "MWORK/MCONF.DAT"}},
      {"system file shorter than its record",
       [](LoadFailureTest& t) {
         t.bare(false);
         // The open succeeds and the short read fails, so this is a read error where the missing
         // file above is an open error.
         t.put("SYSDAT1.DAT", pattern_bytes(200, 1));
       },
       "\nDisk read error: SYSDAT1.DAT\n\n", {"MWORK/MCONF.DAT"}},
      {"user index missing while users exist",
       [](LoadFailureTest& t) {
         t.make(small_board());
         // The index is created empty by the second open, and then the read for 3 users finds no
         // bytes. So a missing index ends in a read error and not an open error.
         t.remove("MWORK/USERS.IDX");
         // Removed so that its absence afterwards shows the load did not go on to the supplement
         // file.
         t.remove("MWORK/USERS.SUP");
       },
       "\nDisk read error: USERS.IDX\n\n", {"MWORK/USERS.SUP"}},
      {"user index shorter than the users",
       [](LoadFailureTest& t) {
         t.make(small_board());
         // One byte short of the 18 that 3 users need. No part of a short index is accepted.
         t.put("MWORK/USERS.IDX", pattern_bytes(17, 2));
       },
       "\nDisk read error: USERS.IDX\n\n", {}},
      {"alias index missing while users exist",
       [](LoadFailureTest& t) {
         t.make(small_board());
         t.remove("MWORK/ALIAS.IDX");
         t.remove("MWORK/USERS.SUP");
       },
       "\nDisk read error: ALIAS.IDX\n\n", {"MWORK/USERS.SUP"}},
      {"conference file is a directory",
       [](LoadFailureTest& t) {
         t.make(small_board());
         t.remove("MWORK/MCONF.DAT");
         // A directory in the file's place exists but cannot be opened as a file, so the creating
         // open does not help.
         t.make_directory("MWORK/MCONF.DAT");
       },
       "\nUnable to open: MCONF.DAT\n\n", {}},
      {"conference file of 32768 records",
       [](LoadFailureTest& t) {
         t.bare(false);
         t.put("MWORK/MCONF.DAT", "");
         // One record beyond 32767, the largest value of the signed 16-bit counts.
         t.grow("MWORK/MCONF.DAT", 32768u * 256u);
       },
       "\nToo many records: MCONF.DAT\n\n", {"MWORK/FAREA.DAT", "MWORK/USERS.DAT"}},
      {"file area file of 32768 records",
       [](LoadFailureTest& t) {
         t.bare(false);
         t.put("MWORK/MCONF.DAT", "");
         // Both files are put in place empty, so the conference file passes with a count of 0 and
         // the load reaches the area file.
         t.put("MWORK/FAREA.DAT", "");
         t.grow("MWORK/FAREA.DAT", 32768u * 1280u);
       },
       "\nToo many records: FAREA.DAT\n\n", {"MWORK/USERS.DAT"}},
      {"user file of 40000 records",
       [](LoadFailureTest& t) {
         t.bare(true);
         t.put("MWORK/USERS.DAT", "");
         // Cut to 16 signed bits, 40000 would become -25536. The count has to be checked before it
         // is narrowed.
         t.grow("MWORK/USERS.DAT", 40000u * 256u);
       },
       "\nToo many records: USERS.DAT\n\n", {"MWORK/USERS.IDX", "MWORK/ALIAS.IDX", "MWORK/USERS.SUP"}},
      {"supplement of 32768 bytes (3276 conferences, 4 areas)",
       [](LoadFailureTest& t) {
         t.bare(false);
         t.put("MWORK/MCONF.DAT", "");
         // Here both counts are in range and their combined size is not: 3276 * 10 + 4 * 2 =
         // 32768, one above 32767. USERS.DAT is not created, so the size is checked before the
         // user file is opened.
         t.grow("MWORK/MCONF.DAT", 3276u * 256u);
         t.put("MWORK/FAREA.DAT", "");
         t.grow("MWORK/FAREA.DAT", 4u * 1280u);
       },
       "\nRecord too large: USERS.SUP\n\n", {"MWORK/USERS.DAT", "MWORK/USERS.SUP"}},
  });
}

// Looks at the file the failed load leaves behind. run() would not notice it, since it compares
// the files that were there before.
TEST_F(LoadFailureTest, AMissingUserIndexIsLeftCreatedEmpty) {
  make(small_board());
  remove("MWORK/USERS.IDX");
  const ChildResult result = run_in_child([] { load_data_set(); });
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "\nDisk read error: USERS.IDX\n\n");
  EXPECT_TRUE(exists("MWORK/USERS.IDX"));
  EXPECT_EQ(size("MWORK/USERS.IDX"), 0u);
}

// Sizes are sums of tens and twos and so are even, which makes 32766 the largest one below the
// limit. The load runs in the test's own process, as it must not fail.
TEST_F(LoadFailureTest, TheLargestSupplementStillLoads) {
  // 3276 conferences and 3 areas make 32766 bytes, within the limit.
  bare(false);
  put("MWORK/MCONF.DAT", "");
  grow("MWORK/MCONF.DAT", 3276u * 256u);
  put("MWORK/FAREA.DAT", "");
  grow("MWORK/FAREA.DAT", 3u * 1280u);
  load_data_set();
  EXPECT_EQ(data_set.supplement_size, 32766);
}

TEST_F(LoadFailureTest, EveryFailedAllocationEndsWithTheMemoryMessage) {
  // 7 conferences, 5 areas and 3 users give arrays of 70, 10 and 18 bytes;
  // the two 18-byte ones are the user index, then the alias index.
  struct Case {
    const char* what;
    // The length in bytes of the array whose allocation fails. The counts below are picked so that
    // the conference states, the area flags and the indexes have different lengths.
    std::size_t bytes;
    // Which allocation of that length fails, counted from 1; it tells the two indexes apart. 0
    // arms no failure.
    int occurrence;
    int status;
    const char* output;
  };
  // The first case is the control: the same board loads in a child with status 0 and no output, so
  // the later failures come from the allocation alone.
  const std::vector<Case> cases{
      {"nothing fails", 0, 0, 0, ""},
      {"conference states", 70, 1, 1, "\nNot enough memory!\n\n"},
      {"area flags", 10, 1, 1, "\nNot enough memory!\n\n"},
      {"user index", 18, 1, 1, "\nNot enough memory!\n\n"},
      {"alias index", 18, 2, 1, "\nNot enough memory!\n\n"},
  };
  mkbbs::BoardOptions options;
  options.conferences = 7;
  options.areas = 5;
  options.users = 3;
  make(options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult result = run_in_child([&c] {
      // Armed inside the child and just before the load, so that it strikes the load's arrays and
      // not those of the test program.
      if (c.occurrence > 0) testing::fail_array_allocation(c.bytes, c.occurrence);
      load_data_set();
    });
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(escaped(result.output), escaped(c.output));
  }
}

class AccessTest : public BoardTest {};

// Reads each record of every family, compares it with its bytes in the file, and writes it back
// unchanged. Since the write puts back the same bytes, the snapshot taken at the start stays valid
// for the records still to be read.
TEST_F(AccessTest, RecordsReadAndWrittenBackLeaveEveryFileIdentical) {
  mkbbs::BoardOptions options;
  options.users = 6;
  options.conferences = 4;
  options.areas = 3;
  options.messages = 5;
  options.names = mkbbs::NameKind::mixed;
  // Half-corrupt records and mixed names are asked for, so the round trip must carry bytes through
  // as they are and not tidy them up.
  options.corrupt_percent = 50;
  make_board(options);
  const auto before = snapshot(home());
  load_data_set();

  read_system_record();
  write_system_record();
  open_conferences();
  for (std::int16_t n = 1; n <= data_set.conference_count; ++n) {
    read_conference(n);
    EXPECT_EQ(bytes_of(data_set.conference_record), record_of(before.at("MWORK/MCONF.DAT"), static_cast<std::size_t>(n), 256));
    // These writes return the number of records written, so the test checks for 1. write_user and
    // write_supplement below give nothing to check here; on failure they end the process.
    EXPECT_EQ(write_conference(n), 1);
  }
  open_file_areas();
  EXPECT_EQ(count_file_areas(), 3);
  for (std::int16_t n = 1; n <= 3; ++n) {
    read_file_area(n);
    EXPECT_EQ(bytes_of(data_set.file_area_record), record_of(before.at("MWORK/FAREA.DAT"), static_cast<std::size_t>(n), 1280));
    EXPECT_EQ(write_file_area(n), 1);
  }
  // The pointer and index files belong to one conference and are opened by its number. This has to
  // come before the counts and reads, which use the open streams.
  open_message_pointers(1);
  open_message_index(1);
  EXPECT_EQ(count_message_pointers(), 5);
  EXPECT_EQ(count_message_index(), 5);
  for (std::int16_t n = 1; n <= 5; ++n) {
    read_message_pointer(n);
    // Pointer records are 239 bytes and message index records 16; record numbers start at 1 in
    // both files.
    EXPECT_EQ(bytes_of(data_set.message_pointer_record), record_of(before.at("MWORK/M0001.PTR"), static_cast<std::size_t>(n), 239));
    EXPECT_EQ(write_message_pointer(n), 1);
    read_message_index(n);
    EXPECT_EQ(bytes_of(data_set.message_index_record), record_of(before.at("MWORK/M0001.IDX"), static_cast<std::size_t>(n), 16));
    EXPECT_EQ(write_message_index(n), 1);
  }
  for (std::int16_t n = 1; n <= data_set.user_count; ++n) {
    read_user(n);
    EXPECT_EQ(bytes_of(data_set.user_record), record_of(before.at("MWORK/USERS.DAT"), static_cast<std::size_t>(n), 256));
    write_user(n);
    read_supplement(n);
    // The supplement is loaded into two arrays, and together they must equal the record: 4
    // conferences * 10 + 3 areas * 2 = 46 bytes, conference entries first.
    EXPECT_EQ(image(data_set.conference_states, 4) + image(data_set.area_flags, 3), record_of(before.at("MWORK/USERS.SUP"), static_cast<std::size_t>(n), 46));
    write_supplement(n);
  }
  // Everything is closed before the final snapshot, so it sees the files as the writes left them.
  close_all_streams();
  EXPECT_TRUE(snapshot(home()) == before);
}

// Changes one field of a user record and two of a supplement, then patches the same bytes into the
// original images. Comparing whole files shows that neighbouring fields and other users' records
// stayed as they were.
TEST_F(AccessTest, AWriteChangesOnlyItsRecordsFields) {
  make_board(small_board());
  const std::string users = read("MWORK/USERS.DAT");
  const std::string sup = read("MWORK/USERS.SUP");
  load_data_set();

  read_user(2);
  // Four different bytes, so a wrong byte order would show.
  data_set.user_record.set_posted_total(0x01020304u);
  write_user(2);
  read_supplement(3);
  // A negative value, so the sign has to reach all four bytes on disk.
  data_set.conference_states[1].set_last_read(-7);
  data_set.area_flags[0].set_value(9);
  write_supplement(3);
  close_all_streams();

  std::string expected_users = users;
  // User 2's record starts at 256 and the posted total lies 181 bytes into it, at 437. The low
  // byte comes first: 04 03 02 01.
  expected_users.replace(256 + 181, 4, std::string("\x04\x03\x02\x01", 4));
  EXPECT_TRUE(read("MWORK/USERS.DAT") == expected_users);
  std::string expected_sup = sup;
  // User 3's record starts at 2 * 24 = 48, the second conference entry 10 bytes on, and its
  // last-read number 4 bytes into that, at 62. -7 is FFFFFFF9, stored low byte first.
  expected_sup.replace(2 * 24 + 10 + 4, 4, std::string("\xF9\xFF\xFF\xFF", 4));
  // The flags follow the 20 bytes of conference entries, so the first one is at 48 + 20 = 68. The
  // length is given to the string because a zero byte would otherwise end it.
  expected_sup.replace(2 * 24 + 20, 2, std::string("\x09\x00", 2));
  EXPECT_TRUE(read("MWORK/USERS.SUP") == expected_sup);
}

TEST_F(AccessTest, ASupplementMovesAsOneSeekAndOneLockedTransfer) {
  make_board(small_board());
  load_data_set();
  // Installed after the load, so that the counts below cover the one read and the one write alone.
  FileDouble files;
  ScopedFileServices installed(files);
  read_supplement(3);
  write_supplement(3);
  const auto reads = files.calls_of(CallKind::read);
  const auto writes = files.calls_of(CallKind::write);
  // Checked before the elements are used, and also the point of the test: one transfer each way,
  // at (3 - 1) * 24 = 48.
  ASSERT_EQ(reads.size(), 1u);
  ASSERT_EQ(writes.size(), 1u);
  // The whole record, conference entries and flags, under one lock: another
  // node never sees it half written, nor we it half updated.
  EXPECT_EQ(reads[0].offset, 48);
  EXPECT_EQ(reads[0].length, 24u);
  EXPECT_EQ(writes[0].offset, 48);
  EXPECT_EQ(writes[0].length, 24u);
  const auto locks = files.calls_of(CallKind::lock);
  // One lock for the read and one for the write, each covering exactly the 24 bytes moved.
  ASSERT_EQ(locks.size(), 2u);
  for (const auto& lock : locks) {
    EXPECT_EQ(lock.offset, 48);
    EXPECT_EQ(lock.length, 24u);
  }
  EXPECT_EQ(files.count(CallKind::unlock), 2u);
  EXPECT_EQ(files.locks_held(), 0u);
}

// With no conferences and no areas the record has 0 bytes. Reading or writing it returns without
// any transfer and without growing the file, whatever the user number.
TEST_F(AccessTest, EmptySupplementsMoveNothing) {
  mkbbs::BoardOptions options = small_board();
  options.conferences = 0;
  options.areas = 0;
  options.messages = 0;
  make_board(options);
  load_data_set();
  EXPECT_EQ(data_set.supplement_size, 0);
  FileDouble files;
  ScopedFileServices installed(files);
  read_supplement(1);
  write_supplement(3);
  EXPECT_EQ(files.count(CallKind::read), 0u);
  EXPECT_EQ(files.count(CallKind::write), 0u);
  EXPECT_EQ(size("MWORK/USERS.SUP"), 0u);
}

// The number is padded with zeros to four digits, and a longer one is written in full: 7 gives
// M0007, 12345 gives M12345. These conferences are beyond the board's two, so the files do not
// exist and are created empty, which is why both counts are 0.
TEST_F(AccessTest, ConferenceNumbersNameTheirMessageFiles) {
  make_board(small_board());
  load_data_set();
  struct Case {
    std::int16_t conference;
    const char* pointer_file;
    const char* index_file;
  };
  for (const Case& c : {Case{7, "M0007.PTR", "M0007.IDX"}, Case{12345, "M12345.PTR", "M12345.IDX"},
                        Case{32767, "M32767.PTR", "M32767.IDX"}}) {
    SCOPED_TRACE(c.pointer_file);
    open_message_pointers(c.conference);
    open_message_index(c.conference);
    EXPECT_EQ(count_message_pointers(), 0);
    EXPECT_EQ(count_message_index(), 0);
    // Closed before the next case, which opens the same two stream members for another conference.
    close_all_streams();
    EXPECT_TRUE(exists(std::string("MWORK/") + c.pointer_file));
    EXPECT_TRUE(exists(std::string("MWORK/") + c.index_file));
  }
}

// The separator is added without looking at the end of the home directory, so one that ends in a
// backslash gets a second. The paths are expected exactly so, and the board must still load
// through them.
TEST_F(AccessTest, AHomeDirectoryEndingInABackslashGivesADoubledOne) {
  make_board(small_board());
  data_set.home_directory = home() + "\\";
  FileDouble files;
  ScopedFileServices installed(files);
  load_data_set();
  const auto opens = files.calls_of(CallKind::open);
  // front() and back() need a list that is not empty.
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.front().path, home() + "\\\\SYSDAT1.DAT");
  EXPECT_EQ(opens.back().path, home() + "\\\\MWORK\\USERS.SUP");
  EXPECT_EQ(data_set.user_count, 3);
}

TEST_F(AccessTest, CloseAllStreamsClosesAndClearsEveryMember) {
  make_board(small_board());
  load_data_set();
  open_conferences();
  open_file_areas();
  open_message_pointers(1);
  open_message_index(2);
  FileDouble files;
  ScopedFileServices installed(files);
  close_all_streams();
  // Two streams are left open by the load and four were opened here: 2 + 4 = 6.
  EXPECT_EQ(files.count(CallKind::close), 6u);
  for (platform::Stream* stream : {data_set.conference_stream, data_set.message_pointer_stream,
                                   data_set.message_index_stream, data_set.file_area_stream,
                                   data_set.user_stream, data_set.supplement_stream}) {
    EXPECT_EQ(stream, nullptr);
  }
  // The members are null after the first call, so a second one closes nothing and the count stays
  // at 6.
  close_all_streams();
  EXPECT_EQ(files.count(CallKind::close), 6u);
}

// However a batch is broken up by refused locks, the caller must get the same records in the same
// order as from single reads. Three kinds of fault are run from two starting points, on one board
// and one set of open streams.
TEST_F(AccessTest, ConferencesReadInBatchesAreTheRecordsOneByOne) {
  mkbbs::BoardOptions options = small_board();
  options.conferences = 5;
  make_board(options);
  const auto before = snapshot(home());
  FileDouble files;
  ScopedFileServices installed(files);
  load_data_set();
  open_conferences();
  // The same records in batches, from the first and from a later one: as
  // they come, with the batch's lock and its first record's refused a while
  // (waited for), and with the batch's lock refused and then a later
  // conference's (the batch ends before it and the next begins with it).
  struct Faults {
    const char* what;
    std::function<void(FileDouble&)> arm;
  };
  const std::vector<Faults> faults{
      {"none", [](FileDouble&) {}},
      {"locks refused 3 times", [](FileDouble& f) { f.refuse_locks(3); }},
      {"a later conference held",
       [](FileDouble& f) {
         // Counting lock calls alone makes 1 and 3 lock numbers: the first is the batch's lock,
         // and the third comes after the first conference's own lock was granted, so it falls on a
         // later conference.
         f.count_only(platform::testing::kind_bit(CallKind::lock));
         f.fail_call(1, EAGAIN);
         f.fail_call(3, EAGAIN);
       }},
  };
  for (const Faults& fault : faults) {
    for (const std::int16_t first : {std::int16_t{1}, std::int16_t{3}}) {
      SCOPED_TRACE(std::string(fault.what) + ", from conference " + std::to_string(first));
      // Room from first to the last conference: 5 records from conference 1, 3 from conference 3.
      std::vector<ConferenceRecord> records(static_cast<std::size_t>(data_set.conference_count - first + 1));
      // The double is shared by all passes, so the faults and the call filter of the pass before
      // must go before new ones are armed.
      files.clear_faults();
      fault.arm(files);
      read_conferences(first, static_cast<int>(records.size()), records.data());
      for (std::size_t i = 0; i < records.size(); ++i) {
        // records[0] is conference first, not conference 1: from 3, element 2 is conference 5.
        const std::size_t n = static_cast<std::size_t>(first) + i;
        EXPECT_EQ(bytes_of(records[i]), record_of(before.at("MWORK/MCONF.DAT"), n, 256)) << "conference " << n;
      }
    }
  }
  EXPECT_EQ(files.locks_held(), 0u);
}

// The program asks for upper-case names while the board's files are in lower case. They must be
// found and used, not created a second time beside the old ones.
TEST_F(AccessTest, ABoardInLowerCaseNamesLoads) {
  mkbbs::BoardOptions options = small_board();
  options.lower_case = true;
  make_board(options);
  // Makes sure the board really has lower-case names; otherwise the load would prove nothing.
  ASSERT_TRUE(exists("mwork/users.sup"));
  load_data_set();
  EXPECT_EQ(data_set.user_count, 3);
  EXPECT_EQ(data_set.conference_count, 2);
  open_message_index(1);
  EXPECT_EQ(count_message_index(), 5);
  // A MWORK directory here would mean that a new set of files was started.
  EXPECT_FALSE(exists("MWORK"));
}

// A record operation that fails, run in a child after the board is loaded.
struct FailureCase {
  const char* what;
  // Does its own load, because some faults must be armed before it and others after it, so that
  // the load itself gets through.
  std::function<void(FileDouble&)> act;
  const char* expected_output;
  // Fatal errors end with 1; the case of the unchecked writes sets 0, as its process runs to the
  // end.
  int expected_status = 1;
};

class FailureTest : public BoardTest {};

TEST_F(FailureTest, EachFamilyPrintsItsMessageAndChangesNothing) {
  constexpr int always = FileDouble::always;
  // Call numbers start at 1, so the number counted so far plus 1 is the next call. That call and
  // those after it fail, which leaves trying again no way through.
  const auto from_now = [](FileDouble& f, int error) { f.fail_call(f.calls_counted() + 1, error, Repeat::from_then_on); };
  const std::vector<FailureCase> cases{
      // Opens refused on every attempt (access denied): no second, emptying open.
      {"open SYSDAT1.DAT", [](FileDouble& f) { f.refuse_opens(always, "SYSDAT1.DAT"); load_data_set(); },
       "\nUnable to open: SYSDAT1.DAT\n\n"},
      {"open MCONF.DAT", [](FileDouble& f) { f.refuse_opens(always, "MCONF.DAT"); load_data_set(); },
       "\nUnable to open: MCONF.DAT\n\n"},
      {"open FAREA.DAT", [](FileDouble& f) { f.refuse_opens(always, "FAREA.DAT"); load_data_set(); },
       "\nUnable to open: FAREA.DAT\n\n"},
      {"open USERS.DAT", [](FileDouble& f) { f.refuse_opens(always, "USERS.DAT"); load_data_set(); },
       "\nUnable to open: USERS.DAT\n\n"},
      {"open USERS.IDX", [](FileDouble& f) { f.refuse_opens(always, "USERS.IDX"); load_data_set(); },
       "\nUnable to open: USERS.IDX\n\n"},
      {"open ALIAS.IDX", [](FileDouble& f) { f.refuse_opens(always, "ALIAS.IDX"); load_data_set(); },
       "\nUnable to open: ALIAS.IDX\n\n"},
      {"open USERS.SUP", [](FileDouble& f) { f.refuse_opens(always, "USERS.SUP"); load_data_set(); },
       "\nUnable to open: USERS.SUP\n\n"},
      {"open M0001.PTR",
       [](FileDouble& f) { load_data_set(); f.refuse_opens(always, "M0001.PTR"); open_message_pointers(1); },
       "\nUnable to open: Conference PTR file\n\n"},
      {"open M0001.IDX",
       [](FileDouble& f) { load_data_set(); f.refuse_opens(always, "M0001.IDX"); open_message_index(1); },
       "\nUnable to open: Conference IDX file\n\n"},
      {"open SYSDAT1.DAT to write",
       [](FileDouble& f) { load_data_set(); f.refuse_opens(always, "SYSDAT1.DAT"); write_system_record(); },
       "\nUnable to open: SYSDAT1.DAT\n\n"},

      // Seeks before the first record.
      {"seek to read conference 0", [](FileDouble&) { load_data_set(); open_conferences(); read_conference(0); },
       "\nDisk read error: MCONF.DAT\n\n"},
      {"seek to read pointer 0", [](FileDouble&) { load_data_set(); open_message_pointers(1); read_message_pointer(0); },
       "\nDisk read error: Conference PTR file\n\n"},
      {"seek to read index record 0", [](FileDouble&) { load_data_set(); open_message_index(1); read_message_index(0); },
       "\nDisk read error: Conference IDX file\n\n"},
      {"seek to read file area 0", [](FileDouble&) { load_data_set(); open_file_areas(); read_file_area(0); },
       "\nDisk read error: FAREA.DAT\n\n"},
      {"seek to read user -5", [](FileDouble&) { load_data_set(); read_user(-5); },
       "\nDisk read error: USERS.DAT\n\n"},
      {"seek to read supplement 0", [](FileDouble&) { load_data_set(); read_supplement(0); },
       "\nDisk read error: USERS.SUP\n\n"},
      {"seek to write conference 0", [](FileDouble&) { load_data_set(); open_conferences(); write_conference(0); },
       "\nDisk write error: MCONF.DAT\n\n"},
      {"seek to write pointer 0", [](FileDouble&) { load_data_set(); open_message_pointers(1); write_message_pointer(0); },
       "Disk write error: Conference PTR file\n\n"},
      {"seek to write index record 0",
       [](FileDouble&) { load_data_set(); open_message_index(1); write_message_index(0); },
       "\nDisk write error: Conference IDX file\n\n"},
      {"seek to write file area 0", [](FileDouble&) { load_data_set(); open_file_areas(); write_file_area(0); },
       "\nDisk write error: FAREA.DAT\n\n"},
      {"seek to write user 0", [](FileDouble&) { load_data_set(); write_user(0); },
       "\nDisk write error: USERS.DAT\n\n"},
      {"seek to write supplement 0", [](FileDouble&) { load_data_set(); write_supplement(0); },
       "\nDisk write error: USERS.SUP\n\n"},

      // Reads whose lock is refused on every attempt.
      {"read SYSDAT1.DAT", [](FileDouble& f) { f.refuse_locks(always); read_system_record(); },
       "\nDisk read error: SYSDAT1.DAT\n\n"},
      {"read a conference",
       [](FileDouble& f) { load_data_set(); open_conferences(); f.refuse_locks(always); read_conference(1); },
       "\nDisk read error: MCONF.DAT\n\n"},
      {"read a pointer",
       [](FileDouble& f) { load_data_set(); open_message_pointers(1); f.refuse_locks(always); read_message_pointer(1); },
       "\nDisk read error: Conferece PTR file\n\n"},
      {"read an index record",
       [](FileDouble& f) { load_data_set(); open_message_index(1); f.refuse_locks(always); read_message_index(1); },
       "\nDisk read error: Conference IDX file\n\n"},
      {"read a file area",
       [](FileDouble& f) { load_data_set(); open_file_areas(); f.refuse_locks(always); read_file_area(1); },
       "\nDisk read error: FAREA.DAT\n\n"},
      {"read a user", [](FileDouble& f) { load_data_set(); f.refuse_locks(always); read_user(1); },
       "\nDisk read error: USERS.DAT\n\n"},
      {"read a supplement", [](FileDouble& f) { load_data_set(); f.refuse_locks(always); read_supplement(1); },
       "\nDisk read error: USERS.SUP\n\n"},
      {"open USERS.IDX, I/O error: no emptying second open",
       [](FileDouble& f) {
         // Opens in order: SYSDAT1.DAT, MCONF.DAT, FAREA.DAT, USERS.DAT, USERS.IDX.
         f.count_only(platform::testing::kind_bit(CallKind::open));
         // On this complete board each file takes one open, so the fifth is USERS.IDX. The error
         // is not ENOENT, so there must be no creating open, which would empty the index.
         f.fail_call(5, EIO);
         load_data_set();
       },
       "\nUnable to open: USERS.IDX\n\n"},

      // Reads past the end, and reads failing with an I/O error.
      {"read pointer 6 of 5",
       [](FileDouble&) { load_data_set(); open_message_pointers(1); read_message_pointer(6); },
       "\nDisk read error: Conferece PTR file\n\n"},
      {"read conference 3 of 2", [](FileDouble&) { load_data_set(); open_conferences(); read_conference(3); },
       "\nDisk read error: MCONF.DAT\n\n"},
      // The conferences in batches fail as one read after another would.
      {"read conferences 2..3 of 2",
       [](FileDouble&) {
         load_data_set();
         open_conferences();
         ConferenceRecord records[2];
         // Conference 2 exists and conference 3 lies past the end, so the batch is only partly
         // there. That ends the process, just as a single read of conference 3 does.
         read_conferences(2, 2, records);
       },
       "\nDisk read error: MCONF.DAT\n\n"},
      {"read conferences, locks refused",
       [](FileDouble& f) {
         load_data_set();
         open_conferences();
         // Armed after the load and the open, so that the refusals meet the batch read and not the
         // steps before it.
         f.refuse_locks(always);
         ConferenceRecord records[2];
         read_conferences(1, 2, records);
       },
       "\nDisk read error: MCONF.DAT\n\n"},
      {"read conferences, I/O error",
       [&from_now](FileDouble& f) {
         load_data_set();
         open_conferences();
         // Armed last, so the next call counted by the double is already part of the batch read.
         from_now(f, EIO);
         ConferenceRecord records[2];
         read_conferences(1, 2, records);
       },
       "\nDisk read error: MCONF.DAT\n\n"},
      {"read user 4 of 3", [](FileDouble&) { load_data_set(); read_user(4); }, "\nDisk read error: USERS.DAT\n\n"},
      {"read a user, I/O error",
       [&from_now](FileDouble& f) { load_data_set(); from_now(f, EIO); read_user(2); },
       "\nDisk read error: USERS.DAT\n\n"},
      {"read a supplement, I/O error without locks",
       [&from_now](FileDouble& f) { load_data_set(); f.set_share_installed(0); from_now(f, EIO); read_supplement(2); },
       "\nDisk read error: USERS.SUP\n\n"},
      {"read the flags of a supplement, I/O error",
       [](FileDouble& f) {
         load_data_set();
         // Without locking the record moves in two transfers, conference entries and then flags,
         // so the flags can fail on their own.
         f.set_share_installed(0);
         f.fail_call(f.calls_counted() + 2, EIO);  // the first transfer is the conference part
         read_supplement(2);
       },
       "\nDisk read error: USERS.SUP\n\n"},

      // Checked writes.
      {"write SYSDAT1.DAT", [](FileDouble& f) { load_data_set(); f.refuse_locks(always); write_system_record(); },
       "\nDisk write error: SYSDAT1.DAT\n\n"},
      {"write a user", [](FileDouble& f) { load_data_set(); read_user(1); f.refuse_locks(always); write_user(1); },
       "\nDisk write error: USERS.DAT\n\n"},
      {"write a supplement",
       [](FileDouble& f) { load_data_set(); read_supplement(1); f.refuse_locks(always); write_supplement(1); },
       "\nDisk write error: USERS.SUP\n\n"},
      {"write the flags of a supplement, disk full",
       [](FileDouble& f) {
         load_data_set();
         // The record is written back just as it was read. The conference part that gets through
         // before the failure therefore leaves the file as it was, and the check for an unchanged
         // board holds.
         read_supplement(1);
         f.set_share_installed(0);
         // Lets the first transfer pass and fails from the second on, so writes tried after the
         // failure meet the full disk too.
         f.fail_call(f.calls_counted() + 2, ENOSPC, Repeat::from_then_on);
         write_supplement(1);
       },
       "\nDisk write error: USERS.SUP\n\n"},

      // Unchecked writes give their count back and print nothing.
      {"unchecked writes with locks refused",
       [](FileDouble& f) {
         load_data_set();
         open_conferences();
         open_file_areas();
         open_message_pointers(1);
         open_message_index(1);
         // Refused after the four files are open, so each write fails at its lock and leaves its
         // file alone. The four zeros printed are the returned counts.
         f.refuse_locks(always);
         std::printf("%d %d %d %d", write_conference(1), write_file_area(1), write_message_pointer(1),
                     write_message_index(1));
       },
       "0 0 0 0", 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh board, and the snapshot is taken before any fault is armed.
    make_board(small_board());
    const auto before = snapshot(home());
    FileDouble files;
    ScopedFileServices installed(files);
    // The faults are armed and the operation run inside the child, which the fatal message ends.
    const ChildResult result = run_in_child([&c, &files] { c.act(files); });
    EXPECT_EQ(result.status, c.expected_status);
    EXPECT_EQ(escaped(result.output), escaped(c.expected_output));
    // Applies to the refused writes and opens as well as to the reads: a failing operation must
    // leave every file as it was.
    EXPECT_TRUE(snapshot(home()) == before) << "the board changed";
  }
}

TEST_F(FailureTest, ASupplementFileShorterThanTheUserEndsTheRead) {
  // 3 users, 24-byte records: 20 bytes of conference entries, then 4 of flags.
  struct Case {
    std::size_t file_bytes;
    std::int16_t user;
    int status;
  };
  // 72 bytes hold all 3 users. User 3 starts at 48: 71 cuts the last flag, 68 ends after the
  // conference entries, 67 cuts into them, and 48 leaves nothing. User 2 ends at 48 and still
  // reads whole, while user 4 would start at the end of a full file.
  const std::vector<Case> cases{
      {72, 3, 0}, {71, 3, 1}, {68, 3, 1}, {67, 3, 1}, {48, 3, 1}, {48, 2, 0}, {72, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("USERS.SUP of " + std::to_string(c.file_bytes) + " bytes, user " + std::to_string(c.user));
    make_board(small_board());
    // Cuts the file in place, so what remains keeps its original contents. Each pass rebuilds the
    // board first.
    std::filesystem::resize_file(host("MWORK/USERS.SUP"), c.file_bytes);
    const ChildResult result = run_in_child([&c] {
      load_data_set();
      read_supplement(c.user);
    });
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(escaped(result.output), escaped(c.status == 0 ? "" : "\nDisk read error: USERS.SUP\n\n"));
  }
}

// A supplement write that reaches the file only in part is undone with what
// the file held before it: here the record of the write just before, so the
// record is wholly that one.
TEST_F(FailureTest, AWriteCutShortPutsBackThePreviousWrite) {
  make_board(small_board());
  const std::string before = read("MWORK/USERS.SUP");
  const ChildResult result = run_in_child([] {
    load_data_set();
    read_supplement(2);
    data_set.conference_states[0].set_last_read(111);
    // This write goes through in full before the double is installed. Its record, with 111, is the
    // one the file must hold in the end.
    write_supplement(2);
    data_set.conference_states[0].set_last_read(222);
    // The second write differs in both the conference part and the flags, so a mixture of the two
    // records would show.
    data_set.area_flags[1].set_value(7);
    FileDouble files;
    ScopedFileServices installed(files);
    // Writes alone are counted, so seeks, reads and locks do not shift the numbers of the two
    // faults below.
    files.count_only(platform::testing::kind_bit(CallKind::write));
    // The first write stops after 10 of 24 bytes, which is the first conference entry with 222
    // already in it.
    files.shorten_call(1, 10);
    // The write after it fails, so the record cannot be completed. No fault is set for later
    // writes, so the old bytes can be put back.
    files.fail_call(2, EIO);
    write_supplement(2);
  });
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(escaped(result.output), escaped("\nDisk write error: USERS.SUP\n\n"));
  std::string expected = before;
  ConferenceState first{};
  // User 2's record begins at (2 - 1) * 24 = 24. Changing the value through the record type leaves
  // the other bytes of the entry as they were.
  std::copy_n(expected.begin() + 24, ConferenceState::size, first.bytes.begin());
  first.set_last_read(111);
  std::copy(first.bytes.begin(), first.bytes.end(), expected.begin() + 24);
  EXPECT_EQ(read("MWORK/USERS.SUP"), expected);
}

// Message files are not looked at by the load, and opening one does not check its size; the limit
// applies when its records are counted. One file sits on the limit and the other one record over
// it.
TEST_F(FailureTest, AnOversizedMessageFileIsRefusedWhenCounted) {
  make_board(small_board());
  write("MWORK/M0002.IDX", "");
  // 32768 records of 16 bytes, 524,288 bytes in all: one record too many.
  std::filesystem::resize_file(host("MWORK/M0002.IDX"), 32768u * 16u);
  write("MWORK/M0002.PTR", "");
  // 32767 records of 239 bytes: the largest count still accepted.
  std::filesystem::resize_file(host("MWORK/M0002.PTR"), 32767u * 239u);
  const ChildResult pointers = run_in_child([] {
    load_data_set();
    open_message_pointers(2);
    // The count is printed because the child's output is how it gets back to the test.
    std::printf("%d", count_message_pointers());
  });
  EXPECT_EQ(pointers.status, 0);
  EXPECT_EQ(pointers.output, "32767");
  const ChildResult index = run_in_child([] {
    load_data_set();
    open_message_index(2);
    // The result is not printed, as this call ends the process with the message checked below.
    count_message_index();
  });
  EXPECT_EQ(index.status, 1);
  EXPECT_EQ(escaped(index.output), escaped("\nToo many records: Conference IDX file\n\n"));
}

}  // namespace
}  // namespace quorvane::bbsdata
