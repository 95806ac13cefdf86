#pragma once
// A 64-bit fingerprint of a run of bytes, for telling whether a second read
// of the same records gave the bytes the first one did. It takes 32 bytes a
// step in four independent lanes (one multiply each), so that it costs a
// fraction of the read it guards; a change of any one 8-byte word always
// changes its lane, and the lanes and the length are mixed at the end.
// Not for anything an adversary chooses: it is no cryptographic hash.

#include <cstddef>
#include <cstdint>

namespace quorvane::app {

std::uint64_t batch_fingerprint(const std::uint8_t* bytes, std::size_t size);

}  // namespace quorvane::app
