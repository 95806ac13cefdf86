// The complete-or-untouched output file on real files, in both scratch forms
// (unnamed, and named where the file system has no unnamed files): the name
// holds the old file until the commit succeeds, then the whole new one with
// exactly the mode asked for; a failure at any step or a discard leaves the
// old file and no scratch name.

#include <sys/stat.h>
#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/output_file.h"
#include "platform/testing/file_double.h"
#include "platform/files/file_posix_calls.h"
#include "platform/testing/file_temp_dir.h"

namespace quorvane::platform::testing {
namespace {

enum class Scratch { unnamed, named };

int open_without_unnamed_files(const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return posix::host_system_calls().open(path, flags, mode);
}

class OutputFileTest : public ::testing::TestWithParam<Scratch> {
 protected:
  void SetUp() override {
    if (GetParam() == Scratch::named) posix::system_calls().open = open_without_unnamed_files;
    dir.write("OUT.DAT", "old contents");
  }

  std::string dos_path() const { return dir.path() + "\\OUT.DAT"; }

  std::set<std::string> names() const {
    std::set<std::string> found;
    if (DIR* listing = ::opendir(dir.path().c_str())) {
      while (const dirent* entry = ::readdir(listing)) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") found.insert(entry->d_name);
      }
      ::closedir(listing);
    }
    return found;
  }

  void expect_untouched() {
    EXPECT_EQ(dir.read("OUT.DAT"), "old contents");
    EXPECT_EQ(names(), std::set<std::string>{"OUT.DAT"});
  }

  posix::ScopedSystemCalls calls;
  TempDir dir;
};

TEST_P(OutputFileTest, TheNameHoldsTheOldFileUntilTheCommitThenTheWholeNewOne) {
  const mode_t old_mask = ::umask(077);
  auto out = OutputFile::begin(dos_path(), 0640);
  ::umask(old_mask);
  ASSERT_NE(out, nullptr) << std::strerror(errno);
  const std::string small = "small pieces, ";
  const std::string large(output_file_buffer_bytes + 17, 'L');
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(out->write(small.data(), small.size()));
    expected += small;
  }
  ASSERT_TRUE(out->write(large.data(), large.size()));
  ASSERT_TRUE(out->write("end", 3));
  expected += large + "end";
  EXPECT_EQ(dir.read("OUT.DAT"), "old contents");
  ASSERT_TRUE(out->commit()) << std::strerror(errno);
  EXPECT_EQ(dir.read("OUT.DAT"), expected);
  EXPECT_EQ(names(), std::set<std::string>{"OUT.DAT"});
  struct stat info{};
  ASSERT_EQ(::stat(dir.host("OUT.DAT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "the umask must not shape the mode";
}

// Under umask 0 a scratch file made with its final bits would be
// world-writable while it is written: it is owner-only until it is whole,
// and its name is flushed with its directory after the rename.
TEST_P(OutputFileTest, OwnerOnlyWhileWrittenThenItsBitsAndItsDirectoryFlushed) {
  FileDouble files;
  ScopedFileServices scoped(files);
  const mode_t old_mask = ::umask(0);
  auto out = OutputFile::begin(dos_path(), 0666);
  ::umask(old_mask);
  ASSERT_NE(out, nullptr) << std::strerror(errno);
  ASSERT_TRUE(out->write("new", 3));
  const std::vector<Call> made = files.calls_of(CallKind::create_scratch);
  ASSERT_EQ(made.size(), 1u);
  struct stat info{};
  ASSERT_EQ(::fstat(made[0].handle, &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "no one else may write the scratch file";
  ASSERT_TRUE(out->commit()) << std::strerror(errno);
  ASSERT_EQ(::stat(dir.host("OUT.DAT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  std::vector<CallKind> order;
  for (const Call& call : files.calls()) {
    if (call.kind == CallKind::set_permission_bits || call.kind == CallKind::sync || call.kind == CallKind::replace ||
        call.kind == CallKind::sync_directory) {
      order.push_back(call.kind);
    }
  }
  EXPECT_EQ(order, (std::vector<CallKind>{CallKind::set_permission_bits, CallKind::sync, CallKind::replace,
                                          CallKind::sync_directory}));
  const std::vector<Call> flushed = files.calls_of(CallKind::sync_directory);
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(flushed[0].path, dir.host("OUT.DAT"));
}

struct StepFailure {
  const char* what;
  CallKind kind;
  int error;
};

TEST_P(OutputFileTest, AFailingStepLeavesTheOldFileAndNoScratchName) {
  const StepFailure steps[] = {
      {"a write-out", CallKind::write, ENOSPC},     {"the flush to the disk", CallKind::sync, EIO},
      {"naming the scratch file", CallKind::name_scratch, EIO}, {"the close", CallKind::close, EIO},
      {"the rename", CallKind::replace, EXDEV},     {"setting the final bits", CallKind::set_permission_bits, EPERM},
  };
  for (const StepFailure& step : steps) {
    // A named scratch file needs no naming.
    if (step.kind == CallKind::name_scratch && GetParam() == Scratch::named) continue;
    SCOPED_TRACE(step.what);
    FileDouble files;
    ScopedFileServices scoped(files);
    files.count_only(kind_bit(step.kind));
    files.fail_call(1, step.error);
    // Bits other than owner-only, so that setting them is a step.
    auto out = OutputFile::begin(dos_path(), 0640);
    ASSERT_NE(out, nullptr);
    out->write("new", 3);
    errno = 0;
    EXPECT_FALSE(out->commit());
    EXPECT_EQ(errno, step.error);
    EXPECT_EQ(files.calls_counted(), 1u) << "the step was never reached";
    expect_untouched();
  }
}

TEST_P(OutputFileTest, AFailedWriteIsStickyAndTheCommitFailsWithIt) {
  FileDouble files;
  ScopedFileServices scoped(files);
  files.count_only(kind_bit(CallKind::write));
  files.fail_call(1, EIO);
  auto out = OutputFile::begin(dos_path(), 0600);
  ASSERT_NE(out, nullptr);
  const std::string large(output_file_buffer_bytes, 'x');
  EXPECT_FALSE(out->write(large.data(), large.size()));
  EXPECT_FALSE(out->write("more", 4));
  errno = 0;
  EXPECT_FALSE(out->commit());
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(files.count(CallKind::write), 1u);
  EXPECT_EQ(files.count(CallKind::sync), 0u) << "a failed file must not be flushed and renamed";
  expect_untouched();
}

// Each start covers exactly the bytes that reached the file since the one
// before: bytes still in the buffer wait for a later start, a start with
// nothing new asks for nothing, and a failed start changes nothing (the
// flush at the commit is what reports).
TEST_P(OutputFileTest, WriteBackIsStartedForExactlyTheBytesWrittenOutSinceTheLastStart) {
  FileDouble files;
  ScopedFileServices scoped(files);
  files.count_only(kind_bit(CallKind::write_back));
  files.fail_call(2, EIO);
  auto out = OutputFile::begin(dos_path(), 0600);
  ASSERT_NE(out, nullptr);
  const std::string large(output_file_buffer_bytes / 2, 'L');  // goes to the file at once
  const std::int64_t l = static_cast<std::int64_t>(large.size());
  ASSERT_TRUE(out->write(large.data(), large.size()));
  out->start_write_back();  // [0, l)
  out->start_write_back();  // nothing new
  ASSERT_TRUE(out->write("tail", 4));
  out->start_write_back();  // "tail" is still in the buffer
  ASSERT_TRUE(out->write(large.data(), large.size()));
  out->start_write_back();  // "tail" and the second piece; this start fails
  ASSERT_TRUE(out->write(large.data(), large.size()));
  out->start_write_back();  // the third piece
  ASSERT_TRUE(out->write("end", 3));
  ASSERT_TRUE(out->commit()) << std::strerror(errno);
  EXPECT_EQ(dir.read("OUT.DAT"), large + "tail" + large + large + "end");

  const std::vector<Call> starts = files.calls_of(CallKind::write_back);
  const std::int64_t expected[][2] = {{0, l}, {l, l + 4}, {2 * l + 4, l}};
  ASSERT_EQ(starts.size(), std::size(expected));
  const int handle = files.calls_of(CallKind::write).front().handle;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    SCOPED_TRACE("start " + std::to_string(i));
    EXPECT_EQ(starts[i].handle, handle);
    EXPECT_EQ(starts[i].offset, expected[i][0]);
    EXPECT_EQ(starts[i].length, static_cast<std::uint64_t>(expected[i][1]));
  }
  EXPECT_TRUE(starts[1].injected);
  EXPECT_EQ(files.count(CallKind::sync), 1u);
  // The rename, then the flush of its directory, come last.
  const std::vector<Call>& made = files.calls();
  ASSERT_GE(made.size(), 2u);
  EXPECT_EQ(made[made.size() - 2].kind, CallKind::replace);
  EXPECT_EQ(made.back().kind, CallKind::sync_directory);
}

// The file under the name lets go of its cache batch by batch, for the
// bytes whose write-back is started, and of the rest at the commit, before
// the flush; it is only read, stays whole until the rename, and is closed
// before it. A file that is not replaced keeps what is left of its cache.
TEST_P(OutputFileTest, TheReplacedFileLetsGoOfItsCacheAsTheNewOneIsWritten) {
  const std::string piece(output_file_buffer_bytes / 2, 'n');
  const std::int64_t p = static_cast<std::int64_t>(piece.size());
  for (const bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "committed" : "discarded");
    dir.write("OUT.DAT", "old contents");
    FileDouble files;
    ScopedFileServices scoped(files);
    auto out = OutputFile::begin(dos_path(), 0600);
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(out->write(piece.data(), piece.size()));
      out->start_write_back();
    }
    EXPECT_EQ(dir.read("OUT.DAT"), "old contents");
    if (committed) {
      ASSERT_TRUE(out->commit()) << std::strerror(errno);
    } else {
      out.reset();
    }
    const std::vector<Call> opened = files.calls_of(CallKind::open_replaced);
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_GE(opened[0].handle, 0);
    EXPECT_EQ(opened[0].path, dir.host("OUT.DAT"));
    std::vector<std::pair<std::int64_t, std::uint64_t>> dropped;
    for (const Call& call : files.calls_of(CallKind::drop_cached)) {
      EXPECT_EQ(call.handle, opened[0].handle);
      dropped.emplace_back(call.offset, call.length);
    }
    std::vector<std::pair<std::int64_t, std::uint64_t>> expected = {{0, piece.size()}, {p, piece.size()}};
    if (committed) expected.emplace_back(2 * p, 0);  // to the end
    EXPECT_EQ(dropped, expected);
    // Closed before the flush and the rename, or with the discard.
    bool closed = false;
    for (const Call& call : files.calls()) {
      if (call.kind == CallKind::close && call.handle == opened[0].handle) closed = true;
      if (call.kind == CallKind::sync || call.kind == CallKind::replace) {
        EXPECT_TRUE(closed) << "still open at the flush";
      }
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(dir.read("OUT.DAT"), committed ? piece + piece : "old contents");
  }
}

// A reservation larger than what is written leaves the file as long as
// what was written, on the real file system.
TEST_P(OutputFileTest, AReservationBeyondWhatIsWrittenLeavesTheFileAsWritten) {
  auto out = OutputFile::begin(dos_path(), 0600);
  ASSERT_NE(out, nullptr);
  out->reserve(4 << 20);
  ASSERT_TRUE(out->write("new", 3));
  ASSERT_TRUE(out->commit()) << std::strerror(errno);
  EXPECT_EQ(dir.read("OUT.DAT"), "new");
}

TEST_P(OutputFileTest, DestructionWithoutCommitRemovesTheScratchFile) {
  {
    auto out = OutputFile::begin(dos_path(), 0600);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->write("new", 3));
  }
  expect_untouched();
}

TEST_P(OutputFileTest, TheSignalSafeDiscardRemovesEveryUncommittedScratchName) {
  auto first = OutputFile::begin(dos_path(), 0600);
  auto second = OutputFile::begin(dir.path() + "\\SECOND.DAT", 0600);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(first->write("new", 3));
  EXPECT_EQ(names().size(), GetParam() == Scratch::named ? 3u : 1u);
  discard_output_files_signal_safe();
  expect_untouched();
  // What the discard removed cannot be committed afterwards; an unnamed file
  // still can (the fatal-signal path never tries).
  EXPECT_EQ(first->commit(), GetParam() == Scratch::unnamed);
  first.reset();
  second.reset();
  EXPECT_EQ(dir.read("OUT.DAT"), GetParam() == Scratch::unnamed ? "new" : "old contents");
  EXPECT_EQ(names(), std::set<std::string>{"OUT.DAT"});
}

TEST_P(OutputFileTest, ADirectoryAtTheNameIsRefusedBeforeAnythingIsMade) {
  dir.make_directory("SUB.DAT");
  errno = 0;
  EXPECT_EQ(OutputFile::begin(dir.path() + "\\SUB.DAT", 0600), nullptr);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(names(), (std::set<std::string>{"OUT.DAT", "SUB.DAT"}));
}

// A node the system keeps (a FIFO here; /dev/null alike) is never replaced
// by a plain file, in either path form.
TEST_P(OutputFileTest, ANodeThatIsNoFileIsRefusedAndStays) {
  ASSERT_EQ(::mkfifo((dir.path() + "/PIPE.DAT").c_str(), 0600), 0);
  for (PathForm form : {PathForm::dos, PathForm::host}) {
    errno = 0;
    EXPECT_EQ(OutputFile::begin(dir.path() + "/PIPE.DAT", 0600, form), nullptr);
    EXPECT_EQ(errno, EINVAL);
  }
  struct stat info{};
  ASSERT_EQ(::lstat((dir.path() + "/PIPE.DAT").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(names(), (std::set<std::string>{"OUT.DAT", "PIPE.DAT"}));
}

TEST_P(OutputFileTest, AnExistingNameInAnotherCaseIsTheOneReplaced) {
  dir.write("lower.dat", "old");
  auto out = OutputFile::begin(dir.path() + "\\LOWER.DAT", 0600);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(out->write("new", 3));
  ASSERT_TRUE(out->commit());
  EXPECT_EQ(dir.read("lower.dat"), "new");
  EXPECT_EQ(names(), (std::set<std::string>{"OUT.DAT", "lower.dat"}));
}

// A file the user named is used as spelled: another case of an existing
// name is a new file beside it, and a backslash is part of the name.
TEST_P(OutputFileTest, AHostPathIsUsedAsSpelled) {
  dir.write("lower.dat", "old");
  for (const std::string name : {"LOWER.DAT", "a\\b.csv"}) {
    auto out = OutputFile::begin(dir.path() + "/" + name, 0600, PathForm::host);
    ASSERT_NE(out, nullptr) << name;
    ASSERT_TRUE(out->write("new", 3));
    ASSERT_TRUE(out->commit()) << name;
    EXPECT_EQ(dir.read(name), "new") << name;
  }
  EXPECT_EQ(dir.read("lower.dat"), "old");
  EXPECT_EQ(names(), (std::set<std::string>{"OUT.DAT", "lower.dat", "LOWER.DAT", "a\\b.csv"}));
}

// The answers that mean "no unnamed files here" make a named scratch file;
// any other failure of the unnamed open is the scratch file's failure.
int unnamed_open_error = 0;
int open_failing_unnamed(const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = unnamed_open_error;
    return -1;
  }
  return posix::host_system_calls().open(path, flags, mode);
}

TEST(OutputFileScratch, WithoutUnnamedFilesANamedOneIsMadeOtherFailuresStop) {
  const struct {
    int error;
    bool named;
  } cases[] = {{EOPNOTSUPP, true}, {EISDIR, true}, {EINVAL, true}, {EACCES, false}, {ENOSPC, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    posix::ScopedSystemCalls calls;
    posix::system_calls().open = open_failing_unnamed;
    unnamed_open_error = c.error;
    TempDir dir;
    errno = 0;
    auto out = OutputFile::begin(dir.path() + "\\OUT.DAT", 0600);
    if (!c.named) {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(errno, c.error);
      EXPECT_FALSE(dir.exists("OUT.DAT"));
      continue;
    }
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->write("new", 3));
    ASSERT_TRUE(out->commit());
    EXPECT_EQ(dir.read("OUT.DAT"), "new");
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, OutputFileTest, ::testing::Values(Scratch::unnamed, Scratch::named),
                         [](const ::testing::TestParamInfo<Scratch>& param_info) {
                           return param_info.param == Scratch::unnamed ? "Unnamed" : "Named";
                         });

}  // namespace
}  // namespace quorvane::platform::testing
