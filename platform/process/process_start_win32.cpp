#include <io.h>
#include <windows.h>

#include "platform/files/file_win32_calls.h"
#include "platform/process/process_start.h"

namespace quorvane::platform {

// A lone surrogate (a name Windows allows but no UTF-8 can spell) becomes
// U+FFFD: such a name is then not found, and the run says so.
Utf8Arguments::Utf8Arguments(int argc, const wchar_t* const* argv) {
  for (int i = 0; i < argc; ++i) text_.push_back(win32::utf8_from_wide(argv[i]));
  for (std::string& argument : text_) pointers_.push_back(argument.data());
  pointers_.push_back(nullptr);
}

void buffer_character_device(std::FILE* stream) {
  // The size of a file stream's buffer.
  constexpr std::size_t buffer_bytes = 4096;
  if (::_isatty(::_fileno(stream)) != 0) std::setvbuf(stream, nullptr, _IOFBF, buffer_bytes);
}

}  // namespace quorvane::platform
