#pragma once
// Where tests make their scratch files and directories: under $TMPDIR when
// it is set and not empty, else under /tmp, as other programs on the host do.

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvane::platform::testing {

inline std::string temp_base() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

// A mkstemp or mkdtemp template for a scratch name starting with prefix:
// "<base>/<prefix>-XXXXXX".
inline std::string temp_pattern(const std::string& prefix) { return temp_base() + "/" + prefix + "-XXXXXX"; }

// A scratch stream for a test: open for update, gone once closed, and never
// shared with another test program running at once. (The C run-time's
// tmpfile() on Windows picks a name, lets go of it and opens it again, so
// two programs at once can take the same name and one gets null.)
inline std::FILE* scratch_stream() {
#ifdef _WIN32
  wchar_t directory[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, directory);
  if (length == 0 || length > MAX_PATH) return nullptr;
  // A unique number: the file is made under its name at once, so no other
  // program can take it.
  if (::GetTempFileNameW(directory, L"qvs", 0, name) == 0) return nullptr;
  std::FILE* stream = ::_wfopen(name, L"w+bD");  // D: removed when closed
  if (stream == nullptr) ::DeleteFileW(name);
  return stream;
#else
  return std::tmpfile();
#endif
}

}  // namespace quorvane::platform::testing
