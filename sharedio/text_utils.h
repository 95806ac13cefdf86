#pragma once
// Small text clean-ups, a DOS path join, and a pair of cursor-driven copies
// out of one memory block and into another.
//
// Text is NUL-terminated bytes; the clean-ups work in place and never move
// the text's start. Only the space (20h) is a blank, only the backslash a
// separator, and case changes touch only the letters a-z and A-Z.

#include <cstddef>
#include <cstdint>

namespace quorvane::sharedio {

// Copies directory into destination, adds a backslash unless directory is
// non-empty and already ends in one, and appends name (unexamined, so a name
// starting with a backslash gives two in a row). destination holds
// destination_size bytes and nothing is ever written past them: when the
// result and its NUL do not fit, destination becomes an empty string (when it
// has room for one) and the result is nullptr; otherwise destination.
// directory may be destination itself (appending in place); name must not
// overlap destination.
char* join_path(char* destination, std::size_t destination_size, const char* directory, const char* name);

template <std::size_t N>
char* join_path(char (&destination)[N], const char* directory, const char* name) {
  return join_path(destination, N, directory, name);
}

// Removes one trailing newline (0Ah), if there is one; a CR before it stays.
void strip_newline(char* text);
// Removes every leading and trailing space; text of spaces becomes empty.
void strip_spaces(char* text);
// Capitalises each space-separated word: its first byte upper-cased, the rest
// lower-cased. Any non-space byte starts or continues a word. Returns text.
char* proper_case(char* text);

// Block cursors, shared by block_read and block_write; all zero at start, so
// both copy nothing until started.
//   block_read_cursor     next byte block_read hands out
//   block_read_remaining  bytes still to hand out
//   block_write_cursor    where block_write puts its next byte
//   block_write_total     bytes put since the start (16-bit, wraps)
//   block_write_room      bytes the destination block still has room for
extern const std::uint8_t* block_read_cursor;
extern std::uint16_t block_read_remaining;
extern std::uint8_t* block_write_cursor;
extern std::uint16_t block_write_total;
extern std::uint16_t block_write_room;

// Points block_read at `bytes` bytes from `block`.
void block_read_start(const void* block, std::uint16_t bytes);
// Points block_write at `block`, which has room for `capacity` bytes, and sets
// the total to 0.
void block_write_start(void* block, std::uint16_t capacity);

// Copies min(n, remaining) bytes to destination (overlap is safe), advances
// the read cursor and returns the count copied.
std::uint16_t block_read(void* destination, std::uint16_t n);
// Copies min(n, room) bytes from source to the write cursor (overlap is
// safe), advances the cursor and the total by that count and returns it: n
// when the block had room for all of it, less when it filled up.
std::uint16_t block_write(const void* source, std::uint16_t n);

}  // namespace quorvane::sharedio
