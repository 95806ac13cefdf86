#pragma once
// Test boards written byte by byte, a reference repair computed from the
// board's own bytes, and a way to run the built binary in a board.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::e2e {

using Bytes = std::vector<std::uint8_t>;

// One conference state as the test wants it on disk.
struct State {
  std::int16_t switch_a = 0;
  std::int16_t switch_b = 0;
  std::int32_t last_read = 0;
  std::int16_t waiting_count = 0;
};

struct User {
  std::string name;
  std::vector<State> states;         // one per conference
  std::vector<std::int16_t> flags;   // one per file area
};

// A board directory under $TMPDIR (else /tmp), removed when the object goes.
class Board {
 public:
  Board();
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& relative) const { return dir_ + "/" + relative; }

  // Writes SYSDAT1.DAT and MWORK/{MCONF.DAT, FAREA.DAT, USERS.DAT, USERS.IDX,
  // USERS.SUP}. Padding bytes are filled with a pattern so that carried
  // bytes are visible.
  void write(const std::vector<std::int32_t>& highest, int areas, const std::vector<User>& users);

  Bytes read_file(const std::string& relative) const;
  void write_file(const std::string& relative, const Bytes& bytes) const;
  bool exists(const std::string& relative) const;

 private:
  std::string dir_;
};

struct RunResult {
  int status = -1;      // exit status, or 128 + signal
  std::string output;   // standard output
  std::string errors;   // standard error
};

// Whether text has part anywhere in it.
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A binary started in dir with standard input from /dev/null and no
// terminal, its standard output and error going to unnamed files under
// $TMPDIR (else /tmp). Killed and reaped on destruction if not waited for.
class Started {
 public:
  Started(const std::string& dir, const std::string& program, const std::vector<std::string>& args);
  ~Started();
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  void signal(int number) const;
  // What the binary has written on standard error so far.
  std::string errors_so_far() const;
  // Waits for the binary to end; once only.
  RunResult wait();

 private:
  int pid_ = -1;
  bool reaped_ = false;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

// Runs the binary in dir as Started does and waits for it.
RunResult run_in(const std::string& dir, const std::string& program,
                 const std::vector<std::string>& args);

// The repair of one supplement record as the rules give it, computed from
// the bytes alone: returns the repaired record and sets corrupted.
Bytes reference_repair(const Bytes& record, const std::vector<std::int32_t>& highest, int areas,
                       bool& corrupted);

// Reads the highest message numbers back from a board's MCONF.DAT bytes.
std::vector<std::int32_t> highest_from_conferences(const Bytes& mconf);

// A user name as the no-terminal report shows it: code-page-437 bytes as
// UTF-8 glyphs.
std::string as_report_text(const std::string& cp437);

}  // namespace quorvane::e2e
