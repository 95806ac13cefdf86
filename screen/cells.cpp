#include "screen/cells.h"

#include <cstring>

#include "platform/pc/pc.h"

namespace quorvane::screen {

std::uint16_t snow_free = 1;
std::uint16_t video_segment = platform::colour_segment;
std::uint16_t video_offset = 0;
std::uint16_t mouse_present = 0;

std::uint16_t mouse_row = 0;
std::uint16_t mouse_column = 0;
std::uint16_t mouse_left = 0;
std::uint16_t mouse_middle = 0;
std::uint16_t mouse_right = 0;

namespace {

using platform::pc;

constexpr std::uint8_t retrace_any = 0x01;       // status bit 0: horizontal or vertical retrace
constexpr std::uint8_t retrace_vertical = 0x08;  // status bit 3
constexpr std::uint8_t video_off = 0x25;         // 80-column text, blink on, signal off
constexpr int buffer_bytes = static_cast<int>(platform::video_memory_bytes);
constexpr std::uint8_t blank_character = 0x20;
constexpr std::uint8_t blank_attribute = 0x07;

bool in_buffer(std::uint16_t offset) { return offset < platform::video_memory_bytes; }

std::uint16_t wrap(unsigned value) { return static_cast<std::uint16_t>(value); }

std::uint8_t low_byte(int value) { return static_cast<std::uint8_t>(value); }

// A byte read where the buffer ends: the matching half of a blank cell.
// Cells lie at even offsets from video_offset.
std::uint8_t read_byte(const std::uint8_t* memory, std::uint16_t offset) {
  if (in_buffer(offset)) return memory[offset];
  return ((offset - video_offset) & 1U) == 0 ? blank_character : blank_attribute;
}

void write_byte(std::uint8_t* memory, std::uint16_t offset, std::uint8_t value) {
  if (in_buffer(offset)) memory[offset] = value;
}

// True when the bytes [offset, offset + length) lie inside the buffer
// without wrapping.
bool span_in_buffer(std::uint16_t offset, int length) {
  return static_cast<int>(offset) + length <= buffer_bytes;
}

// The size of a rectangle; false when it is outside the contract or empty,
// so that nothing at all is done for it.
struct Extent {
  int rows = 0;
  int columns = 0;
};

bool extent_of(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
               Extent& extent) {
  extent.rows = bottom - top + 1;
  extent.columns = right - left + 1;
  return extent.rows > 0 && extent.columns > 0;
}

// Start offset of row r (from 0) of a rectangle starting at start.
std::uint16_t row_start(std::uint16_t start, int r) {
  return wrap(start + static_cast<unsigned>(r) * static_cast<unsigned>(row_bytes));
}

// A store on a CGA waits for a retrace interval to begin (first out of any
// retrace in progress, then into the next) with interrupts off, so that the
// access falls where the adapter does not read the buffer.
template <typename Store>
void store_in_retrace(Store&& store) {
  platform::Pc& p = pc();
  p.disable_interrupts();
  while ((p.read_port(platform::cga_status_port) & retrace_any) != 0) {
  }
  while ((p.read_port(platform::cga_status_port) & retrace_any) == 0) {
  }
  store();
  p.enable_interrupts();
}

void store_byte(std::uint8_t* memory, std::uint16_t offset, std::uint8_t value) {
  if (!in_buffer(offset)) return;
  if (snow_free != 0) {
    memory[offset] = value;
  } else {
    store_in_retrace([&] { memory[offset] = value; });
  }
}

// The frame of a single-cell or string operation.
class CellFrame {
 public:
  CellFrame() { mouse_hide(); }
  ~CellFrame() {
    mouse_show();
    pc().video_written();
  }
  CellFrame(const CellFrame&) = delete;
  CellFrame& operator=(const CellFrame&) = delete;
};

// The frame of a block operation: on a CGA the display is off for the whole
// block, so the block runs at full speed without snow.
class BlockFrame {
 public:
  BlockFrame() : cga_(snow_free == 0) {
    mouse_hide();
    if (cga_) blank_display();
  }
  ~BlockFrame() {
    if (cga_) restore_display();
    mouse_show();
    pc().video_written();
  }
  BlockFrame(const BlockFrame&) = delete;
  BlockFrame& operator=(const BlockFrame&) = delete;

 private:
  bool cga_;
};

// Stores character and/or attribute over a rectangle; a negative value
// leaves that byte alone.
void fill(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
          int character, int attribute) {
  Extent e;
  if (!extent_of(top, left, bottom, right, e)) return;
  BlockFrame frame;
  std::uint8_t* memory = pc().video_memory(video_segment);
  const std::uint16_t start = cell_offset(top, left);
  const bool set_char = character >= 0;
  const bool set_attr = attribute >= 0;
  const std::uint8_t ch = low_byte(character);
  const std::uint8_t at = low_byte(attribute);
  for (int r = 0; r < e.rows; ++r) {
    const std::uint16_t row = row_start(start, r);
    if (span_in_buffer(row, e.columns * 2)) {
      std::uint8_t* p = memory + row;
      // One loop for each kind of fill, none with a test per cell.
      if (set_char && set_attr) {
        for (int c = 0; c < e.columns; ++c, p += 2) {
          p[0] = ch;
          p[1] = at;
        }
      } else if (set_char) {
        for (int c = 0; c < e.columns; ++c, p += 2) p[0] = ch;
      } else {
        for (int c = 0; c < e.columns; ++c, p += 2) p[1] = at;
      }
    } else {
      for (int c = 0; c < e.columns; ++c) {
        const std::uint16_t cell = wrap(row + static_cast<unsigned>(c) * 2U);
        if (set_char) write_byte(memory, cell, ch);
        if (set_attr) write_byte(memory, wrap(cell + 1U), at);
      }
    }
  }
}

void copy_cell(std::uint8_t* memory, std::uint16_t from, std::uint16_t to) {
  const std::uint8_t ch = read_byte(memory, from);
  const std::uint8_t at = read_byte(memory, wrap(from + 1U));
  write_byte(memory, to, ch);
  write_byte(memory, wrap(to + 1U), at);
}

}  // namespace

std::uint16_t cell_offset(std::int16_t row, std::int16_t column) {
  return static_cast<std::uint16_t>((row - 1) * row_bytes + (column - 1) * 2 + video_offset);
}

void blank_display() {
  platform::Pc& p = pc();
  while ((p.read_port(platform::cga_status_port) & retrace_vertical) == 0) {
  }
  p.write_port(platform::cga_mode_port, video_off);
}

void restore_display() {
  platform::Pc& p = pc();
  p.write_port(platform::cga_mode_port, p.bios_mode_control());
}

void video_init() {
  platform::Pc& p = pc();
  p.take_display();
  const std::uint8_t mode = p.video_mode();
  if (mode != 2 && mode != 3 && mode != 7) p.set_video_mode(3);
  p.set_display_page(0);
  const bool ega = p.ega_answers();
  // Mode 7 shows the buffer at B000h on every adapter, an EGA or VGA
  // included; writing B800h there would leave the screen blank.
  const std::uint8_t now = p.video_mode();
  video_segment = now == 7 ? platform::mono_segment : platform::colour_segment;
  // Only a CGA (no EGA answer, not monochrome) needs the retrace protocol.
  snow_free = (ega || now == 7) ? 1 : 0;
}

void fill_cells(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                int character, int attribute) {
  fill(top, left, bottom, right, character & 0xFF, attribute & 0xFF);
}

void fill_attr(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
               int attribute) {
  fill(top, left, bottom, right, -1, attribute & 0xFF);
}

void fill_chars(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                int character) {
  fill(top, left, bottom, right, character & 0xFF, -1);
}

void put_cell(std::int16_t row, std::int16_t column, int character, int attribute) {
  CellFrame frame;
  std::uint8_t* memory = pc().video_memory(video_segment);
  const std::uint16_t offset = cell_offset(row, column);
  const std::uint16_t next = wrap(offset + 1U);
  const bool low_in = in_buffer(offset);
  const bool high_in = in_buffer(next);
  if (!low_in && !high_in) return;
  // One word store: both bytes inside one retrace wait.
  auto store = [&] {
    if (low_in) memory[offset] = low_byte(character);
    if (high_in) memory[next] = low_byte(attribute);
  };
  if (snow_free != 0) {
    store();
  } else {
    store_in_retrace(store);
  }
}

void put_attr(std::int16_t row, std::int16_t column, int attribute) {
  CellFrame frame;
  store_byte(pc().video_memory(video_segment), wrap(cell_offset(row, column) + 1U),
             low_byte(attribute));
}

void put_char(std::int16_t row, std::int16_t column, int character) {
  CellFrame frame;
  store_byte(pc().video_memory(video_segment), cell_offset(row, column), low_byte(character));
}

void put_text(std::int16_t row, std::int16_t column, const char* text) {
  put_chars(row, column, text, std::strlen(text));
}

void put_chars(std::int16_t row, std::int16_t column, const char* text, std::size_t length) {
  CellFrame frame;
  std::uint8_t* memory = pc().video_memory(video_segment);
  std::uint16_t offset = cell_offset(row, column);
  // A run that lies wholly in the buffer, where no store waits for a
  // retrace, is one loop of plain stores.
  if (snow_free != 0 && length <= platform::video_memory_bytes &&
      span_in_buffer(offset, static_cast<int>(length) * 2 - 1)) {
    std::uint8_t* p = memory + offset;
    for (std::size_t i = 0; i < length; ++i) p[2 * i] = static_cast<std::uint8_t>(text[i]);
    return;
  }
  for (std::size_t i = 0; i < length; ++i, offset = wrap(offset + 2U)) {
    store_byte(memory, offset, static_cast<std::uint8_t>(text[i]));
  }
}

void save_cells(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                std::uint8_t* buffer) {
  Extent e;
  if (!extent_of(top, left, bottom, right, e)) return;
  BlockFrame frame;
  const std::uint8_t* memory = pc().video_memory(video_segment);
  const std::uint16_t start = cell_offset(top, left);
  const int length = e.columns * 2;
  for (int r = 0; r < e.rows; ++r, buffer += length) {
    const std::uint16_t row = row_start(start, r);
    if (span_in_buffer(row, length)) {
      std::memcpy(buffer, memory + row, static_cast<std::size_t>(length));
    } else {
      for (int b = 0; b < length; ++b) {
        buffer[b] = read_byte(memory, wrap(row + static_cast<unsigned>(b)));
      }
    }
  }
}

void restore_cells(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                   const std::uint8_t* buffer) {
  Extent e;
  if (!extent_of(top, left, bottom, right, e)) return;
  BlockFrame frame;
  std::uint8_t* memory = pc().video_memory(video_segment);
  const std::uint16_t start = cell_offset(top, left);
  const int length = e.columns * 2;
  for (int r = 0; r < e.rows; ++r, buffer += length) {
    const std::uint16_t row = row_start(start, r);
    if (span_in_buffer(row, length)) {
      std::memcpy(memory + row, buffer, static_cast<std::size_t>(length));
    } else {
      for (int b = 0; b < length; ++b) {
        write_byte(memory, wrap(row + static_cast<unsigned>(b)), buffer[b]);
      }
    }
  }
}

void move_cells(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                std::int16_t dest_row, std::int16_t dest_column) {
  Extent e;
  if (!extent_of(top, left, bottom, right, e)) return;
  BlockFrame frame;
  std::uint8_t* memory = pc().video_memory(video_segment);
  const std::uint16_t source = cell_offset(top, left);
  const std::uint16_t destination = cell_offset(dest_row, dest_column);
  const int length = e.columns * 2;
  // A destination at a lower offset is copied forwards (top row first, each
  // row left to right), one at a higher offset backwards (bottom row first,
  // each row right to left), so that no cell is overwritten before it has
  // been copied. A whole row inside the buffer moves as one block, which
  // within a row gives the same result in either direction.
  const bool forwards = destination <= source;
  for (int i = 0; i < e.rows; ++i) {
    const int r = forwards ? i : e.rows - 1 - i;
    const std::uint16_t from = row_start(source, r);
    const std::uint16_t to = row_start(destination, r);
    if (span_in_buffer(from, length) && span_in_buffer(to, length)) {
      std::memmove(memory + to, memory + from, static_cast<std::size_t>(length));
      continue;
    }
    for (int j = 0; j < e.columns; ++j) {
      const unsigned c = static_cast<unsigned>(forwards ? j : e.columns - 1 - j) * 2U;
      copy_cell(memory, wrap(from + c), wrap(to + c));
    }
  }
}

void mouse_reset() {
  mouse_present = 1;
  if (pc().mouse_driver_reset() == 0) mouse_present = 0;
}

void mouse_show() {
  if (mouse_present != 0) pc().mouse_driver_show();
}

void mouse_hide() {
  if (mouse_present != 0) pc().mouse_driver_hide();
}

void mouse_read() {
  mouse_row = 0;
  mouse_column = 0;
  mouse_left = 0;
  mouse_middle = 0;
  mouse_right = 0;
  if (mouse_present == 0) return;
  const platform::MouseStatus status = pc().mouse_driver_status();
  mouse_row = static_cast<std::uint16_t>(status.y / 8U + 1U);
  mouse_column = static_cast<std::uint16_t>(status.x / 8U + 1U);
  mouse_left = (status.buttons & 0x01U) != 0 ? 1 : 0;
  mouse_right = (status.buttons & 0x02U) != 0 ? 1 : 0;
  mouse_middle = (status.buttons & 0x04U) != 0 ? 1 : 0;
}

int key_ready() { return pc().key_waiting() ? 1 : 0; }

int get_key() {
  platform::Pc& p = pc();
  while (key_ready() == 0) p.idle();
  const platform::KeyStroke key = p.read_key();
  return key.ascii != 0 ? key.ascii : 256 + key.scan;
}

}  // namespace quorvane::screen
