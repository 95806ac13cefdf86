#pragma once
// The command line in the form every name takes inside the program: UTF-8.
// On Windows the program starts from the wide (UTF-16) command line, which
// holds every letter a path can have; the narrow one is in the ANSI code
// page, where a letter outside it is already a '?'. It is converted once,
// here, before anything reads it.

#include <string>
#include <vector>

namespace quorvane::platform {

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

}  // namespace quorvane::platform
