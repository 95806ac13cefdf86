// The waits of shared opens and locked transfers as an observer hears them:
// which file and record, when each wait begins, goes on and ends, on the
// virtual clock of the file double.

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/file_services.h"
#include "platform/files/stream.h"
#include "platform/testing/file_double.h"
#include "platform/testing/file_temp_dir.h"
#include "sharedio/shared_file.h"
#include "sharedio/wait_observer.h"

namespace quorvane::sharedio {
namespace {

using platform::share_deny_none;
using platform::stream_close_all;
using platform::stream_seek;
using platform::testing::FileDouble;
using platform::testing::ScopedFileServices;
using platform::testing::TempDir;

struct Heard {
  char what;  // 'b' begins, 'g' goes on, 'e' ends
  std::string file;
  std::uint32_t record;
  unsigned waited_ms;
  unsigned longest_ms;
  std::size_t waits_before;  // the double's waits when the observer was told
};

// Records what it hears, and spoils errno as an observer that prints may.
class Recorder : public WaitObserver {
 public:
  explicit Recorder(const FileDouble& files) : files_(files) {}
  void wait_begins(const HeldWait& wait) override { hear('b', wait); }
  void wait_goes_on(const HeldWait& wait) override { hear('g', wait); }
  void wait_ends(const HeldWait& wait) override { hear('e', wait); }
  std::vector<Heard> heard;
  // One letter per call, in order, so a whole wait can be compared as a string such as "bgge".
  std::string whats() const {
    std::string out;
    for (const Heard& h : heard) out.push_back(h.what);
    return out;
  }

 private:
  void hear(char what, const HeldWait& wait) {
    // The double's wait count is sampled inside the callback, which is what lets a test tell a
    // call made before a wait from one made after it.
    heard.push_back({what, std::string(wait.file), wait.record, wait.waited_ms, wait.longest_ms, files_.wait_count()});
    // ENOSPC differs from the EACCES that a refused open must report, so a leaked value is
    // noticed.
    errno = ENOSPC;
  }
  const FileDouble& files_;
};

class WaitObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.make_directory("MWORK");
    // Three records of 42 bytes, so the read at offset 84 finds a complete third record.
    dir.write("MWORK/USERS.SUP", std::string(3 * 42, 'u'));
    set_wait_observer(&recorder);
  }
  void TearDown() override {
    // The observer pointer is global while the recorder belongs to this fixture, so it is
    // withdrawn before the recorder is destroyed.
    set_wait_observer(nullptr);
    stream_close_all();
  }
  // The path as the run forms it: host directory, then the DOS part.
  std::string dos_path() const { return dir.path() + "\\MWORK\\USERS.SUP"; }

  TempDir dir;
  // Members are built in the order they are declared: the double has to exist before it is
  // installed and before the recorder takes a reference to it.
  FileDouble files;
  ScopedFileServices install{files};
  Recorder recorder{files};
};

TEST_F(WaitObserverTest, LockWaitNamesFileAndRecordAndIsToldBeforeEachWait) {
  Stream* s = shared_open(dos_path().c_str(), "r+b", share_deny_none);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(recorder.heard.empty()) << "an open granted at once is no wait";
  files.refuse_locks(3);
  ASSERT_EQ(stream_seek(s, 2 * 42, SEEK_SET), 0);
  char record[42];
  ASSERT_EQ(locked_read(record, 42, 1, s), 1u);
  // Three refusals mean three waits. The first is announced as a beginning, the next two as going
  // on, and the end follows once the fourth attempt gets the lock.
  ASSERT_EQ(recorder.whats(), "bgge");
  for (std::size_t i = 0; i < recorder.heard.size(); ++i) {
    const Heard& h = recorder.heard[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(h.file, "USERS.SUP");
    EXPECT_EQ(h.record, 3u) << "offset 84 in records of 42 bytes";
    // The four calls report 0, 1000, 2000 and 3000 ms, one second of the virtual clock for each
    // wait already finished.
    EXPECT_EQ(h.waited_ms, 1000u * i);
    EXPECT_EQ(h.longest_ms, 60000u);
    EXPECT_EQ(h.waits_before, i) << "told before the wait, not after";
  }
}

TEST_F(WaitObserverTest, EachRefusedOpenOrLockIsOneWait) {
  struct Case {
    const char* name;
    int open_refusals;
    int lock_refusals;
    bool whole_file;  // a character transfer locks the whole file
    std::string whats;
    std::uint32_t record;
  };
  // Being refused on all 61 attempts gives 60 waits: one 'b', 59 'g' and a closing 'e', whose
  // waited time is the full 60000 ms. Opens and whole-file locks belong to no single record and
  // report 0, while a record transfer at the start of the file reports 1.
  const std::vector<Case> cases = {
      {"open refused twice", 2, 0, false, "bge", 0},
      {"open refused on every attempt", 61, 0, false, "b" + std::string(59, 'g') + "e", 0},
      {"lock refused once", 0, 1, false, "be", 1},
      {"lock refused on every attempt", 0, 61, false, "b" + std::string(59, 'g') + "e", 1},
      {"whole-file lock refused twice", 0, 2, true, "bge", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is shared by the cases, so what the previous one heard has to go first.
    recorder.heard.clear();
    files.refuse_opens(c.open_refusals);
    errno = 0;
    Stream* s = shared_open(dos_path().c_str(), "r+b", share_deny_none);
    // Only the case with 61 refusals passes this mark. It yields no stream, so there is nothing to
    // lock or close.
    if (c.open_refusals > 59) {
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(errno, EACCES) << "the observer's errno must not replace the open's";
    } else {
      ASSERT_NE(s, nullptr);
      files.refuse_locks(c.lock_refusals);
      if (c.whole_file) {
        EXPECT_EQ(locked_getc(s), 'u');
      } else {
        char record[42];
        // A lock that is never granted shows as zero items read, not as a partial record.
        EXPECT_EQ(locked_read(record, 42, 1, s), c.lock_refusals > 59 ? 0u : 1u);
      }
      platform::stream_close(s);
    }
    EXPECT_EQ(recorder.whats(), c.whats);
    for (const Heard& h : recorder.heard) {
      EXPECT_EQ(h.file, "USERS.SUP");
      EXPECT_EQ(h.record, c.record);
    }
    // This must be an ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(recorder.heard.empty());
    // The first call reports zero, so n calls end at n - 1 seconds: "bge" ends at 2000 ms.
    EXPECT_EQ(recorder.heard.back().waited_ms, 1000u * (recorder.heard.size() - 1));
  }
}

}  // namespace
}  // namespace quorvane::sharedio
