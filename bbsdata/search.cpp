#include "bbsdata/search.h"

#include <cstdio>

#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "sharedio/shared_file.h"

namespace quorvane::bbsdata {

namespace {

// Reads record p of the open message index into message_index_record; false
// when the seek or the read fails.
bool probe(std::int16_t p) {
  platform::Stream* stream = data_set.message_index_stream;
  const long offset = (static_cast<long>(p) - 1) * static_cast<long>(MessageIndexRecord::size);
  if (platform::stream_seek(stream, offset, SEEK_SET) != 0) return false;
  return sharedio::locked_read(&data_set.message_index_record, MessageIndexRecord::size, 1, stream) == 1;
}

// Indexes between the midpoint and its bounds never exceed the int16 count,
// so the arithmetic is done in int and narrowed back safely.
std::int16_t midpoint(int lo, int hi) { return static_cast<std::int16_t>((lo + hi) / 2); }

// Outcome of the binary phase over records 1..count of the open index.
struct BinaryProbe {
  bool failed = false;  // a probe's seek or read failed
  int match = 0;        // the record whose number equals the key, or 0
  int last = 1;         // the last record probed
};

// Halves the range on each probed message number (signed) and stops at an
// exact match.
BinaryProbe binary_phase(std::int32_t number, int count) {
  BinaryProbe result;
  int lo = 1;
  int hi = count;
  while (lo <= hi) {
    const std::int16_t mid = midpoint(lo, hi);
    result.last = mid;
    if (!probe(mid)) {
      result.failed = true;
      return result;
    }
    const std::int32_t found = data_set.message_index_record.message_number();
    if (number < found) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
    if (number == found) {
      result.match = mid;
      return result;
    }
  }
  return result;
}

}  // namespace

std::int16_t find_message(std::int32_t number) {
  if (data_set.message_index_stream == nullptr) return -1;
  const int count = try_count_message_index();
  if (count < 0) return -1;
  const BinaryProbe found = binary_phase(number, count);
  return found.failed || found.match == 0 ? -1 : static_cast<std::int16_t>(found.match);
}

std::int16_t find_message_at_or_after(std::int32_t number) {
  if (data_set.message_index_stream == nullptr) return -1;
  const int count = try_count_message_index();
  if (count <= 0) return -1;

  // Binary phase: ends on an exact match, or with the last probe next to
  // where number would stand (the first record above it or the one below).
  const BinaryProbe found = binary_phase(number, count);
  if (found.failed) return -1;

  // Scan phase: forward only, from the last probe; one or two probes.
  for (int p = found.last; p <= count; ++p) {
    if (!probe(static_cast<std::int16_t>(p))) return -1;
    if (data_set.message_index_record.message_number() >= number) return static_cast<std::int16_t>(p);
  }
  return -1;
}

std::int16_t search_user_index(const UserIndexEntry* index, std::uint32_t key) {
  if (index == nullptr) return -1;
  int lo = 1;
  int hi = data_set.user_count;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const UserIndexEntry& entry = index[mid - 1];
    if (entry.key() > key) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
    if (entry.key() == key) return entry.user_number();
  }
  return -1;
}

std::int16_t find_user(std::uint32_t key) {
  const std::int16_t user = search_user_index(data_set.user_index, key);
  if (user != -1) return user;
  if (data_set.system_record.aliases_enabled() == 0) return -1;
  return search_user_index(data_set.alias_index, key);
}

void record_message_tally(std::uint32_t sender_key, std::uint32_t receiver_key,
                          std::int16_t conference) {
  const std::int16_t sender = find_user(sender_key);
  if (sender != -1) {
    read_user(sender);
    data_set.user_record.set_posted_total(data_set.user_record.posted_total() + 1u);
    write_user(sender);
  }

  // conference_states has exactly conference_count entries: a conference
  // outside them has no counter to raise.
  if (conference < 1 || conference > data_set.conference_count) return;
  const std::int16_t receiver = find_user(receiver_key);
  if (receiver != -1) {
    read_supplement(receiver);
    ConferenceState& state = data_set.conference_states[conference - 1];
    // 16 bits with no upper bound: 32767 goes on to -32768.
    state.set_waiting_count(
        static_cast<std::int16_t>(static_cast<std::uint16_t>(state.waiting_count()) + 1u));
    write_supplement(receiver);
  }
}

}  // namespace quorvane::bbsdata
