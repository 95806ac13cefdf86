#pragma once
// The one way the program ends for want of memory, wherever an allocation
// of the board's records, images or tables fails: the DOS program's message
// on standard output and status 1.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

namespace quorvane::bbsdata {

// Prints "\nNot enough memory!\n\n" and exits with status 1.
[[noreturn]] void fail_out_of_memory();

// An array of `count` T (at least one), default-initialised: a buffer of
// bytes is left as it comes, for the read that fills it. No memory for it
// ends the program as fail_out_of_memory does.
template <typename T>
std::unique_ptr<T[]> allocate_or_fail(std::size_t count) {
  std::unique_ptr<T[]> block(new (std::nothrow) T[std::max<std::size_t>(count, 1)]);
  if (block == nullptr) fail_out_of_memory();
  return block;
}

}  // namespace quorvane::bbsdata
