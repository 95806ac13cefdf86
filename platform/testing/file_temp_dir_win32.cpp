// TempDir on Windows: a fresh directory under the system's temporary
// directory (%TMP%), removed with everything in it when the object goes.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/testing/file_double.h"
#include "platform/testing/file_temp_dir.h"
#include "platform/files/file_win32_calls.h"

namespace quorvane::platform::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) throw FixtureBroken("no temporary directory: " + error.message());
  // The process id and a counter make the name unique among the test
  // programs running at once; an existing name is skipped.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const fs::path candidate = base / ("quorvane-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                       std::to_string(++counter));
    if (fs::create_directory(candidate, error)) {
      path_ = win32::utf8_from_wide(candidate.wstring());
      return;
    }
  }
  throw FixtureBroken("cannot make a scratch directory under " + win32::utf8_from_wide(base.wstring()));
}

namespace {

// Removes a directory tree by Win32 calls on \\?\ paths, so that what a test
// made deeper than the classic 260 characters goes too. Read-only files
// are made writable first: Windows will not remove them.
void remove_tree(const std::wstring& directory) {
  WIN32_FIND_DATAW entry{};
  HANDLE listing = ::FindFirstFileW((directory + L"\\*").c_str(), &entry);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = directory + L"\\" + name;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        remove_tree(path);
      } else {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);
  }
  ::RemoveDirectoryW(directory.c_str());
}

}  // namespace

TempDir::~TempDir() { remove_tree(L"\\\\?\\" + fs::u8path(path_).wstring()); }

std::string TempDir::host(const std::string& relative) const { return path_ + "\\" + relative; }

void TempDir::write(const std::string& relative, std::string_view bytes) const {
  std::ofstream out(fs::u8path(host(relative)), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw FixtureBroken("cannot write " + host(relative));
}

std::string TempDir::read(const std::string& relative) const {
  std::error_code error;
  const auto size = fs::file_size(fs::u8path(host(relative)), error);
  std::ifstream in(fs::u8path(host(relative)), std::ios::binary);
  if (error || !in) throw FixtureBroken("cannot read " + host(relative));
  std::string content(static_cast<std::size_t>(size), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (in.gcount() != static_cast<std::streamsize>(content.size())) throw FixtureBroken("cannot read " + host(relative));
  return content;
}

void TempDir::make_directory(const std::string& relative) const {
  std::error_code error;
  if (!fs::create_directory(fs::u8path(host(relative)), error)) {
    throw FixtureBroken("cannot make directory " + host(relative));
  }
}

bool TempDir::exists(const std::string& relative) const {
  std::error_code error;
  return fs::exists(fs::symlink_status(fs::u8path(host(relative)), error));
}

}  // namespace quorvane::platform::testing
