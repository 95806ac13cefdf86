#pragma once
// Shared pieces of the data-layer tests: running code that may end the
// process in a child with its standard output captured, a scratch BBS home
// directory with the DataSet pointed at it, and an allocation hook.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bbsdata/data_set.h"
#include "platform/testing/file_temp_dir.h"
#include "tools/mkbbs/board_writer.h"

namespace quorvane::bbsdata::testing {

struct ChildResult {
  int status = -1;     // exit status, 128 + signal, or -1 when fork failed
  std::string output;  // everything the child wrote on standard output
};

// Runs body in a forked child with standard output going to a pipe. A body
// that returns exits with status 0; an exception exits with 99.
ChildResult run_in_child(const std::function<void()>& body);

// Runs a program with arguments, standard output and error captured.
ChildResult run_program(const std::string& program, const std::vector<std::string>& args);

// The bytes of record n (from 1) of a file image.
std::string record_of(const std::string& file, std::size_t n, std::size_t size);

// A scratch directory that is the DataSet's home directory for one test. The
// DataSet is reset before and after, so every test loads afresh.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a generated board into the scratch directory, over any board
  // already there.
  mkbbs::BoardSummary make_board(mkbbs::BoardOptions options);
  // SYSDAT1.DAT (aliases as given, other bytes a pattern) and an empty MWORK.
  void make_bare_board(bool aliases);

  std::string read(const std::string& relative) const { return dir_.read(relative); }
  void write(const std::string& relative, const std::string& bytes) const { dir_.write(relative, bytes); }
  bool exists(const std::string& relative) const { return dir_.exists(relative); }
  std::uintmax_t size(const std::string& relative) const;
  std::string host(const std::string& relative) const { return dir_.host(relative); }
  const std::string& home() const { return dir_.path(); }

 private:
  platform::testing::TempDir dir_;
};

// Makes the occurrence-th array allocation of exactly `bytes` bytes through
// nothrow new[] fail from now on in this process (use in a child).
void fail_array_allocation(std::size_t bytes, int occurrence);

// A byte pattern with no zero in it, so carried bytes show.
std::string pattern_bytes(std::size_t size, std::uint8_t seed);

}  // namespace quorvane::bbsdata::testing
