#pragma once
// The 80 x 25 text screen as cells in the adapter's video buffer, with the
// keyboard and the mouse driver. Rows and columns are 1-based; a cell is a
// character byte (code page 437) at an even offset followed by its attribute
// byte. The buffer is addressed linearly and nothing is clipped to the page:
// column 81 is column 1 of the next row, row 26 lies past the visible page.
// Offsets are 16-bit and wrap as they would in a segment; a byte whose offset
// falls outside the adapter's buffer is never touched (a store there is
// dropped, a read there gives a blank cell, space on 07h).
//
// Every cell operation hides the mouse pointer around its work, and on a CGA
// (snow_free == 0) follows the retrace protocol so that the display shows no
// snow. All PC access goes through platform::pc().
//
// Kept toolkit, not dead code: put_attr, fill_chars and mouse_read are not
// called by this program (its Release link drops them); kept and tested.

#include <cstddef>
#include <cstdint>

namespace quorvane::screen {

inline constexpr int screen_rows = 25;
inline constexpr int screen_columns = 80;
inline constexpr int row_bytes = 160;

// Screen state: one instance for the program. Only video_init changes the
// first two; video_offset stays 0 (page 0).
extern std::uint16_t snow_free;      // 1: buffer access at any time; 0: CGA retrace protocol
extern std::uint16_t video_segment;  // B800h, or B000h for a monochrome mode
extern std::uint16_t video_offset;   // byte offset of the displayed page
extern std::uint16_t mouse_present;  // nonzero once a driver answered mouse_reset

// Mouse state, written only by mouse_read. Rows and columns are 1-based
// (0 without a mouse); each button word is 0 or 1.
extern std::uint16_t mouse_row;
extern std::uint16_t mouse_column;
extern std::uint16_t mouse_left;
extern std::uint16_t mouse_middle;
extern std::uint16_t mouse_right;

// Sets the adapter up: takes the display, keeps text modes 2, 3 and 7 (any
// other mode becomes 3), selects page 0, and decides segment and snow_free.
void video_init();

// Rectangles are top, left, bottom, right, inclusive. One with no rows
// (bottom < top) or with right more than one column left of left changes
// nothing; right == left - 1 is the empty rectangle. Characters and
// attributes are passed as int; only the low byte is used.
void fill_cells(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                int character, int attribute);
void put_cell(std::int16_t row, std::int16_t column, int character, int attribute);
void fill_attr(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
               int attribute);
void put_attr(std::int16_t row, std::int16_t column, int attribute);
void fill_chars(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                int character);
void put_char(std::int16_t row, std::int16_t column, int character);
// The text's bytes go into the character bytes of consecutive cells; it runs
// on past column 80 into the next row. Attributes are untouched.
void put_text(std::int16_t row, std::int16_t column, const char* text);
// The same for exactly length bytes of text (NUL bytes included), under one
// frame: how the window layer writes a run of characters.
void put_chars(std::int16_t row, std::int16_t column, const char* text, std::size_t length);

// The buffer holds rows x columns x 2 bytes: rows top to bottom, each row's
// cells left to right, character then attribute. The caller owns it.
void save_cells(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                std::uint8_t* buffer);
void restore_cells(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                   const std::uint8_t* buffer);
// Copies the rectangle so that its top-left cell lands on (dest_row,
// dest_column); overlapping source and destination are safe.
void move_cells(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                std::int16_t dest_row, std::int16_t dest_column);

// The mouse driver. show and hide move the driver's hide level by one and do
// nothing until mouse_reset found a driver.
void mouse_reset();
void mouse_show();
void mouse_hide();
void mouse_read();

// 1 when a key is waiting (it stays waiting), else 0.
int key_ready();
// Waits for a key and removes it: its ASCII code when nonzero, else 256 plus
// its scan code.
int get_key();

// Internals of the cell operations, open for tests.
// (row - 1) * 160 + (column - 1) * 2 + video_offset, in 16-bit arithmetic.
std::uint16_t cell_offset(std::int16_t row, std::int16_t column);
// CGA only: wait for vertical retrace, then switch the video signal off.
void blank_display();
// CGA only: switch the video signal back on with the BIOS's mode byte.
void restore_display();

}  // namespace quorvane::screen
