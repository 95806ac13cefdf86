/*
 * Settles the character type, then builds the table that turns a page byte into something the
 * terminal can show. The order matters: without Unicode the table asks the current locale what it
 * can encode, so use_user_ctype() has to run first, and its answer is the argument of
 * glyphs_for_terminal().
 */
#include "platform/pc/terminal/terminal_glyphs.h"

#include <langinfo.h>

#include <clocale>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/pc/cp437.h"
#include "platform/pc/terminal/terminal_map.h"

namespace quorvane::platform::terminal {

namespace {

bool codeset_is_utf8() {
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// The character type the environment names (LC_ALL, else LC_CTYPE, else
// LANG) says UTF-8.
bool environment_names_utf8() {
  // The first variable that is set and not empty decides alone: LC_ALL=C with LANG=en_US.UTF-8
  // gives false.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string lower(value);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

// True when the locale's character set has the character.
bool locale_can_write(char32_t character) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  const std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(character), &state);
  return n != static_cast<std::size_t>(-1) && n > 0;
}

}  // namespace

bool use_user_ctype() {
  if (std::setlocale(LC_CTYPE, "") != nullptr) return codeset_is_utf8();
  // Reached when the host lacks the user's locale; the fallback counts only if the codeset then
  // really is UTF-8.
  if (environment_names_utf8() && std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && codeset_is_utf8()) {
    return true;
  }
  std::setlocale(LC_CTYPE, "C");
  return false;
}

std::array<Glyph, 256> glyphs_for_terminal(bool unicode) {
  std::array<Glyph, 256> glyphs{};
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const char32_t character = cp437_to_unicode(byte);
    Glyph& glyph = glyphs[static_cast<std::size_t>(b)];
    const NarrowGlyph narrow = narrow_glyph(byte);
    if (unicode) {
      glyph.character = static_cast<wchar_t>(character);
    } else if ((byte >= 0x20 && byte < 0x7F) || narrow.line_drawing || !locale_can_write(character)) {
      // Through unsigned char, so that a code above 0x7F does not become a negative wide
      // character.
      glyph.character = static_cast<wchar_t>(static_cast<unsigned char>(narrow.character));
      glyph.line_drawing = narrow.line_drawing;
    } else {
      glyph.character = static_cast<wchar_t>(character);
    }
  }
  return glyphs;
}

}  // namespace quorvane::platform::terminal
