// Fuzz target: a board made from the input's bytes, loaded and checked in
// both modes, in process so that the fuzzer sees the coverage.
//
// Input layout: for each of SYSDAT1.DAT, MCONF.DAT, FAREA.DAT, USERS.DAT,
// USERS.IDX, ALIAS.IDX and USERS.SUP a 16-bit little-endian length and that
// many bytes (FFFFh: the file is absent; a length past the end of the input
// takes what is left); whatever follows is the single-user argument.
//
// The data layer ends the program on a failure. Here `exit` is wrapped at
// link time (-Wl,--wrap=exit): during a run it returns to the harness with
// longjmp, after checking that the failure printed a message and ended with
// status 1 while holding no region lock. Frames skipped that way do not free
// their temporaries, so allocations during a run are kept out of leak
// reports; memory errors are what this target looks for, and wrong repairs:
// every record checked is compared with the reference repair of the
// end-to-end tests, computed from the file's bytes alone.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/repair_run.h"
#include "app/supplement_check.h"
#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "platform/files/file_services.h"
#include "platform/pc/pc.h"
#include "platform/files/stream.h"
#include "platform/testing/file_double.h"
#include "screen/cells.h"
#include "tests/e2e/board.h"
#include "window/window.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_HAS_LSAN 1
#endif
#endif
#ifdef QUORVANE_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status);

namespace {

using quorvane::bbsdata::data_set;
using quorvane::e2e::Bytes;

constexpr const char* file_names[] = {"SYSDAT1.DAT",     "MWORK/MCONF.DAT", "MWORK/FAREA.DAT", "MWORK/USERS.DAT",
                                      "MWORK/USERS.IDX", "MWORK/ALIAS.IDX", "MWORK/USERS.SUP"};
constexpr std::size_t file_count = sizeof file_names / sizeof file_names[0];
constexpr std::size_t supplement_file = 6;

struct Board {
  bool present[file_count] = {};
  Bytes bytes[file_count];
  std::string argument;
};

Board decode(const std::uint8_t* data, std::size_t size) {
  Board board;
  std::size_t at = 0;
  for (std::size_t f = 0; f < file_count; ++f) {
    if (size - at < 2) {
      board.present[f] = true;  // an input that ends early leaves the rest empty
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(data[at] | (data[at + 1] << 8));
    at += 2;
    if (length == 0xFFFF) continue;
    const std::size_t taken = length < size - at ? length : size - at;
    board.present[f] = true;
    board.bytes[f].assign(data + at, data + at + taken);
    at += taken;
  }
  const std::size_t rest = size - at < 24 ? size - at : 24;
  board.argument.assign(reinterpret_cast<const char*>(data + at), rest);
  board.argument = board.argument.c_str();  // an argument ends at its first zero byte
  return board;
}

[[noreturn]] void broken(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s %s\n", what, detail.c_str());
  std::abort();
}

std::string home;
std::jmp_buf run_end;
bool in_run = false;
int exit_status = 0;
quorvane::platform::testing::FileDouble* files = nullptr;
quorvane::platform::MemoryPc* memory_pc = nullptr;
quorvane::window::Window* report = nullptr;
// Standard output of the run, so that a failure's message can be looked at.
char* captured = nullptr;
std::size_t captured_size = 0;
std::FILE* capture = nullptr;
std::FILE* real_stdout = nullptr;

void write_file(const std::string& path, const Bytes& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) broken("cannot write", path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) broken("cannot write", path);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

Bytes read_file(const std::string& path) {
  Bytes bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

void lay_out(const Board& board) {
  for (const char* name : {"MWORK/USERS.NEW", "SYSDAT1.DAT", "MWORK/MCONF.DAT", "MWORK/FAREA.DAT", "MWORK/USERS.DAT",
                           "MWORK/USERS.IDX", "MWORK/ALIAS.IDX", "MWORK/USERS.SUP"}) {
    ::unlink((home + "/" + name).c_str());
  }
  for (std::size_t f = 0; f < file_count; ++f) {
    if (board.present[f]) write_file(home + "/" + file_names[f], board.bytes[f]);
  }
}

// The highest message numbers as the run builds them; reused between runs so
// that a run ended by exit leaves nothing behind.
std::vector<std::int32_t> highest;
Bytes before_check;

Bytes supplement_bytes() {
  Bytes bytes;
  for (int c = 0; c < data_set.conference_count; ++c) {
    const auto& b = data_set.conference_states[c].bytes;
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  for (int a = 0; a < data_set.file_area_count; ++a) {
    const auto& b = data_set.area_flags[a].bytes;
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return bytes;
}

void read_highest_numbers() {
  highest.assign(static_cast<std::size_t>(data_set.conference_count), 0);
  quorvane::bbsdata::open_conferences();
  for (int c = 1; c <= data_set.conference_count; ++c) {
    quorvane::bbsdata::read_conference(static_cast<std::int16_t>(c));
    highest[static_cast<std::size_t>(c - 1)] = data_set.conference_record.highest_message();
  }
  quorvane::platform::stream_close(data_set.conference_stream);
  data_set.conference_stream = nullptr;
}

// Reads, checks and compares user n; returns the record as repaired.
void check_user(const Board& board, std::int16_t n) {
  quorvane::bbsdata::read_user(n);
  quorvane::bbsdata::read_supplement(n);
  before_check = supplement_bytes();
  const auto size = static_cast<std::size_t>(data_set.supplement_size);
  const Bytes& file = board.bytes[supplement_file];
  const std::size_t at = static_cast<std::size_t>(n - 1) * size;
  if (at + size > file.size() || !std::equal(before_check.begin(), before_check.end(), file.begin() + static_cast<std::ptrdiff_t>(at))) {
    broken("read_supplement did not give the file's record", std::to_string(n));
  }
  report->printf("%-40s", data_set.user_record.user_name().c_str());
  Bytes repaired = before_check;
  const quorvane::app::SupplementCheck check(data_set.conference_count, data_set.file_area_count, highest.data());
  const bool corrupted = check.check(repaired.data());
  report->printf(corrupted ? "CORRUPTED!!!!\n" : "Appears OK\n");
  bool expected_corrupted = false;
  const Bytes expected =
      quorvane::e2e::reference_repair(before_check, highest, data_set.file_area_count, expected_corrupted);
  if (repaired != expected || corrupted != expected_corrupted) {
    broken("the repair differs from the reference", std::to_string(n));
  }
}

void all_users(const Board& board) {
  quorvane::bbsdata::load_data_set();
  read_highest_numbers();
  for (int n = 1; n <= data_set.user_count; ++n) check_user(board, static_cast<std::int16_t>(n));
}

// The argument as the run must read it, computed without the run's code.
long reference_number(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value < 1000000) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

void single_user(const Board& board) {
  quorvane::bbsdata::load_data_set();
  read_highest_numbers();
  const std::int32_t number = quorvane::app::parse_user_number(board.argument.c_str());
  const long expected = reference_number(board.argument);
  const bool valid = number >= 1 && number <= data_set.user_count;
  if (valid != (expected >= 1 && expected <= data_set.user_count) || (valid && number != expected)) {
    broken("the user number was misread", board.argument);
  }
  if (!valid) return;
  const auto n = static_cast<std::int16_t>(number);
  check_user(board, n);
  quorvane::bbsdata::write_supplement(n);
  quorvane::bbsdata::close_all_streams();
  // Only record n changed, and it holds the repair.
  const Bytes after = read_file(home + "/MWORK/USERS.SUP");
  Bytes expected_file = board.bytes[supplement_file];
  const auto size = static_cast<std::size_t>(data_set.supplement_size);
  const Bytes repaired = supplement_bytes();
  std::copy(repaired.begin(), repaired.end(), expected_file.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(n - 1) * size));
  if (after != expected_file) broken("USERS.SUP is not the old file with record n repaired", board.argument);
}

void run(const Board& board, void (*mode)(const Board&)) {
  lay_out(board);
  quorvane::bbsdata::reset_data_set();
  data_set.home_directory = home;
  files->clear_faults();
  files->clear_log();
  std::rewind(capture);
  std::fflush(capture);
  captured_size = 0;
  if (setjmp(run_end) == 0) {
    in_run = true;
    mode(board);
    in_run = false;
  } else {
    // Ended by exit: a failure's message, status 1. (The check above never
    // exits with another status.)
    std::fflush(capture);
    const std::string output(captured, captured_size);
    if (exit_status != 1) broken("a run ended with status", std::to_string(exit_status));
    if (output.size() < 3 || output.compare(output.size() - 2, 2, "\n\n") != 0) {
      broken("a failure ended without its message", output);
    }
  }
  quorvane::platform::stream_close_all();
  data_set.conference_stream = data_set.message_pointer_stream = data_set.message_index_stream = nullptr;
  data_set.file_area_stream = data_set.user_stream = data_set.supplement_stream = nullptr;
  quorvane::bbsdata::reset_data_set();
  if (files->locks_held() != 0) broken("a region lock outlived the run");
}

void remove_home() {
  for (const char* name : {"MWORK/USERS.NEW", "SYSDAT1.DAT", "MWORK/MCONF.DAT", "MWORK/FAREA.DAT", "MWORK/USERS.DAT",
                           "MWORK/USERS.IDX", "MWORK/ALIAS.IDX", "MWORK/USERS.SUP"}) {
    ::unlink((home + "/" + name).c_str());
  }
  ::rmdir((home + "/MWORK").c_str());
  ::rmdir(home.c_str());
}

}  // namespace

extern "C" void __wrap_exit(int status) {
  if (!in_run) __real_exit(status);
  in_run = false;
  exit_status = status;
  // The moment of the exit, before anything is closed: no lock may be held.
  if (files != nullptr && files->locks_held() != 0) broken("a region lock was held at exit");
  std::longjmp(run_end, 1);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/quorvane-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) broken("mkdtemp");
  home = pattern;
  if (::mkdir((home + "/MWORK").c_str(), 0755) != 0) broken("mkdir MWORK");
  std::atexit(remove_home);
  files = new quorvane::platform::testing::FileDouble;
  quorvane::platform::set_file_services(files);
  memory_pc = new quorvane::platform::MemoryPc;
  memory_pc->set_enter_always_waiting(true);
  quorvane::platform::set_pc(memory_pc);
  quorvane::screen::video_init();
  report = new quorvane::window::Window;
  report->open(4, 6, 23, 75, 0x1F, 0x81);
  capture = open_memstream(&captured, &captured_size);
  if (capture == nullptr) broken("open_memstream");
  real_stdout = stdout;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Board board = decode(data, size);
#ifdef QUORVANE_HAS_LSAN
  __lsan_disable();
#endif
  stdout = capture;
  run(board, all_users);
  run(board, single_user);
  stdout = real_stdout;
#ifdef QUORVANE_HAS_LSAN
  __lsan_enable();
#endif
  return 0;
}
