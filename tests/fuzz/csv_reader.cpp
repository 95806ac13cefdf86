/*
 * Both functions walk the text once with a single index and stop at the first violation. read_csv
 * picks a field's form from its first byte and then demands a comma or CRLF, while is_utf8 checks
 * a lead byte, its continuation bytes and the decoded value. They share no state, so a text can
 * pass one and fail the other.
 */
#include "tests/fuzz/csv_reader.h"

namespace quorvane::fuzz {

// On failure, records still holds the records completed before the fault.
bool read_csv(std::string_view text, std::vector<CsvRecord>& records, std::string& error) {
  records.clear();
  std::size_t i = 0;
  auto fail = [&](const char* what) {
    error = std::string(what) + " at byte " + std::to_string(i);
    return false;
  };
  while (i < text.size()) {
    CsvRecord record;
    for (;;) {
      std::string field;
      if (i < text.size() && text[i] == '"') {
        ++i;
        for (;;) {
          if (i >= text.size()) return fail("unterminated quoted field");
          if (text[i] == '"') {
            // The pair is taken before a closing quote is considered, so in "a"" the field stays
            // open and runs into the end of the text.
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          field += text[i++];
        }
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
          if (text[i] == '"') return fail("double quote in a plain field");
          field += text[i++];
        }
      }
      record.push_back(std::move(field));
      // A comma promises another field, so a comma right before CRLF adds an empty one.
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') {
        i += 2;
        break;
      }
      return fail("a field not followed by a comma or CRLF");
    }
    records.push_back(std::move(record));
  }
  return true;
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Lead bytes alone let some bad forms through: E0 80 AF decodes to 0x2F, below 0x800, and ED
    // A0 80 to the surrogate 0xD800.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace quorvane::fuzz
