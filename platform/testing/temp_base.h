#pragma once
// Where tests make their scratch files and directories: under $TMPDIR when
// it is set and not empty, else under /tmp, as other programs on the host do.

#include <cstdlib>
#include <string>

namespace quorvane::platform::testing {

inline std::string temp_base() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

// A mkstemp or mkdtemp template for a scratch name starting with prefix:
// "<base>/<prefix>-XXXXXX".
inline std::string temp_pattern(const std::string& prefix) { return temp_base() + "/" + prefix + "-XXXXXX"; }

}  // namespace quorvane::platform::testing
