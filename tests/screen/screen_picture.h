#pragma once
// Expected screens as small text files. A file shows a rectangle of the
// video buffer twice, one text column per cell: first the characters as
// their code-page-437 glyphs in UTF-8, then the attributes as letters that
// the file's legend defines. Each picture row is written between two '|'.
//
//   # comment
//   legend W 1F          one line per attribute letter (hex value)
//   region 3 1 25 80     top left bottom right, inclusive
//   chars
//   |...|                bottom - top + 1 rows
//   attrs
//   |...|

#include <cstdint>
#include <string>

namespace quorvane::testing {

// Empty when the buffer matches the file; otherwise which rows differ and
// the whole actual picture, ready to compare or to paste.
std::string compare_with_expected(const std::uint8_t* memory, const std::string& path);

}  // namespace quorvane::testing
