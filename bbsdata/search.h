#pragma once
// Lookups over the message index files and the in-memory user indexes, and
// the message tally.
//
// The message searches are binary searches on the file last opened with
// open_message_index, one 16-byte record read per probe (about log2(n)
// probes); on success message_index_record holds the record found. A failed
// seek (the count's included) or read gives -1, the same as "not found", and
// prints nothing. An index file of more than 32767 records ends the program
// when counted, as count_message_index does. The user searches touch no file.
//
// Kept toolkit, not dead code: this program calls none of it (its link
// leaves the whole file out); it is the data layer's surface, kept and tested.

#include <cstdint>

#include "bbsdata/records.h"

namespace quorvane::bbsdata {

// Record number (from 1) whose message_number equals number, or -1.
std::int16_t find_message(std::int32_t number);
// Record number of the first record, in file order, whose message_number is
// at or above number (signed), or -1.
std::int16_t find_message_at_or_after(std::int32_t number);

// User number of the entry with this key among the first user_count entries
// of index (ascending unsigned keys), or -1. A null index holds nothing.
std::int16_t search_user_index(const UserIndexEntry* index, std::uint32_t key);
// The user index first; the alias index only while aliases are enabled.
std::int16_t find_user(std::uint32_t key);

// Counts a message: the sender's posted_total and the receiver's
// waiting_count in the conference go up by 1. A key found in neither index
// skips its half silently; so does the receiver's half when the conference
// lies outside 1..conference_count.
void record_message_tally(std::uint32_t sender_key, std::uint32_t receiver_key,
                          std::int16_t conference);

}  // namespace quorvane::bbsdata
