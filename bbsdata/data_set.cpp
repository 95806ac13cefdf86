/*
 * Holds the program's one DataSet and tears it down, either by closing its streams alone or by
 * also freeing its arrays and restoring its initial values.
 */
#include "bbsdata/data_set.h"

namespace quorvane::bbsdata {

DataSet data_set;

namespace {

void close_stream(platform::Stream*& stream) {
  if (stream != nullptr) {
    platform::stream_close(stream);
    stream = nullptr;
  }
}

}  // namespace

void close_all_streams() {
  close_stream(data_set.conference_stream);
  close_stream(data_set.message_pointer_stream);
  close_stream(data_set.message_index_stream);
  close_stream(data_set.file_area_stream);
  close_stream(data_set.user_stream);
  close_stream(data_set.supplement_stream);
}

void reset_data_set() {
  close_all_streams();
  delete[] data_set.conference_states;
  delete[] data_set.area_flags;
  delete[] data_set.user_index;
  delete[] data_set.alias_index;
  // Comes last because it overwrites the pointers that the lines above still need.
  data_set = DataSet{};
}

}  // namespace quorvane::bbsdata
