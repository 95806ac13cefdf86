#pragma once
// Pieces the real file-services backends (POSIX and Win32) share: what they
// compute the same way whatever the host's calls are.

#include <cstdint>
#include <string>

#include "platform/files/file_services.h"

namespace quorvane::platform {

// FileServices::seek for a backend: origin SEEK_SET, or SEEK_END against
// files.length(handle); a position below 0 or past the largest offset is
// EINVAL. Returns the position or -1 with errno set.
std::int64_t resolve_seek(FileServices& files, int handle, std::int64_t offset, int origin);

// A name for a scratch file beside `target` that no other process or thread
// picks: ".<name>.<process id>.<serial>" in target's directory (the part up
// to the last of `separators`). The leading dot keeps it out of ordinary
// listings on Linux; the caller still creates it exclusively and tries the
// next serial when it exists (a stale one of a killed run with the same id).
std::string scratch_file_name(const std::string& target, const char* separators, unsigned long process_id);

// How many names scratch_file_name() is asked for before EEXIST is given up on.
inline constexpr int scratch_name_attempts = 1000;

}  // namespace quorvane::platform
