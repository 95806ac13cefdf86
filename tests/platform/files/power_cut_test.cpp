// The file double's power cut: what the disk keeps is what a real one may
// keep, and over many seeds every kind of outcome comes up, so that the
// sweeps built on it meet torn and lost writes and lost renames.

#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/files/file_services.h"
#include "platform/testing/file_child_process.h"
#include "platform/testing/file_double.h"
#include "platform/testing/file_temp_dir.h"

namespace quorvane::platform::testing {
namespace {

// Left by the child: the cut comes at its last call, a length.
void writes_and_renames(const TempDir& dir, std::uint64_t seed, bool flush_directory) {
  FileDouble files;
  files.cut_power_at(1000, seed);  // armed from the start; the real cut is set below
  const int data = files.open(dir.host("data.bin"), OpenMode::read_write_existing, share_deny_none);
  if (data < 0) ::_exit(101);
  files.write_at(data, "11", 2, 0);
  files.sync(data);
  files.write_at(data, "22", 2, 2);
  files.write_at(data, "33", 2, 2);
  files.write_at(data, "44", 2, 8);  // past the old end
  files.close(data);                 // a close is no flush
  files.replace(dir.host("new"), dir.host("target"));
  files.remove(dir.host("gone"));
  if (flush_directory) files.sync_directory(dir.host("target"));
  files.cut_power_at(files.calls_counted() + 1, seed);
  files.length(data);
  ::_exit(102);  // the cut did not come
}

struct Outcome {
  std::string data;
  bool renamed;
  bool removed;
};

Outcome cut_once(std::uint64_t seed, bool flush_directory) {
  TempDir dir;
  dir.write("data.bin", "AAAAAAAA");
  dir.write("target", "T");
  dir.write("new", "N");
  dir.write("gone", "G");
  ChildProcess child([&](ChildProcess&) {
    writes_and_renames(dir, seed, flush_directory);
    return 0;
  });
  EXPECT_EQ(child.wait(), FileDouble::power_cut_status) << "seed " << seed;
  Outcome outcome{dir.read("data.bin"), dir.read("target") == "N", !dir.exists("gone")};
  // Either side of the rename, never both or neither.
  EXPECT_EQ(dir.exists("new"), !outcome.renamed) << "seed " << seed;
  if (!outcome.renamed) {
    EXPECT_EQ(dir.read("target"), "T");
  }
  if (!outcome.removed) {
    EXPECT_EQ(dir.read("gone"), "G");
  }
  for (const char* name : {"target.power-cut-keep.1", "gone.power-cut-keep.2"}) {
    EXPECT_FALSE(dir.exists(name)) << "the double's own names are gone after the cut";
  }
  return outcome;
}

TEST(PowerCut, KeepsFlushedDataAndAnyMixOfTheRestWholeOrTorn) {
  // Bytes 2-3 after "22" then "33", each kept whole, as a one-byte prefix or
  // not at all.
  const std::set<std::string> middles = {"AA", "2A", "22", "3A", "32", "33"};
  std::set<std::string> seen;
  bool lost_rename = false;
  bool kept_rename = false;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    const Outcome outcome = cut_once(seed, false);
    ASSERT_GE(outcome.data.size(), 8u) << "seed " << seed;
    EXPECT_EQ(outcome.data.substr(0, 2), "11") << "flushed bytes are kept, seed " << seed;
    const std::string middle = outcome.data.substr(2, 2);
    EXPECT_TRUE(middles.count(middle) == 1) << middle << ", seed " << seed;
    EXPECT_EQ(outcome.data.substr(4, 4), "AAAA") << "seed " << seed;
    const std::string tail = outcome.data.substr(8);
    EXPECT_TRUE(tail.empty() || tail == std::string(2, '\0') || tail == std::string("4\0", 2) || tail == "44")
        << "seed " << seed;
    // Names keep their order: the removal made after the rename survives
    // only with it.
    if (outcome.removed) {
      EXPECT_TRUE(outcome.renamed) << "seed " << seed;
    }
    seen.insert(middle);
    (outcome.renamed ? kept_rename : lost_rename) = true;
  }
  EXPECT_TRUE(seen.count("AA") == 1 && seen.count("33") == 1) << "every write lost, and every one kept, at some seed";
  EXPECT_TRUE(seen.count("2A") + seen.count("3A") + seen.count("32") > 0) << "a torn write at some seed";
  EXPECT_TRUE(lost_rename && kept_rename);
}

TEST(PowerCut, NamesFlushedWithTheirDirectorySurvive) {
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    const Outcome outcome = cut_once(seed, true);
    EXPECT_TRUE(outcome.renamed && outcome.removed) << "seed " << seed;
  }
}

}  // namespace
}  // namespace quorvane::platform::testing
