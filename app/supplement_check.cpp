#include "app/supplement_check.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "bbsdata/access.h"
#include "bbsdata/data_set.h"

namespace quorvane::app {

using bbsdata::data_set;

std::int32_t* allocate_highest_numbers() {
  if (data_set.conference_count == 0) return nullptr;
  auto* highest_numbers = new (std::nothrow) std::int32_t[static_cast<std::size_t>(data_set.conference_count)];
  if (highest_numbers == nullptr) {
    std::printf("\nNot enough memory!\n\n");
    std::exit(1);
  }
  return highest_numbers;
}

void read_highest_numbers(std::int32_t* highest_numbers) {
  bbsdata::open_conferences();
  for (int c = 1; c <= data_set.conference_count; ++c) {
    bbsdata::read_conference(static_cast<std::int16_t>(c));
    highest_numbers[c - 1] = data_set.conference_record.highest_message();
  }
  if (data_set.conference_stream != nullptr) platform::stream_close(data_set.conference_stream);
  data_set.conference_stream = nullptr;
}

// The counts and array pointers are read once: the accessors' byte stores may
// alias anything, so inside the loops they would be reloaded after every
// store.
bool check_supplement(const std::int32_t* highest_numbers) {
  bool corrupted = false;
  bbsdata::ConferenceState* const states = data_set.conference_states;
  const int conferences = data_set.conference_count;
  for (int c = 0; c < conferences; ++c) {
    bbsdata::ConferenceState& state = states[c];
    if (outside_switch_range(state.switch_a())) {
      corrupted = true;
      state.set_switch_a(0);
    }
    if (outside_last_read_range(state.last_read(), highest_numbers[c])) {
      corrupted = true;
      state.set_last_read(0);
    }
    if (outside_waiting_range(state.waiting_count())) corrupted = true;
    if (outside_switch_range(state.switch_b())) corrupted = true;
    state.set_waiting_count(0);
    state.set_switch_b(0);
  }
  bbsdata::AreaFlag* const flags = data_set.area_flags;
  const int areas = data_set.file_area_count;
  for (int a = 0; a < areas; ++a) {
    if (outside_switch_range(flags[a].value())) corrupted = true;
    flags[a].set_value(0);
  }
  return corrupted;
}

}  // namespace quorvane::app
