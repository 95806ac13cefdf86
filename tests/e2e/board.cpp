#include "tests/e2e/board.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  for (std::size_t i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return static_cast<std::int32_t>(u);
}

// Filler for bytes the system does not interpret.
Bytes patterned(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + 1);
  return b;
}

}  // namespace

Board::Board() {
  std::string pattern = platform::testing::temp_pattern("quorvane-e2e");
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("fixture broken: mkdtemp " + pattern);
  dir_ = pattern;
  std::filesystem::create_directory(dir_ + "/MWORK");
}

Board::~Board() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void Board::write(const std::vector<std::int32_t>& highest, int areas,
                  const std::vector<User>& users) {
  Bytes system = patterned(256, 3);
  put16(system, 157, 0);
  write_file("SYSDAT1.DAT", system);

  Bytes conferences;
  for (std::size_t c = 0; c < highest.size(); ++c) {
    Bytes record = patterned(256, static_cast<std::uint8_t>(c));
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
    if (name.size() > 200) throw std::runtime_error("fixture broken: name too long");
    std::memcpy(record.data(), name.data(), name.size());
    record[name.size()] = 0;
    user_file.insert(user_file.end(), record.begin(), record.end());

    Bytes entry(6);
    put32(entry, 0, static_cast<std::int32_t>(u * 16 + 1));
    put16(entry, 4, static_cast<std::int16_t>(u + 1));
    index.insert(index.end(), entry.begin(), entry.end());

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

RunResult run_in(const std::string& dir, const std::string& program,
                 const std::vector<std::string>& args) {
  std::string out_pattern = platform::testing::temp_pattern("quorvane-e2e-out");
  const int out_fd = ::mkstemp(out_pattern.data());
  if (out_fd < 0) throw std::runtime_error("fixture broken: mkstemp " + out_pattern);
  ::unlink(out_pattern.c_str());
  std::string err_pattern = platform::testing::temp_pattern("quorvane-e2e-err");
  const int err_fd = ::mkstemp(err_pattern.data());
  if (err_fd < 0) throw std::runtime_error("fixture broken: mkstemp " + err_pattern);
  ::unlink(err_pattern.c_str());

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fixture broken: fork");
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
  }
  RunResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  for (auto [fd, text] : {std::pair{out_fd, &result.output}, std::pair{err_fd, &result.errors}}) {
    ::lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  return result;
}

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
    if (last_read < 0 || last_read > highest[c]) {
      corrupted = true;
      put32(out, at + 4, 0);
    }
    if (waiting < 0 || waiting > 50) corrupted = true;
    if (switch_b != 0 && switch_b != 1) corrupted = true;
    put16(out, at + 2, 0);
    put16(out, at + 8, 0);
  }
  for (int a = 0; a < areas; ++a) {
    const std::size_t at = highest.size() * 10 + static_cast<std::size_t>(a) * 2;
    const std::int16_t flag = get16(record, at);
    if (flag != 0 && flag != 1) corrupted = true;
    put16(out, at, 0);
  }
  return out;
}

std::vector<std::int32_t> highest_from_conferences(const Bytes& mconf) {
  std::vector<std::int32_t> highest;
  for (std::size_t at = 0; at + 256 <= mconf.size(); at += 256) highest.push_back(get32(mconf, at + 102));
  return highest;
}

std::string as_report_text(const std::string& cp437) {
  iconv_t cd = ::iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("fixture broken: iconv");
  std::string in = cp437;
  std::string out(in.size() * 4 + 4, '\0');
  char* in_p = in.data();
  std::size_t in_left = in.size();
  char* out_p = out.data();
  std::size_t out_left = out.size();
  const std::size_t rc = ::iconv(cd, &in_p, &in_left, &out_p, &out_left);
  ::iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error("fixture broken: iconv failed");
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace quorvane::e2e
