#pragma once
// The board generator's options: what a board is made of, the command line
// that sets them, and the check of their ranges.

#include <cstdint>
#include <string>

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

// Checks the options' ranges; empty text when they make sense.
std::string check_options(const BoardOptions& options);

}  // namespace quorvane::mkbbs
