#pragma once
// Loading the DataSet and one open/read/write/count family per BBS file.
//
// Every file is opened through the shared-file layer (retries while access
// is denied, sharing value deny-none) and every record moves under a region
// lock of exactly its bytes. No operation returns an error: a failure prints
// its fixed message on standard output and ends the program with status 1.
// Record and conference numbers start at 1; record n lies at byte
// (n - 1) * record size.
//
// A missing record file (any but SYSDAT1.DAT) is created empty when opened;
// a file that exists but cannot be opened is never emptied. A data set loaded
// read only opens every file for reading alone and creates nothing: a
// missing record file then has no stream and no records. An open stores
// its stream in the DataSet member without closing the one already there.
// A file holding more than 32767 records ends the program ("Too many
// records: <file>") instead of giving a wrapped count.
//
// Where each part lives: loading.cpp (load_data_set), file_families.cpp
// (every file but USERS.SUP), supplement_records.cpp (USERS.SUP per record),
// held_supplement.cpp (USERS.SUP held whole, for --apply), and what they
// share in record_file.h.
//
// Kept toolkit, not dead code: the write families, the message files'
// families, read_conference (a conference at a time; the program reads them
// in batches) and read_file_area are not called by this program (its Release
// link drops them); they are the data layer's surface, kept and tested.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "bbsdata/records.h"

namespace quorvane::bbsdata {

// Reads SYSDAT1.DAT, counts the conferences and file areas, allocates the
// supplement arrays, opens and counts USERS.DAT, reads USERS.IDX (and
// ALIAS.IDX with aliases enabled) whole, and opens USERS.SUP. Afterwards
// user_stream and supplement_stream are open; the conference and file area
// streams have been closed again. data_set.home_directory must be set.
enum class Access { read_write, read_only };
void load_data_set(Access access = Access::read_write);

// SYSDAT1.DAT is opened, transferred at its start and closed each time.
void read_system_record();
void write_system_record();

void open_conferences();
void read_conference(std::int16_t n);
// Conferences first .. first + count - 1 into records (count of them), as
// read_conference of one after the other would read them, with the same
// failure; each batch of them read under one region lock, for one read.
void read_conferences(std::int16_t first, int count, ConferenceRecord* records);
// Records written (1, or 0 when the transfer failed); not checked here.
std::int16_t write_conference(std::int16_t n);
// Leaves the stream positioned at the end.
std::int16_t count_conferences();

// The per-conference message files, MWORK\M%04d.PTR and MWORK\M%04d.IDX.
void open_message_pointers(std::int16_t conference);
void read_message_pointer(std::int16_t n);
std::int16_t write_message_pointer(std::int16_t n);
std::int16_t count_message_pointers();

void open_message_index(std::int16_t conference);
void read_message_index(std::int16_t n);
std::int16_t write_message_index(std::int16_t n);
std::int16_t count_message_index();
// The same count for the searches, whose failed seeks print nothing: -1 when
// the file's length cannot be had, where count_message_index ends the program.
std::int16_t try_count_message_index();

void open_file_areas();
void read_file_area(std::int16_t n);
std::int16_t write_file_area(std::int16_t n);
std::int16_t count_file_areas();

void open_users();
void read_user(std::int16_t n);
// Checked: a short write ends the program.
void write_user(std::int16_t n);
std::int16_t count_users();

// The supplement of user n moves between USERS.SUP and the DataSet's
// conference_states and area_flags with the sizes fixed at loading. Both
// directions are checked.
void open_supplements();
void read_supplement(std::int16_t n);
void write_supplement(std::int16_t n);
// Single-user repair: reads user n's supplement record, runs `change` on
// its image (supplement_size bytes as in the file; none when 0) and writes
// the image back, with one region lock on exactly the record's bytes held
// from before the read until after the write, so that no other program's
// update of the record falls between them and is overwritten. `change`
// must not wait for anything (the terminal above all): the record is held
// meanwhile. Failures are those of read_supplement and write_supplement,
// and the lock is given back first. The DataSet's arrays are left alone.
void update_supplement(std::int16_t n, const std::function<void(std::uint8_t* record)>& change);
// The current supplement (conference_states, then area_flags) from and to a
// record image as it lies in USERS.SUP, supplement_size bytes.
void image_to_arrays(const std::uint8_t* image);
void arrays_to_image(std::uint8_t* image);

// USERS.SUP held whole, for replacing its contents while no node may touch
// any record: one region lock over the whole file (with the usual retries),
// and transfers that take no lock of their own (a lock and unlock of a
// record inside the held region would give that record's bytes back).
// hold_supplement_file: false when the lock was refused on every attempt or
// locking failed. The held transfers move whole byte counts or report false.
// reopen_supplements_for_writing: after a read-only load, USERS.SUP opened
// again for reading and writing (never created: a missing one ends the
// program as an open failure does).
void reopen_supplements_for_writing();
bool hold_supplement_file();
std::int64_t held_supplement_length();
bool read_held_supplement_bytes(std::int64_t offset, void* buffer, std::size_t bytes);
bool write_held_supplement_bytes(std::int64_t offset, const void* data, std::size_t bytes);
// Flushes what was written to the disk; false on failure.
bool sync_supplement_file();
void release_supplement_file();

}  // namespace quorvane::bbsdata
