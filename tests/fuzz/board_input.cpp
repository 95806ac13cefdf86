/*
 * Turns a fuzz input into board files on disk, runs a given function over them, and works out from
 * the same bytes what the repair has to give. decode_board splits the input, lay_out writes the
 * files to a temporary home directory, run_on_board runs the code there, and compute_reference
 * supplies the expected records and report rows. The directory, the file-services double and the
 * report window are made once per process and shared between runs. The environment must therefore
 * exist before run_on_board, and reset_after_run comes last, once data_set is no longer needed.
 */
#include "tests/fuzz/board_input.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "bbsdata/data_set.h"
#include "platform/pc/cp437.h"
#include "platform/files/file_services.h"
#include "platform/pc/pc.h"
#include "platform/files/stream.h"
#include "platform/testing/file_double.h"
#include "screen/cells.h"
#include "tests/e2e/board.h"
#include "window/window.h"

namespace quorvane::fuzz {

namespace {

// Must stay in the order of BoardFile: lay_out uses one index for the name, the present flag and
// the bytes.
constexpr const char* file_names[board_file_count] = {"SYSDAT1.DAT",     "MWORK/MCONF.DAT", "MWORK/FAREA.DAT",
                                                      "MWORK/USERS.DAT", "MWORK/USERS.IDX", "MWORK/ALIAS.IDX",
                                                      "MWORK/USERS.SUP"};

std::string home_path;
platform::testing::FileDouble* files = nullptr;
window::Window* report = nullptr;

// Names are collected before the first unlink, because whether readdir still returns entries
// changed during the walk is unspecified. MWORK is skipped since it is a directory that must
// outlive the emptying; a directory that cannot be opened is left alone.
void empty_directory(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != "MWORK") names.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : names) ::unlink((dir + "/" + name).c_str());
}

// Works from the inside out, as rmdir only removes an empty directory.
void remove_home() {
  empty_directory(home_path + "/MWORK");
  empty_directory(home_path);
  ::rmdir((home_path + "/MWORK").c_str());
  ::rmdir(home_path.c_str());
}

void lock_check_at_exit() {
  if (files->locks_held() != 0) broken("a region lock was held at exit");
}

// Little-endian and signed, so the bytes FFh FFh give -1 and fail a 0..1 check as a negative
// number. The caller ensures that at + 1 is inside b.
std::int16_t get16(const Bytes& b, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)));
}
std::int32_t get32(const Bytes& b, std::size_t at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
                                   (static_cast<std::uint32_t>(b[at + 2]) << 16) |
                                   (static_cast<std::uint32_t>(b[at + 3]) << 24));
}

// With a negative bound no last-read number can pass, not even 0, so the row says "none" instead
// of a range such as 0..-1.
std::string allowed_range(long high) {
  if (high < 0) return "none (highest message number " + std::to_string(high) + ")";
  return "0.." + std::to_string(high);
}

}  // namespace

Board decode_board(const std::uint8_t* data, std::size_t size) {
  Board board;
  std::size_t at = 0;
  for (std::size_t f = 0; f < board_file_count; ++f) {
    // at never passes size, so the unsigned subtraction cannot wrap. A single leftover byte is too
    // short for a length and is dropped: at moves to size and rest stays empty.
    if (size - at < 2) {
      board.present[f] = true;
      at = size;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(data[at] | (data[at + 1] << 8));
    at += 2;
    // An absent file uses up only its two length bytes; present stays false, unlike a file of
    // length 0, which is written empty.
    if (length == 0xFFFF) continue;
    // The bytes 05 00 41 42 at the end of the input ask for 5 bytes but give the 2 that are left.
    const std::size_t taken = length < size - at ? length : size - at;
    board.present[f] = true;
    board.bytes[f].assign(data + at, data + at + taken);
    at += taken;
  }
  board.rest.assign(data + at, data + size);
  return board;
}

void set_up_board_environment() {
  // files doubles as the mark that setup has been done, which makes repeated calls harmless.
  if (files != nullptr) return;
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  // A non-empty TMPDIR wins over both /dev/shm and /tmp.
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') base = tmp;
  std::string pattern = std::string(base) + "/quorvane-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) broken("mkdtemp");
  home_path = pattern;
  if (::mkdir((home_path + "/MWORK").c_str(), 0755) != 0) broken("mkdir MWORK");
  std::atexit(remove_home);
  files = new platform::testing::FileDouble;
  platform::set_file_services(files);
  auto* pc = new platform::MemoryPc;
  pc->set_enter_always_waiting(true);
  platform::set_pc(pc);
  screen::video_init();
  report = new window::Window;
  report->open(4, 6, 23, 75, 0x1F, 0x81);
}

const std::string& home() {
  set_up_board_environment();
  return home_path;
}
// Valid only after set_up_board_environment, which creates the window; this call does not do so
// itself.
window::Window& report_window() { return *report; }

// A file that cannot be opened reads as empty, just like one of length 0; home_file_exists tells
// them apart.
Bytes read_home_file(const std::string& relative) {
  Bytes bytes;
  const int fd = ::open((home_path + "/" + relative).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

bool home_file_exists(const std::string& relative) {
  struct stat st{};
  return ::lstat((home_path + "/" + relative).c_str(), &st) == 0;
}

void write_home_file(const std::string& relative, const Bytes& bytes) {
  const std::string path = home_path + "/" + relative;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) broken("cannot write", path);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) broken("cannot write", path);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void lay_out(const Board& board) {
  set_up_board_environment();
  // Everything goes, not just the seven board files, so a journal or backup from an earlier run
  // cannot affect this one. Extra files such as USERS.NEW must be written after lay_out.
  empty_directory(home_path + "/MWORK");
  empty_directory(home_path);
  for (std::size_t f = 0; f < board_file_count; ++f) {
    if (board.present[f]) write_home_file(file_names[f], board.bytes[f]);
  }
}

Ending run_on_board(void (*body)()) {
  bbsdata::reset_data_set();
  bbsdata::data_set.home_directory = home_path;
  files->clear_faults();
  files->clear_log();
  // The hook checks for locks at the exit itself, before the streams are closed; the check below
  // covers what remains after closing.
  Ending ending = run_to_end(body, lock_check_at_exit);
  platform::stream_close_all();
  auto& d = bbsdata::data_set;
  // The streams are closed by now, so these pointers would dangle.
  d.conference_stream = d.message_pointer_stream = d.message_index_stream = nullptr;
  d.file_area_stream = d.user_stream = d.supplement_stream = nullptr;
  if (files->locks_held() != 0) broken("a region lock outlived the run");
  return ending;
}

// Separate from run_on_board so that a target can still compare against data_set's counts after
// the run.
void reset_after_run() {
  bbsdata::reset_data_set();
  free_skipped_buffers();
}

std::string name_as_utf8(const Bytes& cp437) {
  std::string name;
  for (std::uint8_t byte : cp437) platform::append_cp437_utf8(name, byte);
  return name;
}

// Both records hold 10 bytes per conference, then 2 per area. Values are judged in found, and the
// reset value is read from the same offset in left. With 2 conferences, the flag of area 3 is at 2
// * 10 + 2 * 2 = 24.
void append_rows(std::int16_t user, const std::string& name, const Bytes& found, const Bytes& left,
                 const std::vector<std::int32_t>& highest, int areas, std::vector<Row>& rows) {
  auto add = [&](const std::string& field, long value, const std::string& allowed, std::size_t at, bool wide) {
    const long reset_to = wide ? get32(left, at) : get16(left, at);
    rows.push_back({std::to_string(user), name, field, std::to_string(value), allowed, std::to_string(reset_to)});
  };
  for (std::size_t c = 0; c < highest.size(); ++c) {
    const std::size_t base = c * 10;
    const std::string conference = "conference " + std::to_string(c + 1) + ": ";
    const std::int16_t switch_a = get16(found, base), switch_b = get16(found, base + 2);
    const std::int32_t last_read = get32(found, base + 4);
    const std::int16_t waiting = get16(found, base + 8);
    if (switch_a != 0 && switch_a != 1) add(conference + "first switch", switch_a, "0..1", base, false);
    if (last_read < 0 || last_read > highest[c]) {
      add(conference + "last-read number", last_read, allowed_range(highest[c]), base + 4, true);
    }
    if (waiting < 0 || waiting > 50) add(conference + "waiting count", waiting, "0..50", base + 8, false);
    // Reported last although it is stored at offset 2; rows follow this order, not the record's
    // layout.
    if (switch_b != 0 && switch_b != 1) add(conference + "second switch", switch_b, "0..1", base + 2, false);
  }
  for (int a = 0; a < areas; ++a) {
    const std::size_t at = highest.size() * 10 + static_cast<std::size_t>(a) * 2;
    const std::int16_t flag = get16(found, at);
    if (flag != 0 && flag != 1) add("file area " + std::to_string(a + 1) + ": flag", flag, "0..1", at, false);
  }
}

bool compute_reference(const Board& board, int users, int conferences, int areas, Reference& reference) {
  reference = Reference{};
  reference.highest = e2e::highest_from_conferences(board.bytes[mconf]);
  if (reference.highest.size() < static_cast<std::size_t>(conferences)) return false;
  // MCONF.DAT may hold more records than the board counts. The extra bounds are dropped because
  // append_rows derives the area offsets from highest.size().
  reference.highest.resize(static_cast<std::size_t>(conferences));
  const std::size_t size = static_cast<std::size_t>(conferences) * 10 + static_cast<std::size_t>(areas) * 2;
  const Bytes& sup = board.bytes[users_sup];
  const Bytes& dat = board.bytes[users_dat];
  // Checked once for all users, so the iterators in the loop stay inside both files.
  if (sup.size() < static_cast<std::size_t>(users) * size || dat.size() < static_cast<std::size_t>(users) * 256) {
    return false;
  }
  for (int n = 1; n <= users; ++n) {
    const auto at = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(n - 1) * size);
    const Bytes record(sup.begin() + at, sup.begin() + at + static_cast<std::ptrdiff_t>(size));
    bool corrupted = false;
    const Bytes repaired = e2e::reference_repair(record, reference.highest, areas, corrupted);
    // Appended for sound records too, so that user n's record stays at (n - 1) * size.
    reference.repaired.insert(reference.repaired.end(), repaired.begin(), repaired.end());
    if (!corrupted) continue;
    reference.corrupted_users.push_back(static_cast<std::int16_t>(n));
    const auto first = dat.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(n - 1) * 256);
    // The name ends at the first zero byte; without one, find returns the end and all 256 bytes
    // are taken.
    const std::string name = name_as_utf8(Bytes(first, std::find(first, first + 256, 0)));
    append_rows(static_cast<std::int16_t>(n), name, record, repaired, reference.highest, areas, reference.rows);
  }
  return true;
}

}  // namespace quorvane::fuzz
