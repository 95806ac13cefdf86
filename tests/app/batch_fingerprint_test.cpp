// The fingerprint that tells apply's second read of USERS.SUP from its
// first: every one-byte change of a batch, at any place (each lane, the
// word tail, the byte tail), and a change of order or of length must give
// another fingerprint; the same bytes always the same one.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <set>
#include <vector>

#include "app/batch_fingerprint.h"

namespace {

using quorvane::app::batch_fingerprint;

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return bytes;
}

// Sizes below one step, at and around the 32-byte step and the 8-byte word,
// and a few records of the board's largest record size.
const std::size_t sizes[] = {0, 1, 7, 8, 9, 31, 32, 33, 63, 64, 71, 100, 5400 * 3 + 5};

TEST(BatchFingerprint, EveryChangedByteChangesIt) {
  for (const std::size_t size : sizes) {
    std::vector<std::uint8_t> bytes = pattern(size);
    const std::uint64_t original = batch_fingerprint(bytes.data(), bytes.size());
    // The same bytes at every other alignment of a word.
    for (std::size_t shift = 1; shift < 8; ++shift) {
      std::vector<std::uint8_t> shifted(shift + size);
      std::copy(bytes.begin(), bytes.end(), shifted.begin() + static_cast<std::ptrdiff_t>(shift));
      EXPECT_EQ(batch_fingerprint(shifted.data() + shift, size), original) << "size " << size << ", shifted " << shift;
    }
    for (std::size_t at = 0; at < size; ++at) {
      for (const std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
        bytes[at] ^= flip;
        EXPECT_NE(batch_fingerprint(bytes.data(), bytes.size()), original)
            << "size " << size << ", byte " << at << " ^ " << int{flip};
        bytes[at] ^= flip;
      }
    }
  }
}

TEST(BatchFingerprint, OrderAndLengthCount) {
  // Two 32-byte steps swapped, two words of one step swapped, and a batch
  // with a zero byte more or less.
  std::vector<std::uint8_t> bytes = pattern(96);
  const std::uint64_t original = batch_fingerprint(bytes.data(), bytes.size());
  std::vector<std::uint8_t> steps_swapped = bytes;
  std::swap_ranges(steps_swapped.begin(), steps_swapped.begin() + 32, steps_swapped.begin() + 32);
  std::vector<std::uint8_t> words_swapped = bytes;
  std::swap_ranges(words_swapped.begin(), words_swapped.begin() + 8, words_swapped.begin() + 8);
  for (const std::vector<std::uint8_t>* changed : {&steps_swapped, &words_swapped}) {
    EXPECT_NE(batch_fingerprint(changed->data(), changed->size()), original);
  }
  std::set<std::uint64_t> zeros;
  const std::vector<std::uint8_t> zero_bytes(80, 0);
  for (std::size_t size = 0; size <= zero_bytes.size(); ++size) zeros.insert(batch_fingerprint(zero_bytes.data(), size));
  EXPECT_EQ(zeros.size(), zero_bytes.size() + 1) << "runs of zero bytes of different lengths collide";
}

}  // namespace
