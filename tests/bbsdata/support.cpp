/*
 * Runs test bodies in forked children, prepares scratch boards and replaces nothrow array new.
 * run_program builds on run_in_child by passing it a body that execs; the parent drains the pipe,
 * then turns the wait status into one number. BoardTest points the shared data_set at its own
 * directory between SetUp and TearDown. fail_array_allocation sets two counters that operator
 * new[] reads, so call it in the process that allocates.
 */
#include "tests/bbsdata/support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>

#include "bbsdata/records.h"

namespace quorvane::bbsdata::testing {

namespace {

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return text;
}

// A child killed by SIGABRT (6) gives 134; -1 means that waitpid itself failed.
int wait_status(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::size_t failing_bytes = 0;
int failing_countdown = 0;

}  // namespace

ChildResult run_in_child(const std::function<void()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  // Whatever the parent still buffers must not be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[1]);
    try {
      body();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "child threw: %s\n", error.what());
      // _exit does not flush stdio, so output the body buffered before it threw would be lost.
      std::fflush(stdout);
      ::_exit(99);
    }
    std::fflush(stdout);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  ChildResult result;
  // Read to the end before reaping: a child that writes more than the pipe holds would block, and
  // a wait made first would never return.
  result.output = read_all(pipe_fds[0]);
  ::close(pipe_fds[0]);
  result.status = wait_status(child);
  return result;
}

ChildResult run_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into words, so words must not change from here on.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The program's errors are read along with its output.
  return run_in_child([&] {
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  });
}

// n must be at least 1. Record 2 of size 34 is bytes 34 to 67; a record not wholly inside the file
// gives an empty string.
std::string record_of(const std::string& file, std::size_t n, std::size_t size) {
  const std::size_t at = (n - 1) * size;
  if (at + size > file.size()) return {};
  return file.substr(at, size);
}

void BoardTest::SetUp() {
  reset_data_set();
  data_set.home_directory = dir_.path();
}

void BoardTest::TearDown() { reset_data_set(); }

mkbbs::BoardSummary BoardTest::make_board(mkbbs::BoardOptions options) {
  options.directory = dir_.path();
  // Tests write boards over each other in their scratch directory on purpose.
  options.force = true;
  return mkbbs::write_board(options);
}

void BoardTest::make_bare_board(bool aliases) {
  SystemRecord system{};
  const std::string filler = pattern_bytes(SystemRecord::size, 7);
  for (std::size_t i = 0; i < SystemRecord::size; ++i) system.bytes[i] = static_cast<std::uint8_t>(filler[i]);
  system.set_aliases_enabled(aliases ? 1 : 0);
  dir_.write("SYSDAT1.DAT", std::string(system.bytes.begin(), system.bytes.end()));
  std::filesystem::create_directories(dir_.host("MWORK"));
}

std::uintmax_t BoardTest::size(const std::string& relative) const {
  struct stat info {};
  // A failed stat gives the largest value, which cannot be taken for an empty file's 0.
  if (::stat(dir_.host(relative).c_str(), &info) != 0) return static_cast<std::uintmax_t>(-1);
  return static_cast<std::uintmax_t>(info.st_size);
}

void fail_array_allocation(std::size_t bytes, int occurrence) {
  failing_bytes = bytes;
  failing_countdown = occurrence;
}

std::string pattern_bytes(std::size_t size, std::uint8_t seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // The remainder is 0 to 254, so adding 1 never gives zero. Seed 7 starts with 78; at i = 5,
    // 262 wraps to 7 and gives 8.
    bytes[i] = static_cast<char>(1 + (i * 37 + seed * 11) % 255);
  }
  return bytes;
}

}  // namespace quorvane::bbsdata::testing

// The data layer allocates its arrays with nothrow new[]; a test can make one
// chosen allocation come back empty. Everything else is passed to the
// ordinary array new, so that delete[] still matches.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  using namespace quorvane::bbsdata::testing;
  // Only requests of the exact size count down: with occurrence 2 the first passes, the second
  // returns null, and at 0 the hook stays off until it is set again.
  if (failing_countdown > 0 && size == failing_bytes && --failing_countdown == 0) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
