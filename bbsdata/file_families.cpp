// The record files other than USERS.SUP, one family of calls per file:
// SYSDAT1.DAT, MCONF.DAT, the conferences' message pointer and index files,
// FAREA.DAT and USERS.DAT.

#include <string>

#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/read_failures.h"
#include "bbsdata/record_file.h"
#include "bbsdata/records.h"
#include "platform/files/file_services.h"
#include "sharedio/record_batch.h"
#include "sharedio/shared_file.h"

namespace quorvane::bbsdata {

using namespace detail;

namespace {

// The initializers are positional and all the messages have the same type, so the compiler accepts
// two of them swapped. The two read messages are equal here but differ in pointer_file, so they
// stay separate fields.
constexpr FileFamily conference_file{
    ConferenceRecord::size,
    "\nUnable to open: MCONF.DAT\n\n",
    "\nDisk read error: MCONF.DAT\n\n",
    "\nDisk read error: MCONF.DAT\n\n",
    "\nDisk write error: MCONF.DAT\n\n",
    "\nToo many records: MCONF.DAT\n\n",
};
// The pointer file's messages are kept letter for letter as this system has
// always printed them (the misspelt read message, the write message without
// its leading line end): scripts that watch the output match them as they are.
constexpr FileFamily pointer_file{
    MessagePointerRecord::size,
    "\nUnable to open: Conference PTR file\n\n",
    "\nDisk read error: Conference PTR file\n\n",
    "\nDisk read error: Conferece PTR file\n\n",
    "Disk write error: Conference PTR file\n\n",
    "\nToo many records: Conference PTR file\n\n",
};
// The text names the kind of file only; the output does not tell which conference's index failed.
constexpr FileFamily index_file{
    MessageIndexRecord::size,
    "\nUnable to open: Conference IDX file\n\n",
    "\nDisk read error: Conference IDX file\n\n",
    "\nDisk read error: Conference IDX file\n\n",
    "\nDisk write error: Conference IDX file\n\n",
    "\nToo many records: Conference IDX file\n\n",
};
constexpr FileFamily file_area_file{
    FileAreaRecord::size,
    "\nUnable to open: FAREA.DAT\n\n",
    "\nDisk read error: FAREA.DAT\n\n",
    "\nDisk read error: FAREA.DAT\n\n",
    "\nDisk write error: FAREA.DAT\n\n",
    "\nToo many records: FAREA.DAT\n\n",
};
constexpr FileFamily user_file{
    UserRecord::size,
    "\nUnable to open: USERS.DAT\n\n",
    "\nDisk read error: USERS.DAT\n\n",
    "\nDisk read error: USERS.DAT\n\n",
    "\nDisk write error: USERS.DAT\n\n",
    "\nToo many records: USERS.DAT\n\n",
};

// Same text as the write message in user_file, for write_user, which checks the record count
// itself. Change both together.
constexpr const char* user_write_failure = "\nDisk write error: USERS.DAT\n\n";

}  // namespace

// Goes to shared_open directly instead of open_record_file, so a missing SYSDAT1.DAT ends the
// program and is not created empty. No seek is needed: the stream is fresh and the file's one
// record lies at its start.
void read_system_record() {
  const std::string path = format_path("%s\\SYSDAT1.DAT", data_set.home_directory.c_str());
  Stream* stream = sharedio::shared_open(path.c_str(), data_set.read_only ? "rb" : "r+b", platform::share_deny_none);
  if (stream == nullptr) fail_open(path, "\nUnable to open: SYSDAT1.DAT\n\n");
  if (sharedio::locked_read(&data_set.system_record, SystemRecord::size, 1, stream) != 1) {
    fail("\nDisk read error: SYSDAT1.DAT\n\n");
  }
  platform::stream_close(stream);
}

void write_system_record() {
  const std::string path = format_path("%s\\SYSDAT1.DAT", data_set.home_directory.c_str());
  // "r+b" keeps the existing contents and refuses a missing file; a "w" mode would empty the file
  // before the record is written.
  Stream* stream = sharedio::shared_open(path.c_str(), "r+b", platform::share_deny_none);
  if (stream == nullptr) fail_open(path, "\nUnable to open: SYSDAT1.DAT\n\n");
  if (sharedio::locked_write(&data_set.system_record, SystemRecord::size, 1, stream) != 1) {
    fail("\nDisk write error: SYSDAT1.DAT\n\n");
  }
  platform::stream_close(stream);
}

void open_conferences() {
  data_set.conference_stream = open_record_file(
      format_path("%s\\MWORK\\MCONF.DAT", data_set.home_directory.c_str()), conference_file.open_failure);
}

// The record lands in data_set.conference_record and replaces the one before it, so a caller that
// needs two conferences at once copies the first or uses read_conferences.
void read_conference(std::int16_t n) {
  read_record(data_set.conference_stream, conference_file, n, &data_set.conference_record);
}

// A conference another program holds right now ends a batch; the next one
// begins with it and waits for it with the retries, as read_conference
// would. Any other short read is that conference's read failing.
void read_conferences(std::int16_t first, int count, ConferenceRecord* records) {
  // A negative count becomes 0 before the cast; -1 cast directly would turn into the largest
  // size_t and the loop would run far past the caller's array.
  const auto wanted = static_cast<std::size_t>(count < 0 ? 0 : count);
  std::size_t done = 0;
  while (done < wanted) {
    // Reset for each batch, so that a held record met earlier cannot excuse a later short read.
    bool held = false;
    // Record positions count from 0 here, conferences from 1. With first 5 and count 10, the first
    // call starts at position 4; if it yields 4 records, the next starts at position 8 (conference
    // 9), asks for the remaining 6 and stores them from records + 4.
    const std::size_t got =
        sharedio::locked_read_records(records + done, static_cast<std::uint16_t>(ConferenceRecord::size),
                                      static_cast<std::uint32_t>(first - 1) + static_cast<std::uint32_t>(done),
                                      wanted - done, data_set.conference_stream, &held);
    done += got;
    // Without this check a file that ends too early would keep the loop running for ever, since
    // done would stop growing.
    if (done < wanted && !held) fail(conference_file.read_failure);
  }
}

// Writes the whole buffer, so changing one field means reading record n first; otherwise the other
// fields of whichever record was read last go to disk under n. The caller must compare the result
// with 1.
std::int16_t write_conference(std::int16_t n) {
  return write_record(data_set.conference_stream, conference_file, n, &data_set.conference_record);
}

std::int16_t count_conferences() { return count_records(data_set.conference_stream, conference_file); }

// The number is padded to at least four digits: conference 7 opens M0007.PTR, conference 12345
// opens M12345.PTR.
void open_message_pointers(std::int16_t conference) {
  data_set.message_pointer_stream = open_record_file(
      format_path("%s\\MWORK\\M%04d.PTR", data_set.home_directory.c_str(), static_cast<int>(conference)),
      pointer_file.open_failure);
}

// n counts records inside the open pointer file; the conference was chosen by the last
// open_message_pointers.
void read_message_pointer(std::int16_t n) {
  read_record(data_set.message_pointer_stream, pointer_file, n, &data_set.message_pointer_record);
}

std::int16_t write_message_pointer(std::int16_t n) {
  return write_record(data_set.message_pointer_stream, pointer_file, n, &data_set.message_pointer_record);
}

std::int16_t count_message_pointers() { return count_records(data_set.message_pointer_stream, pointer_file); }

// Independent of the pointer stream: moving to another conference takes both opens, or pointers
// and index entries come from different conferences.
void open_message_index(std::int16_t conference) {
  data_set.message_index_stream = open_record_file(
      format_path("%s\\MWORK\\M%04d.IDX", data_set.home_directory.c_str(), static_cast<int>(conference)),
      index_file.open_failure);
}

void read_message_index(std::int16_t n) {
  read_record(data_set.message_index_stream, index_file, n, &data_set.message_index_record);
}

std::int16_t write_message_index(std::int16_t n) {
  return write_record(data_set.message_index_stream, index_file, n, &data_set.message_index_record);
}

std::int16_t count_message_index() { return count_records(data_set.message_index_stream, index_file); }

// Takes the result of whole_records without the check that ends the program, so a caller must test
// for a negative value before using it as a count or a loop limit.
std::int16_t try_count_message_index() {
  return static_cast<std::int16_t>(whole_records(data_set.message_index_stream, index_file));
}

void open_file_areas() {
  data_set.file_area_stream = open_record_file(
      format_path("%s\\MWORK\\FAREA.DAT", data_set.home_directory.c_str()), file_area_file.open_failure);
}

void read_file_area(std::int16_t n) {
  read_record(data_set.file_area_stream, file_area_file, n, &data_set.file_area_record);
}

std::int16_t write_file_area(std::int16_t n) {
  return write_record(data_set.file_area_stream, file_area_file, n, &data_set.file_area_record);
}

// Counts the file as it is now. If areas were added after loading, the result exceeds
// data_set.file_area_count, while area_flags keeps its loaded size and must not be indexed up to
// the new count.
std::int16_t count_file_areas() { return count_records(data_set.file_area_stream, file_area_file); }

void open_users() {
  data_set.user_stream = open_record_file(
      format_path("%s\\MWORK\\USERS.DAT", data_set.home_directory.c_str()), user_file.open_failure);
}

void read_user(std::int16_t n) { read_record(data_set.user_stream, user_file, n, &data_set.user_record); }

// Unlike the other record writes in these families, which hand the count back, this one returns
// only when the whole record was written.
void write_user(std::int16_t n) {
  if (write_record(data_set.user_stream, user_file, n, &data_set.user_record) != 1) {
    fail(user_write_failure);
  }
}

std::int16_t count_users() { return count_records(data_set.user_stream, user_file); }

namespace detail {

// user_file is local to this source file, so code elsewhere that reads USERS.DAT by other means
// ends with the same message through this call.
void fail_user_read() { fail(user_file.read_failure); }

}  // namespace detail

}  // namespace quorvane::bbsdata
