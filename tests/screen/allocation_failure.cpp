#include "tests/screen/allocation_failure.h"

#include <new>

namespace {
bool failing = false;
}

namespace quorvane::testing {

NoMemory::NoMemory() { failing = true; }
NoMemory::~NoMemory() { failing = false; }
void fail_nothrow_allocations() { failing = true; }

}  // namespace quorvane::testing

// Forwards to the ordinary array new, so that the matching delete[] (and a
// sanitizer's bookkeeping of it) stays the usual one.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (failing) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
