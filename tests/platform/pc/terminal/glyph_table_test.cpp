// The code-page-437 glyph table against tables it was not written from: the C
// library's own CP437 converter for the printable bytes, a hand list of the
// PC's glyphs for the control bytes.

#include <iconv.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cwchar>
#include <string>

#include <gtest/gtest.h>

#include "platform/pc/cp437.h"
#include "platform/pc/terminal/terminal_map.h"

namespace {

using quorvane::platform::append_cp437_utf8;
using quorvane::platform::cp437_from_unicode;
using quorvane::platform::cp437_to_unicode;

// One byte through iconv from CP437 to UTF-32 (host order).
char32_t iconv_glyph(iconv_t converter, std::uint8_t byte) {
  char in[1] = {static_cast<char>(byte)};
  char32_t out[2] = {0, 0};
  char* in_p = in;
  char* out_p = reinterpret_cast<char*>(out);
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in_p, &in_left, &out_p, &out_left) == static_cast<std::size_t>(-1)) return 0xFFFFFFFF;
  return out[0];
}

TEST(GlyphTable, PrintableBytesMatchTheSystemConverter) {
  iconv_t converter = iconv_open("UTF-32LE", "CP437");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1)) << "the C library has no CP437 converter";
  for (int byte = 32; byte < 256; ++byte) {
    if (byte == 127) continue;
    const auto b = static_cast<std::uint8_t>(byte);
    EXPECT_EQ(static_cast<std::uint32_t>(cp437_to_unicode(b)), static_cast<std::uint32_t>(iconv_glyph(converter, b)))
        << "byte " << byte;
  }
  iconv_close(converter);
}

TEST(GlyphTable, ControlBytesShowThePcGlyphs) {
  // The PC's glyphs for 0-31 and 127, as the video adapter draws them.
  struct Case {
    std::uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {0, U' '},       {1, U'\u263A'},  {2, U'\u263B'},  {3, U'\u2665'},  {4, U'\u2666'},
      {5, U'\u2663'},  {6, U'\u2660'},  {7, U'\u2022'},  {8, U'\u25D8'},  {9, U'\u25CB'},
      {10, U'\u25D9'}, {11, U'\u2642'}, {12, U'\u2640'}, {13, U'\u266A'}, {14, U'\u266B'},
      {15, U'\u263C'}, {16, U'\u25BA'}, {17, U'\u25C4'}, {18, U'\u2195'}, {19, U'\u203C'},
      {20, U'\u00B6'}, {21, U'\u00A7'}, {22, U'\u25AC'}, {23, U'\u21A8'}, {24, U'\u2191'},
      {25, U'\u2193'}, {26, U'\u2192'}, {27, U'\u2190'}, {28, U'\u221F'}, {29, U'\u2194'},
      {30, U'\u25B2'}, {31, U'\u25BC'}, {127, U'\u2302'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(cp437_to_unicode(c.byte)), static_cast<std::uint32_t>(c.glyph))
        << "byte " << int{c.byte};
  }
}

// A terminal lays cells out by the glyphs' widths: every glyph must take one
// column and none may be a control character.
TEST(GlyphTable, EveryGlyphIsOnePrintableColumn) {
  const std::string previous = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr) << "no C.UTF-8 locale";
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t glyph = cp437_to_unicode(static_cast<std::uint8_t>(byte));
    EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7F && glyph < 0xA0)) << "byte " << byte;
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(glyph)), 1) << "byte " << byte;
  }
  std::setlocale(LC_CTYPE, previous.c_str());
}

TEST(GlyphTable, Utf8FormDecodesToTheGlyph) {
  const std::string previous = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr) << "no C.UTF-8 locale";
  for (int byte = 0; byte < 256; ++byte) {
    std::string utf8;
    append_cp437_utf8(utf8, static_cast<std::uint8_t>(byte));
    std::mbstate_t state{};
    wchar_t decoded = 0;
    const std::size_t used = std::mbrtowc(&decoded, utf8.data(), utf8.size(), &state);
    EXPECT_EQ(used, utf8.size()) << "byte " << byte;
    EXPECT_EQ(static_cast<std::uint32_t>(decoded), static_cast<std::uint32_t>(cp437_to_unicode(static_cast<std::uint8_t>(byte))))
        << "byte " << byte;
  }
  std::setlocale(LC_CTYPE, previous.c_str());
}

// Typed characters beyond ASCII come back as their byte.
TEST(GlyphTable, ReverseLookupFindsEveryByte) {
  for (int byte = 1; byte < 256; ++byte) {
    const auto b = static_cast<std::uint8_t>(byte);
    const auto found = cp437_from_unicode(cp437_to_unicode(b));
    ASSERT_TRUE(found.has_value()) << "byte " << byte;
    EXPECT_EQ(int{*found}, byte);
  }
  EXPECT_FALSE(cp437_from_unicode(U'\u4E2D').has_value());
  EXPECT_FALSE(cp437_from_unicode(U'\u20AC').has_value());  // the euro sign is not in the code page
}

}  // namespace
