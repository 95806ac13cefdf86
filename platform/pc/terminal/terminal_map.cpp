#include "platform/pc/terminal/terminal_map.h"

#include <algorithm>
#include <array>

#include "platform/pc/cp437.h"

// Only the key code constants are wanted; the function-like macros would
// shadow names in this file.
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace quorvane::platform {

namespace {

// Scan codes of the US keyboard for ASCII 32-126 (shifted and unshifted
// characters share their key's code).
constexpr std::array<std::uint8_t, 95> printable_scans = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

constexpr KeyStroke scan_only(int scan) { return KeyStroke{0, static_cast<std::uint8_t>(scan)}; }

// PC scan codes of F1-F12 in their plain, Shift, Ctrl and Alt forms.
constexpr std::array<std::array<std::uint8_t, 12>, 4> function_scans = {{
    {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 133, 134},
    {84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 135, 136},
    {94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 137, 138},
    {104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 139, 140},
}};

// Line-drawing codes (the VT100 graphics set that the curses library's
// alternate character set names) and stand-ins for bytes 80h-FFh.
constexpr const char* high_stand_ins =
    "CueaaaaceeeiiiAA"   // 80-8F: Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    "EaAooouuyOUcLYPf"   // 90-9F: É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    "aiounNao?--?" "?!<>"  // A0-AF: á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    "aaaxuuukkuxkjjjk"   // B0-BF: shades and frames
    "mvwtqntttmlvwtqn"   // C0-CF
    "vwwmmllnnjl00000"   // D0-DF
    "asGpSsutFOOd?fen"   // E0-EF: α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
    "=gzy?" "?/~f~~vn20 ";  // F0-FF: ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ nbsp
// Which of the bytes 80h-FFh above are line-drawing codes: B0h-DFh, and the
// signs that the set has (π E3h, ± F1h, ≥ F2h, ≤ F3h, ° F8h, the bullets
// F9h and FAh, ■ FEh; £ 9Ch).
bool high_is_line_drawing(std::uint8_t byte) {
  if (byte >= 0xB0 && byte <= 0xDF) return true;
  switch (byte) {
    case 0x9C:
    case 0xE3:
    case 0xF1:
    case 0xF2:
    case 0xF3:
    case 0xF8:
    case 0xF9:
    case 0xFA:
    case 0xFE:
      return true;
    default:
      return false;
  }
}
// Bytes 01h-1Fh: the PC's pictures, '?' where nothing is close.
constexpr const char* low_stand_ins =
    " ??????~?o?????*"   // 00-0F: ☺ ☻ ♥ ♦ ♣ ♠ • ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼
    "><?!PS-?-.+,m-^v";  // 10-1F: ► ◄ ↕ ‼ ¶ § ▬ ↨ ↑ ↓ → ← ∟ ↔ ▲ ▼

}  // namespace

NarrowGlyph narrow_glyph(std::uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7F) return NarrowGlyph{static_cast<char>(byte), false};
  if (byte == 0x7F) return NarrowGlyph{'?', false};
  if (byte < 0x20) {
    // The diamond, the bullet, the four arrows and the right angle are in
    // the line-drawing set.
    const bool drawn = byte == 0x04 || byte == 0x07 || (byte >= 0x18 && byte <= 0x1C);
    return NarrowGlyph{byte == 0x04 ? '`' : low_stand_ins[byte], drawn};
  }
  const auto at = static_cast<std::size_t>(byte - 0x80);
  char character = high_stand_ins[at];
  const bool drawn = high_is_line_drawing(byte);
  if (drawn) {
    switch (byte) {
      case 0x9C: character = '}'; break;  // £
      case 0xE3: character = '{'; break;  // π
      case 0xF9:
      case 0xFA: character = '~'; break;  // bullet
      case 0xFE: character = '0'; break;  // block
      default: break;
    }
  }
  return NarrowGlyph{character, drawn};
}

std::string small_terminal_notice(int columns, int rows) {
  return "this terminal is " + std::to_string(columns) + "x" + std::to_string(rows) +
         "; Quorvane needs 80x24: enlarge it, or press a key to go on";
}

std::vector<std::string> wrap_words(const std::string& text, int width) {
  std::vector<std::string> lines;
  if (width <= 0) return lines;
  const auto limit = static_cast<std::size_t>(width);
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end == at) break;
    std::string word = text.substr(at, end - at);
    at = end;
    if (!line.empty() && line.size() + 1 + word.size() <= limit) {
      line += " " + word;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    line.clear();
    while (word.size() > limit) {
      lines.push_back(word.substr(0, limit));
      word.erase(0, limit);
    }
    line = word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

int terminal_colour(int pc_colour) {
  const int c = pc_colour & 0x0F;
  return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2) | (c & 8);
}

CellLook cell_look(std::uint8_t attribute, ColourDepth depth) {
  const int fg = attribute & 0x07;
  const int bg = (attribute >> 4) & 0x07;
  const bool bright = (attribute & 0x08) != 0;
  CellLook look;
  switch (depth) {
    case ColourDepth::sixteen:
      look.foreground = terminal_colour(attribute & 0x0F);
      look.background = terminal_colour(bg);
      break;
    case ColourDepth::eight:
      look.foreground = terminal_colour(fg);
      look.background = terminal_colour(bg);
      look.bold = bright;
      break;
    case ColourDepth::none:
      // The monochrome adapter's rules where they exist (07h normal, 70h
      // reverse, 01h underlined, 00h and 77h invisible), and for colour
      // attributes the nearest of those: a background lighter than the
      // foreground is reverse video.
      look.bold = bright;
      look.hidden = fg == bg;
      look.reverse = bg > fg;
      look.underline = fg == 1 && bg == 0;
      break;
  }
  return look;
}

bool shade_shown_as_space(std::uint8_t character, std::uint8_t attribute, ColourDepth depth) {
  return depth == ColourDepth::none && attribute == 0x07 && character >= 0xB0 && character <= 0xB2;
}

int colour_pair(int foreground, int background, ColourDepth depth) {
  switch (depth) {
    case ColourDepth::sixteen:
      return 1 + (background & 7) * 16 + (foreground & 15);
    case ColourDepth::eight:
      return ((background & 7) * 8 + (foreground & 7)) ^ 7;
    case ColourDepth::none:
      break;
  }
  return 0;
}

int colour_pairs_needed(ColourDepth depth) {
  switch (depth) {
    case ColourDepth::sixteen:
      return 129;
    case ColourDepth::eight:
      return 64;
    case ColourDepth::none:
      break;
  }
  return 0;
}

KeyStroke key_for_character(char32_t character) {
  switch (character) {
    case 0:
      return KeyStroke{0, 0x03};
    case 8:
    case 127:
      return KeyStroke{8, 0x0E};
    case 9:
      return KeyStroke{9, 0x0F};
    case 10:  // Ctrl+Enter on the PC
      return KeyStroke{10, 0x1C};
    case 13:
      return KeyStroke{13, 0x1C};
    case 27:
      return KeyStroke{27, 0x01};
    case 28:
      return KeyStroke{28, 0x2B};
    case 29:
      return KeyStroke{29, 0x1B};
    case 30:
      return KeyStroke{30, 0x07};
    case 31:
      return KeyStroke{31, 0x0C};
    default:
      break;
  }
  if (character < 27) {
    // Ctrl+letter: the letter's key.
    return KeyStroke{static_cast<std::uint8_t>(character), printable_scans['a' + character - 1 - ' ']};
  }
  if (character < 127) {
    return KeyStroke{static_cast<std::uint8_t>(character), printable_scans[character - ' ']};
  }
  if (const auto byte = cp437_from_unicode(character); byte && *byte >= 0x80) {
    return KeyStroke{*byte, 0};
  }
  return KeyStroke{'?', 0};
}

std::optional<KeyStroke> key_for_curses_code(int code) {
  if (code >= KEY_F(1) && code <= KEY_F(60)) {
    const int n = code - KEY_F(1);  // 0-59: twelve keys in five groups
    const int group = n / 12;
    const int key = n % 12;
    // Group 3 (F37-F48) is Ctrl+Shift, which the PC does not tell apart.
    if (group == 3) return std::nullopt;
    const int row = group == 4 ? 3 : group;
    return scan_only(function_scans[static_cast<std::size_t>(row)][static_cast<std::size_t>(key)]);
  }
  switch (code) {
    case KEY_ENTER:
      return KeyStroke{13, 0x1C};
    case KEY_BACKSPACE:
      return KeyStroke{8, 0x0E};
    case KEY_BTAB:
      return scan_only(0x0F);
    case KEY_UP:
    case KEY_SR:
      return scan_only(72);
    case KEY_DOWN:
    case KEY_SF:
      return scan_only(80);
    case KEY_LEFT:
    case KEY_SLEFT:
      return scan_only(75);
    case KEY_RIGHT:
    case KEY_SRIGHT:
      return scan_only(77);
    case KEY_HOME:
    case KEY_SHOME:
    case KEY_A1:
      return scan_only(71);
    case KEY_END:
    case KEY_SEND:
    case KEY_C1:
      return scan_only(79);
    case KEY_PPAGE:
    case KEY_SPREVIOUS:
    case KEY_A3:
      return scan_only(73);
    case KEY_NPAGE:
    case KEY_SNEXT:
    case KEY_C3:
      return scan_only(81);
    case KEY_B2:
      return scan_only(76);
    case KEY_IC:
    case KEY_SIC:
      return scan_only(82);
    case KEY_DC:
    case KEY_SDC:
      return scan_only(83);
    default:
      break;
  }
  return std::nullopt;
}

ShownArea shown_area(int terminal_rows, int terminal_columns, int cursor_row) {
  ShownArea area;
  area.rows = std::clamp(terminal_rows, 0, 25);
  area.columns = std::clamp(terminal_columns, 0, 80);
  const int cursor = std::clamp(cursor_row, 1, 25);
  if (area.rows > 0 && cursor > area.rows) area.first_row = cursor - area.rows + 1;
  return area;
}

std::optional<std::uint8_t> cp437_from_unicode(char32_t character) {
  if (character == U' ') return std::uint8_t{0x20};
  for (int byte = 1; byte < 256; ++byte) {
    if (cp437_to_unicode(static_cast<std::uint8_t>(byte)) == character) {
      return static_cast<std::uint8_t>(byte);
    }
  }
  return std::nullopt;
}

}  // namespace quorvane::platform
