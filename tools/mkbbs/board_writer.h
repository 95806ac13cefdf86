#pragma once
// Writes a sample BBS home directory: SYSDAT1.DAT and MWORK\ with the
// conference, file area, user, index and supplement files, and optionally
// message index and pointer files for the first conferences.
//
// Output is a pure function of the options: the same seed gives the same
// bytes. Every record that is not deliberately corrupted is valid (switches
// and flags 0..1, last_read within 0..highest_message, waiting_count 0..50),
// and every byte the BBS does not interpret is random and nonzero, so that a
// program that fails to carry it through shows.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::mkbbs {

enum class NameKind { plain, long_names, cp437, mixed };

struct BoardOptions {
  std::string directory;
  int users = 10;
  int conferences = 5;
  int areas = 3;
  std::uint64_t seed = 1;
  double corrupt_percent = 0.0;
  bool aliases = true;
  NameKind names = NameKind::plain;
  int negative_highest = 0;  // conferences whose highest_message is negative
  bool lower_case = false;   // sysdat1.dat, mwork/users.sup, ...
  int messages = 0;          // messages per index file of the first conferences
  std::string corrupt_list;  // file to receive every corrupted user number
  bool force = false;        // write over the files of a board already there
};

// Conferences that get message files when messages > 0.
inline constexpr int message_conferences = 4;

// The largest count any file may hold, and the largest supplement record.
inline constexpr int max_count = 32767;
inline constexpr int max_supplement_size = 32767;

struct WrittenFile {
  std::string path;
  std::uint64_t bytes = 0;
};

struct BoardSummary {
  std::vector<WrittenFile> files;
  int supplement_size = 0;
  std::vector<int> corrupted_users;         // ascending
  std::vector<int> negative_conferences;    // ascending
  std::vector<int> message_conference_numbers;
};

// Parses the command line (argv[0] skipped). Returns an empty text on
// success, "help" or "version" when --help or --version was given, otherwise
// what is wrong. "--" ends the options: every argument after it is the
// directory, even one that starts with a dash.
std::string parse_options(int argc, const char* const* argv, BoardOptions& options);

// The --help text, naming the program as it was invoked.
std::string usage_text(const std::string& program);

// The name the program was invoked by (argv[0] without its directories), so
// that messages say quorvane-mkbbs where it is installed under that name.
std::string program_name(const char* argv0);

// The first file in directory that belongs to a board: SYSDAT1.DAT there, or
// a record file (.DAT, .IDX, .PTR, .SUP, .NEW) in its work directory, each
// name in any spelling of case. Empty when there is none (also when the
// directory does not exist).
std::string existing_board_file(const std::string& directory);

// Thrown by write_board for a directory that already holds a board while
// force is off; nothing has been written then.
class BoardExists : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Checks the options' ranges; empty text when they make sense.
std::string check_options(const BoardOptions& options);

// Writes the board. Throws std::runtime_error naming the file on an I/O
// failure, std::invalid_argument when check_options refuses the options, and
// BoardExists (before anything is written) when the directory already holds
// a board and options.force is off.
BoardSummary write_board(const BoardOptions& options);

// The user index key of a name: 32-bit FNV-1a of its bytes.
std::uint32_t name_key(const std::string& name);

}  // namespace quorvane::mkbbs
