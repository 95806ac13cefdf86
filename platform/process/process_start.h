#pragma once
// What the Windows entry point does before the run reads its command line
// or writes a byte.

#include <cstdio>
#include <string>
#include <vector>

namespace quorvane::platform {

// The command line in the form every name takes inside the program: UTF-8.
// The program starts from the wide (UTF-16) command line, which holds every
// letter a path can have; the narrow one is in the ANSI code page, where a
// letter outside it is already a '?'. It is converted once, here.
class Utf8Arguments {
 public:
  // argv as the C run-time split it (argc entries).
  Utf8Arguments(int argc, const wchar_t* const* argv);
  Utf8Arguments(const Utf8Arguments&) = delete;
  Utf8Arguments& operator=(const Utf8Arguments&) = delete;

  int argc() const { return static_cast<int>(text_.size()); }
  // argc strings and a null pointer, alive as long as this object.
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<char*> pointers_;
};

// A stream on a character device (NUL, a console, a serial port) gets a
// buffer as a stream on a file has: the C run-time gives it none, so that
// each byte is a write of its own. Call before the first transfer. It
// reaches the device when it is full and where the program flushes (before
// a wait, before the summary, at exit), as the Linux build's does.
void buffer_character_device(std::FILE* stream);

}  // namespace quorvane::platform
