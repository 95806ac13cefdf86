#pragma once
// Whole writes through the file services, shared by the streams and the
// output file.

#include <cstddef>
#include <cstdint>

namespace quorvane::platform {

// Writes `bytes` at `offset` of the handle, repeating short writes. Returns
// the bytes written; when that is fewer than asked, `error` holds why (a
// write that moves nothing and reports nothing counts as ENOSPC).
std::size_t write_whole(int handle, const void* data, std::size_t bytes, std::int64_t offset, int& error);

}  // namespace quorvane::platform
