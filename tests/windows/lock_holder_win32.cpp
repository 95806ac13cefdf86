// A node of the board on Windows, for the interoperation tests: takes a
// record lock through the Windows file services (LockFileEx), says "held"
// on standard output, keeps the lock until a line (or the end) arrives on
// standard input, then unlocks and says "released".
//   quorvane_win32_lock_holder <file> <offset> <length>
// Status 0 when all of it worked, 1 when the open or a lock step failed.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files/file_services.h"

int main(int argc, char** argv) {
  using namespace quorvane::platform;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE OFFSET LENGTH\n", argv[0]);
    return 2;
  }
  const auto offset = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto length = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  FileServices& files = real_file_services();
  const int handle = files.open(argv[1], OpenMode::read_write_existing, share_deny_none);
  if (handle < 0) {
    std::printf("open failed: %s\n", std::strerror(errno));
    return 1;
  }
  if (files.lock(handle, offset, length) != LockResult::granted) {
    std::printf("lock failed: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char line[16];
  static_cast<void>(std::fgets(line, sizeof line, stdin));
  const bool unlocked = files.unlock(handle, offset, length) == 0;
  files.close(handle);
  std::printf(unlocked ? "released\n" : "unlock failed\n");
  return unlocked ? 0 : 1;
}
