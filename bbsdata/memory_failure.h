#pragma once
// The one way the program ends for want of memory, wherever an allocation
// of the board's records, images or tables fails: the DOS program's message
// on standard output and status 1.

namespace quorvane::bbsdata {

// Prints "\nNot enough memory!\n\n" and exits with status 1.
[[noreturn]] void fail_out_of_memory();

}  // namespace quorvane::bbsdata
