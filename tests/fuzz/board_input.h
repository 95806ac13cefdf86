#pragma once
// A board made from a fuzz input's bytes, laid out in a private home
// directory, and what the rules make of it, computed from the bytes alone.
//
// Input layout: for each of SYSDAT1.DAT, MCONF.DAT, FAREA.DAT, USERS.DAT,
// USERS.IDX, ALIAS.IDX and USERS.SUP a 16-bit little-endian length and that
// many bytes (FFFFh: the file is absent; a length past the end of the input
// takes what is left; an input that ends early leaves the rest empty);
// whatever follows is the target's own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/run_harness.h"

namespace quorvane::window {
class Window;
}

namespace quorvane::fuzz {

enum BoardFile : std::size_t { sysdat, mconf, farea, users_dat, users_idx, alias_idx, users_sup, board_file_count };

struct Board {
  bool present[board_file_count] = {};
  Bytes bytes[board_file_count];
  Bytes rest;  // what follows the files
};

Board decode_board(const std::uint8_t* data, std::size_t size);

// The home directory with MWORK, the file-services double over the real
// files, the PC double (a key always waiting) and a report window: made once,
// by the first call of this, home() or lay_out().
void set_up_board_environment();
const std::string& home();
window::Window& report_window();
Bytes read_home_file(const std::string& relative);
bool home_file_exists(const std::string& relative);
void write_home_file(const std::string& relative, const Bytes& bytes);
// Empties the home directory and MWORK, then writes the board's files.
void lay_out(const Board& board);
// Runs body on a freshly loaded-nothing DataSet whose home is home(),
// checking that no region lock is held at the exit or after the run; the
// DataSet is reset afterwards by reset_after_run, which also frees what
// frames skipped by an exit left (free_skipped_buffers).
Ending run_on_board(void (*body)());
void reset_after_run();

// One finding as the details report writes it: user, name (UTF-8), field,
// found, allowed, reset to.
using Row = std::vector<std::string>;

// Code-page-437 bytes as the details report writes a name.
std::string name_as_utf8(const Bytes& cp437);

// The details report's rows for user's record as found and as the check
// left it (highest: one bound per conference).
void append_rows(std::int16_t user, const std::string& name, const Bytes& found, const Bytes& left,
                 const std::vector<std::int32_t>& highest, int areas, std::vector<Row>& rows);

// The rules applied to the board's bytes: each user's repaired record and
// the findings of the corrupted ones.
struct Reference {
  std::vector<std::int32_t> highest;  // from MCONF.DAT's bytes
  Bytes repaired;                     // every user's repaired record, in order
  std::vector<std::int16_t> corrupted_users;
  std::vector<Row> rows;
};

// users, conferences and areas as the loaded board counts them; false when
// USERS.SUP or MCONF.DAT hold fewer records than that (no run over all users
// can succeed then).
bool compute_reference(const Board& board, int users, int conferences, int areas, Reference& reference);

}  // namespace quorvane::fuzz
