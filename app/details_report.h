#pragma once
// The details report (--details FILE): one CSV row (RFC 4180, UTF-8, CRLF
// line ends, a header line) for every out-of-range value found, so that a
// pattern (every user's last-read number of one conference too high) shows
// at once. Written through the complete-or-untouched output file: FILE
// appears only whole, at the end of a run that reached its end.
//
// Cost: nothing unless asked for; then one copy of each user's supplement
// before the check, and a walk over the fields only for a user found
// corrupted.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bbsdata/records.h"
#include "platform/files/output_file.h"

namespace quorvane::app {

class DetailsReport {
 public:
  // Starts FILE with its header line; nullptr (errno set) when the file
  // cannot be begun.
  static std::unique_ptr<DetailsReport> begin(const std::string& path);

  // Keeps the current user's supplement as read; call before the check.
  void keep_found();
  // After the check found user n corrupted: a row for each value out of
  // range in what keep_found kept, with what the check left in its place.
  void add_rows(std::int16_t user, const std::int32_t* highest_numbers);
  // Writes the file under its name; false (errno set) when it could not be.
  bool commit();

  const std::string& path() const { return path_; }

 private:
  DetailsReport() = default;
  void row(std::int16_t user, const std::string& what, long found, const std::string& allowed, long reset_to);

  std::string path_;
  std::unique_ptr<platform::OutputFile> file_;
  std::vector<bbsdata::ConferenceState> found_states_;
  std::vector<bbsdata::AreaFlag> found_flags_;
  std::string name_;  // the current user's name in UTF-8, CSV-quoted
  std::string line_;
};

// A CSV field: as is, or in double quotes (quotes doubled) when it holds a
// comma, a double quote, CR or LF.
std::string csv_field(const std::string& text);

}  // namespace quorvane::app
