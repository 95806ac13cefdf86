/*
 * Compares a rectangle of video memory with a picture file and, on a difference, reports the rows
 * and the whole actual picture. The file is parsed into an Expected first; then each screen row is
 * turned into the same text form, glyphs and legend letters, and compared as strings. A file that
 * cannot be used comes back as an error text, so it fails the test like a mismatch.
 */
#include "tests/screen/screen_picture.h"

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "platform/pc/cp437.h"

namespace quorvane::testing {

namespace {

struct Expected {
  std::map<std::uint8_t, char> legend;
  // The defaults describe an empty region, so a file without a region line is rejected by the
  // final check in load.
  int top = 0, left = 0, bottom = -1, right = -1;
  std::vector<std::string> chars;
  std::vector<std::string> attrs;
};

bool load(const std::string& path, Expected& e, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "fixture broken: cannot read " + path;
    return false;
  }
  std::string line;
  std::vector<std::string>* section = nullptr;
  while (std::getline(in, line)) {
    // A picture row begins with '|', so a '#' or a blank inside the picture is never skipped here.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "legend") {
      std::string letter;
      unsigned value = 0;
      words >> letter >> std::hex >> value;
      e.legend[static_cast<std::uint8_t>(value)] = letter.at(0);
    } else if (word == "region") {
      words >> e.top >> e.left >> e.bottom >> e.right;
    } else if (word == "chars") {
      section = &e.chars;
    } else if (word == "attrs") {
      section = &e.attrs;
    } else if (section != nullptr && line.front() == '|' && line.back() == '|') {
      // Drops the two bars and keeps blanks at the row's ends, which count as cells.
      section->push_back(line.substr(1, line.size() - 2));
    } else {
      error = "fixture broken: unreadable line in " + path + ": " + line;
      return false;
    }
  }
  const auto rows = static_cast<std::size_t>(e.bottom - e.top + 1);
  if (e.bottom < e.top || e.chars.size() != rows || e.attrs.size() != rows) {
    error = "fixture broken: region and rows disagree in " + path;
    return false;
  }
  return true;
}

std::size_t offset_of(int row, int column) {
  return static_cast<std::size_t>((row - 1) * 160 + (column - 1) * 2);
}

}  // namespace

std::string compare_with_expected(const std::uint8_t* memory, const std::string& path) {
  Expected e;
  std::string error;
  if (!load(path, e, error)) return error;
  std::ostringstream report;
  std::ostringstream chars;
  std::ostringstream attrs;
  bool same = true;
  for (int row = e.top; row <= e.bottom; ++row) {
    std::string c;
    std::string a;
    for (int column = e.left; column <= e.right; ++column) {
      const std::size_t at = offset_of(row, column);
      platform::append_cp437_utf8(c, memory[at]);
      const auto found = e.legend.find(memory[at + 1]);
      // An attribute missing from the legend shows as '?' in the report.
      a.push_back(found == e.legend.end() ? '?' : found->second);
    }
    const auto index = static_cast<std::size_t>(row - e.top);
    if (c != e.chars[index]) {
      report << "characters differ on row " << row << "\n";
      same = false;
    }
    if (a != e.attrs[index]) {
      report << "attributes differ on row " << row << "\n";
      same = false;
    }
    chars << '|' << c << "|\n";
    attrs << '|' << a << "|\n";
  }
  if (same) return "";
  report << "actual screen (" << path << "):\nchars\n" << chars.str() << "attrs\n" << attrs.str();
  return report.str();
}

}  // namespace quorvane::testing
