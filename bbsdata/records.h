#pragma once
// The record layouts of the BBS files.
//
// Every record is a fixed-size block of bytes exactly as it lies in its file.
// Only the fields the system interprets have accessors; they load and store
// little-endian at their offsets, whatever the host's byte order. Every other
// byte is carried through untouched, so a record read and written back is
// byte-identical. Each type's sizeof equals its on-disk size, which makes an
// array of records one contiguous file image (the supplement arrays are
// transferred straight into ConferenceState[] and AreaFlag[]).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::bbsdata {

namespace detail {

template <std::size_t N>
inline std::uint16_t load_u16(const std::array<std::uint8_t, N>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

template <std::size_t N>
inline std::uint32_t load_u32(const std::array<std::uint8_t, N>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

template <std::size_t N>
inline void store_u16(std::array<std::uint8_t, N>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

template <std::size_t N>
inline void store_u32(std::array<std::uint8_t, N>& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 2] = static_cast<std::uint8_t>(value >> 16);
  bytes[at + 3] = static_cast<std::uint8_t>(value >> 24);
}

// The same loads and stores on a field inside a record image as it lies in
// its file (a batch of supplement records, say): little-endian whatever the
// host's byte order. On a little-endian host each is one move.
inline std::uint16_t load_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void store_u16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void store_u32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
  p[3] = static_cast<std::uint8_t>(value >> 24);
}

// Two's complement reinterpretation; well defined since C++20.
inline std::int16_t as_signed(std::uint16_t value) { return static_cast<std::int16_t>(value); }
inline std::int32_t as_signed(std::uint32_t value) { return static_cast<std::int32_t>(value); }

}  // namespace detail

// SYSDAT1.DAT, one record at offset 0.
// +--------+-------+-----------------+------------------------------------+
// | offset | width | field           |                                    |
// +--------+-------+-----------------+------------------------------------+
// |   0    |  157  | -               | carried through                    |
// |  157   | int16 | aliases_enabled | nonzero: ALIAS.IDX is loaded too   |
// |  159   |   97  | -               | carried through                    |
// +--------+-------+-----------------+------------------------------------+
struct SystemRecord {
  static constexpr std::size_t size = 256;
  std::array<std::uint8_t, size> bytes;

  std::int16_t aliases_enabled() const { return detail::as_signed(detail::load_u16(bytes, 157)); }
  void set_aliases_enabled(std::int16_t value) {
    detail::store_u16(bytes, 157, static_cast<std::uint16_t>(value));
  }
};

// MWORK\MCONF.DAT, record c for conference c.
// +--------+-------+-----------------+------------------------------------+
// | offset | width | field           |                                    |
// +--------+-------+-----------------+------------------------------------+
// |   0    |  102  | -               | carried through                    |
// |  102   | int32 | highest_message | bound of every user's last_read    |
// |  106   |  150  | -               | carried through                    |
// +--------+-------+-----------------+------------------------------------+
struct ConferenceRecord {
  static constexpr std::size_t size = 256;
  std::array<std::uint8_t, size> bytes;

  std::int32_t highest_message() const { return detail::as_signed(detail::load_u32(bytes, 102)); }
  void set_highest_message(std::int32_t value) {
    detail::store_u32(bytes, 102, static_cast<std::uint32_t>(value));
  }
};

// MWORK\M%04d.PTR, one per message pointer of a conference.
// +--------+-------+-----------------+------------------------------------+
// |   0    |  239  | -               | carried through as a whole         |
// +--------+-------+-----------------+------------------------------------+
struct MessagePointerRecord {
  static constexpr std::size_t size = 239;
  std::array<std::uint8_t, size> bytes;
};

// MWORK\M%04d.IDX, one per message, ascending message_number (signed).
// +--------+-------+-----------------+------------------------------------+
// | offset | width | field           |                                    |
// +--------+-------+-----------------+------------------------------------+
// |   0    |   8   | -               | carried through                    |
// |   8    | int32 | message_number  | sort key of the file               |
// |  12    |   4   | -               | carried through                    |
// +--------+-------+-----------------+------------------------------------+
struct MessageIndexRecord {
  static constexpr std::size_t size = 16;
  std::array<std::uint8_t, size> bytes;

  std::int32_t message_number() const { return detail::as_signed(detail::load_u32(bytes, 8)); }
  void set_message_number(std::int32_t value) {
    detail::store_u32(bytes, 8, static_cast<std::uint32_t>(value));
  }
};

// MWORK\FAREA.DAT, record a for file area a.
// +--------+-------+-----------------+------------------------------------+
// |   0    |  1280 | -               | carried through as a whole         |
// +--------+-------+-----------------+------------------------------------+
struct FileAreaRecord {
  static constexpr std::size_t size = 1280;
  std::array<std::uint8_t, size> bytes;
};

// MWORK\USERS.DAT, record u for user u.
// +--------+-------+-----------------+------------------------------------+
// | offset | width | field           |                                    |
// +--------+-------+-----------------+------------------------------------+
// |   0    | text  | user_name       | up to the first zero byte, or to   |
// |        |       |                 | the end of the record without one  |
// |  ...   |       | -               | carried through                    |
// |  181   | u32   | posted_total    | messages sent; wraps at 2^32       |
// |  185   |   71  | -               | carried through                    |
// +--------+-------+-----------------+------------------------------------+
// The name has no reserved width: one with no zero byte before 181 runs on
// into posted_total, and at most to the record's last byte.
struct UserRecord {
  static constexpr std::size_t size = 256;
  static constexpr std::size_t posted_total_offset = 181;
  std::array<std::uint8_t, size> bytes;

  // Bytes of the name: up to the first zero byte, never past the record.
  std::size_t user_name_length() const { return user_name_length(bytes.data()); }
  // The same for a record's size bytes as they lie in USERS.DAT.
  static std::size_t user_name_length(const std::uint8_t* record) {
    std::size_t length = 0;
    while (length < size && record[length] != 0) ++length;
    return length;
  }
  std::string user_name() const {
    const auto first = bytes.begin();
    return std::string(first, first + static_cast<std::ptrdiff_t>(user_name_length()));
  }
  // The same bytes in place, valid while the record is: for a caller that
  // prints a name per user and should not allocate for it.
  std::string_view user_name_view() const {
    return {reinterpret_cast<const char*>(bytes.data()), user_name_length()};
  }
  // Stores the name's bytes (cut at the record's end) and, where it fits, a
  // terminating zero; the bytes behind the terminator are left as they were.
  void set_user_name(std::string_view name) {
    std::size_t i = 0;
    for (; i < name.size() && i < size; ++i) bytes[i] = static_cast<std::uint8_t>(name[i]);
    if (i < size) bytes[i] = 0;
  }

  std::uint32_t posted_total() const { return detail::load_u32(bytes, posted_total_offset); }
  void set_posted_total(std::uint32_t value) { detail::store_u32(bytes, posted_total_offset, value); }
};

// One entry of a user's supplement per conference (MWORK\USERS.SUP).
// +--------+-------+-----------------+------------------------------------+
// | offset | width | field           | valid                              |
// +--------+-------+-----------------+------------------------------------+
// |   0    | int16 | switch_a        | 0..1                               |
// |   2    | int16 | switch_b        | 0..1                               |
// |   4    | int32 | last_read       | 0..the conference's highest_message|
// |   8    | int16 | waiting_count   | 0..50                              |
// +--------+-------+-----------------+------------------------------------+
struct ConferenceState {
  static constexpr std::size_t size = 10;
  static constexpr std::size_t switch_a_offset = 0;
  static constexpr std::size_t switch_b_offset = 2;
  static constexpr std::size_t last_read_offset = 4;
  static constexpr std::size_t waiting_count_offset = 8;
  std::array<std::uint8_t, size> bytes;

  std::int16_t switch_a() const { return detail::as_signed(detail::load_u16(bytes, switch_a_offset)); }
  std::int16_t switch_b() const { return detail::as_signed(detail::load_u16(bytes, switch_b_offset)); }
  std::int32_t last_read() const { return detail::as_signed(detail::load_u32(bytes, last_read_offset)); }
  std::int16_t waiting_count() const { return detail::as_signed(detail::load_u16(bytes, waiting_count_offset)); }

  void set_switch_a(std::int16_t value) {
    detail::store_u16(bytes, switch_a_offset, static_cast<std::uint16_t>(value));
  }
  void set_switch_b(std::int16_t value) {
    detail::store_u16(bytes, switch_b_offset, static_cast<std::uint16_t>(value));
  }
  void set_last_read(std::int32_t value) {
    detail::store_u32(bytes, last_read_offset, static_cast<std::uint32_t>(value));
  }
  void set_waiting_count(std::int16_t value) {
    detail::store_u16(bytes, waiting_count_offset, static_cast<std::uint16_t>(value));
  }
};

// One flag word of a user's supplement per file area, after the
// conference_count ConferenceState entries.
// +--------+-------+-----------------+------------------------------------+
// |   0    | int16 | value           | 0..1                               |
// +--------+-------+-----------------+------------------------------------+
struct AreaFlag {
  static constexpr std::size_t size = 2;
  static constexpr std::size_t value_offset = 0;
  std::array<std::uint8_t, size> bytes;

  std::int16_t value() const { return detail::as_signed(detail::load_u16(bytes, value_offset)); }
  void set_value(std::int16_t value) {
    detail::store_u16(bytes, value_offset, static_cast<std::uint16_t>(value));
  }
};

// MWORK\USERS.IDX and MWORK\ALIAS.IDX: arrays of these, ascending key
// (unsigned).
// +--------+-------+-----------------+------------------------------------+
// | offset | width | field           |                                    |
// +--------+-------+-----------------+------------------------------------+
// |   0    | u32   | key             | what a user is looked up by        |
// |   4    | int16 | user_number     | record number in USERS.DAT/.SUP    |
// +--------+-------+-----------------+------------------------------------+
struct UserIndexEntry {
  static constexpr std::size_t size = 6;
  std::array<std::uint8_t, size> bytes;

  std::uint32_t key() const { return detail::load_u32(bytes, 0); }
  std::int16_t user_number() const { return detail::as_signed(detail::load_u16(bytes, 4)); }
  void set_key(std::uint32_t value) { detail::store_u32(bytes, 0, value); }
  void set_user_number(std::int16_t value) {
    detail::store_u16(bytes, 4, static_cast<std::uint16_t>(value));
  }
};

static_assert(sizeof(SystemRecord) == SystemRecord::size);
static_assert(sizeof(ConferenceRecord) == ConferenceRecord::size);
static_assert(sizeof(MessagePointerRecord) == MessagePointerRecord::size);
static_assert(sizeof(MessageIndexRecord) == MessageIndexRecord::size);
static_assert(sizeof(FileAreaRecord) == FileAreaRecord::size);
static_assert(sizeof(UserRecord) == UserRecord::size);
static_assert(sizeof(ConferenceState) == ConferenceState::size);
static_assert(sizeof(AreaFlag) == AreaFlag::size);
static_assert(sizeof(UserIndexEntry) == UserIndexEntry::size);
// Arrays of the supplement parts must be their file images, element after
// element with nothing between.
static_assert(sizeof(ConferenceState[3]) == 3 * ConferenceState::size);
static_assert(sizeof(AreaFlag[3]) == 3 * AreaFlag::size);
static_assert(alignof(ConferenceState) == 1 && alignof(AreaFlag) == 1 && alignof(UserIndexEntry) == 1);

}  // namespace quorvane::bbsdata
