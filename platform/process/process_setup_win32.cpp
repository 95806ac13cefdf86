// The start-up services on Windows.

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/process_setup.h"
#include "platform/files/file_win32_calls.h"

namespace quorvane::platform {

// The volume's serial number and the file index: what the file system keeps
// for every name of one file. Opened for its attributes only, sharing
// everything, so no other program's open is disturbed.
bool file_identity(const std::string& host_path, FileIdentity& identity) {
  const HANDLE handle = ::CreateFileW(win32::system_path(host_path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ENOENT;
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (!known) {
    errno = EIO;
    return false;
  }
  identity.device = info.dwVolumeSerialNumber;
  identity.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

std::vector<std::string> directory_names(const std::string& host_path) {
  std::vector<std::string> names;
  std::wstring pattern = win32::system_path(host_path);
  pattern += L"\\*";
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(win32::utf8_from_wide(name));
  } while (::FindNextFileW(search, &found) != 0);
  ::FindClose(search);
  return names;
}

// Both separators divide; a drive's own directory ("C:") keeps its colon.
void split_host_path(const std::string& host_path, std::string& directory, std::string& name) {
  const std::size_t separator = host_path.find_last_of("\\/:");
  if (separator == std::string::npos) {
    name = host_path;
    directory.assign(1, '.');
    return;
  }
  const bool root = separator == 0 || host_path[separator] == ':' ||
                    (separator == 2 && host_path[1] == ':');
  std::string head(host_path, 0, root ? separator + 1 : separator);
  std::string tail(host_path, separator + 1);
  directory = std::move(head);
  name = std::move(tail);
}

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
bool find_board_owner(BoardOwner& owner, std::string& /*failure*/) {
  owner = BoardOwner{};
  return true;
}

bool keep_next_output_for_invoker(const BoardOwner& /*owner*/, std::string& /*failure*/) { return true; }

bool act_as_board_owner(const BoardOwner& /*owner*/, std::string& /*failure*/) { return true; }

}  // namespace quorvane::platform
