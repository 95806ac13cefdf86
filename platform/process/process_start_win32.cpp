#include <io.h>
#include <windows.h>

#include "platform/process/process_start.h"

namespace quorvane::platform {

namespace {

// A lone surrogate (a name Windows allows but no UTF-8 can spell) becomes
// U+FFFD: such a name is then not found, and the run says so.
std::string to_utf8(const wchar_t* wide) {
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 1) return {};
  std::string text(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), needed, nullptr, nullptr);
  text.pop_back();  // the terminating zero the conversion counted
  return text;
}

}  // namespace

Utf8Arguments::Utf8Arguments(int argc, const wchar_t* const* argv) {
  for (int i = 0; i < argc; ++i) text_.push_back(to_utf8(argv[i]));
  for (std::string& argument : text_) pointers_.push_back(argument.data());
  pointers_.push_back(nullptr);
}

void buffer_character_device(std::FILE* stream) {
  // The size of a file stream's buffer.
  constexpr std::size_t buffer_bytes = 4096;
  if (::_isatty(::_fileno(stream)) != 0) std::setvbuf(stream, nullptr, _IOFBF, buffer_bytes);
}

}  // namespace quorvane::platform
