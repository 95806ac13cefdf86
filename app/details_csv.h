#pragma once
// The details report as a CSV file (--details FILE): one row (RFC 4180,
// UTF-8, CRLF line ends, a header line) for every finding, so that a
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
#include <string_view>
#include <vector>

#include "app/details_report.h"
#include "platform/files/output_file.h"

namespace quorvane::app {

// The header line, CRLF included.
extern const char* const details_csv_header;

// Appends one row per finding of user `user`, whose name is given as its
// record holds it (code page 437 bytes; written as UTF-8).
void append_csv_rows(std::string& text, std::int16_t user, std::string_view name,
                     const std::vector<Finding>& findings);

class DetailsCsv {
 public:
  // Starts FILE with its header line; nullptr (errno set) when the file
  // cannot be begun.
  static std::unique_ptr<DetailsCsv> begin(const std::string& path);

  void add(std::int16_t user, std::string_view name, const std::vector<Finding>& findings);
  // Writes the file under its name; false (errno set) when it could not be.
  bool commit();
  // Whether the file took its name (also when commit() then failed to flush
  // its directory).
  bool renamed() const { return file_->renamed(); }

  const std::string& path() const { return path_; }

 private:
  DetailsCsv() = default;

  std::string path_;
  std::unique_ptr<platform::OutputFile> file_;
  std::string rows_;
};

// A CSV field: as is, or in double quotes (quotes doubled) when it holds a
// comma, a double quote, CR or LF.
std::string csv_field(const std::string& text);

}  // namespace quorvane::app
