// The real file-services backend on POSIX hosts: descriptors, positioned transfers and
// open-file-description record locks. Every system call goes through the
// table of platform/files/file_posix_calls.h.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/file_backend.h"
#include "platform/files/file_services.h"
#include "platform/files/file_posix_calls.h"

namespace quorvane::platform {

namespace posix {
namespace {

int host_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int host_fcntl_lock(int fd, int command, struct flock* region) { return ::fcntl(fd, command, region); }
int host_fcntl_int(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
int host_sync_file_range(int fd, off_t offset, off_t bytes, unsigned int flags) {
  return ::sync_file_range(fd, offset, bytes, flags);
}

const SystemCalls host_table{
    host_open, ::close,    ::fstat,   ::lstat,    host_fcntl_lock, host_fcntl_int, ::pread,
    ::pwrite,  ::ftruncate, ::opendir, ::readdir, ::closedir,      ::getcwd,       ::nanosleep,
    ::chdir,   ::fchmod,  ::fdatasync, ::linkat,  ::rename,  ::unlink,  host_sync_file_range, ::fallocate,
    ::posix_fadvise,
};

SystemCalls table = host_table;

}  // namespace

SystemCalls& system_calls() { return table; }
const SystemCalls& host_system_calls() { return host_table; }

}  // namespace posix

namespace {

using posix::system_calls;

// finish_open's own refusal of a file without a write bit: access denied,
// by the file's permissions. Never an errno the host gives.
constexpr int read_only_file = -2;

// DOS reports every refusal for lack of access as one code; the host splits
// it. An open without O_NONBLOCK that meets a file lease (Samba's kernel
// oplocks, an NFS server's delegation) would block until the holder gives it
// up; with O_NONBLOCK it fails with EWOULDBLOCK and the holder is asked to
// give it up, so a later attempt gets the file: a refusal to retry.
int dos_errno(int host_errno) {
  return host_errno == EPERM || host_errno == EAGAIN || host_errno == EWOULDBLOCK ? EACCES : host_errno;
}

bool ascii_equal_ignoring_case(const char* a, const char* b) {
  for (;; ++a, ++b) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (fold(*a) != fold(*b)) return false;
    if (*a == '\0') return true;
  }
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// A host directory that the path starts from, used whole, and the DOS part
// after it split at every backslash or slash, empty components dropped.
struct SplitPath {
  std::string base;  // "" (the current directory), "/" or the home directory
  std::vector<std::string> components;
};

// Whether dos_path is the home directory itself or begins with it and a
// separator (a home of "/" ends in one already).
bool within_home(const std::string& dos_path, const std::string& home) {
  if (home.empty() || dos_path.compare(0, home.size(), home) != 0) return false;
  return dos_path.size() == home.size() || home.back() == '/' || is_separator(dos_path[home.size()]);
}

SplitPath split_dos_path(const std::string& dos_path, const std::string& home) {
  SplitPath split;
  std::string_view suffix = dos_path;
  if (within_home(dos_path, home)) {
    split.base = home;
    suffix.remove_prefix(home.size());
  } else if (!dos_path.empty() && is_separator(dos_path[0])) {
    // Not `= "/"`: GCC 12 at -O3 warns falsely (-Wrestrict, its bug 105651)
    // about assigning a literal to a string here.
    split.base.push_back('/');
  }
  std::string part;
  for (char c : suffix) {
    if (is_separator(c)) {
      if (!part.empty()) split.components.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) split.components.push_back(std::move(part));
  return split;
}

std::string join(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::string host_spelling(const SplitPath& split) {
  std::string path = split.base;
  for (const auto& component : split.components) path = join(path, component);
  return path;
}

// The entry of `directory` that equals `name` ignoring ASCII case; the first
// in byte order when there are several, so the choice does not depend on the
// order the file system lists them in. Empty when none does.
std::string case_insensitive_match(const std::string& directory, const std::string& name) {
  auto& sys = system_calls();
  DIR* listing = sys.opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return {};
  std::string best;
  while (struct dirent* entry = sys.readdir(listing)) {
    if (ascii_equal_ignoring_case(entry->d_name, name.c_str()) &&
        (best.empty() || std::strcmp(entry->d_name, best.c_str()) < 0)) {
      best = entry->d_name;
    }
  }
  sys.closedir(listing);
  return best;
}

// Walks the path one component at a time: a component that exists as spelled
// is kept; one that does not is replaced by its case-insensitive match; one
// with no match ends the walk and the rest stays as spelled.
std::string resolve_dos_path(const SplitPath& split) {
  auto& sys = system_calls();
  std::string path = split.base;
  bool matching = true;
  for (const auto& component : split.components) {
    std::string candidate = join(path, component);
    if (matching && component != "." && component != "..") {
      struct stat info{};
      if (sys.lstat(candidate.c_str(), &info) != 0) {
        if (errno == ENOENT) {
          std::string match = case_insensitive_match(path, component);
          if (match.empty()) {
            matching = false;
          } else {
            candidate = join(path, match);
          }
        } else {
          matching = false;
        }
      }
    }
    path = std::move(candidate);
  }
  return path;
}

int open_flags(OpenMode mode) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared once the
  // handle is known to be a regular file.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (mode == OpenMode::read_existing) return flags | O_RDONLY;
  return flags | (mode == OpenMode::create_write ? O_WRONLY : O_RDWR);
}

bool creating(OpenMode mode) {
  return mode == OpenMode::create_read_write || mode == OpenMode::create_write;
}

int open_descriptor(const std::string& path, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = system_calls().open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The creating step of an open whose name matched nothing. "wb" creates the
// file or takes the one there (finish_open empties it). "w+b" creates only:
// a file that got the name since the look-up (a node made it) is opened as
// it is, and one that went away again is looked for afresh. A name held by
// nothing that opens (a dangling symbolic link) ends as ENOENT: nothing is
// ever created through a link.
int create_descriptor(const std::string& path, OpenMode mode, int flags, bool& created) {
  if (mode == OpenMode::create_write) return open_descriptor(path, flags | O_CREAT);
  constexpr int rounds = 3;
  for (int round = 0; round < rounds; ++round) {
    int fd = open_descriptor(path, flags | O_CREAT | O_EXCL);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open_descriptor(path, flags);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  return -1;
}

void close_descriptor(int fd) {
  int saved = errno;
  system_calls().close(fd);
  errno = saved;
}

// Accepts a freshly opened descriptor only if it is a regular file, refuses
// a read-only one, puts it back into blocking mode and, for "wb", empties it.
// Truncation waits for the type check so that nothing but a regular file is
// ever cut. A plain output file ("wb", never a BBS data file) may also be a
// character device such as /dev/null, which the user may choose on purpose.
int finish_open(int fd, OpenMode mode, bool created) {
  auto& sys = system_calls();
  struct stat info{};
  if (sys.fstat(fd, &info) != 0) {
    close_descriptor(fd);
    return -1;
  }
  const bool output = mode == OpenMode::create_write;
  const bool device_output = output && S_ISCHR(info.st_mode);
  if (!S_ISREG(info.st_mode) && !device_output) {
    close_descriptor(fd);
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // No write bit at all is the host's form of the DOS read-only attribute
  // (as DOS emulators show it). Root's open would succeed, yet DOS refuses
  // every user; so do we (a refusal by permissions: see open()). A file
  // this open created carries whatever bits the umask left it. A read-only
  // open asks for no write access and is not refused.
  const bool writing = mode != OpenMode::read_existing;
  if (writing && !output && !created && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    close_descriptor(fd);
    errno = read_only_file;
    return -1;
  }
  if (sys.fcntl_int(fd, F_SETFL, 0) != 0) {
    close_descriptor(fd);
    return -1;
  }
  // A file that is empty already (one the open just created) is left alone:
  // on ext4 a truncation arms the flush-on-close meant for files rewritten in
  // place, which for a newly written USERS.NEW of 177 MB made the close
  // itself take about 50 ms.
  if (output && !device_output && info.st_size != 0) {
    int result;
    do {
      result = sys.ftruncate(fd, 0);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      close_descriptor(fd);
      return -1;
    }
  }
  return fd;
}

// A positioned transfer: a negative offset is refused, the count kept within
// what the result can report, and an interrupted call made again.
template <typename Move>
long transfer_at(std::size_t bytes, std::int64_t offset, Move&& move) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (bytes > LONG_MAX) bytes = LONG_MAX;
  ssize_t moved;
  do {
    moved = move(bytes, static_cast<off_t>(offset));
  } while (moved < 0 && errno == EINTR);
  return static_cast<long>(moved);
}

// The directory part of a host path ("." when it has none).
std::string directory_of(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

// A name for a scratch file beside `target`.
std::string scratch_name(const std::string& target) {
  return scratch_file_name(target, "/", static_cast<unsigned long>(::getpid()));
}

// An unnamed file can be given a name only through /proc/self/fd (or with a
// privilege the run usually lacks); without /proc the named form is used.
std::string descriptor_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// O_TMPFILE answers that the file system (or the kernel) has no unnamed
// files: EOPNOTSUPP from the file system, EISDIR or EINVAL from a kernel that
// does not know the flag.
bool no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

int open_unnamed(const std::string& directory) {
  auto& sys = system_calls();
  int fd;
  do {
    fd = sys.open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, owner_only_bits);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat link{};
  if (sys.lstat(descriptor_link(fd).c_str(), &link) != 0) {
    close_descriptor(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
}

int open_named_scratch(const std::string& target, std::string& name) {
  for (int attempt = 0; attempt < scratch_name_attempts; ++attempt) {
    std::string candidate = scratch_name(target);
    const int fd =
        open_descriptor(candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, owner_only_bits);
    if (fd >= 0) {
      name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

class PosixFileServices final : public FileServices {
 public:
  int open(const std::string& dos_path, OpenMode mode, int /*share*/) override {
    SplitPath split = split_dos_path(dos_path, home_);
    if (split.components.empty() && split.base.empty()) {
      errno = ENOENT;
      return -1;
    }
    // The path as spelled first: on a tree in the BBS's own spelling this is
    // the only system call besides the type check.
    std::string spelled = host_spelling(split);
    int flags = open_flags(mode);
    int fd = open_descriptor(spelled, flags);
    bool created = false;
    std::string tried = spelled;
    if (fd < 0 && errno == ENOENT) {
      std::string resolved = resolve_dos_path(split);
      if (resolved != spelled) fd = open_descriptor(resolved, flags);
      if (fd < 0 && errno == ENOENT && creating(mode)) {
        fd = create_descriptor(resolved, mode, flags, created);
      }
      tried = std::move(resolved);
    }
    if (fd >= 0) fd = finish_open(fd, mode, created);
    if (fd < 0) {
      const int host_errno = errno;
      errno = host_errno == read_only_file ? EACCES : dos_errno(host_errno);
      if (errno == EACCES) {
        // EACCES and EPERM come from the file's permissions; EAGAIN from a
        // lease another program holds.
        const bool permissions = host_errno == read_only_file || host_errno == EACCES || host_errno == EPERM;
        note_access_denial({dos_path, tried, permissions,
                            host_errno == read_only_file ? "no write permission for anyone (read-only)"
                                                         : std::strerror(host_errno)});
        errno = EACCES;
      }
    }
    if (fd >= 0) note_open_mode(fd, mode == OpenMode::read_existing);
    return fd;
  }

  long read_at(int handle, void* buffer, std::size_t bytes, std::int64_t offset) override {
    return transfer_at(bytes, offset, [&](std::size_t asked, off_t at) {
      return system_calls().pread(handle, buffer, asked, at);
    });
  }

  long write_at(int handle, const void* data, std::size_t bytes, std::int64_t offset) override {
    return transfer_at(bytes, offset, [&](std::size_t asked, off_t at) {
      return system_calls().pwrite(handle, data, asked, at);
    });
  }

  std::int64_t seek(int handle, std::int64_t offset, int origin) override {
    return resolve_seek(*this, handle, offset, origin);
  }

  std::int64_t length(int handle) override {
    struct stat info{};
    if (system_calls().fstat(handle, &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
  }

  int close(int handle) override {
    note_open_mode(handle, false);
    // Linux releases the descriptor even when close reports EINTR, so a
    // retry could close a descriptor opened meanwhile; EINTR counts as done.
    if (system_calls().close(handle) == 0 || errno == EINTR) return 0;
    return -1;
  }

  LockResult lock(int handle, std::uint32_t offset, std::uint32_t length) override {
    if (length == 0) {
      // Length 0 would lock up to any future end of the file.
      errno = EINVAL;
      return LockResult::unavailable;
    }
    if (set_lock(handle, opened_read_only(handle) ? F_RDLCK : F_WRLCK, offset, length) == 0) {
      return LockResult::granted;
    }
    // ENOLCK: a network file system's lock service out of resources or
    // between restarts, which a later attempt may pass; when it persists the
    // retries run out and the transfer fails as under a held region.
    if (errno == EACCES || errno == EAGAIN || errno == ENOLCK) return LockResult::refused;
    return LockResult::unavailable;
  }

  int unlock(int handle, std::uint32_t offset, std::uint32_t length) override {
    if (length == 0) {
      errno = EINVAL;
      return -1;
    }
    return set_lock(handle, F_UNLCK, offset, length);
  }

  int share_installed() override { return 1; }

  std::string current_directory() override {
    std::vector<char> buffer(256);
    for (;;) {
      if (system_calls().getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
      if (errno != ERANGE) return {};
      buffer.resize(buffer.size() * 2);
    }
  }

  void set_home_directory(const std::string& host_path) override { home_ = host_path; }

  std::string host_name(const std::string& dos_path) override {
    const SplitPath split = split_dos_path(dos_path, home_);
    const std::string spelled = host_spelling(split);
    struct stat info{};
    if (system_calls().lstat(spelled.c_str(), &info) == 0) return spelled;
    return resolve_dos_path(split);
  }

  // pread is made for it; a pread a test put in the table (which may count
  // its calls) is called from one thread alone.
  bool reads_from_several_threads() override { return system_calls().pread == posix::host_system_calls().pread; }

  void wait_ms(unsigned ms) override {
    struct timespec request{};
    request.tv_sec = static_cast<time_t>(ms / 1000);
    request.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    struct timespec remaining{};
    while (system_calls().nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
  }

  int change_directory(const std::string& host_path) override {
    return system_calls().chdir(host_path.c_str());
  }

  int create_scratch(const std::string& path, PathForm form, unsigned permission_bits,
                     ScratchFile& scratch) override {
    auto& sys = system_calls();
    std::string target;
    if (form == PathForm::host) {
      target = path;
    } else {
      SplitPath split = split_dos_path(path, home_);
      if (!split.components.empty()) target = resolve_dos_path(split);
    }
    if (target.empty()) {
      errno = ENOENT;
      return -1;
    }
    struct stat info{};
    if (sys.lstat(target.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return -1;
      }
      // Only a file or a link is ever replaced: a rename over a device or a
      // FIFO (a details file named /dev/null by a run as root) would put a
      // plain file where the system keeps the node.
      if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        errno = EINVAL;
        return -1;
      }
    } else if (errno != ENOENT) {
      errno = dos_errno(errno);
      return -1;
    }
    std::string name;
    int fd = open_unnamed(directory_of(target));
    if (fd < 0 && no_unnamed_files(errno)) fd = open_named_scratch(target, name);
    if (fd < 0) {
      errno = dos_errno(errno);
      return -1;
    }
    // Exactly owner-only while it is written, whatever the umask: the bits
    // asked for, which may open it to others, come with set_permission_bits
    // once it is finished.
    if (sys.fchmod(fd, owner_only_bits) != 0) {
      const int saved = errno;
      close_descriptor(fd);
      if (!name.empty()) sys.unlink(name.c_str());
      errno = dos_errno(saved);
      return -1;
    }
    scratch.target = target;
    scratch.name = std::move(name);
    scratch.permission_bits = permission_bits & 0777;
    return fd;
  }

  int sync(int handle) override {
    int result;
    do {
      result = system_calls().fdatasync(handle);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : -1;
  }

  // SYNC_FILE_RANGE_WRITE alone: the pages are queued for the disk and the
  // call returns. The wait flags would stall the caller on the disk, and
  // the wait after would also take the write-back's error for itself, which
  // the flush must still report. A length of 0 would mean "to the end of the
  // file, whatever it grows to" and is never asked for.
  int start_write_back(int handle, std::int64_t offset, std::int64_t bytes) override {
    if (offset < 0 || bytes <= 0) {
      errno = EINVAL;
      return -1;
    }
    int result;
    do {
      result = system_calls().sync_file_range(handle, static_cast<off_t>(offset), static_cast<off_t>(bytes),
                                              SYNC_FILE_RANGE_WRITE);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : -1;
  }

  int reserve(int handle, std::int64_t bytes) override {
    if (bytes <= 0) {
      errno = EINVAL;
      return -1;
    }
    int result;
    do {
      result = system_calls().fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : -1;
  }

  int open_replaced(const std::string& host_path) override {
    const int fd = open_descriptor(host_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info{};
    const bool known = system_calls().fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
      if (known) errno = EINVAL;
      close_descriptor(fd);
      return -1;
    }
    return fd;
  }

  int drop_cached(int handle, std::int64_t offset, std::int64_t bytes) override {
    if (offset < 0 || bytes < 0) {
      errno = EINVAL;
      return -1;
    }
    const int error = system_calls().posix_fadvise(handle, static_cast<off_t>(offset), static_cast<off_t>(bytes),
                                                   POSIX_FADV_DONTNEED);
    if (error == 0) return 0;
    errno = error;
    return -1;
  }

  int name_scratch(int handle, ScratchFile& scratch) override {
    if (!scratch.name.empty()) return 0;
    auto& sys = system_calls();
    const std::string unnamed = descriptor_link(handle);
    for (int attempt = 0; attempt < scratch_name_attempts; ++attempt) {
      std::string candidate = scratch_name(scratch.target);
      if (sys.linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        scratch.name = std::move(candidate);
        return 0;
      }
      if (errno != EEXIST) return -1;
    }
    return -1;
  }

  int replace(const std::string& from, const std::string& to) override {
    return system_calls().rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
  }

  std::string resolve(const std::string& dos_path) override {
    const SplitPath split = split_dos_path(dos_path, home_);
    if (split.components.empty()) {
      errno = ENOENT;
      return {};
    }
    return resolve_dos_path(split);
  }

  int remove(const std::string& host_path) override {
    return system_calls().unlink(host_path.c_str()) == 0 ? 0 : -1;
  }

  int permission_bits(int handle) override {
    struct stat info{};
    if (system_calls().fstat(handle, &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 0777);
  }

  // The umask is not applied: a copy of the board's data gets the bits of
  // the original.
  int set_permission_bits(int handle, unsigned bits) override {
    return system_calls().fchmod(handle, static_cast<mode_t>(bits & 0777)) == 0 ? 0 : -1;
  }

  int sync_directory(const std::string& host_path) override {
    auto& sys = system_calls();
    const int fd = open_descriptor(directory_of(host_path), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    int result;
    do {
      result = sys.fdatasync(fd);
    } while (result != 0 && errno == EINTR);
    // A file system that cannot flush a directory (EINVAL) keeps its names
    // by its own means; there is nothing more to ask of it.
    if (result != 0 && errno == EINVAL) result = 0;
    close_descriptor(fd);
    return result == 0 ? 0 : -1;
  }

 private:
  // One non-blocking fcntl; EINTR is retried at once. Open-file-description
  // locks belong to the handle, so another open and close of the same file in
  // this process leaves them alone; classic process locks are used only when
  // the kernel does not know the OFD commands (EINVAL from them while the
  // classic command takes the same region).
  //
  // A write lock needs a handle open for writing (EBADF otherwise): a
  // handle opened read only takes the read lock, which still excludes and
  // is excluded by every writer's lock. The mode is remembered at the open,
  // so a reader asks once.
  void note_open_mode(int handle, bool read_only) {
    if (handle < 0) return;
    const auto at = static_cast<std::size_t>(handle);
    if (at >= read_only_.size()) {
      if (!read_only) return;
      read_only_.resize(at + 1, false);
    }
    read_only_[at] = read_only;
  }
  bool opened_read_only(int handle) const {
    return handle >= 0 && static_cast<std::size_t>(handle) < read_only_.size() &&
           read_only_[static_cast<std::size_t>(handle)];
  }

  int set_lock(int handle, short type, std::uint32_t offset, std::uint32_t length) {
    struct flock region{};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = static_cast<off_t>(offset);
    region.l_len = static_cast<off_t>(length);
    region.l_pid = 0;
    int result;
    for (;;) {
      result = system_calls().fcntl_lock(handle, classic_locks_ ? F_SETLK : F_OFD_SETLK, &region);
      if (result == 0 || errno != EINTR) break;
    }
    if (result != 0 && errno == EINVAL && !classic_locks_) {
      do {
        result = system_calls().fcntl_lock(handle, F_SETLK, &region);
      } while (result != 0 && errno == EINTR);
      if (result == 0 || errno != EINVAL) {
        classic_locks_ = true;
      } else {
        errno = EINVAL;
      }
    }
    return result == 0 ? 0 : -1;
  }

  bool classic_locks_ = false;
  std::string home_;
  // Per descriptor: opened read only through open().
  std::vector<bool> read_only_;
};

}  // namespace

namespace posix {

std::unique_ptr<FileServices> make_posix_file_services() { return std::make_unique<PosixFileServices>(); }

}  // namespace posix

void remove_name_signal_safe(const char* host_path) noexcept {
  const int saved = errno;
  system_calls().unlink(host_path);
  errno = saved;
}

FileServices& real_file_services() {
  // Never destroyed: streams may still be closed by exit handlers after
  // static destruction has begun.
  static FileServices* const real = new PosixFileServices;
  return *real;
}

}  // namespace quorvane::platform
