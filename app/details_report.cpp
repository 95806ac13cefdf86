#include "app/details_report.h"

#include <cstring>

#include "app/supplement_check.h"
#include "bbsdata/data_set.h"
#include "platform/pc/cp437.h"

namespace quorvane::app {

using bbsdata::data_set;

namespace {

constexpr const char* header = "user,name,field,found,allowed,reset to\r\n";
// User names and their records' values: no more open than the board's own
// files need be (the mode is applied as it is, without the umask).
constexpr unsigned details_permission_bits = 0600;

std::string range(long low, long high) {
  if (high < low) return "none (highest message number " + std::to_string(high) + ")";
  return std::to_string(low) + ".." + std::to_string(high);
}

std::string conference_field(int c, const char* what) { return "conference " + std::to_string(c) + ": " + what; }

}  // namespace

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

std::unique_ptr<DetailsReport> DetailsReport::begin(const std::string& path) {
  std::unique_ptr<DetailsReport> report(new DetailsReport);
  report->path_ = path;
  report->file_ = platform::OutputFile::begin(path, details_permission_bits, platform::PathForm::host);
  if (report->file_ == nullptr) return nullptr;
  if (!report->file_->write(header, std::strlen(header))) return nullptr;
  return report;
}

void DetailsReport::keep_found() {
  const auto conferences = static_cast<std::size_t>(data_set.conference_count);
  const auto areas = static_cast<std::size_t>(data_set.file_area_count);
  found_states_.assign(data_set.conference_states, data_set.conference_states + conferences);
  found_flags_.assign(data_set.area_flags, data_set.area_flags + areas);
}

void DetailsReport::add_rows(std::int16_t user, const std::int32_t* highest_numbers) {
  std::string name;
  for (char c : data_set.user_record.user_name_view()) {
    platform::append_cp437_utf8(name, static_cast<std::uint8_t>(c));
  }
  name_ = csv_field(name);
  for (std::size_t i = 0; i < found_states_.size(); ++i) {
    const bbsdata::ConferenceState& found = found_states_[i];
    const bbsdata::ConferenceState& left = data_set.conference_states[i];
    const int c = static_cast<int>(i) + 1;
    if (outside_switch_range(found.switch_a())) {
      row(user, conference_field(c, "first switch"), found.switch_a(), range(0, 1), left.switch_a());
    }
    if (outside_last_read_range(found.last_read(), highest_numbers[i])) {
      row(user, conference_field(c, "last-read number"), found.last_read(), range(0, highest_numbers[i]),
          left.last_read());
    }
    if (outside_waiting_range(found.waiting_count())) {
      row(user, conference_field(c, "waiting count"), found.waiting_count(), range(0, most_waiting),
          left.waiting_count());
    }
    if (outside_switch_range(found.switch_b())) {
      row(user, conference_field(c, "second switch"), found.switch_b(), range(0, 1), left.switch_b());
    }
  }
  for (std::size_t a = 0; a < found_flags_.size(); ++a) {
    if (outside_switch_range(found_flags_[a].value())) {
      row(user, "file area " + std::to_string(a + 1) + ": flag", found_flags_[a].value(), range(0, 1),
          data_set.area_flags[a].value());
    }
  }
}

void DetailsReport::row(std::int16_t user, const std::string& what, long found, const std::string& allowed,
                        long reset_to) {
  line_ = std::to_string(user);
  line_ += ',';
  line_ += name_;
  line_ += ',';
  line_ += csv_field(what);
  line_ += ',';
  line_ += std::to_string(found);
  line_ += ',';
  line_ += csv_field(allowed);
  line_ += ',';
  line_ += std::to_string(reset_to);
  line_ += "\r\n";
  file_->write(line_.data(), line_.size());
}

bool DetailsReport::commit() { return file_->commit(); }

}  // namespace quorvane::app
