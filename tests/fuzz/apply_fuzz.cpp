// Fuzz target: --apply's verification. A board made from the input's bytes
// (tests/fuzz/board_input.h) and a USERS.NEW beside it; --apply must put
// USERS.NEW in place exactly when it is the repair of USERS.SUP as the rules
// compute it from the bytes (every user's record, the bytes past the last
// user's record kept), and must leave USERS.SUP byte for byte as it was
// whenever it refuses.
//
// What follows the board's files says how USERS.NEW is made, by the low two
// bits of its first byte: 0 none; 1 the bytes that follow, as they are;
// 2 the reference repair of USERS.SUP's records for as many users as
// USERS.DAT holds; 3 that repair with one byte changed (a 16-bit position,
// taken modulo its length, and a non-zero mask to XOR it with), as a node's
// write between the run and --apply would leave it. Bit 2 adds a zero byte
// at the end, bit 3 takes the last byte away: a USERS.NEW of another length.

#include <cstdint>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run.h"
#include "bbsdata/data_set.h"
#include "bbsdata/records.h"
#include "tests/e2e/board.h"
#include "tests/fuzz/board_input.h"

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;
using bbsdata::data_set;

// ---- The adapter: the only place that knows how the binary starts --apply.
void run_apply() { app::apply_mode(); }

// The repair of the first `users` records of USERS.SUP for a board of the
// files' own counts (fewer when USERS.SUP runs out).
Bytes repair_of(const Board& board, std::size_t users) {
  const std::vector<std::int32_t> highest = e2e::highest_from_conferences(board.bytes[mconf]);
  const int areas = static_cast<int>(board.bytes[farea].size() / bbsdata::FileAreaRecord::size);
  const std::size_t size = highest.size() * 10 + static_cast<std::size_t>(areas) * 2;
  const Bytes& sup = board.bytes[users_sup];
  Bytes out;
  for (std::size_t n = 0; n < users && size > 0 && (n + 1) * size <= sup.size(); ++n) {
    const Bytes record(sup.begin() + static_cast<std::ptrdiff_t>(n * size),
                       sup.begin() + static_cast<std::ptrdiff_t>((n + 1) * size));
    bool corrupted = false;
    const Bytes repaired = e2e::reference_repair(record, highest, areas, corrupted);
    out.insert(out.end(), repaired.begin(), repaired.end());
  }
  return out;
}

// USERS.NEW as the input asks for it; false for none.
bool users_new(const Board& board, Bytes& bytes) {
  const Bytes& rest = board.rest;
  const int how = rest.empty() ? 0 : rest[0] & 3;
  if (how == 0) return false;
  if (how == 1) {
    bytes.assign(rest.begin() + 1, rest.end());
    return true;
  }
  bytes = repair_of(board, board.bytes[users_dat].size() / bbsdata::UserRecord::size);
  if (how == 3 && !bytes.empty()) {
    const std::size_t at = rest.size() >= 3 ? static_cast<std::size_t>(rest[1] | (rest[2] << 8)) : 0;
    const std::uint8_t mask = rest.size() >= 4 && rest[3] != 0 ? rest[3] : 1;
    bytes[at % bytes.size()] ^= mask;
  }
  if ((rest[0] & 4) != 0) bytes.push_back(0);
  if ((rest[0] & 8) != 0 && !bytes.empty()) bytes.pop_back();
  return true;
}

// Whether the loaded board's USERS.NEW is the repair of its USERS.SUP.
bool is_the_repair(const Board& board, const Bytes& new_records) {
  Reference reference;
  return board.present[users_sup] &&
         compute_reference(board, data_set.user_count, data_set.conference_count, data_set.file_area_count,
                           reference) &&
         new_records == reference.repaired;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Board board = decode_board(data, size);
  Bytes new_records;
  const bool has_new = users_new(board, new_records);
  lay_out(board);
  if (has_new) write_home_file("MWORK/USERS.NEW", new_records);
  const Ending ending = run_on_board(run_apply);
  if (!ending.exited) broken("--apply returned");
  const Bytes after = read_home_file("MWORK/USERS.SUP");
  const Bytes& before = board.bytes[users_sup];
  // A refusal once the board is loaded names --apply; a failure to load it
  // is the data layer's message.
  const bool loaded = ending.status == app::status_ok || ending.err.rfind("quorvane: --apply: ", 0) == 0;
  if (ending.status == app::status_ok) {
    if (!is_the_repair(board, new_records)) broken("--apply accepted a USERS.NEW that is not the repair");
    Bytes expected = new_records;
    expected.insert(expected.end(), before.begin() + static_cast<std::ptrdiff_t>(new_records.size()), before.end());
    if (after != expected) broken("USERS.SUP is not USERS.NEW followed by its old tail");
    if (home_file_exists("MWORK/USERS.SUP.BAK") && read_home_file("MWORK/USERS.SUP.BAK") != before) {
      broken("the backup is not the old USERS.SUP");
    }
  } else if (ending.status == app::status_failure) {
    if (board.present[users_sup] ? after != before : home_file_exists("MWORK/USERS.SUP")) {
      broken("--apply refused and changed USERS.SUP", ending.err);
    }
    if (loaded && has_new && is_the_repair(board, new_records)) broken("--apply refused the repair:", ending.err);
    if (!loaded && (ending.out.size() < 3 || ending.out.compare(ending.out.size() - 2, 2, "\n\n") != 0)) {
      broken("a failure ended without its message", ending.out + ending.err);
    }
  } else {
    broken("--apply ended with status", std::to_string(ending.status));
  }
  // Whether it applied or refused, the apply finished: a journal left
  // behind would make the next run roll USERS.SUP back.
  if (home_file_exists("MWORK/USERS.SUP.JNL")) broken("--apply left its journal MWORK/USERS.SUP.JNL");
  reset_after_run();
  return 0;
}
