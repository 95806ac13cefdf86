// Fuzz target: the details report's writer. Any finding values and any
// name bytes must give RFC 4180 CSV in UTF-8 that the strict reader
// (tests/fuzz/csv_reader.h) parses back to the same fields: the header,
// then one row for each value out of range, with the value found, the
// range allowed and the value the check left.
//
// Input layout: a byte whose low 3 bits give the conferences and one whose
// low 3 bits give the file areas; each conference's highest message number
// (int32, little-endian); then users to the end of the input, each a user
// number (int16), a name length byte and that many name bytes, the record as
// found and the record as left (each conferences x 10 + areas x 2 bytes).
// Bytes past the end of the input read as 0.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/details_csv.h"
#include "app/details_report.h"
#include "tests/fuzz/board_input.h"
#include "tests/fuzz/csv_reader.h"

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;

struct UserFindings {
  std::int16_t user = 0;
  Bytes name;  // as the record holds it, up to a zero byte
  Bytes found;
  Bytes left;
};

struct Input {
  int conferences = 0;
  int areas = 0;
  std::vector<std::int32_t> highest;
  std::vector<UserFindings> users;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() {
    const std::size_t at = at_++;
    return at < size_ ? data_[at] : std::uint8_t{0};
  }
  Bytes bytes(std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = byte();
    return b;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

Input decode(const std::uint8_t* data, std::size_t size) {
  Reader r(data, size);
  Input in;
  in.conferences = r.byte() & 7;
  in.areas = r.byte() & 7;
  for (int c = 0; c < in.conferences; ++c) in.highest.push_back(static_cast<std::int32_t>(r.u32()));
  const std::size_t record = static_cast<std::size_t>(in.conferences) * 10 + static_cast<std::size_t>(in.areas) * 2;
  while (!r.done()) {
    UserFindings u;
    const std::uint8_t low = r.byte();
    u.user = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (r.byte() << 8)));
    u.name = r.bytes(r.byte());
    u.name.erase(std::find(u.name.begin(), u.name.end(), 0), u.name.end());
    u.found = r.bytes(record);
    u.left = r.bytes(record);
    in.users.push_back(std::move(u));
  }
  return in;
}

// ---- The adapter: the only place that knows how the details report is
// fed. Today the findings of each record come from the record as found and
// as left, and the CSV writer takes them with the name's bytes.

std::string path() { return home() + "/details.csv"; }

void write_details(const Input& in) {
  std::unique_ptr<app::DetailsCsv> report = app::DetailsCsv::begin(path());
  if (report == nullptr) broken("cannot begin the details file");
  const app::BoardBounds bounds{in.conferences, in.areas, in.highest.empty() ? nullptr : in.highest.data()};
  std::vector<app::Finding> findings;
  for (const UserFindings& u : in.users) {
    findings.clear();
    app::append_findings(findings, u.found.data(), u.left.data(), bounds);
    report->add(u.user, {reinterpret_cast<const char*>(u.name.data()), u.name.size()}, findings);
  }
  if (!report->commit()) broken("cannot commit the details file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input in = decode(data, size);
  write_details(in);
  const Bytes file = read_home_file("details.csv");
  const std::string text(file.begin(), file.end());
  std::vector<CsvRecord> records;
  std::string error;
  if (!read_csv(text, records, error)) broken("the details file is not RFC 4180 CSV:", error);
  if (!is_utf8(text)) broken("the details file is not UTF-8");
  std::vector<Row> expected = {{"user", "name", "field", "found", "allowed", "reset to"}};
  for (const UserFindings& u : in.users) {
    append_rows(u.user, name_as_utf8(u.name), u.found, u.left, in.highest, in.areas, expected);
  }
  if (records != expected) {
    broken("the details file reads back otherwise",
           std::to_string(records.size()) + " records, " + std::to_string(expected.size()) + " expected");
  }
  return 0;
}
