// USERS.SUP, user n's supplement record as one block under one lock: the
// transfers to and from the DataSet's arrays, and the single-user repair's
// held read-change-write.

#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/memory_failure.h"
#include "bbsdata/read_failures.h"
#include "bbsdata/record_file.h"
#include "sharedio/record_batch.h"
#include "platform/files/file_services.h"
#include "sharedio/shared_file.h"

namespace quorvane::bbsdata {

using namespace detail;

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
  if (supplement_images.known == nullptr || supplement_images.outgoing == nullptr) fail_out_of_memory();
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

void fail_supplement_read() { fail(supplement_read_failure); }
void allocate_supplement_images() { prepare_supplement_images(supplement_bytes()); }
void supplement_stream_opened() { ++supplement_generation; }

}  // namespace detail

}  // namespace quorvane::bbsdata
