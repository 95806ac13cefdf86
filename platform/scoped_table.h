#pragma once
// Restores a whole table of system calls (files/file_posix_calls.h,
// process/process_calls.h) on destruction, so that a test's replaced entries never
// outlive its scope.

namespace quorvane::platform::testing {

template <typename Table, Table& (*in_use)()>
class ScopedTable {
 public:
  ScopedTable() : saved_(in_use()) {}
  ScopedTable(const ScopedTable&) = delete;
  ScopedTable& operator=(const ScopedTable&) = delete;
  ~ScopedTable() { in_use() = saved_; }

 private:
  Table saved_;
};

}  // namespace quorvane::platform::testing
