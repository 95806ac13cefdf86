// The stream over the file services: standard stream behaviour, no
// read-ahead, nothing kept back unless buffered, and every failure reported.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/files/file_services.h"
#include "platform/files/stream.h"
#include "platform/testing/file_double.h"
#include "platform/testing/file_temp_dir.h"

namespace quorvane::platform {
namespace {

using testing::CallKind;
using testing::FileDouble;
using testing::Repeat;
using testing::ScopedFileServices;
using testing::TempDir;

// Every test starts with a fresh directory and a file of ten digits in which the byte at offset n
// is the digit n, so expected positions and contents can be read off directly. File contents are
// checked through separate descriptors, so a test sees what has reached the file and not what a
// stream still holds.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { dir.write("data.bin", "0123456789"); }
  // Closes whatever a test left open, also when a failed ASSERT returned from it early, and does
  // so while the directory still exists.
  void TearDown() override { stream_close_all(); }

  // Returns null when the open fails, so callers check before use. A test with a FileDouble
  // installs it first, so that this open already goes through it.
  Stream* open(const char* mode = "r+b", bool buffered = false) {
    return stream_open(dir.host("data.bin").c_str(), mode, share_deny_none, buffered);
  }
  // Another program's view of the file, through its own descriptor.
  std::string on_disk() const { return dir.read("data.bin"); }
  // Overwrites in place without truncating, and extends the file when the range runs past its end.
  // The ASSERTs need a void function and return only from this helper, so the calling test runs on
  // after a failure.
  void change_on_disk(std::int64_t offset, const std::string& bytes) const {
    int fd = ::open(dir.host("data.bin").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  TempDir dir;
};

TEST_F(StreamTest, ModeTexts) {
  // Near misses of the accepted texts: no "b", wrong case, or an accepted text with more behind
  // it. "r+bx" would pass if only the beginning were compared.
  const char* refused[] = {"r", "ab", "w", "w+", "a", "a+b", "r+", "rw", "", "r+bx", "R+B"};
  for (const char* mode : refused) {
    // Cleared on each round, so that EINVAL must come from this open and not from the one before.
    errno = 0;
    EXPECT_EQ(open(mode), nullptr) << '"' << mode << '"';
    EXPECT_EQ(errno, EINVAL) << '"' << mode << '"';
  }
  EXPECT_EQ(stream_open(dir.host("data.bin").c_str(), nullptr, share_deny_none), nullptr);
  EXPECT_EQ(stream_open(nullptr, "r+b", share_deny_none), nullptr);
  // "w" and "w+" are among the refused texts and would empty the file in a standard stream, so the
  // mode has to be judged before the file is changed.
  EXPECT_EQ(on_disk(), "0123456789") << "a refused mode touches nothing";

  Stream* s = open("r+b");
  ASSERT_NE(s, nullptr);
  char buffer[10];
  EXPECT_EQ(stream_read(buffer, 1, 10, s), 10u);
  EXPECT_EQ(stream_close(s), 0);

  s = open("w+b");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(on_disk(), "0123456789") << "w+b never empties a file";
  EXPECT_EQ(stream_write("ab", 1, 2, s), 2u);
  ASSERT_EQ(stream_seek(s, 0, SEEK_SET), 0);
  EXPECT_EQ(stream_read(buffer, 1, 2, s), 2u) << "w+b reads too";
  EXPECT_EQ(stream_close(s), 0);
  EXPECT_EQ(on_disk(), "ab23456789");

  // The file holds ten bytes here. Finding just "xyz" at the end shows that wb, unlike w+b,
  // empties it.
  s = open("wb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(stream_write("xyz", 1, 3, s), 3u);
  ASSERT_EQ(stream_seek(s, 0, SEEK_SET), 0);
  EXPECT_EQ(stream_read(buffer, 1, 1, s), 0u) << "wb does not read";
  EXPECT_EQ(errno, EBADF);
  EXPECT_NE(stream_error(s), 0);
  EXPECT_EQ(stream_close(s), 0);
  EXPECT_EQ(on_disk(), "xyz");
}

TEST_F(StreamTest, OpenFailuresKeepErrno) {
  EXPECT_EQ(stream_open(dir.host("missing").c_str(), "r+b", share_deny_none), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // Installed only now, so the missing file above is looked up by the real services and the
  // refusal below comes from the double.
  FileDouble files;
  ScopedFileServices install(files);
  files.refuse_opens(1);
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(StreamTest, ElementCountsAndPosition) {
  Stream* s = open();
  ASSERT_NE(s, nullptr);
  char buffer[16];
  // The read asks for 12 bytes and gets 10. The eleventh byte must still be a dot, which shows
  // that nothing was stored beyond what came.
  std::memset(buffer, '.', sizeof buffer);
  // 10 bytes as elements of 4: two whole elements; the position moves by all
  // ten bytes that came, and the partial element is in the buffer too.
  EXPECT_EQ(stream_read(buffer, 4, 3, s), 2u);
  EXPECT_EQ(std::string(buffer, 11), "0123456789.");
  EXPECT_EQ(stream_tell(s), 10);
  EXPECT_NE(stream_eof(s), 0);
  EXPECT_EQ(stream_error(s), 0);

  ASSERT_EQ(stream_seek(s, 2, SEEK_SET), 0);
  EXPECT_EQ(stream_eof(s), 0) << "a seek clears end of file";
  EXPECT_EQ(stream_read(buffer, 3, 2, s), 2u);
  EXPECT_EQ(std::string(buffer, 6), "234567");
  EXPECT_EQ(stream_tell(s), 8);
  // A zero size or a zero count is a request for nothing: it returns 0 and leaves the position at
  // 8.
  EXPECT_EQ(stream_read(buffer, 0, 5, s), 0u);
  EXPECT_EQ(stream_read(buffer, 5, 0, s), 0u);
  EXPECT_EQ(stream_tell(s), 8);
  // The largest size_t times 2 wraps to a value still far beyond the 16-byte buffer, so the
  // product has to be checked before any transfer.
  EXPECT_EQ(stream_read(buffer, static_cast<std::size_t>(-1), 2, s), 0u) << "size * count overflows";
  EXPECT_EQ(errno, EOVERFLOW);

  ASSERT_EQ(stream_seek(s, 0, SEEK_SET), 0);
  // One element of two bytes: the result counts elements, the position counts bytes.
  EXPECT_EQ(stream_write("AB", 2, 1, s), 1u);
  EXPECT_EQ(stream_tell(s), 2);
  EXPECT_EQ(on_disk(), "AB23456789");
}

TEST_F(StreamTest, Seeks) {
  Stream* s = open();
  ASSERT_NE(s, nullptr);
  struct Case {
    long offset;
    int origin;
    int result;      // 0 or nonzero
    long position;   // afterwards
  };
  // The cases run in order on one stream, and each starts where the last one ended: 4, then 4 + 3
  // = 7, then 7 - 2 = 5. A refused seek leaves the position alone, so -16 from 15 would give -1
  // and the position stays 15. Inserting or moving a case changes the expectations after it.
  const Case cases[] = {
      {4, SEEK_SET, 0, 4},   {3, SEEK_CUR, 0, 7},    {-2, SEEK_CUR, 0, 5},  {-1, SEEK_END, 0, 9},
      {0, SEEK_END, 0, 10},  {5, SEEK_END, 0, 15},   {-1, SEEK_SET, 1, 15}, {-16, SEEK_CUR, 1, 15},
      {-11, SEEK_END, 1, 15}, {0, 99, 1, 15},        {0, SEEK_SET, 0, 0},
      // The extremes of the offset's range are refused without overflowing.
      {LONG_MIN, SEEK_CUR, 1, 0}, {LONG_MIN, SEEK_SET, 1, 0}, {LONG_MIN, SEEK_END, 1, 0},
  };
  for (const auto& c : cases) {
    int result = stream_seek(s, c.offset, c.origin);
    EXPECT_EQ(result != 0, c.result != 0) << c.offset << " from " << c.origin;
    EXPECT_EQ(stream_tell(s), c.position) << c.offset << " from " << c.origin;
  }
  // Writing past the end leaves a zero-filled gap, as on DOS.
  ASSERT_EQ(stream_seek(s, 12, SEEK_SET), 0);
  EXPECT_EQ(stream_putc('Z', s), 'Z');
  // The explicit length of 13 is needed because the text holds NULs at offsets 10 and 11 and would
  // otherwise end there.
  EXPECT_EQ(on_disk(), std::string("0123456789\0\0Z", 13));
}

TEST_F(StreamTest, EndOfFileIsStickyUntilASeek) {
  Stream* s = open();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(stream_seek(s, 10, SEEK_SET), 0);
  EXPECT_EQ(stream_getc(s), EOF);
  EXPECT_NE(stream_eof(s), 0);
  // From here a byte is waiting at offset 10, so only the remembered end of file can make the next
  // read return EOF.
  change_on_disk(10, "X");
  EXPECT_EQ(stream_getc(s), EOF) << "end of file stays until cleared";
  // Clearing the flag does not move the position, so the next read gets the new byte at offset 10.
  stream_clearerr(s);
  EXPECT_EQ(stream_getc(s), 'X');
  EXPECT_EQ(stream_getc(s), EOF);
  ASSERT_EQ(stream_seek(s, 10, SEEK_SET), 0);
  EXPECT_EQ(stream_getc(s), 'X');
}

TEST_F(StreamTest, CharactersAndStrings) {
  // Emptied by hand, because w+b would keep the ten digits.
  dir.write("data.bin", "");
  Stream* s = open("w+b");
  ASSERT_NE(s, nullptr);
  // 0x1FF keeps its low byte 0xFF, which comes back as 255. As a signed char it would be -1 and
  // look like EOF.
  EXPECT_EQ(stream_putc(0x1FF, s), 0xFF) << "the low byte is written and returned unsigned";
  EXPECT_EQ(stream_puts("ab\ncd", s), 0);
  EXPECT_EQ(stream_puts("", s), 0);
  ASSERT_EQ(stream_seek(s, 0, SEEK_SET), 0);
  EXPECT_EQ(stream_getc(s), 0xFF);
  char line[16];
  EXPECT_EQ(stream_gets(line, sizeof line, s), line);
  EXPECT_STREQ(line, "ab\n");
  EXPECT_EQ(stream_tell(s), 4) << "the position stops just past the newline";
  // The last line has no newline. End of file ends it, and the characters read so far still count
  // as a line.
  EXPECT_EQ(stream_gets(line, sizeof line, s), line);
  EXPECT_STREQ(line, "cd");
  EXPECT_NE(stream_eof(s), 0);
  std::strcpy(line, "kept");
  EXPECT_EQ(stream_gets(line, sizeof line, s), nullptr);
  EXPECT_STREQ(line, "kept") << "nothing read: the buffer is left alone";
  // The literal is split because "a" and "b" are hex digits and would otherwise be taken into the
  // \x escape.
  EXPECT_EQ(on_disk(), "\xFF" "ab\ncd");
}

TEST_F(StreamTest, LineReadLimits) {
  // The x's fill offsets 0 to 699, the newline is at 700 and "abcdef" takes 701 to 706, so the
  // file ends at 707.
  dir.write("data.bin", std::string(700, 'x') + "\n" + "abcdef");
  Stream* s = open();
  ASSERT_NE(s, nullptr);
  struct Case {
    long from;
    int size;
    const char* expected;  // nullptr: null result
    long position;
  };
  const Case cases[] = {
      {701, 4, "abc", 704},  // size - 1 characters at most
      {701, 1, "", 701},     // room for the NUL only: nothing read
      {701, 0, nullptr, 701},
      {701, -1, nullptr, 701},
      {701, 100, "abcdef", 707},
      {707, 100, nullptr, 707},
  };
  for (const auto& c : cases) {
    // The seek also clears the end of file left by an earlier case, which would otherwise make the
    // next read fail.
    ASSERT_EQ(stream_seek(s, c.from, SEEK_SET), 0);
    char line[128] = {};
    char* got = stream_gets(line, c.size, s);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr) << "from " << c.from << " size " << c.size;
    } else {
      EXPECT_EQ(got, line) << "from " << c.from << " size " << c.size;
      EXPECT_STREQ(line, c.expected) << "from " << c.from << " size " << c.size;
    }
    EXPECT_EQ(stream_tell(s), c.position) << "from " << c.from << " size " << c.size;
  }
  // A line longer than one internal chunk, newline included.
  ASSERT_EQ(stream_seek(s, 0, SEEK_SET), 0);
  // The limit of 1000 exceeds the 701 characters of the line, so the newline ends the read.
  // c_str() below then cuts the string at the stored NUL.
  std::string big(1000, '\0');
  ASSERT_EQ(stream_gets(big.data(), 1000, s), big.data());
  EXPECT_EQ(std::string(big.c_str()), std::string(700, 'x') + "\n");
  EXPECT_EQ(stream_tell(s), 701);
}

TEST_F(StreamTest, NoReadAheadAndNoStaleData) {
  dir.write("data.bin", std::string(256, 'a') + std::string(256, 'b'));
  FileDouble files;
  ScopedFileServices install(files);
  Stream* s = open();
  ASSERT_NE(s, nullptr);
  // Drops the open from the log, so that entry 0 is the first call made by the read.
  files.clear_log();
  char record[256];
  ASSERT_EQ(stream_read(record, 256, 1, s), 1u);
  ASSERT_EQ(files.calls().size(), 1u) << "one record, one read, nothing else";
  EXPECT_EQ(files.calls()[0].kind, CallKind::read);
  EXPECT_EQ(files.calls()[0].offset, 0);
  EXPECT_EQ(files.calls()[0].length, 256u) << "no read-ahead";

  // Both records change after the first was read. The second read would show b's if it had been
  // fetched early, and the read after the seek would show a's if the first had been kept.
  change_on_disk(0, std::string(512, 'c'));
  ASSERT_EQ(stream_read(record, 256, 1, s), 1u);
  EXPECT_EQ(std::string(record, 256), std::string(256, 'c')) << "the next record comes from the file";
  ASSERT_EQ(stream_seek(s, 0, SEEK_SET), 0);
  ASSERT_EQ(stream_read(record, 256, 1, s), 1u);
  EXPECT_EQ(std::string(record, 256), std::string(256, 'c'));
}

TEST_F(StreamTest, UnbufferedWritesReachTheFileAtOnce) {
  Stream* s = open();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(stream_write("AB", 1, 2, s), 2u);
  EXPECT_EQ(on_disk(), "AB23456789");
  ASSERT_EQ(stream_putc('C', s), 'C');
  EXPECT_EQ(on_disk(), "ABC3456789");
}

TEST_F(StreamTest, ShortTransfersAreCompletedAsTheStandardStreamsDo) {
  FileDouble files;
  ScopedFileServices install(files);
  Stream* s = open();
  ASSERT_NE(s, nullptr);
  // Calls are numbered as the double counts them, so the count so far plus one names the next
  // call, here the first read. It brings 3 bytes, and a second read has to bring the other 5.
  std::uint64_t next = files.calls_counted() + 1;
  files.shorten_call(next, 3);
  char buffer[8];
  EXPECT_EQ(stream_read(buffer, 8, 1, s), 1u);
  EXPECT_EQ(std::string(buffer, 8), "01234567");
  EXPECT_EQ(files.count(CallKind::read), 2u);
}

TEST_F(StreamTest, FailedTransfersSetTheErrorFlag) {
  FileDouble files;
  ScopedFileServices install(files);
  Stream* s = open();
  ASSERT_NE(s, nullptr);
  char buffer[8] = "-------";
  files.fail_call(files.calls_counted() + 1, EIO);
  EXPECT_EQ(stream_read(buffer, 4, 1, s), 0u);
  EXPECT_EQ(errno, EIO);
  EXPECT_NE(stream_error(s), 0);
  EXPECT_EQ(stream_tell(s), 0) << "nothing moved";
  // The fault was set for one call only, so the same read now succeeds from the unmoved position
  // while the error flag stays up.
  EXPECT_EQ(stream_read(buffer, 4, 1, s), 1u);
  EXPECT_NE(stream_error(s), 0) << "the error flag is sticky";
  stream_clearerr(s);
  EXPECT_EQ(stream_error(s), 0);

  // A write that stops after 3 of 8 bytes: no whole element of 8, but the
  // position moves by the 3 that reached the file.
  ASSERT_EQ(stream_seek(s, 0, SEEK_SET), 0);
  std::uint64_t next = files.calls_counted() + 1;
  files.shorten_call(next, 3);
  files.fail_call(next + 1, ENOSPC);
  EXPECT_EQ(stream_write("ABCDEFGH", 8, 1, s), 0u);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(stream_tell(s), 3);
  EXPECT_NE(stream_error(s), 0);
  EXPECT_EQ(on_disk(), "ABC3456789");

  // The position is still 3, so "x" and "y" land at offsets 3 and 4 before the failure, and the
  // "!" goes to 5.
  next = files.calls_counted() + 1;
  files.shorten_call(next, 2);
  files.fail_call(next + 1, ENOSPC);
  EXPECT_EQ(stream_write("xyz", 1, 3, s), 2u) << "single bytes: the two that went";
  // A raised error flag does not block later writes, whereas end of file does block reads.
  EXPECT_EQ(stream_putc('!', s), '!');
  EXPECT_EQ(on_disk(), "ABCxy!6789");
}

TEST_F(StreamTest, BufferedStreamKeepsWritesUntilFlushSeekReadOrClose) {
  FileDouble files;
  ScopedFileServices install(files);
  struct Case {
    const char* trigger;
    // Lambdas without captures convert to this pointer type. Each returns 0 on success; the read
    // one discards its result, since it starts at offset 11, the end of the file.
    int (*act)(Stream*);
  };
  const Case cases[] = {
      {"flush", [](Stream* s) { return stream_flush(s); }},
      {"seek", [](Stream* s) { return stream_seek(s, 0, SEEK_SET); }},
      {"read", [](Stream* s) { char c; stream_read(&c, 1, 1, s); return 0; }},
      {"close", [](Stream* s) { return stream_close(s); }},
  };
  for (const auto& c : cases) {
    // w+b keeps old contents, so the file is emptied before each round.
    dir.write("data.bin", "");
    Stream* s = open("w+b", true);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(stream_write("hello", 1, 5, s), 5u);
    ASSERT_EQ(stream_puts(" world", s), 0);
    EXPECT_EQ(stream_tell(s), 11) << c.trigger;
    EXPECT_EQ(on_disk(), "") << c.trigger << ": kept back";
    // The double counts across rounds, so only the difference made by the trigger is compared.
    std::size_t writes = files.count(CallKind::write);
    EXPECT_EQ(c.act(s), 0) << c.trigger;
    EXPECT_EQ(on_disk(), "hello world") << c.trigger;
    EXPECT_EQ(files.count(CallKind::write), writes + 1) << c.trigger << ": one write for the lot";
    // After the close case the stream is already gone and must not be closed again.
    if (std::string(c.trigger) != "close") stream_close(s);
  }
}

TEST_F(StreamTest, BufferedStreamWritesOutWhenFull) {
  FileDouble files;
  ScopedFileServices install(files);
  Stream* s = open("wb", true);
  ASSERT_NE(s, nullptr);
  std::string record(1000, 'r');
  // As many whole records as the buffer holds stay in it.
  const std::size_t fit = stream_buffer_bytes / record.size();
  for (std::size_t i = 0; i < fit; ++i) ASSERT_EQ(stream_write(record.data(), 1000, 1, s), 1u) << i;
  EXPECT_EQ(files.count(CallKind::write), 0u) << fit << " records fit in the buffer";
  // This record no longer fits, so the buffer goes out first as one write of fit * 1000 bytes, and
  // the record itself stays behind in the buffer.
  ASSERT_EQ(stream_write(record.data(), 1000, 1, s), 1u);
  ASSERT_EQ(files.count(CallKind::write), 1u);
  EXPECT_EQ(files.calls_of(CallKind::write)[0].length, fit * 1000);
  // A write of the whole buffer's size goes straight through.
  std::string huge(stream_buffer_bytes, 'h');
  // The record still in the buffer has to be written before this block, or the two would change
  // places in the file. The content check at the end relies on that order.
  ASSERT_EQ(stream_write(huge.data(), 1, huge.size(), s), huge.size());
  EXPECT_EQ(stream_close(s), 0);
  std::string content = on_disk();
  const std::size_t records_bytes = (fit + 1) * 1000;
  EXPECT_EQ(content.size(), records_bytes + huge.size());
  EXPECT_EQ(content.substr(records_bytes), huge);
}

TEST_F(StreamTest, BufferedWriteFailuresAreReported) {
  FileDouble files;
  ScopedFileServices install(files);
  // With only writes counted, a fault can be set before the stream is opened and still hit its
  // first write, not the open.
  files.count_only(testing::kind_bit(CallKind::write));
  struct Case {
    const char* where;
    bool flush_fails;  // else the close's write-out fails
  };
  for (const Case& c : {Case{"flush", true}, Case{"close", false}}) {
    files.clear_faults();
    files.fail_call(files.calls_counted() + 1, ENOSPC);
    Stream* s = open("w+b", true);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(stream_write("data", 1, 4, s), 4u);
    if (c.flush_fails) {
      EXPECT_EQ(stream_flush(s), EOF) << c.where;
      EXPECT_EQ(errno, ENOSPC) << c.where;
      EXPECT_NE(stream_error(s), 0) << c.where;
    }
    errno = 0;
    // In the flush case the fault is already used up, yet the close must still return EOF because
    // the earlier failure lost data.
    EXPECT_EQ(stream_close(s), EOF) << c.where << ": lost data is never a clean close";
    if (!c.flush_fails) {
      EXPECT_EQ(errno, ENOSPC) << c.where;
    }
  }

  // The write-out forced by a full buffer fails: that write reports it.
  files.clear_faults();
  files.fail_call(files.calls_counted() + 1, EIO);
  Stream* s = open("wb", true);
  ASSERT_NE(s, nullptr);
  // Two of these overflow the buffer.
  std::string block(stream_buffer_bytes / 2 + 1, 'b');
  // The first block just stays in the buffer and leaves the fault unused. The second forces the
  // write-out that meets it.
  ASSERT_EQ(stream_write(block.data(), block.size(), 1, s), 1u);
  EXPECT_EQ(stream_write(block.data(), block.size(), 1, s), 0u);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(stream_close(s), EOF);

  // A seek that must write out first fails, and stays where it was.
  files.clear_faults();
  files.fail_call(files.calls_counted() + 1, EIO);
  s = open("w+b", true);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(stream_write("abc", 1, 3, s), 3u);
  EXPECT_NE(stream_seek(s, 0, SEEK_SET), 0);
  // The position counts the three buffered bytes, even though they never reached the file.
  EXPECT_EQ(stream_tell(s), 3);
  EXPECT_EQ(stream_close(s), EOF);
}

TEST_F(StreamTest, CloseReportsAFailedClose) {
  FileDouble files;
  ScopedFileServices install(files);
  Stream* s = open();
  ASSERT_NE(s, nullptr);
  // Nothing is buffered, so the next counted call is the close of the handle itself.
  files.fail_call(files.calls_counted() + 1, EIO);
  EXPECT_EQ(stream_close(s), EOF);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(stream_close(nullptr), EOF);
}

TEST_F(StreamTest, CloseAllClosesEveryOpenStream) {
  FileDouble files;
  ScopedFileServices install(files);
  Stream* a = open();
  Stream* b = open("r+b", true);
  Stream* c = open();
  ASSERT_TRUE(a && b && c);
  // Taken while the streams are open, since a closed stream can no longer be asked for its handle.
  int handles[] = {stream_handle(a), stream_handle(b), stream_handle(c)};
  ASSERT_EQ(stream_close(c), 0);  // already gone: not closed twice
  ASSERT_EQ(stream_write("BUF", 1, 3, b), 3u);
  stream_close_all();
  // One close came from the explicit call for c and two from closing the rest.
  EXPECT_EQ(files.count(CallKind::close), 3u);
  // F_GETFD fails on a descriptor that is not open. This runs before on_disk, which opens the file
  // again and could be given one of these numbers.
  for (int h : handles) EXPECT_EQ(::fcntl(h, F_GETFD), -1) << h;
  EXPECT_EQ(on_disk(), "BUF3456789") << "buffered data written out";
  stream_close_all();
  EXPECT_EQ(files.count(CallKind::close), 3u);
}

// Each function answers a null stream with its usual failure value: 0 elements, EOF, a null
// pointer, -1 or nonzero.
TEST_F(StreamTest, NullStreamIsAnErrorNotACrash) {
  char buffer[4];
  EXPECT_EQ(stream_read(buffer, 1, 4, nullptr), 0u);
  EXPECT_EQ(stream_write(buffer, 1, 4, nullptr), 0u);
  EXPECT_EQ(stream_getc(nullptr), EOF);
  EXPECT_EQ(stream_putc('x', nullptr), EOF);
  EXPECT_EQ(stream_gets(buffer, 4, nullptr), nullptr);
  EXPECT_EQ(stream_puts("x", nullptr), EOF);
  EXPECT_NE(stream_seek(nullptr, 0, SEEK_SET), 0);
  EXPECT_EQ(stream_tell(nullptr), -1);
  EXPECT_EQ(stream_flush(nullptr), EOF);
  EXPECT_EQ(stream_handle(nullptr), -1);
}

}  // namespace
}  // namespace quorvane::platform
