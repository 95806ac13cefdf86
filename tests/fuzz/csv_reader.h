#pragma once
// A strict reader of RFC 4180 CSV as the details report promises it: every
// record ends in CRLF (the last one too), fields are separated by commas, a
// field is either plain (no comma, double quote, CR or LF in it) or wholly
// in double quotes with each double quote inside doubled. Anything else is
// refused, so that a writer's slip shows instead of being read leniently.

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::fuzz {

using CsvRecord = std::vector<std::string>;

// The records of text; false (with where it went wrong in error) when text
// is not such CSV.
bool read_csv(std::string_view text, std::vector<CsvRecord>& records, std::string& error);

// True when text is well-formed UTF-8 (shortest forms, no surrogates, at
// most U+10FFFF).
bool is_utf8(std::string_view text);

}  // namespace quorvane::fuzz
