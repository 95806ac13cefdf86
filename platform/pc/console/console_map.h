#pragma once
// The pure half of the Windows console backend: how a console key event
// becomes a BIOS keystroke, how the BIOS cursor shape and a PC cell look on
// the console. Nothing here touches a console, so it is tested without one.

#include <windows.h>

#include <cstdint>
#include <optional>

#include "platform/pc/pc.h"

namespace quorvane::platform {

// A key-down event as the BIOS keyboard gives it (INT 16h function 00h):
// the character and the key's scan code as the keyboard sent them. Keys
// without a character (cursor keys, F1-F10, Home ...) have ASCII 0; F11 and
// F12 and the Shift, Ctrl and Alt forms of the function keys carry the
// BIOS's own codes for them (F11 133, Shift+F1 84, Ctrl+F1 94, Alt+F1 104,
// ...); Alt with a letter or digit gives ASCII 0 and the key's scan code. A
// character beyond ASCII is its code-page-437 byte where the code page has
// it. Key releases, lone Shift/Ctrl/Alt/lock keys and characters code page
// 437 lacks give no keystroke.
std::optional<KeyStroke> key_for_console_event(const KEY_EVENT_RECORD& event);

// The console cursor for the BIOS cursor shape: hidden when bit 5 of the
// start line is set (start 20h and up), else visible, its height the part
// of an eight-line cell from start to end line (1-100 %).
CONSOLE_CURSOR_INFO console_cursor(std::uint8_t start_line, std::uint8_t end_line);

// One cell as the console shows it. The PC attribute byte is the console's
// attribute as it stands (blue, green, red, intensity; the same four bits
// for the background, bit 7 as its intensity, as a PC without blink shows
// it); the character is the code-page-437 glyph (0 as a space).
CHAR_INFO console_cell(std::uint8_t character, std::uint8_t attribute);

}  // namespace quorvane::platform
