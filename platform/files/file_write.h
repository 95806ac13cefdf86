#pragma once
// Whole transfers through the file services: writes shared by the streams
// and the output file, reads by the streams and the piece readers.

#include <cstddef>
#include <cstdint>

namespace quorvane::platform {

// Writes `bytes` at `offset` of the handle, repeating short writes. Returns
// the bytes written; when that is fewer than asked, `error` holds why (a
// write that moves nothing and reports nothing counts as ENOSPC).
std::size_t write_whole(int handle, const void* data, std::size_t bytes, std::int64_t offset, int& error);

// Reads `bytes` at `offset` of the handle into buffer, repeating short
// reads until the file's end. Returns the bytes read; when that is fewer
// than asked, `error` holds the errno of the read that failed, or 0 when the
// file ended.
std::size_t read_whole(int handle, void* buffer, std::size_t bytes, std::int64_t offset, int& error);

}  // namespace quorvane::platform
