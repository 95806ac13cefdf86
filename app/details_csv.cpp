#include "app/details_csv.h"

#include <cstring>

#include "platform/pc/cp437.h"

namespace quorvane::app {

namespace {

// User names and their records' values: no more open than the board's own
// files need be (the mode is applied as it is, without the umask).
constexpr unsigned details_permission_bits = 0600;

}  // namespace

const char* const details_csv_header = "user,name,field,found,allowed,reset to\r\n";

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void append_csv_rows(std::string& text, std::int16_t user, std::string_view name,
                     const std::vector<Finding>& findings) {
  if (findings.empty()) return;
  std::string utf8;
  for (char c : name) platform::append_cp437_utf8(utf8, static_cast<std::uint8_t>(c));
  const std::string name_field = csv_field(utf8);
  for (const Finding& finding : findings) {
    text += std::to_string(user);
    text += ',';
    text += name_field;
    text += ',';
    text += csv_field(finding_field(finding));
    text += ',';
    text += std::to_string(finding.found);
    text += ',';
    text += csv_field(finding_allowed(finding));
    text += ',';
    text += std::to_string(finding.left);
    text += "\r\n";
  }
}

std::unique_ptr<DetailsCsv> DetailsCsv::begin(const std::string& path) {
  std::unique_ptr<DetailsCsv> report(new DetailsCsv);
  report->path_ = path;
  report->file_ = platform::OutputFile::begin(path, details_permission_bits, platform::PathForm::host);
  if (report->file_ == nullptr) return nullptr;
  if (!report->file_->write(details_csv_header, std::strlen(details_csv_header))) return nullptr;
  return report;
}

// A write that fails is not checked here: the output file keeps the
// failure and commit reports it.
void DetailsCsv::add(std::int16_t user, std::string_view name, const std::vector<Finding>& findings) {
  rows_.clear();
  append_csv_rows(rows_, user, name, findings);
  if (!rows_.empty()) file_->write(rows_.data(), rows_.size());
}

bool DetailsCsv::commit() { return file_->commit(); }

}  // namespace quorvane::app
