#pragma once
// Lets a test make every nothrow array allocation fail, so that the paths a
// program takes when memory is exhausted can be run. The test program
// replaces operator new[](size_t, nothrow_t); everything else allocates as
// usual.

namespace quorvane::testing {

// While an object of this type lives, new (std::nothrow) T[n] yields nullptr.
class NoMemory {
 public:
  NoMemory();
  ~NoMemory();
  NoMemory(const NoMemory&) = delete;
  NoMemory& operator=(const NoMemory&) = delete;
};

// Starts failing for the rest of the process (for a child that exits).
void fail_nothrow_allocations();

}  // namespace quorvane::testing
