#include "app/highest_numbers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/memory_failure.h"
#include "bbsdata/user_batches.h"

namespace quorvane::app {

using bbsdata::data_set;

std::int32_t* allocate_highest_numbers() {
  if (data_set.conference_count == 0) return nullptr;
  return bbsdata::allocate_or_fail<std::int32_t>(static_cast<std::size_t>(data_set.conference_count)).release();
}

// MCONF.DAT is read in batches of about batch_bytes: one lock and one read
// each, where a read per conference cost a lock, a read and an unlock.
void read_highest_numbers(std::int32_t* highest_numbers) {
  bbsdata::open_conferences();
  const int per_batch = static_cast<int>(bbsdata::batch_bytes / bbsdata::ConferenceRecord::size);
  const int batch = std::min(per_batch, static_cast<int>(data_set.conference_count));
  std::unique_ptr<bbsdata::ConferenceRecord[]> records;
  if (batch > 0) records = bbsdata::allocate_or_fail<bbsdata::ConferenceRecord>(static_cast<std::size_t>(batch));
  for (int first = 1; first <= data_set.conference_count; first += batch) {
    const int count = std::min(batch, data_set.conference_count - first + 1);
    bbsdata::read_conferences(static_cast<std::int16_t>(first), count, records.get());
    for (int i = 0; i < count; ++i) highest_numbers[first - 1 + i] = records[static_cast<std::size_t>(i)].highest_message();
  }
  if (data_set.conference_stream != nullptr) platform::stream_close(data_set.conference_stream);
  data_set.conference_stream = nullptr;
}

}  // namespace quorvane::app
