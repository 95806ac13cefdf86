/*
 * Reduces a run of bytes to one 64-bit value without keeping state between calls. Inputs of 32
 * bytes or more pass through four lanes that are then merged; shorter ones start from a constant,
 * and both paths share the tail and final mixing.
 */
#include "app/batch_fingerprint.h"

#include <cstring>

namespace quorvane::app {

namespace {

constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t prime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t prime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t prime5 = 0x27D4EB2F165667C5ull;

// `bits` must stay between 1 and 63, since 0 would shift right by 64, which is undefined.
constexpr std::uint64_t rotate_left(std::uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

// The copy allows any alignment; the word takes the host's byte order, so fingerprints compare
// only between like machines.
std::uint64_t load(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// One word into a lane: a bijection of the lane for a fixed word, and of
// the word for a fixed lane.
constexpr std::uint64_t mix(std::uint64_t lane, std::uint64_t word) {
  return rotate_left(lane + word * prime2, 31) * prime1;
}

constexpr std::uint64_t merge(std::uint64_t hash, std::uint64_t lane) {
  return (hash ^ mix(0, lane)) * prime1 + prime4;
}

}  // namespace

std::uint64_t batch_fingerprint(const std::uint8_t* bytes, std::size_t size) {
  const std::uint8_t* p = bytes;
  const std::uint8_t* const end = bytes + size;
  std::uint64_t hash;
  if (size >= 32) {
    std::uint64_t lanes[4] = {prime1 + prime2, prime2, 0, 0 - prime1};
    // For 77 bytes, two steps here take 64, then the tail takes one word and five single bytes.
    for (; end - p >= 32; p += 32) {
      for (int lane = 0; lane < 4; ++lane) lanes[lane] = mix(lanes[lane], load(p + 8 * lane));
    }
    hash = rotate_left(lanes[0], 1) + rotate_left(lanes[1], 7) + rotate_left(lanes[2], 12) + rotate_left(lanes[3], 18);
    for (const std::uint64_t lane : lanes) hash = merge(hash, lane);
  } else {
    hash = prime5;
  }
  hash += size;
  for (; end - p >= 8; p += 8) hash = rotate_left(hash ^ mix(0, load(p)), 27) * prime1 + prime4;
  for (; p < end; ++p) hash = rotate_left(hash ^ (*p * prime5), 11) * prime1;
  // Each of these steps is invertible, so distinct hashes stay distinct while high bits reach the
  // low ones.
  hash ^= hash >> 33;
  hash *= prime2;
  hash ^= hash >> 29;
  hash *= prime3;
  hash ^= hash >> 32;
  return hash;
}

}  // namespace quorvane::app
