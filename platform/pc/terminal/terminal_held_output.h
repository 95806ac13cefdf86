#pragma once
// Standard output held while the terminal is taken, so that what the program
// prints meanwhile (a data-layer failure, say) neither lands on the screen
// being drawn nor is lost: it is printed after the terminal is given back.
//
// Standard output (fd 1) points at the write end of a pipe, the conduit, for
// as long as the hold lasts. collect() moves what waits there into the held
// file in TMPDIR (unnamed where the file system allows, else unlinked at
// once); when that file cannot be made, or a write to it fails (a full file
// system, a file-size limit), everything from then on is kept in memory
// instead, up to held_memory_bytes. The conduit's write end never blocks: if
// more than it holds (its capacity, raised to 1 MiB where the host allows) is
// printed between two collects, the rest fails as a write error.
//
// One hold per process (fd 1 is the process's). begin, collect and end run
// on the program's own thread with the ending signals blocked; release_to is
// async-signal-safe and may run from the fatal-signal path at any other time.

#include <cstddef>

namespace quorvane::platform::held_output {

inline constexpr std::size_t held_memory_bytes = 256 * 1024;

// Points fd 1 at the hold (flush stdout first). False, with nothing changed,
// when no conduit can be made.
bool begin();
// Moves what waits in the conduit into the held file, or memory.
void collect();
// Writes all that is held to fd, in the order it was printed: the held file,
// then memory, then what still waits in the conduit. Async-signal-safe.
void release_to(int fd) noexcept;
// Closes the hold; fd 1 must point elsewhere by then.
void end();

}  // namespace quorvane::platform::held_output
