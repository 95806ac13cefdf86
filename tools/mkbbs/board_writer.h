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

#include "tools/mkbbs/board_options.h"

namespace quorvane::mkbbs {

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

// Writes the board. Throws std::runtime_error naming the file on an I/O
// failure, std::invalid_argument when check_options refuses the options, and
// BoardExists (before anything is written) when the directory already holds
// a board and options.force is off.
BoardSummary write_board(const BoardOptions& options);

// The user index key of a name: 32-bit FNV-1a of its bytes.
std::uint32_t name_key(const std::string& name);

}  // namespace quorvane::mkbbs
