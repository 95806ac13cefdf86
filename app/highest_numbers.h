#pragma once
// The board's bound of every last-read number: each conference's highest
// message number, read from MCONF.DAT once per run.

#include <cstdint>

namespace quorvane::app {

// The table of every conference's highest message number: conference_count
// entries (null with none), allocated once for the run and never freed.
// Without memory for it: "\nNot enough memory!\n\n", status 1.
std::int32_t* allocate_highest_numbers();
// Fills it from MCONF.DAT, which is opened for it and closed again.
void read_highest_numbers(std::int32_t* highest_numbers);

}  // namespace quorvane::app
