/*
 * Joins a backslash path, trims and re-cases text in place, and hands bytes out of one memory
 * block or into another across successive calls. The text functions keep no state between calls.
 * The block copies work through file-level cursors, so one source and one destination are active
 * at a time, and a new start call drops the previous position. Nothing here synchronises those
 * cursors between threads.
 */
#include "sharedio/text_utils.h"

#include <cstring>

namespace quorvane::sharedio {

const std::uint8_t* block_read_cursor = nullptr;
std::uint16_t block_read_remaining = 0;
std::uint8_t* block_write_cursor = nullptr;
std::uint16_t block_write_total = 0;
std::uint16_t block_write_room = 0;

namespace {

bool is_space(char c) { return c == ' '; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

char* join_path(char* destination, std::size_t destination_size, const char* directory, const char* name) {
  if (destination == nullptr || destination_size == 0) return nullptr;
  if (directory == nullptr) directory = "";
  if (name == nullptr) name = "";
  // Both lengths are taken before any write, because directory may be destination and the
  // separator then overwrites its NUL.
  std::size_t directory_length = std::strlen(directory);
  std::size_t name_length = std::strlen(name);
  std::size_t separator = directory_length == 0 || directory[directory_length - 1] != '\\' ? 1 : 0;
  // Compared piece by piece so that no sum can wrap.
  std::size_t room = destination_size - 1;
  // Each test makes the next one's subtraction safe, so their order matters. With 8 bytes and
  // "C:\D", room is 7, directory 4 and separator 1, leaving 2 for the name.
  if (directory_length > room || separator > room - directory_length ||
      name_length > room - directory_length - separator) {
    // When directory is destination, this failure also loses the directory text.
    destination[0] = '\0';
    return nullptr;
  }
  std::memmove(destination, directory, directory_length);
  if (separator != 0) destination[directory_length] = '\\';
  std::memcpy(destination + directory_length + separator, name, name_length);
  destination[directory_length + separator + name_length] = '\0';
  return destination;
}

void strip_newline(char* text) {
  if (text == nullptr) return;
  std::size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
}

// For "  ab ", leading is 2, four bytes move down with the NUL, and the remaining length of 3 is
// trimmed to 2.
void strip_spaces(char* text) {
  if (text == nullptr) return;
  std::size_t length = std::strlen(text);
  std::size_t leading = 0;
  while (leading < length && is_space(text[leading])) ++leading;
  // The rest moves down with its NUL in one step.
  if (leading > 0) std::memmove(text, text + leading, length - leading + 1);
  length -= leading;
  while (length > 0 && is_space(text[length - 1])) text[--length] = '\0';
}

// "new-YORK city" becomes "New-york City", since a hyphen does not end a word.
char* proper_case(char* text) {
  if (text == nullptr) return nullptr;
  bool in_word = false;
  for (char* c = text; *c != '\0'; ++c) {
    if (is_space(*c)) {
      in_word = false;
    } else if (!in_word) {
      *c = upper(*c);
      in_word = true;
    } else {
      *c = lower(*c);
    }
  }
  return text;
}

void block_read_start(const void* block, std::uint16_t bytes) {
  block_read_cursor = static_cast<const std::uint8_t*>(block);
  // A null block leaves nothing to read, so block_read returns before it touches the cursor.
  block_read_remaining = block == nullptr ? 0 : bytes;
}

void block_write_start(void* block, std::uint16_t capacity) {
  block_write_cursor = static_cast<std::uint8_t*>(block);
  block_write_total = 0;
  block_write_room = block == nullptr ? 0 : capacity;
}

std::uint16_t block_read(void* destination, std::uint16_t n) {
  if (block_read_remaining == 0 || destination == nullptr) return 0;
  // Capping k keeps the 16-bit subtraction from wrapping: with 10 bytes left, reads of 4 return 4,
  // 4, 2, then 0.
  std::uint16_t k = n < block_read_remaining ? n : block_read_remaining;
  std::memmove(destination, block_read_cursor, k);
  block_read_remaining = static_cast<std::uint16_t>(block_read_remaining - k);
  block_read_cursor += k;
  return k;
}

std::uint16_t block_write(const void* source, std::uint16_t n) {
  if (block_write_room == 0 || source == nullptr) return 0;
  std::uint16_t k = n < block_write_room ? n : block_write_room;
  std::memmove(block_write_cursor, source, k);
  block_write_room = static_cast<std::uint16_t>(block_write_room - k);
  block_write_total = static_cast<std::uint16_t>(block_write_total + k);
  block_write_cursor += k;
  return k;
}

}  // namespace quorvane::sharedio
