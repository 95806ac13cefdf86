/*
 * Builds board directories from raw little-endian bytes, runs programs in them and works out the
 * expected repair on its own. Board::write lays out each supplement record as 10 bytes per
 * conference followed by 2 per file area, and reference_repair walks the same layout, so the two
 * must change together. Started forks the program with its output going to unlinked files, which
 * wait() reads back after reaping it; run_in does both in one call. Broken setup is reported by
 * throwing.
 */
#include "tests/e2e/board.h"

#include <fcntl.h>
#include <signal.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/testing/temp_base.h"

namespace quorvane::e2e {

namespace {

// Low byte first whatever the host's byte order: 258 is stored as 02 01, and -2 as FE FF.
void put16(Bytes& b, std::size_t at, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  b[at] = static_cast<std::uint8_t>(u & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(u >> 8);
}

void put32(Bytes& b, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF);
}

std::int16_t get16(const Bytes& b, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)));
}

std::int32_t get32(const Bytes& b, std::size_t at) {
  std::uint32_t u = 0;
  // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
  // shift into the sign of an int.
  for (std::size_t i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return static_cast<std::int32_t>(u);
}

// Filler for bytes the system does not interpret.
Bytes patterned(std::size_t size, std::uint8_t seed) {
  // The sum is cut to one byte and so wraps at 256; seed 3 begins 4, 11, 18. Unlike pattern_bytes
  // in the data-layer tests, this pattern can contain zeros.
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + 1);
  return b;
}

}  // namespace

Board::Board() {
  std::string pattern = platform::testing::temp_pattern("quorvane-e2e");
  // mkdtemp replaces the end of pattern in place, so pattern holds the real directory name only
  // after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("fixture broken: mkdtemp " + pattern);
  dir_ = pattern;
  std::filesystem::create_directory(dir_ + "/MWORK");
}

Board::~Board() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void Board::write(const std::vector<std::int32_t>& highest, int areas,
                  const std::vector<User>& users) {
  Bytes system = patterned(256, 3);
  // Written over the filler, which would otherwise leave a nonzero value here.
  put16(system, 157, 0);
  write_file("SYSDAT1.DAT", system);

  Bytes conferences;
  for (std::size_t c = 0; c < highest.size(); ++c) {
    Bytes record = patterned(256, static_cast<std::uint8_t>(c));
    // highest_from_conferences reads the number back from this same offset.
    put32(record, 102, highest[c]);
    conferences.insert(conferences.end(), record.begin(), record.end());
  }
  write_file("MWORK/MCONF.DAT", conferences);
  write_file("MWORK/FAREA.DAT", patterned(static_cast<std::size_t>(areas) * 1280, 9));

  Bytes user_file;
  Bytes index;
  Bytes supplements;
  for (std::size_t u = 0; u < users.size(); ++u) {
    Bytes record = patterned(256, static_cast<std::uint8_t>(u + 50));
    const std::string& name = users[u].name;
    // The limit leaves room in the 256-byte record for the name and the zero that ends it; the
    // filler goes on after that zero.
    if (name.size() > 200) throw std::runtime_error("fixture broken: name too long");
    std::memcpy(record.data(), name.data(), name.size());
    record[name.size()] = 0;
    user_file.insert(user_file.end(), record.begin(), record.end());

    Bytes entry(6);
    // Entries are 6 bytes: a 4-byte value that grows by 16 per user, then the user number from 1.
    // The third user (u = 2) gets 33 and 3.
    put32(entry, 0, static_cast<std::int32_t>(u * 16 + 1));
    put16(entry, 4, static_cast<std::int16_t>(u + 1));
    index.insert(index.end(), entry.begin(), entry.end());

    // Every record must have the same length, or later users would be read from the wrong offset.
    // With 2 conferences and 2 areas that is 2 * 10 + 2 * 2 = 24 bytes. A mismatch throws before
    // any of the three user files is written, but after the system, conference and area files are.
    if (users[u].states.size() != highest.size() ||
        users[u].flags.size() != static_cast<std::size_t>(areas)) {
      throw std::runtime_error("fixture broken: user layout does not match the counts");
    }
    for (const State& s : users[u].states) {
      Bytes state(10);
      put16(state, 0, s.switch_a);
      put16(state, 2, s.switch_b);
      put32(state, 4, s.last_read);
      put16(state, 8, s.waiting_count);
      supplements.insert(supplements.end(), state.begin(), state.end());
    }
    for (std::int16_t f : users[u].flags) {
      Bytes flag(2);
      put16(flag, 0, f);
      supplements.insert(supplements.end(), flag.begin(), flag.end());
    }
  }
  write_file("MWORK/USERS.DAT", user_file);
  write_file("MWORK/USERS.IDX", index);
  write_file("MWORK/USERS.SUP", supplements);
}

Bytes Board::read_file(const std::string& relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  if (!in) throw std::runtime_error("fixture broken: cannot read " + relative);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Board::write_file(const std::string& relative, const Bytes& bytes) const {
  std::ofstream out(path(relative), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("fixture broken: cannot write " + relative);
}

bool Board::exists(const std::string& relative) const {
  return std::filesystem::exists(path(relative));
}

namespace {

// An unnamed file for a started binary's output.
int capture_file(const char* prefix) {
  std::string pattern = platform::testing::temp_pattern(prefix);
  // The name is removed straight after this, so the file lasts only as long as a descriptor to it
  // is open and nothing is left behind if the test dies.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("fixture broken: mkstemp " + pattern);
  ::unlink(pattern.c_str());
  return fd;
}

// pread leaves the file offset alone. The child shares that offset through fork, so reading with a
// seek while it still runs would move the place where it writes next.
std::string read_from_start(int fd) {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

}  // namespace

Started::Started(const std::string& dir, const std::string& program, const std::vector<std::string>& args) {
  out_fd_ = capture_file("quorvane-e2e-out");
  // The destructor does not run for a constructor that throws, so the failure paths here close the
  // descriptors themselves.
  try {
    err_fd_ = capture_file("quorvane-e2e-err");
  } catch (...) {
    ::close(out_fd_);
    throw;
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(out_fd_);
    ::close(err_fd_);
    throw std::runtime_error("fixture broken: fork");
  }
  if (pid_ == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(out_fd_, STDOUT_FILENO);
    ::dup2(err_fd_, STDERR_FILENO);
    // The change of directory comes before the exec, so a relative program path is looked up from
    // dir. Exit status 126 means that dir could not be entered, 127 that the program could not be
    // executed.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

Started::~Started() {
  // Once reaped, the process number may belong to another process, so it must not be signalled
  // again.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(out_fd_);
  ::close(err_fd_);
}

// Call this before wait(), while the number still stands for this child.
void Started::signal(int number) const { ::kill(pid_, number); }

std::string Started::errors_so_far() const { return read_from_start(err_fd_); }

RunResult Started::wait() {
  // The first wait uses up the child's status, so there is nothing left for a second one to
  // collect.
  if (reaped_) throw std::logic_error("fixture broken: a started binary waited for twice");
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
  }
  reaped_ = true;
  RunResult result;
  // A child ended by SIGKILL (9) gives 137.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  result.output = read_from_start(out_fd_);
  result.errors = read_from_start(err_fd_);
  return result;
}

RunResult run_in(const std::string& dir, const std::string& program,
                 const std::vector<std::string>& args) {
  // The temporary lives until the full expression ends, so its files are still open while wait()
  // reads them.
  return Started(dir, program, args).wait();
}

// Values are read from record and written to out, so no check sees a value already reset.
// corrupted starts false on each call and tells of this record alone.
Bytes reference_repair(const Bytes& record, const std::vector<std::int32_t>& highest, int areas,
                       bool& corrupted) {
  Bytes out = record;
  corrupted = false;
  for (std::size_t c = 0; c < highest.size(); ++c) {
    const std::size_t at = c * 10;
    const std::int16_t switch_a = get16(record, at);
    const std::int16_t switch_b = get16(record, at + 2);
    const std::int32_t last_read = get32(record, at + 4);
    const std::int16_t waiting = get16(record, at + 8);
    if (switch_a != 0 && switch_a != 1) {
      corrupted = true;
      put16(out, at, 0);
    }
    // With a negative highest number no value passes: for -1, even 0 is too high, so each record
    // is marked corrupted.
    if (last_read < 0 || last_read > highest[c]) {
      corrupted = true;
      put32(out, at + 4, 0);
    }
    if (waiting < 0 || waiting > 50) corrupted = true;
    if (switch_b != 0 && switch_b != 1) corrupted = true;
    // Reset even when in range: a waiting count of 50 becomes 0 without marking the record
    // corrupted, while 51 also marks it.
    put16(out, at + 2, 0);
    put16(out, at + 8, 0);
  }
  for (int a = 0; a < areas; ++a) {
    // Flags follow the last conference state: with 2 conferences, area 1 is at byte 20 and area 2
    // at 22. They too are cleared whether valid or not.
    const std::size_t at = highest.size() * 10 + static_cast<std::size_t>(a) * 2;
    const std::int16_t flag = get16(record, at);
    if (flag != 0 && flag != 1) corrupted = true;
    put16(out, at, 0);
  }
  return out;
}

std::vector<std::int32_t> highest_from_conferences(const Bytes& mconf) {
  std::vector<std::int32_t> highest;
  // A tail shorter than 256 bytes is ignored, so 600 bytes give two numbers.
  for (std::size_t at = 0; at + 256 <= mconf.size(); at += 256) highest.push_back(get32(mconf, at + 102));
  return highest;
}

std::string as_report_text(const std::string& cp437) {
  iconv_t cd = ::iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("fixture broken: iconv");
  std::string in = cp437;
  // Four bytes for each input byte are more than any of these characters needs in UTF-8; byte
  // 0x81, for one, becomes C3 BC. The extra 4 keep the buffer from being empty for an empty name.
  std::string out(in.size() * 4 + 4, '\0');
  char* in_p = in.data();
  std::size_t in_left = in.size();
  char* out_p = out.data();
  std::size_t out_left = out.size();
  const std::size_t rc = ::iconv(cd, &in_p, &in_left, &out_p, &out_left);
  ::iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error("fixture broken: iconv failed");
  // iconv lowers out_left by what it writes, so the difference is the length of the text.
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace quorvane::e2e
