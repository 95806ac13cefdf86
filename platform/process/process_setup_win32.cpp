// The start-up services on Windows.

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/process/process_setup.h"

namespace quorvane::platform {

// A program started without standard handles (a service, a scheduled task
// with no console) has C run-time descriptors 0-2 that lead nowhere; they
// are pointed at NUL so that the report is written nowhere rather than
// failing. (Board files are Win32 handles of the file services and can
// never take a standard stream's place.)
bool open_closed_standard_descriptors(std::string& failure) {
  struct Standard {
    int fd;
    std::FILE* stream;
    const char* mode;
    const char* name;
  };
  const Standard standards[] = {
      {0, stdin, "r", "standard input"},
      {1, stdout, "w", "standard output"},
      {2, stderr, "w", "standard error"},
  };
  for (const Standard& s : standards) {
    const intptr_t handle = ::_get_osfhandle(s.fd);
    if (handle != -1 && handle != -2) continue;
    if (std::freopen("NUL", s.mode, s.stream) == nullptr) {
      failure = std::string("cannot open NUL for ") + s.name;
      return false;
    }
  }
  return true;
}

// Windows has no user that acts as every other: the run works with the
// rights of whoever started it, and the file system's own permissions say
// what that user may read, write and create.
bool act_as_home_directory_owner(std::string& /*failure*/) { return true; }

}  // namespace quorvane::platform
