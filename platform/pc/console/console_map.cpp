/*
 * Translates between Windows console structures and PC values, keeping no state between calls. A
 * key event runs through ordered cases: releases and lone modifiers drop out, function keys take
 * their code from a table, Alt combinations and keys without a character give only a scan code,
 * and the rest become a character byte. Cursor shapes and screen cells go the other way, from PC
 * bytes to console structures.
 */
#include "platform/pc/console/console_map.h"

#include <array>

#include "platform/pc/cp437.h"

namespace quorvane::platform {

namespace {

// Scan codes as the keyboard sends them.
constexpr WORD scan_f1 = 0x3B;
constexpr WORD scan_f10 = 0x44;
constexpr WORD scan_f11 = 0x57;
constexpr WORD scan_f12 = 0x58;

// BIOS codes of F1-F12 in their plain, Shift, Ctrl and Alt forms.
constexpr std::array<std::array<std::uint8_t, 12>, 4> function_scans = {{
    {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 133, 134},
    {84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 135, 136},
    {94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 137, 138},
    {104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 139, 140},
}};

constexpr DWORD alt_keys = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
constexpr DWORD ctrl_keys = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;

bool lone_modifier(WORD virtual_key) {
  switch (virtual_key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
      return true;
    default:
      return false;
  }
}

// Gives the column in function_scans, 0 to 11. F11 and F12 need tests of their own because their
// scan codes do not follow on from F10's.
std::optional<std::uint8_t> function_key_index(WORD scan) {
  if (scan >= scan_f1 && scan <= scan_f10) return static_cast<std::uint8_t>(scan - scan_f1);
  if (scan == scan_f11) return 10;
  if (scan == scan_f12) return 11;
  return std::nullopt;
}

// The code-page-437 byte of a character beyond ASCII, by Windows' own table.
std::optional<std::uint8_t> cp437_byte(wchar_t character) {
  char byte = 0;
  BOOL defaulted = FALSE;
  // The flag stops Windows from substituting a similar-looking character; defaulted then reports
  // one the code page lacks.
  const int written = ::WideCharToMultiByte(437, WC_NO_BEST_FIT_CHARS, &character, 1, &byte, 1, nullptr, &defaulted);
  if (written != 1 || defaulted) return std::nullopt;
  const auto value = static_cast<std::uint8_t>(byte);
  if (value < 0x80) return std::nullopt;
  return value;
}

}  // namespace

std::optional<KeyStroke> key_for_console_event(const KEY_EVENT_RECORD& event) {
  if (!event.bKeyDown || lone_modifier(event.wVirtualKeyCode)) return std::nullopt;
  const auto scan = static_cast<std::uint8_t>(event.wVirtualScanCode & 0xFF);
  const DWORD state = event.dwControlKeyState;
  // AltGr is reported as right Alt with left Ctrl; its characters are
  // ordinary characters.
  const bool alt_gr = (state & RIGHT_ALT_PRESSED) != 0 && (state & LEFT_CTRL_PRESSED) != 0;
  // Without the AltGr exclusion, a character typed that way would lose its byte in the Alt case
  // below.
  const bool alt = (state & alt_keys) != 0 && !alt_gr;
  const wchar_t character = event.uChar.UnicodeChar;

  if (const auto f = function_key_index(event.wVirtualScanCode); f && (state & ENHANCED_KEY) == 0) {
    // Alt wins over Ctrl and Ctrl over Shift: Ctrl+Shift+F1 takes form 2, index 0, which is code
    // 94.
    std::size_t form = 0;
    if (alt) {
      form = 3;
    } else if ((state & ctrl_keys) != 0) {
      form = 2;
    } else if ((state & SHIFT_PRESSED) != 0) {
      form = 1;
    }
    return KeyStroke{0, function_scans[form][*f]};
  }
  if (alt || character == 0) return KeyStroke{0, scan};
  if (character < 0x80) return KeyStroke{static_cast<std::uint8_t>(character), scan};
  if (const auto byte = cp437_byte(character)) return KeyStroke{*byte, scan};
  return std::nullopt;
}

CONSOLE_CURSOR_INFO console_cursor(std::uint8_t start_line, std::uint8_t end_line) {
  CONSOLE_CURSOR_INFO info{};
  info.bVisible = (start_line & 0x20) == 0 ? TRUE : FALSE;
  const int start = start_line & 0x1F;
  const int end = end_line & 0x1F;
  int lines = end >= start ? end - start + 1 : 8;
  if (lines > 8) lines = 8;
  info.dwSize = static_cast<DWORD>(lines * 100 / 8);
  if (info.dwSize < 1) info.dwSize = 1;
  return info;
}

CHAR_INFO console_cell(std::uint8_t character, std::uint8_t attribute) {
  CHAR_INFO cell{};
  // Each glyph of this code page fits in one UTF-16 unit, so the narrowing loses nothing.
  cell.Char.UnicodeChar = static_cast<WCHAR>(cp437_to_unicode(character));
  cell.Attributes = attribute;
  return cell;
}

}  // namespace quorvane::platform
