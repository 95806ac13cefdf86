#include "bbsdata/access.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "bbsdata/data_set.h"
#include "bbsdata/read_failures.h"
#include "platform/file_services.h"
#include "sharedio/record_batch.h"
#include "sharedio/shared_file.h"

namespace quorvane::bbsdata {

namespace {

using platform::Stream;

// Counts and record numbers are int16 in every file format of the system.
constexpr long max_records = 32767;

// What differs between the members of a record file's family.
struct FileFamily {
  std::uint16_t record_size;
  const char* open_failure;
  const char* seek_failure_on_read;
  const char* read_failure;
  const char* seek_failure_on_write;
  const char* too_many_records;
};

constexpr FileFamily conference_file{
    256,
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
    239,
    "\nUnable to open: Conference PTR file\n\n",
    "\nDisk read error: Conference PTR file\n\n",
    "\nDisk read error: Conferece PTR file\n\n",
    "Disk write error: Conference PTR file\n\n",
    "\nToo many records: Conference PTR file\n\n",
};
constexpr FileFamily index_file{
    16,
    "\nUnable to open: Conference IDX file\n\n",
    "\nDisk read error: Conference IDX file\n\n",
    "\nDisk read error: Conference IDX file\n\n",
    "\nDisk write error: Conference IDX file\n\n",
    "\nToo many records: Conference IDX file\n\n",
};
constexpr FileFamily file_area_file{
    1280,
    "\nUnable to open: FAREA.DAT\n\n",
    "\nDisk read error: FAREA.DAT\n\n",
    "\nDisk read error: FAREA.DAT\n\n",
    "\nDisk write error: FAREA.DAT\n\n",
    "\nToo many records: FAREA.DAT\n\n",
};
constexpr FileFamily user_file{
    256,
    "\nUnable to open: USERS.DAT\n\n",
    "\nDisk read error: USERS.DAT\n\n",
    "\nDisk read error: USERS.DAT\n\n",
    "\nDisk write error: USERS.DAT\n\n",
    "\nToo many records: USERS.DAT\n\n",
};

constexpr const char* user_write_failure = "\nDisk write error: USERS.DAT\n\n";
constexpr const char* supplement_open_failure = "\nUnable to open: USERS.SUP\n\n";
constexpr const char* supplement_read_failure = "\nDisk read error: USERS.SUP\n\n";
constexpr const char* supplement_write_failure = "\nDisk write error: USERS.SUP\n\n";
constexpr const char* supplement_too_large = "\nRecord too large: USERS.SUP\n\n";
constexpr const char* memory_failure = "\nNot enough memory!\n\n";

[[noreturn]] void fail(const char* message) {
  std::printf("%s", message);
  std::exit(1);
}

// The home directory joined to a DOS path pattern ("%s\\MWORK\\MCONF.DAT"),
// with no other normalisation: a root directory that already ends in a
// backslash gives two in a row, which the file services take as one.
__attribute__((format(printf, 1, 2))) std::string format_path(const char* pattern, ...) {
  std::va_list arguments;
  va_start(arguments, pattern);
  std::va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, pattern, measuring);
  va_end(measuring);
  std::string path;
  try {
    path.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
  } catch (const std::bad_alloc&) {
    va_end(arguments);
    fail(memory_failure);
  }
  std::vsnprintf(path.data(), path.size() + 1, pattern, arguments);
  va_end(arguments);
  return path;
}

template <typename T>
T* allocate_array(std::int16_t count) {
  T* array = new (std::nothrow) T[static_cast<std::size_t>(count)]();
  if (array == nullptr) fail(memory_failure);
  return array;
}

// "r+b" first; "w+b" only when the file does not exist, and then it only
// creates: a file that a node creates in between is opened as it is, never
// emptied. Access still denied after the shared layer's retries (or any other
// error) ends the program.
// Read only, a missing file stays missing: a null stream.
Stream* open_record_file(const std::string& path, const char* open_failure) {
  if (data_set.read_only) {
    Stream* stream = sharedio::shared_open(path.c_str(), "rb", platform::share_deny_none);
    if (stream == nullptr && errno != ENOENT) fail(open_failure);
    return stream;
  }
  Stream* stream = sharedio::shared_open(path.c_str(), "r+b", platform::share_deny_none);
  if (stream == nullptr && errno == ENOENT) {
    stream = sharedio::shared_open(path.c_str(), "w+b", platform::share_deny_none);
  }
  if (stream == nullptr) fail(open_failure);
  return stream;
}

// Positions the stream at record n; false when that cannot be done. A record
// before the first one is a failed seek, as DOS gives for a negative offset;
// a stream never opened is treated the same.
bool seek_record(Stream* stream, std::int16_t n, long record_size) {
  const long offset = (static_cast<long>(n) - 1) * record_size;
  if (stream == nullptr || offset < 0) return false;
  return platform::stream_seek(stream, offset, SEEK_SET) == 0;
}

void read_record(Stream* stream, const FileFamily& family, std::int16_t n, void* buffer) {
  if (!seek_record(stream, n, family.record_size)) fail(family.seek_failure_on_read);
  if (sharedio::locked_read(buffer, family.record_size, 1, stream) != 1) fail(family.read_failure);
}

std::int16_t write_record(Stream* stream, const FileFamily& family, std::int16_t n,
                          const void* buffer) {
  if (!seek_record(stream, n, family.record_size)) fail(family.seek_failure_on_write);
  return static_cast<std::int16_t>(sharedio::locked_write(buffer, family.record_size, 1, stream));
}

// The file's whole records, from its length; the stream is left at the end.
// -1 when the length cannot be had; more than 32767 ends the program. A
// stream never opened has no records.
long whole_records(Stream* stream, const FileFamily& family) {
  if (stream == nullptr) return 0;
  if (platform::stream_seek(stream, 0, SEEK_END) != 0) return -1;
  const long position = platform::stream_tell(stream);
  if (position < 0) return -1;
  const long count = position / family.record_size;
  if (count > max_records) fail(family.too_many_records);
  return count;
}

// A length that cannot be had is a read error of the file: taking the
// position the stream happened to have (0 after an open) would count a full
// file as empty, and the run would then repair nothing, or lay every
// supplement record out wrongly, and still report success.
std::int16_t count_records(Stream* stream, const FileFamily& family) {
  const long count = whole_records(stream, family);
  if (count < 0) fail(family.seek_failure_on_read);
  return static_cast<std::int16_t>(count);
}

void close_stream(Stream*& stream) {
  if (stream != nullptr) platform::stream_close(stream);
  stream = nullptr;
}

// USERS.IDX and ALIAS.IDX are read whole, under one lock, and closed again.
void read_index_file(const std::string& path, UserIndexEntry* index, const char* open_failure,
                     const char* read_failure) {
  Stream* stream = open_record_file(path, open_failure);
  const auto wanted = static_cast<std::uint16_t>(data_set.user_count);
  // With no users there is no array to read into, and nothing to read.
  if (wanted > 0 && sharedio::locked_read(index, UserIndexEntry::size, wanted, stream) != wanted) {
    fail(read_failure);
  }
  if (stream != nullptr) platform::stream_close(stream);
}

}  // namespace

void read_system_record() {
  const std::string path = format_path("%s\\SYSDAT1.DAT", data_set.home_directory.c_str());
  Stream* stream = sharedio::shared_open(path.c_str(), data_set.read_only ? "rb" : "r+b", platform::share_deny_none);
  if (stream == nullptr) fail("\nUnable to open: SYSDAT1.DAT\n\n");
  if (sharedio::locked_read(&data_set.system_record, SystemRecord::size, 1, stream) != 1) {
    fail("\nDisk read error: SYSDAT1.DAT\n\n");
  }
  platform::stream_close(stream);
}

void write_system_record() {
  const std::string path = format_path("%s\\SYSDAT1.DAT", data_set.home_directory.c_str());
  Stream* stream = sharedio::shared_open(path.c_str(), "r+b", platform::share_deny_none);
  if (stream == nullptr) fail("\nUnable to open: SYSDAT1.DAT\n\n");
  if (sharedio::locked_write(&data_set.system_record, SystemRecord::size, 1, stream) != 1) {
    fail("\nDisk write error: SYSDAT1.DAT\n\n");
  }
  platform::stream_close(stream);
}

void open_conferences() {
  data_set.conference_stream = open_record_file(
      format_path("%s\\MWORK\\MCONF.DAT", data_set.home_directory.c_str()), conference_file.open_failure);
}

void read_conference(std::int16_t n) {
  read_record(data_set.conference_stream, conference_file, n, &data_set.conference_record);
}

std::int16_t write_conference(std::int16_t n) {
  return write_record(data_set.conference_stream, conference_file, n, &data_set.conference_record);
}

std::int16_t count_conferences() { return count_records(data_set.conference_stream, conference_file); }

void open_message_pointers(std::int16_t conference) {
  data_set.message_pointer_stream = open_record_file(
      format_path("%s\\MWORK\\M%04d.PTR", data_set.home_directory.c_str(), static_cast<int>(conference)),
      pointer_file.open_failure);
}

void read_message_pointer(std::int16_t n) {
  read_record(data_set.message_pointer_stream, pointer_file, n, &data_set.message_pointer_record);
}

std::int16_t write_message_pointer(std::int16_t n) {
  return write_record(data_set.message_pointer_stream, pointer_file, n, &data_set.message_pointer_record);
}

std::int16_t count_message_pointers() { return count_records(data_set.message_pointer_stream, pointer_file); }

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

std::int16_t count_file_areas() { return count_records(data_set.file_area_stream, file_area_file); }

void open_users() {
  data_set.user_stream = open_record_file(
      format_path("%s\\MWORK\\USERS.DAT", data_set.home_directory.c_str()), user_file.open_failure);
}

void read_user(std::int16_t n) { read_record(data_set.user_stream, user_file, n, &data_set.user_record); }

void write_user(std::int16_t n) {
  if (write_record(data_set.user_stream, user_file, n, &data_set.user_record) != 1) {
    fail(user_write_failure);
  }
}

std::int16_t count_users() { return count_records(data_set.user_stream, user_file); }

namespace {

// A supplement record moves as one block under one lock: conference entries,
// then area flags, exactly as in the file. As two transfers under two locks a
// node updating the record between them would be read half old, half new,
// and a write failing between them would leave such a mix in the file.
//
// `known` holds what the file is known to hold at user `known_user`'s record
// (as last read or written through this supplement stream), so that a write
// that reached the file only in part can put those bytes back: the record is
// then wholly the old one, and the failure is still reported.
struct SupplementImages {
  std::unique_ptr<std::uint8_t[]> known;
  std::unique_ptr<std::uint8_t[]> outgoing;
  std::size_t bytes = 0;
  std::int16_t known_user = 0;          // 0: nothing known
  std::uint64_t known_generation = 0;   // the open of the supplement stream it belongs to
};
SupplementImages supplement_images;
std::uint64_t supplement_generation = 0;

// The record's size from the counts; 0 with neither conferences nor areas.
std::size_t supplement_bytes() {
  return static_cast<std::size_t>(data_set.conference_count) * ConferenceState::size +
         static_cast<std::size_t>(data_set.file_area_count) * AreaFlag::size;
}

void prepare_supplement_images(std::size_t bytes) {
  if (supplement_images.bytes == bytes && (bytes == 0 || supplement_images.known != nullptr)) return;
  supplement_images = SupplementImages{};
  if (bytes == 0) return;
  supplement_images.known.reset(new (std::nothrow) std::uint8_t[bytes]);
  supplement_images.outgoing.reset(new (std::nothrow) std::uint8_t[bytes]);
  if (supplement_images.known == nullptr || supplement_images.outgoing == nullptr) fail(memory_failure);
  supplement_images.bytes = bytes;
}

}  // namespace

void open_supplements() {
  data_set.supplement_stream = open_record_file(
      format_path("%s\\MWORK\\USERS.SUP", data_set.home_directory.c_str()), supplement_open_failure);
  ++supplement_generation;
}

namespace {

std::size_t state_bytes() {
  return static_cast<std::size_t>(data_set.conference_count) * ConferenceState::size;
}

}  // namespace

// Each array is its part's file image (records.h), so a part is one copy.
void image_to_arrays(const std::uint8_t* image) {
  const std::size_t states = state_bytes();
  const std::size_t flags = static_cast<std::size_t>(data_set.file_area_count) * AreaFlag::size;
  if (states > 0) std::memcpy(data_set.conference_states, image, states);
  if (flags > 0) std::memcpy(data_set.area_flags, image + states, flags);
}

void arrays_to_image(std::uint8_t* image) {
  const std::size_t states = state_bytes();
  const std::size_t flags = static_cast<std::size_t>(data_set.file_area_count) * AreaFlag::size;
  if (states > 0) std::memcpy(image, data_set.conference_states, states);
  if (flags > 0) std::memcpy(image + states, data_set.area_flags, flags);
}

namespace {

// Reads user n's record (the stream is at it) into the known image with
// `read`; false when it did not come whole.
template <typename Read>
bool load_supplement(std::int16_t n, std::size_t bytes, Read read) {
  prepare_supplement_images(bytes);
  supplement_images.known_user = 0;
  if (!read(supplement_images.known.get(), bytes)) return false;
  supplement_images.known_user = n;
  supplement_images.known_generation = supplement_generation;
  return true;
}

// Writes the outgoing image to user n's record with `write` (bytes in,
// bytes written out); false when the record did not go out whole. What went
// out in part is then put back as it was known, with the same `write`, so
// the record is wholly the old one.
template <typename Write>
bool store_supplement(std::int16_t n, std::size_t bytes, Write write) {
  const std::size_t written = write(supplement_images.outgoing.get(), bytes);
  const bool known = supplement_images.known_user == n && supplement_images.known_generation == supplement_generation;
  if (written == bytes) {
    // What went out is now what the file holds; the old image is free for
    // the next write, which fills it whole.
    supplement_images.known.swap(supplement_images.outgoing);
    supplement_images.known_user = n;
    supplement_images.known_generation = supplement_generation;
    return true;
  }
  // Best effort: if this fails too, the caller's message is all we can give.
  if (written > 0 && known) write(supplement_images.known.get(), written);
  supplement_images.known_user = 0;
  return false;
}

}  // namespace

void read_supplement(std::int16_t n) {
  Stream* stream = data_set.supplement_stream;
  if (!seek_record(stream, n, data_set.supplement_size)) fail(supplement_read_failure);
  const std::size_t bytes = supplement_bytes();
  if (bytes == 0) return;
  const bool read = load_supplement(n, bytes, [stream](std::uint8_t* image, std::size_t size) {
    return sharedio::locked_read(image, static_cast<std::uint16_t>(size), 1, stream) == 1;
  });
  if (!read) fail(supplement_read_failure);
  image_to_arrays(supplement_images.known.get());
}

// Checked like the read: a repaired record that did not reach the file must
// not pass for written.
void write_supplement(std::int16_t n) {
  Stream* stream = data_set.supplement_stream;
  if (!seek_record(stream, n, data_set.supplement_size)) fail(supplement_write_failure);
  const std::size_t bytes = supplement_bytes();
  if (bytes == 0) return;
  prepare_supplement_images(bytes);
  arrays_to_image(supplement_images.outgoing.get());
  // Counted in bytes, so that a short write tells how much reached the file.
  bool again = false;  // the putting back of a part written: seek to the record anew
  const bool written = store_supplement(n, bytes, [stream, n, &again](const std::uint8_t* image, std::size_t size) {
    if (again && !seek_record(stream, n, data_set.supplement_size)) return std::size_t{0};
    again = true;
    return static_cast<std::size_t>(sharedio::locked_write(image, 1, static_cast<std::uint16_t>(size), stream));
  });
  if (!written) fail(supplement_write_failure);
}

void update_supplement(std::int16_t n, const std::function<void(std::uint8_t* record)>& change) {
  Stream* stream = data_set.supplement_stream;
  if (!seek_record(stream, n, data_set.supplement_size)) fail(supplement_read_failure);
  const std::size_t bytes = supplement_bytes();
  if (bytes == 0) {
    change(nullptr);
    return;
  }
  sharedio::HeldRecord record(stream, static_cast<std::uint16_t>(bytes));
  // Every failure gives the record back before the program ends.
  const bool read = record.held() && load_supplement(n, bytes, [&record](std::uint8_t* image, std::size_t) {
                      return record.read(image);
                    });
  if (!read) {
    record.release();
    fail(supplement_read_failure);
  }
  std::memcpy(supplement_images.outgoing.get(), supplement_images.known.get(), bytes);
  change(supplement_images.outgoing.get());
  const bool written = store_supplement(n, bytes, [&record](const std::uint8_t* image, std::size_t size) {
    return record.write(image, size);
  });
  record.release();
  if (!written) fail(supplement_write_failure);
}

namespace detail {

void fail_user_read() { fail(user_file.read_failure); }
void fail_supplement_read() { fail(supplement_read_failure); }

}  // namespace detail

namespace {

// The region hold_supplement_file took: the file's length then, cut to what
// a lock can name (a supplement file is at most 32767 records of 32767
// bytes, far below that).
std::uint32_t held_supplement_bytes = 0;

// Whole byte counts at absolute offsets, straight through the file services:
// the caller holds the region.
template <typename Move>
bool move_held_bytes(std::int64_t offset, std::size_t bytes, Move&& move) {
  Stream* stream = data_set.supplement_stream;
  if (stream == nullptr) return false;
  const int handle = platform::stream_handle(stream);
  std::size_t done = 0;
  while (done < bytes) {
    const long moved = move(handle, done, offset + static_cast<std::int64_t>(done));
    if (moved <= 0) {
      if (moved == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(moved);
  }
  return true;
}

}  // namespace

void reopen_supplements_for_writing() {
  close_stream(data_set.supplement_stream);
  data_set.read_only = false;
  const std::string path = format_path("%s\\MWORK\\USERS.SUP", data_set.home_directory.c_str());
  data_set.supplement_stream = sharedio::shared_open(path.c_str(), "r+b", platform::share_deny_none);
  if (data_set.supplement_stream == nullptr) fail(supplement_open_failure);
  ++supplement_generation;
}

bool hold_supplement_file() {
  const std::int64_t length = held_supplement_length();
  if (length < 0) return false;
  held_supplement_bytes = length > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(length);
  return sharedio::hold_region(data_set.supplement_stream, 0, held_supplement_bytes);
}

std::int64_t held_supplement_length() {
  if (data_set.supplement_stream == nullptr) return -1;
  return platform::file_services().length(platform::stream_handle(data_set.supplement_stream));
}

bool read_held_supplement_bytes(std::int64_t offset, void* buffer, std::size_t bytes) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  return move_held_bytes(offset, bytes, [&](int handle, std::size_t done, std::int64_t at) {
    return platform::file_services().read_at(handle, out + done, bytes - done, at);
  });
}

bool write_held_supplement_bytes(std::int64_t offset, const void* data, std::size_t bytes) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  return move_held_bytes(offset, bytes, [&](int handle, std::size_t done, std::int64_t at) {
    return platform::file_services().write_at(handle, in + done, bytes - done, at);
  });
}

bool sync_supplement_file() {
  if (data_set.supplement_stream == nullptr) return false;
  return platform::file_services().sync(platform::stream_handle(data_set.supplement_stream)) == 0;
}

void release_supplement_file() {
  sharedio::release_region(data_set.supplement_stream, 0, held_supplement_bytes);
  held_supplement_bytes = 0;
}

void load_data_set(Access access) {
  data_set.read_only = access == Access::read_only;
  read_system_record();

  open_conferences();
  data_set.conference_count = count_conferences();
  close_stream(data_set.conference_stream);

  open_file_areas();
  data_set.file_area_count = count_file_areas();
  close_stream(data_set.file_area_stream);

  const long supplement_size =
      static_cast<long>(data_set.conference_count) * static_cast<long>(ConferenceState::size) +
      static_cast<long>(data_set.file_area_count) * static_cast<long>(AreaFlag::size);
  if (supplement_size > max_records) fail(supplement_too_large);
  data_set.supplement_size = static_cast<std::int16_t>(supplement_size);

  if (data_set.conference_count > 0) {
    data_set.conference_states = allocate_array<ConferenceState>(data_set.conference_count);
  }
  if (data_set.file_area_count > 0) {
    data_set.area_flags = allocate_array<AreaFlag>(data_set.file_area_count);
  }
  prepare_supplement_images(supplement_bytes());

  open_users();
  data_set.user_count = count_users();

  const bool aliases = data_set.system_record.aliases_enabled() != 0;
  if (data_set.user_count > 0) {
    data_set.user_index = allocate_array<UserIndexEntry>(data_set.user_count);
    if (aliases) data_set.alias_index = allocate_array<UserIndexEntry>(data_set.user_count);
  }

  read_index_file(format_path("%s\\MWORK\\USERS.IDX", data_set.home_directory.c_str()),
                  data_set.user_index, "\nUnable to open: USERS.IDX\n\n",
                  "\nDisk read error: USERS.IDX\n\n");
  if (aliases) {
    read_index_file(format_path("%s\\MWORK\\ALIAS.IDX", data_set.home_directory.c_str()),
                    data_set.alias_index, "\nUnable to open: ALIAS.IDX\n\n",
                    "\nDisk read error: ALIAS.IDX\n\n");
  }

  open_supplements();
}

}  // namespace quorvane::bbsdata
