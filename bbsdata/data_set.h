#pragma once
// The loaded BBS data: one program-wide instance, filled once by
// load_data_set and reached by every record operation.
//
// Lifetimes: the arrays are allocated while loading and live to the end of
// the program (only reset_data_set gives them back). A stream member is
// whatever its open operation stored last; nothing closes it implicitly.

#include <cstdint>
#include <string>

#include "bbsdata/records.h"
#include "platform/files/stream.h"

namespace quorvane::bbsdata {

struct DataSet {
  // The directory the program was started in, prefix of every path. The
  // caller sets it before loading; it is used whole, never cut.
  std::string home_directory;

  // Set by loading for a run that must write nothing: every file is opened
  // for reading only and a missing record file is left missing (its stream
  // stays null, which counts as a file without records).
  bool read_only = false;

  SystemRecord system_record{};
  // Buffers of the record last read, or of the one to be written.
  ConferenceRecord conference_record{};
  MessagePointerRecord message_pointer_record{};
  MessageIndexRecord message_index_record{};
  UserRecord user_record{};
  FileAreaRecord file_area_record{};

  // The current user's supplement: conference_count entries, then
  // file_area_count flags. Null while the count is 0.
  ConferenceState* conference_states = nullptr;
  AreaFlag* area_flags = nullptr;

  // The two indexes, user_count entries each; null while user_count is 0,
  // alias_index also while aliases are off.
  UserIndexEntry* user_index = nullptr;
  UserIndexEntry* alias_index = nullptr;

  std::int16_t conference_count = 0;
  std::int16_t file_area_count = 0;
  std::int16_t user_count = 0;
  // Bytes per supplement record: conference_count * 10 + file_area_count * 2.
  std::int16_t supplement_size = 0;

  platform::Stream* conference_stream = nullptr;
  platform::Stream* message_pointer_stream = nullptr;  // of the conference opened last
  platform::Stream* message_index_stream = nullptr;    // of the conference opened last
  platform::Stream* file_area_stream = nullptr;
  platform::Stream* user_stream = nullptr;
  platform::Stream* supplement_stream = nullptr;
};

extern DataSet data_set;

// Closes every stream the DataSet holds and nulls its member; the rest of the
// DataSet stays as it is.
void close_all_streams();

// Closes the streams, frees the arrays and returns every member to its
// initial value, home_directory included: for a program (or a test) that
// loads more than once.
void reset_data_set();

}  // namespace quorvane::bbsdata
