// The verdict alone (SupplementCheck::corrupted) and the repairing check
// over records of M- and L-shaped boards, as the check-only run meets them:
// a ring of four 128 KiB pieces of whole records, so that the records are in
// the second-level cache as a piece just read is. Beside them the floor: the
// same bytes read once and joined (the speed of the memory the verdict
// reads). Each row counts records; the time per record is 1 / items_per_second.
//
//   quorvane_bench_verdict [google benchmark options]
//
// Boards are written into a scratch directory under TMPDIR and removed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/supplement_check.h"
#include "bbsdata/records.h"
#include "tools/mkbbs/board_writer.h"

namespace {

constexpr std::size_t piece_bytes = 128 * 1024;
constexpr std::size_t pieces = 4;

struct Board {
  int conferences;
  int areas;
  std::vector<std::int32_t> highest;
  std::vector<std::uint8_t> records;  // whole records, pieces * a piece's worth
  std::size_t record_bytes;
  std::size_t per_piece;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "quorvane_bench_verdict: cannot read %s\n", path.string().c_str());
    std::exit(2);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Board make_board(const char* name, int conferences, int areas) {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path dir =
      std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
      ("quorvane-verdict-bench-" + std::to_string(std::random_device{}()) + "-" + name);
  quorvane::mkbbs::BoardOptions options;
  options.directory = dir.string();
  options.conferences = conferences;
  options.areas = areas;
  options.seed = 7;
  options.corrupt_percent = 10;
  Board board{conferences, areas, {}, {}, static_cast<std::size_t>(conferences) * 10 + static_cast<std::size_t>(areas) * 2, 0};
  board.per_piece = piece_bytes / board.record_bytes;
  options.users = static_cast<int>(board.per_piece * pieces);
  try {
    quorvane::mkbbs::write_board(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvane_bench_verdict: %s\n", e.what());
    std::exit(2);
  }
  const std::vector<std::uint8_t> conf = read_file(dir / "MWORK" / "MCONF.DAT");
  for (int c = 0; c < conferences; ++c) {
    quorvane::bbsdata::ConferenceRecord record{};
    const std::size_t at = static_cast<std::size_t>(c) * record.bytes.size();
    if (at + record.bytes.size() > conf.size()) break;
    std::copy_n(conf.data() + at, record.bytes.size(), record.bytes.begin());
    board.highest.push_back(record.highest_message());
  }
  board.records = read_file(dir / "MWORK" / "USERS.SUP");
  std::filesystem::remove_all(dir);
  if (board.highest.size() != static_cast<std::size_t>(conferences) ||
      board.records.size() < pieces * board.per_piece * board.record_bytes) {
    std::fprintf(stderr, "quorvane_bench_verdict: board %s is shorter than it was written\n", name);
    std::exit(2);
  }
  return board;
}

const Board& board_m() {
  static const Board board = make_board("M", 200, 100);
  return board;
}
const Board& board_l() {
  static const Board board = make_board("L", 500, 200);
  return board;
}

// Runs `each` over every record of one piece per iteration, the pieces in turn.
template <typename Each>
void over_pieces(benchmark::State& state, const Board& board, Each each) {
  std::size_t piece = 0;
  int corrupted = 0;
  for (auto _ : state) {
    const std::uint8_t* record = board.records.data() + piece * board.per_piece * board.record_bytes;
    for (std::size_t r = 0; r < board.per_piece; ++r, record += board.record_bytes) corrupted += each(record);
    piece = (piece + 1) % pieces;
  }
  benchmark::DoNotOptimize(corrupted);
  const auto per_piece = static_cast<std::int64_t>(board.per_piece);
  state.SetItemsProcessed(state.iterations() * per_piece);
  state.SetBytesProcessed(state.iterations() * per_piece * static_cast<std::int64_t>(board.record_bytes));
}

// Every byte read and joined, in 32 lanes: what reading the record costs.
// (Its plain build, inlined here, measured faster than one built twice with
// an AVX2 clone chosen at load, as the verdict's loop is.)
int read_floor(const std::uint8_t* record, std::size_t bytes) {
  std::uint8_t lanes[32] = {};
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    for (std::size_t j = 0; j < 32; ++j) lanes[j] = static_cast<std::uint8_t>(lanes[j] | record[i + j]);
  }
  std::uint8_t all = 0;
  for (; i < bytes; ++i) all = static_cast<std::uint8_t>(all | record[i]);
  for (const std::uint8_t lane : lanes) all = static_cast<std::uint8_t>(all | lane);
  return all == 0xFF ? 1 : 0;
}

void floor_bench(benchmark::State& state, const Board& board) {
  over_pieces(state, board, [&](const std::uint8_t* record) { return read_floor(record, board.record_bytes); });
}

void verdict_bench(benchmark::State& state, const Board& board) {
  const quorvane::app::SupplementCheck check(board.conferences, board.areas, board.highest.data());
  over_pieces(state, board, [&](const std::uint8_t* record) { return check.corrupted(record) ? 1 : 0; });
}

void check_bench(benchmark::State& state, const Board& board) {
  const quorvane::app::SupplementCheck check(board.conferences, board.areas, board.highest.data());
  // The repairing check changes its records: it works on a copy of each.
  std::vector<std::uint8_t> copy(board.record_bytes);
  over_pieces(state, board, [&](const std::uint8_t* record) {
    std::copy_n(record, board.record_bytes, copy.begin());
    return check.check(copy.data()) ? 1 : 0;
  });
}

void BM_floor_M(benchmark::State& state) { floor_bench(state, board_m()); }
void BM_verdict_M(benchmark::State& state) { verdict_bench(state, board_m()); }
void BM_check_M(benchmark::State& state) { check_bench(state, board_m()); }
void BM_floor_L(benchmark::State& state) { floor_bench(state, board_l()); }
void BM_verdict_L(benchmark::State& state) { verdict_bench(state, board_l()); }
void BM_check_L(benchmark::State& state) { check_bench(state, board_l()); }

BENCHMARK(BM_floor_M);
BENCHMARK(BM_verdict_M);
BENCHMARK(BM_check_M);
BENCHMARK(BM_floor_L);
BENCHMARK(BM_verdict_L);
BENCHMARK(BM_check_L);

}  // namespace

BENCHMARK_MAIN();
