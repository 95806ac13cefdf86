#pragma once
// Code page 437, the PC character set, as Unicode: every byte of a cell or a
// report line has a visible glyph (the control codes 1-31 and 127 included),
// so no byte from a data file ever reaches a terminal as a control character.

#include <cstdint>
#include <string>

namespace quorvane::platform {

// The glyph of a code-page-437 byte. Byte 0 shows as a space, 255 as a
// no-break space.
char32_t cp437_to_unicode(std::uint8_t byte);

// Appends the glyph's UTF-8 form to out.
void append_cp437_utf8(std::string& out, std::uint8_t byte);

}  // namespace quorvane::platform
