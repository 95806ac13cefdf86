#pragma once
// Shared file access: opens that retry while access is denied, and record,
// character, line and string transfers that hold an exclusive region lock on
// the bytes they touch for exactly the time of the transfer.
//
// Retry policy, the same for opens and locks: at most 60 attempts, a wait of
// 1000 ms after every refused one (the 60th included). An open is refused
// when access is denied (a read-only file, a lease another program gives up
// on request); a lock when another process holds a byte of the region or the
// lock service answers ENOLCK. A file system without locking fails a
// transfer at once. This layer prints nothing and ends nothing; callers
// judge its results.
//
// Kept toolkit, not dead code: the character, line and string transfers
// (locked_getc .. locked_read_string), locked_write and stream_printf are not
// called by this program (its Release link drops them); kept and tested.

#include <cstdint>

#include "platform/files/stream.h"

namespace quorvane::sharedio {

using platform::Stream;

inline constexpr int retry_attempts = 60;
inline constexpr unsigned retry_wait_ms = 1000;

// 1 when the region-lock facility is available, 0 when not. Asked afresh on
// every locked transfer.
int share_loaded();

// Opens path with mode ("r+b" or "w+b") and sharing value share (40h at every
// call site). Retries while access is denied; any other failure returns
// nullptr at once with errno as the open left it.
Stream* shared_open(const char* path, const char* mode, int share);

// Record transfers at the stream's position; the region is size * count bytes
// from there. Return the whole elements moved; 0 when the lock was refused on
// every attempt (nothing moved, position unchanged).
std::uint16_t locked_read(void* buffer, std::uint16_t size, std::uint16_t count, Stream* stream);
std::uint16_t locked_write(const void* data, std::uint16_t size, std::uint16_t count, Stream* stream);

// A region held across many transfers: the same lock and retries as a
// record transfer's. true when granted (or when there is no lock facility or
// nothing to lock); false when refused on every attempt or locking failed.
// release_region gives back exactly a region that hold_region granted.
bool hold_region(Stream* stream, std::uint32_t offset, std::uint32_t length);
void release_region(Stream* stream, std::uint32_t offset, std::uint32_t length);

// Character, line and string transfers; each locks the whole file.
int locked_getc(Stream* stream);
int locked_putc(int ch, Stream* stream);
char* locked_gets(char* buffer, int size, Stream* stream);
int locked_puts(const char* text, Stream* stream);
// Reads a NUL-terminated string of at most max characters into buffer (which
// holds max + 1 bytes). Returns the position of the string's terminating NUL.
char* locked_read_string(char* buffer, std::uint16_t max, Stream* stream);

// Formatted write, no lock: characters written, or -1.
int stream_printf(Stream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace quorvane::sharedio
