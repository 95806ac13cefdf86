#include "app/highest_numbers.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/memory_failure.h"

namespace quorvane::app {

using bbsdata::data_set;

std::int32_t* allocate_highest_numbers() {
  if (data_set.conference_count == 0) return nullptr;
  auto* highest_numbers = new (std::nothrow) std::int32_t[static_cast<std::size_t>(data_set.conference_count)];
  if (highest_numbers == nullptr) bbsdata::fail_out_of_memory();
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

}  // namespace quorvane::app
