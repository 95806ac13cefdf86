#pragma once
// The Win32 calls behind the Windows file-services backend, one entry per
// kind, as platform/files/file_posix_calls.h is for the POSIX backend.
//
// The backend makes every call that touches a file through this table and
// nowhere else, so a test can replace one entry (make LockFileEx answer
// ERROR_NOT_SUPPORTED, CreateFileW ERROR_SHARING_VIOLATION, ReadFile fail)
// and watch how the backend maps the answer. Production code never touches
// the table. ScopedWin32Calls puts the previous table back.

#include <windows.h>

#include <memory>
#include <string>

#include "platform/files/file_services.h"
#include "platform/scoped_table.h"

namespace quorvane::platform::win32 {

struct Win32Calls {
  HANDLE(WINAPI* CreateFileW)(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE template_file);
  BOOL(WINAPI* CloseHandle)(HANDLE handle);
  DWORD(WINAPI* GetFileType)(HANDLE handle);
  BOOL(WINAPI* GetFileSizeEx)(HANDLE handle, PLARGE_INTEGER size);
  BOOL(WINAPI* GetFileInformationByHandle)(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info);
  BOOL(WINAPI* SetFileInformationByHandle)(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                           DWORD bytes);
  DWORD(WINAPI* GetFileAttributesW)(LPCWSTR path);
  BOOL(WINAPI* ReadFile)(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD moved, LPOVERLAPPED at);
  BOOL(WINAPI* WriteFile)(HANDLE handle, LPCVOID data, DWORD bytes, LPDWORD moved, LPOVERLAPPED at);
  BOOL(WINAPI* FlushFileBuffers)(HANDLE handle);
  BOOL(WINAPI* LockFileEx)(HANDLE handle, DWORD flags, DWORD reserved, DWORD length_low, DWORD length_high,
                           LPOVERLAPPED at);
  BOOL(WINAPI* UnlockFileEx)(HANDLE handle, DWORD reserved, DWORD length_low, DWORD length_high,
                             LPOVERLAPPED at);
  BOOL(WINAPI* MoveFileExW)(LPCWSTR from, LPCWSTR to, DWORD flags);
  BOOL(WINAPI* DeleteFileW)(LPCWSTR path);
  DWORD(WINAPI* GetFullPathNameW)(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* file_part);
  DWORD(WINAPI* GetCurrentDirectoryW)(DWORD size, LPWSTR buffer);
  BOOL(WINAPI* SetCurrentDirectoryW)(LPCWSTR path);
  VOID(WINAPI* Sleep)(DWORD ms);
};

// The table in use; tests may overwrite entries.
Win32Calls& win32_calls();
// The system's own functions, for replacements that forward to them.
const Win32Calls& host_win32_calls();

// The errno a Win32 error code stands for in the file services' terms:
// sharing and lock violations and access denied are EACCES (the access
// denial the shared-file layer retries), a missing file or directory ENOENT.
int errno_for_win32_error(DWORD error);

// A path as the backend hands it to the system: UTF-8 made UTF-16, and when
// it is too long for the classic form the whole path in the \\?\ form.
std::wstring system_path(const std::string& dos_path);

// UTF-16 from the system as UTF-8.
std::string utf8_from_wide(const std::wstring& wide);

// Restores the whole table on destruction.
using ScopedWin32Calls = testing::ScopedTable<Win32Calls, win32_calls>;

}  // namespace quorvane::platform::win32
