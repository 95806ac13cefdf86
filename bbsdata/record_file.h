#pragma once
// What the record files of this folder share (bbsdata/ only): the
// messages and the end of a failed operation, the paths, and the record
// transfers and counts under the shared-file layer's locks.

#include <cstdint>
#include <string>

#include "platform/files/stream.h"

namespace quorvane::bbsdata::detail {

using platform::Stream;

// Counts and record numbers are int16 in every file format of the system.
inline constexpr long max_records = 32767;

// What differs between the members of a record file's family.
struct FileFamily {
  std::uint16_t record_size;
  const char* open_failure;
  const char* seek_failure_on_read;
  const char* read_failure;
  const char* seek_failure_on_write;
  const char* too_many_records;
};

inline constexpr const char* supplement_open_failure = "\nUnable to open: USERS.SUP\n\n";
inline constexpr const char* supplement_read_failure = "\nDisk read error: USERS.SUP\n\n";
inline constexpr const char* supplement_write_failure = "\nDisk write error: USERS.SUP\n\n";

// Prints the message on standard output and ends the program with status 1.
[[noreturn]] void fail(const char* message);
// An open of path that failed. When the file's own permissions refused it,
// one more line on standard error says so and names the file as the host
// has it: the DOS message alone reads as a file another program holds.
[[noreturn]] void fail_open(const std::string& path, const char* message);

// The home directory joined to a DOS path pattern ("%s\\MWORK\\MCONF.DAT"),
// with no other normalisation: a root directory that already ends in a
// backslash gives two in a row, which the file services take as one.
__attribute__((format(printf, 1, 2))) std::string format_path(const char* pattern, ...);

// "r+b" first; "w+b" only when the file does not exist, and then it only
// creates: a file that a node creates in between is opened as it is, never
// emptied. Access still denied after the shared layer's retries (or any other
// error) ends the program.
// Read only, a missing file stays missing: a null stream, where the repair
// would have created it; a missing folder fails as the repair's create does.
Stream* open_record_file(const std::string& path, const char* open_failure);

// Positions the stream at record n; false when that cannot be done. A record
// before the first one is a failed seek, as DOS gives for a negative offset;
// a stream never opened is treated the same.
bool seek_record(Stream* stream, std::int16_t n, long record_size);

void read_record(Stream* stream, const FileFamily& family, std::int16_t n, void* buffer);
std::int16_t write_record(Stream* stream, const FileFamily& family, std::int16_t n, const void* buffer);

// The file's whole records, from its length; the stream is left at the end.
// -1 when the length cannot be had; more than 32767 ends the program. A
// stream never opened has no records.
long whole_records(Stream* stream, const FileFamily& family);
// The same, with a length that cannot be had ending the program as a read
// error of the file.
std::int16_t count_records(Stream* stream, const FileFamily& family);

void close_stream(Stream*& stream);

// The supplement record's transfer images, sized for the record of the
// counts as loaded (allocated at loading, so that a lack of memory shows
// then); and the mark that the supplement stream was opened anew.
void allocate_supplement_images();
void supplement_stream_opened();

}  // namespace quorvane::bbsdata::detail
