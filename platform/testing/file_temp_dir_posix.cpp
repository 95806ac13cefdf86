/*
 * Makes the scratch directory with mkdtemp, keeps its name in path_, and deletes the tree under
 * that name in the destructor. The file helpers in between build their paths with host() and use
 * plain system calls, with broken() turning a failure into a FixtureBroken exception.
 */
#include "platform/testing/file_temp_dir.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/testing/file_double.h"
#include "platform/testing/temp_base.h"

namespace quorvane::platform::testing {

namespace {

[[noreturn]] void broken(const std::string& what) {
  throw FixtureBroken(what + ": " + std::strerror(errno));
}

// nftw stops at the first nonzero result, so an entry that cannot be removed ends the walk and
// leaves the rest.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  // Tests may leave read-only files and directories behind.
  ::chmod(path, 0700);
  return ::remove(path);
}

}  // namespace

TempDir::TempDir() {
  const std::string pattern = temp_pattern("quorvane-test");
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) broken("cannot make a scratch directory from " + pattern);
  path_ = name.data();
}

// FTW_DEPTH visits a directory after its contents, so it is empty when removed; FTW_PHYS keeps the
// walk from following symbolic links.
TempDir::~TempDir() { ::nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

std::string TempDir::host(const std::string& relative) const { return path_ + "/" + relative; }

void TempDir::write(const std::string& relative, std::string_view bytes) const {
  std::string file = host(relative);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) broken("cannot write " + file);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      broken("cannot write " + file);
    }
    // A write may take only part: if 6 of 10 bytes go, the next call starts at byte 6 with 4 left.
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string TempDir::read(const std::string& relative) const {
  std::string file = host(relative);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) broken("cannot read " + file);
  std::string content;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      ::close(fd);
      broken("cannot read " + file);
    }
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

void TempDir::make_directory(const std::string& relative) const {
  if (::mkdir(host(relative).c_str(), 0755) != 0) broken("cannot make directory " + host(relative));
}

bool TempDir::exists(const std::string& relative) const {
  // lstat looks at a link itself, so a dangling symbolic link counts as existing.
  struct stat info{};
  return ::lstat(host(relative).c_str(), &info) == 0;
}

}  // namespace quorvane::platform::testing
