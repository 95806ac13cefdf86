// Fuzz target: the board walk. A board made from the input's bytes
// (tests/fuzz/board_input.h; what follows the files is the single-user
// argument, up to 24 bytes and its first zero byte) run in process through
// the modes as the binary starts them: all users into USERS.NEW and check
// only, each with and without the details report, in batches of two and
// three users so that a board spans several, and the single user named by the
// argument.
//
// Every record written is compared with the end-to-end tests' reference
// repair, and the findings (the verdicts the summary counts, the details
// report's rows, the check's status) with a reference computed from the
// board's bytes. A run that fails must say why, with status 1, and leave
// the board and its outputs as they were.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/details_csv.h"
#include "app/highest_numbers.h"
#include "app/run.h"
#include "app/run_summary.h"
#include "app/supplement_check.h"
#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/user_batches.h"
#include "platform/pc/cp437.h"
#include "tests/e2e/board.h"
#include "tests/fuzz/board_input.h"
#include "tests/fuzz/csv_reader.h"

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;
using bbsdata::data_set;

constexpr const char* details_name = "details.csv";

// ---- The adapter: the only place that knows how the binary starts a mode.
// It follows app/repair_run.cpp from the details file's start to the mode.

struct Walk {
  bool check_only = false;
  bool details = false;
  std::size_t batch_budget = bbsdata::batch_bytes;
  const char* user_argument = nullptr;  // null: all users
};

Walk walk;
std::vector<std::int32_t> highest;
std::unique_ptr<app::DetailsCsv> details;
std::unique_ptr<app::SupplementCheck> check;

void run_mode() {
  bbsdata::set_batch_budget_for_testing(walk.batch_budget);
  app::run_summary() = app::RunSummary{};
  if (walk.details) {
    details = app::DetailsCsv::begin(home() + "/" + details_name);
    if (details == nullptr) broken("cannot begin the details file");
  }
  bbsdata::load_data_set(walk.check_only ? bbsdata::Access::read_only : bbsdata::Access::read_write);
  // Without a terminal the report window's text goes to standard output.
  report_window().set_transcript(stdout);
  highest.assign(static_cast<std::size_t>(data_set.conference_count), 0);
  app::read_highest_numbers(highest.data());
  check = std::make_unique<app::SupplementCheck>(data_set.conference_count, data_set.file_area_count, highest.data());
  const app::Run run{report_window(), *check, details.get(), !walk.check_only};
  if (walk.check_only) app::check_mode(run, walk.user_argument);
  if (walk.user_argument != nullptr) app::single_user_mode(run, app::user_number_or_end(run, walk.user_argument));
  app::all_users_mode(run);
}

// What the run noted for its summary: checked users and the corrupted ones.
struct Noted {
  int checked;
  std::vector<std::int16_t> corrupted;
};

Noted noted() {
  const app::RunSummary& summary = app::run_summary();
  Noted n{summary.checked, {}};
  for (int i = 0; i < summary.corrupted && i < app::RunSummary::numbers_shown; ++i) {
    n.corrupted.push_back(summary.first_corrupted[i]);
  }
  n.corrupted.resize(static_cast<std::size_t>(summary.corrupted), 0);
  return n;
}

// ---- The checks.

// User n's line of the report as standard output shows it: the name's bytes
// (printable ASCII and line feeds as they are, every other byte as its
// code-page-437 glyph), blanks up to 40 columns, the verdict.
std::string report_line(const Board& board, int n, bool corrupted) {
  const Bytes& dat = board.bytes[users_dat];
  std::string line;
  std::size_t length = 0;
  for (std::size_t i = static_cast<std::size_t>(n - 1) * 256; i < static_cast<std::size_t>(n) * 256 && dat[i] != 0; ++i) {
    const std::uint8_t byte = dat[i];
    if (byte == '\n' || (byte >= 0x20 && byte < 0x7F)) {
      line += static_cast<char>(byte);
    } else {
      platform::append_cp437_utf8(line, byte);
    }
    ++length;
  }
  if (length < 40) line.append(40 - length, ' ');
  line += corrupted ? "CORRUPTED!!!!\n" : "Appears OK\n";
  return line;
}

constexpr const char* done_line = "Done...Press Any Key to Continue...\n";

// A run that failed: its message, and nothing changed or left behind.
void check_failure(const Board& board, const Ending& ending) {
  if (ending.status != app::status_failure) broken("a run ended with status", std::to_string(ending.status));
  if (ending.out.size() < 3 || ending.out.compare(ending.out.size() - 2, 2, "\n\n") != 0) {
    broken("a failure ended without its message", ending.out + ending.err);
  }
  if (home_file_exists("MWORK/USERS.NEW")) broken("a failed run left USERS.NEW");
  if (home_file_exists(details_name)) broken("a failed run left the details file");
  if (board.present[users_sup] && read_home_file("MWORK/USERS.SUP") != board.bytes[users_sup]) {
    broken("a failed run changed USERS.SUP");
  }
}

void check_details(const Reference& reference) {
  if (!walk.details) {
    if (home_file_exists(details_name)) broken("a details file without --details");
    return;
  }
  const Bytes file = read_home_file(details_name);
  const std::string text(file.begin(), file.end());
  std::vector<CsvRecord> records;
  std::string error;
  if (!read_csv(text, records, error)) broken("the details file is not CSV:", error);
  if (!is_utf8(text)) broken("the details file is not UTF-8");
  const CsvRecord header = {"user", "name", "field", "found", "allowed", "reset to"};
  if (records.empty() || records.front() != header) broken("the details file's header");
  records.erase(records.begin());
  if (records != reference.rows) {
    broken("the details rows differ from the reference",
           std::to_string(records.size()) + " rows, " + std::to_string(reference.rows.size()) + " expected");
  }
}

void check_walk(const Board& board, const Ending& ending) {
  if (!ending.exited) broken("a mode returned");
  if (ending.status == app::status_failure) return check_failure(board, ending);
  Reference reference;
  if (!compute_reference(board, data_set.user_count, data_set.conference_count, data_set.file_area_count, reference)) {
    broken("a run over all users succeeded on a board too short for its users");
  }
  if (highest != reference.highest) broken("the highest message numbers differ from MCONF.DAT's");
  const int expected_status = walk.check_only && !reference.corrupted_users.empty() ? app::status_corrupted : 0;
  if (ending.status != expected_status) broken("a run ended with status", std::to_string(ending.status));
  const Noted n = noted();
  if (n.checked != data_set.user_count) broken("not every user was checked");
  std::vector<std::int16_t> expected = reference.corrupted_users;
  if (expected.size() > app::RunSummary::numbers_shown) {
    std::fill(expected.begin() + app::RunSummary::numbers_shown, expected.end(), 0);
  }
  if (n.corrupted != expected) broken("the corrupted users differ from the reference");
  std::string report;
  for (int user = 1, next = 0; user <= data_set.user_count; ++user) {
    const bool corrupted = next < static_cast<int>(reference.corrupted_users.size()) &&
                           reference.corrupted_users[static_cast<std::size_t>(next)] == user;
    if (corrupted) ++next;
    report += report_line(board, user, corrupted);
  }
  if (ending.out != report + done_line) broken("the report differs from the reference", ending.out);
  if (board.present[users_sup] && read_home_file("MWORK/USERS.SUP") != board.bytes[users_sup]) {
    broken("USERS.SUP changed in a run over all users");
  }
  if (walk.check_only) {
    if (home_file_exists("MWORK/USERS.NEW")) broken("check only wrote USERS.NEW");
  } else if (read_home_file("MWORK/USERS.NEW") != reference.repaired) {
    broken("USERS.NEW differs from the reference repair");
  }
  check_details(reference);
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

// User n alone: only record n of USERS.SUP changes, to its repair.
void check_single_user(const Board& board, const std::string& argument, const Ending& ending) {
  if (!ending.exited) broken("a mode returned");
  if (ending.status == app::status_failure) return check_failure(board, ending);
  const long number = reference_number(argument);
  const Bytes after = read_home_file("MWORK/USERS.SUP");
  if (number < 1 || number > data_set.user_count) {
    if (ending.status != app::status_usage) broken("an invalid user number ended with status", std::to_string(ending.status));
    if (board.present[users_sup] && after != board.bytes[users_sup]) broken("an invalid user number changed USERS.SUP");
    if (ending.out != "Invalid User Number Specified on Command Line!\n") broken("the invalid number's report", ending.out);
    return;
  }
  if (ending.status != 0) broken("user " + argument + " ended with status", std::to_string(ending.status));
  const std::vector<std::int32_t> reference_highest = e2e::highest_from_conferences(board.bytes[mconf]);
  const auto size = static_cast<std::size_t>(data_set.supplement_size);
  const std::size_t at = static_cast<std::size_t>(number - 1) * size;
  const Bytes& before = board.bytes[users_sup];
  if (reference_highest.size() < static_cast<std::size_t>(data_set.conference_count) || at + size > before.size()) {
    broken("user " + argument + " was repaired on a board without its records");
  }
  const std::vector<std::int32_t> bounds(reference_highest.begin(),
                                         reference_highest.begin() + data_set.conference_count);
  bool corrupted = false;
  const Bytes record(before.begin() + static_cast<std::ptrdiff_t>(at),
                     before.begin() + static_cast<std::ptrdiff_t>(at + size));
  const Bytes repaired = e2e::reference_repair(record, bounds, data_set.file_area_count, corrupted);
  Bytes expected = before;
  std::copy(repaired.begin(), repaired.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
  if (after != expected) broken("USERS.SUP is not the old file with record n repaired", argument);
  if (ending.out != report_line(board, static_cast<int>(number), corrupted) + done_line) {
    broken("the report differs from the reference", ending.out);
  }
  const Noted n = noted();
  if (n.checked != 1 || n.corrupted != (corrupted ? std::vector<std::int16_t>{static_cast<std::int16_t>(number)}
                                                   : std::vector<std::int16_t>{})) {
    broken("the single user's verdict differs from the reference", argument);
  }
}

void run_walk(const Board& board, const Walk& w) {
  lay_out(board);
  walk = w;
  const Ending ending = run_on_board(run_mode);
  if (w.user_argument == nullptr) {
    check_walk(board, ending);
  } else {
    check_single_user(board, w.user_argument, ending);
  }
  details.reset();
  check.reset();
  reset_after_run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Board board = decode_board(data, size);
  // Batches of three users and of two (the larger record decides; a user's
  // unless the supplement is longer), so that a batch boundary falls
  // between any two users of a small board in one run or the other.
  constexpr std::size_t three_users = 3 * bbsdata::UserRecord::size;
  constexpr std::size_t two_users = 2 * bbsdata::UserRecord::size;
  run_walk(board, {false, false, three_users, nullptr});
  run_walk(board, {false, true, two_users, nullptr});
  run_walk(board, {true, false, three_users, nullptr});
  run_walk(board, {true, true, two_users, nullptr});
  std::string argument(board.rest.begin(), board.rest.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(board.rest.size(), 24)));
  argument = argument.c_str();  // an argument ends at its first zero byte
  run_walk(board, {false, false, bbsdata::batch_bytes, argument.c_str()});
  return 0;
}
