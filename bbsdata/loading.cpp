// Loading the DataSet: the counts, the arrays, the indexes read whole, and
// the streams the run keeps open.

#include <new>
#include <string>

#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/memory_failure.h"
#include "bbsdata/record_file.h"
#include "platform/files/file_services.h"
#include "sharedio/shared_file.h"

namespace quorvane::bbsdata {

using namespace detail;

namespace {

constexpr const char* supplement_too_large = "\nRecord too large: USERS.SUP\n\n";

// nothrow makes the null check work, as plain new would throw instead. The trailing parentheses
// value-initialize the entries. Callers pass only counts above 0; a negative one would become a
// huge size.
template <typename T>
T* allocate_array(std::int16_t count) {
  T* array = new (std::nothrow) T[static_cast<std::size_t>(count)]();
  if (array == nullptr) fail_out_of_memory();
  return array;
}

// USERS.IDX and ALIAS.IDX are read whole, under one lock, and closed again.
void read_index_file(const std::string& path, UserIndexEntry* index, const char* open_failure,
                     const char* read_failure) {
  Stream* stream = open_record_file(path, open_failure);
  // The number of entries comes from user_count, not from the index file's length: an index
  // shorter than USERS.DAT ends the program, and surplus entries are ignored.
  const auto wanted = static_cast<std::uint16_t>(data_set.user_count);
  // With no users there is no array to read into, and nothing to read.
  if (wanted > 0 && sharedio::locked_read(index, UserIndexEntry::size, wanted, stream) != wanted) {
    fail(read_failure);
  }
  if (stream != nullptr) platform::stream_close(stream);
}

}  // namespace

void load_data_set(Access access) {
  // Set before anything is opened, because the open mode depends on it.
  data_set.read_only = access == Access::read_only;
  read_system_record();

  open_conferences();
  data_set.conference_count = count_conferences();
  close_stream(data_set.conference_stream);

  open_file_areas();
  data_set.file_area_count = count_file_areas();
  close_stream(data_set.file_area_stream);

  // Computed as long and checked before it is narrowed to 16 bits. 100 conferences and 50 areas
  // give 100 * 10 + 50 * 2 = 1100 bytes; 3276 conferences and 4 areas give 32768, one too many.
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
  allocate_supplement_images();

  open_users();
  data_set.user_count = count_users();

  // The flag comes from the system record read above. With aliases off, alias_index stays null and
  // ALIAS.IDX is not opened.
  const bool aliases = data_set.system_record.aliases_enabled() != 0;
  if (data_set.user_count > 0) {
    data_set.user_index = allocate_array<UserIndexEntry>(data_set.user_count);
    if (aliases) data_set.alias_index = allocate_array<UserIndexEntry>(data_set.user_count);
  }

  // Must follow count_users and the allocations, which fix how many entries are read and where
  // they go.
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
