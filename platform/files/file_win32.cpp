// The real file-services backend on Windows: Win32 handles opened with the
// share mode the DOS sharing value asks for, transfers at an offset, and
// byte-range locks, which on Windows are mandatory and exclude every other
// handle (of this process or another) from the locked bytes. Every Win32
// call that touches a file goes through the table of
// platform/files/file_win32_calls.h.

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/file_backend.h"
#include "platform/files/file_services.h"
#include "platform/files/file_win32_calls.h"

namespace quorvane::platform {

namespace win32 {
namespace {

const Win32Calls host_table{
    ::CreateFileW,      ::CloseHandle,          ::GetFileType,          ::GetFileSizeEx,
    ::GetFileInformationByHandle, ::SetFileInformationByHandle, ::GetFileAttributesW, ::ReadFile,
    ::WriteFile,        ::FlushFileBuffers,     ::LockFileEx,           ::UnlockFileEx,
    ::MoveFileExW,      ::DeleteFileW,          ::GetFullPathNameW,     ::GetCurrentDirectoryW,
    ::SetCurrentDirectoryW, ::Sleep,
};

Win32Calls table = host_table;

std::wstring wide_from_utf8(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), needed);
  return wide;
}

bool starts_with(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

Win32Calls& win32_calls() { return table; }
const Win32Calls& host_win32_calls() { return host_table; }

int errno_for_win32_error(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return EOPNOTSUPP;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_LOCKED:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

std::wstring system_path(const std::string& dos_path) {
  std::wstring wide = wide_from_utf8(dos_path);
  // The classic form takes MAX_PATH characters with the terminating NUL; a
  // directory to be created even 12 fewer. Shorter paths go as they are, so
  // that device names (NUL, CON) and relative forms keep their meaning.
  if (wide.size() < MAX_PATH - 12 || starts_with(wide, L"\\\\?\\")) return wide;
  // The \\?\ form is taken literally: no slash becomes a backslash, no
  // doubled separator or "." is folded. The full path name does all of that.
  auto& sys = win32_calls();
  DWORD needed = sys.GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  DWORD written = sys.GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return wide;
  full.resize(written);
  if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) return full;
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string utf8_from_wide(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), needed, nullptr, nullptr);
  return text;
}

}  // namespace win32

namespace {

using win32::win32_calls;

void fail_with(DWORD error) { errno = win32::errno_for_win32_error(error); }

// The share flags a DOS sharing value (bits 4-6 of the open mode) asks for.
// Compatibility mode (0) has no Windows form; it opens as deny none, as the
// host's ordinary open does on Linux.
DWORD share_flags(int share) {
  switch (share & 0x70) {
    case 0x10:  // deny read and write
      return 0;
    case 0x20:  // deny write
      return FILE_SHARE_READ;
    case 0x30:  // deny read
      return FILE_SHARE_WRITE;
    default:  // deny none, compatibility
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

// A name for a scratch file beside `target`.
std::string scratch_name(const std::string& target) {
  return scratch_file_name(target, "\\/", static_cast<unsigned long>(::GetCurrentProcessId()));
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

class Win32FileServices final : public FileServices {
 public:
  int open(const std::string& dos_path, OpenMode mode, int share) override {
    if (dos_path.empty()) {
      errno = ENOENT;
      return -1;
    }
    auto& sys = win32_calls();
    const std::wstring path = win32::system_path(dos_path);
    bool created = false;
    HANDLE file = create_handle(path, mode, share, created);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      // A directory cannot be opened as a file: Windows says access denied.
      if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = sys.GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          errno = EISDIR;
          return -1;
        }
      }
      fail_with(error);
      // A sharing or lock violation is another program's; the rest are the
      // file's own permissions.
      if (errno == EACCES) {
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        note_access_denial({dos_path, dos_path, !held, held ? "in use by another program" : "Access is denied"});
        errno = EACCES;
      }
      return -1;
    }
    if (!finish_open(file, mode, created)) {
      const int saved = errno;
      sys.CloseHandle(file);
      if (saved == EACCES) note_access_denial({dos_path, dos_path, true, "the read-only attribute is set"});
      errno = saved;
      return -1;
    }
    return keep(file, mode == OpenMode::read_existing);
  }

  long read_at(int handle, void* buffer, std::size_t bytes, std::int64_t offset) override {
    return transfer_at(handle, offset, [&](HANDLE file, DWORD& moved, OVERLAPPED& at) {
      return win32_calls().ReadFile(file, buffer, transfer_size(bytes), &moved, &at);
    });
  }

  long write_at(int handle, const void* data, std::size_t bytes, std::int64_t offset) override {
    return transfer_at(handle, offset, [&](HANDLE file, DWORD& moved, OVERLAPPED& at) {
      return win32_calls().WriteFile(file, data, transfer_size(bytes), &moved, &at);
    });
  }

  std::int64_t seek(int handle, std::int64_t offset, int origin) override {
    return resolve_seek(*this, handle, offset, origin);
  }

  std::int64_t length(int handle) override {
    HANDLE file = find(handle);
    if (file == nullptr) return -1;
    LARGE_INTEGER size{};
    if (!win32_calls().GetFileSizeEx(file, &size)) {
      // A character device (NUL) has no size: it is always empty.
      if (win32_calls().GetFileType(file) == FILE_TYPE_CHAR) return 0;
      fail_with(::GetLastError());
      return -1;
    }
    return static_cast<std::int64_t>(size.QuadPart);
  }

  int close(int handle) override {
    HANDLE file = release(handle);
    if (file == nullptr) return -1;
    if (!win32_calls().CloseHandle(file)) {
      fail_with(::GetLastError());
      return -1;
    }
    return 0;
  }

  LockResult lock(int handle, std::uint32_t offset, std::uint32_t length) override {
    if (length == 0) {
      errno = EINVAL;
      return LockResult::unavailable;
    }
    const Kept* entry = kept(handle);
    if (entry == nullptr) return LockResult::unavailable;
    // A reader's lock is a shared one, as on Linux: it excludes and is
    // excluded by every writer's lock, not other readers'.
    const DWORD kind = entry->read_only ? 0 : LOCKFILE_EXCLUSIVE_LOCK;
    OVERLAPPED at = at_offset(offset);
    if (win32_calls().LockFileEx(entry->file, kind | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &at)) {
      return LockResult::granted;
    }
    const DWORD error = ::GetLastError();
    fail_with(error);
    // Windows' answer when any byte of the region is held by another handle,
    // in this process or another.
    if (error == ERROR_LOCK_VIOLATION) return LockResult::refused;
    return LockResult::unavailable;
  }

  int unlock(int handle, std::uint32_t offset, std::uint32_t length) override {
    if (length == 0) {
      errno = EINVAL;
      return -1;
    }
    HANDLE file = find(handle);
    if (file == nullptr) return -1;
    OVERLAPPED at = at_offset(offset);
    if (!win32_calls().UnlockFileEx(file, 0, length, 0, &at)) {
      fail_with(::GetLastError());
      return -1;
    }
    return 0;
  }

  int share_installed() override { return 1; }

  std::string current_directory() override {
    auto& sys = win32_calls();
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD written = sys.GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
      if (written == 0) {
        fail_with(::GetLastError());
        return {};
      }
      // Too small: the answer is the size needed, the NUL included.
      if (written >= buffer.size()) {
        buffer.assign(written, L'\0');
        continue;
      }
      buffer.resize(written);
      return win32::utf8_from_wide(buffer);
    }
  }

  // Windows forms every path itself and takes a directory name as it stands
  // (backslashes are its own separators, case is ignored natively), so the
  // home directory is used whole without being told.
  void set_home_directory(const std::string& /*host_path*/) override {}

  void wait_ms(unsigned ms) override { win32_calls().Sleep(ms); }

  int change_directory(const std::string& host_path) override {
    if (!win32_calls().SetCurrentDirectoryW(win32::system_path(host_path).c_str())) {
      fail_with(::GetLastError());
      return -1;
    }
    return 0;
  }

  // The scratch file of an output file: always named on Windows,
  // ".<name>.<pid>.<serial>" beside the target, created exclusively. Others
  // may read it but not write it; it may be deleted while open (so that a
  // Ctrl+Break can drop it at once: Windows removes the name when the last
  // handle goes). Windows has no permission bits: the file gets the
  // directory's inherited permissions, and a read-only source does not make
  // it read-only (a read-only file could not be replaced the next time).
  // Both path forms are the same here: Windows' own paths take backslashes
  // and ignore case by themselves.
  int create_scratch(const std::string& dos_path, PathForm /*form*/, unsigned /*permission_bits*/,
                     ScratchFile& scratch) override {
    auto& sys = win32_calls();
    const std::wstring target = win32::system_path(dos_path);
    const DWORD attributes = sys.GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      errno = EISDIR;
      return -1;
    }
    for (int attempt = 0; attempt < scratch_name_attempts; ++attempt) {
      std::string name = scratch_name(dos_path);
      HANDLE file = sys.CreateFileW(win32::system_path(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        scratch.target = dos_path;
        scratch.name = std::move(name);
        return keep(file);
      }
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        fail_with(error);
        return -1;
      }
    }
    errno = EEXIST;
    return -1;
  }

  int sync(int handle) override {
    HANDLE file = find(handle);
    if (file == nullptr) return -1;
    if (!win32_calls().FlushFileBuffers(file)) {
      fail_with(::GetLastError());
      return -1;
    }
    return 0;
  }

  // Scratch files are named from the start.
  int name_scratch(int handle, ScratchFile& scratch) override {
    if (find(handle) == nullptr) return -1;
    if (scratch.name.empty()) {
      errno = EINVAL;
      return -1;
    }
    return 0;
  }

  // The scratch file is closed by now (a file open elsewhere without
  // FILE_SHARE_DELETE cannot be replaced: access denied). Write-through: the
  // rename is on the disk when this returns.
  int replace(const std::string& from, const std::string& to) override {
    if (!win32_calls().MoveFileExW(win32::system_path(from).c_str(), win32::system_path(to).c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      fail_with(::GetLastError());
      return -1;
    }
    return 0;
  }

  // Windows' own paths take backslashes and ignore case by themselves.
  std::string resolve(const std::string& dos_path) override {
    if (dos_path.empty()) errno = ENOENT;
    return dos_path;
  }

  int remove(const std::string& host_path) override {
    if (!win32_calls().DeleteFileW(win32::system_path(host_path).c_str())) {
      fail_with(::GetLastError());
      return -1;
    }
    return 0;
  }

  // The read-only attribute is the only permission a file carries itself.
  int permission_bits(int handle) override {
    HANDLE file = find(handle);
    if (file == nullptr) return -1;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!win32_calls().GetFileInformationByHandle(file, &info)) {
      fail_with(::GetLastError());
      return -1;
    }
    return (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  }

  // A scratch file never carries the read-only attribute (see create_scratch).
  int set_permission_bits(int handle, unsigned /*bits*/) override { return find(handle) == nullptr ? -1 : 0; }

  // Renames are made write-through (replace), so the directory holds them
  // on the disk already.
  int sync_directory(const std::string& /*host_path*/) override { return 0; }

 private:
  // The Win32 open for a form. "r+b" and "rb" open what is there; "wb" creates the
  // file or takes the one there (finish_open empties it); "w+b" creates only
  // (CREATE_NEW): a file that got the name since the caller's "r+b" found
  // nothing (a node made it) is opened as it is, and one that went away
  // again is created afresh.
  static HANDLE create_handle(const std::wstring& path, OpenMode mode, int share, bool& created) {
    auto& sys = win32_calls();
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    if (mode == OpenMode::create_write) access = GENERIC_WRITE;
    if (mode == OpenMode::read_existing) access = GENERIC_READ;
    auto open_as = [&](DWORD disposition) {
      return sys.CreateFileW(path.c_str(), access, share_flags(share), nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    };
    if (mode == OpenMode::read_write_existing || mode == OpenMode::read_existing) return open_as(OPEN_EXISTING);
    if (mode == OpenMode::create_write) return open_as(OPEN_ALWAYS);
    constexpr int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
      HANDLE file = open_as(CREATE_NEW);
      if (file != INVALID_HANDLE_VALUE) {
        created = true;
        return file;
      }
      if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) return file;
      file = open_as(OPEN_EXISTING);
      if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_NOT_FOUND) return file;
    }
    return INVALID_HANDLE_VALUE;
  }

  // The handle is accepted only for a file on a disk, or for a plain output
  // file ("wb") a character device such as NUL, chosen by the user on purpose.
  // A file with the read-only attribute is access denied for "r+b" and "w+b"
  // even where the host lets the user write it (Wine run as root); "rb"
  // asks for no write access and is not refused. "wb"
  // empties the file only after those checks, so that nothing but a disk
  // file is ever cut, and only when it is not empty already.
  static bool finish_open(HANDLE file, OpenMode mode, bool created) {
    auto& sys = win32_calls();
    const bool output = mode == OpenMode::create_write;
    const DWORD type = sys.GetFileType(file);
    if (type == FILE_TYPE_CHAR && output) return true;
    if (type != FILE_TYPE_DISK) {
      errno = EINVAL;
      return false;
    }
    if (!output) {
      BY_HANDLE_FILE_INFORMATION info{};
      if (!sys.GetFileInformationByHandle(file, &info)) {
        fail_with(::GetLastError());
        return false;
      }
      const bool writing = mode != OpenMode::read_existing;
      if (writing && !created && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        errno = EACCES;
        return false;
      }
      return true;
    }
    LARGE_INTEGER size{};
    if (!sys.GetFileSizeEx(file, &size)) {
      fail_with(::GetLastError());
      return false;
    }
    if (size.QuadPart == 0) return true;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = 0;
    if (!sys.SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end)) {
      fail_with(::GetLastError());
      return false;
    }
    return true;
  }

  // A transfer at an offset: a negative offset is refused; the end of the
  // file is a read of 0 bytes, however Windows says it.
  template <typename Move>
  long transfer_at(int handle, std::int64_t offset, Move&& move) {
    HANDLE file = find(handle);
    if (file == nullptr) return -1;
    if (offset < 0) {
      errno = EINVAL;
      return -1;
    }
    OVERLAPPED at = at_offset(static_cast<std::uint64_t>(offset));
    DWORD moved = 0;
    if (!move(file, moved, at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) return 0;
      fail_with(error);
      return -1;
    }
    return static_cast<long>(moved);
  }

  // One transfer moves at most what a DWORD and the long result can count.
  static DWORD transfer_size(std::size_t bytes) {
    constexpr std::size_t most = LONG_MAX;
    return static_cast<DWORD>(bytes < most ? bytes : most);
  }

  // Handles are small numbers, the lowest free one first (as descriptors),
  // standing for the Win32 handles kept here and whether each was opened
  // for reading only.
  struct Kept {
    HANDLE file = nullptr;
    bool read_only = false;
  };

  int keep(HANDLE file, bool read_only = false) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (std::size_t i = 0; i < handles_.size(); ++i) {
      if (handles_[i].file == nullptr) {
        handles_[i] = Kept{file, read_only};
        return static_cast<int>(i);
      }
    }
    handles_.push_back(Kept{file, read_only});
    return static_cast<int>(handles_.size() - 1);
  }

  const Kept* kept(int handle) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (handle < 0 || static_cast<std::size_t>(handle) >= handles_.size() ||
        handles_[static_cast<std::size_t>(handle)].file == nullptr) {
      errno = EBADF;
      return nullptr;
    }
    return &handles_[static_cast<std::size_t>(handle)];
  }

  HANDLE find(int handle) {
    const Kept* entry = kept(handle);
    return entry != nullptr ? entry->file : nullptr;
  }

  HANDLE release(int handle) {
    HANDLE file = find(handle);
    if (file != nullptr) {
      std::lock_guard<std::mutex> hold(mutex_);
      handles_[static_cast<std::size_t>(handle)] = Kept{};
    }
    return file;
  }

  std::mutex mutex_;
  std::vector<Kept> handles_;
};

}  // namespace

// On Windows the ending path runs on a thread of its own (a console control
// event), not in a signal handler: the ordinary call serves.
void remove_name_signal_safe(const char* host_path) noexcept {
  const int saved = errno;
  try {
    win32_calls().DeleteFileW(win32::system_path(host_path).c_str());
  } catch (...) {
    // Out of memory for the path: the name stays.
  }
  errno = saved;
}

FileServices& real_file_services() {
  // Never destroyed: streams may still be closed by exit handlers after
  // static destruction has begun.
  static FileServices* const real = new Win32FileServices;
  return *real;
}

}  // namespace quorvane::platform
