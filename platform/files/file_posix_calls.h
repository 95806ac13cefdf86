#pragma once
// The system calls behind the real file-services backend, one entry per kind.
//
// The POSIX backend makes every system call through this table and nowhere
// else, so a test can replace one entry (make fcntl answer EINVAL to the
// open-file-description commands, make pread say EINTR once, make open say
// EPERM) and watch how the backend maps the answer. Production code never
// touches the table. ScopedSystemCalls puts the previous table back.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <memory>

#include "platform/files/file_services.h"
#include "platform/scoped_table.h"

namespace quorvane::platform::posix {

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  // fcntl with a struct flock argument (F_OFD_SETLK, F_SETLK, ...).
  int (*fcntl_lock)(int fd, int command, struct flock* region);
  // fcntl with an int argument (F_SETFL).
  int (*fcntl_int)(int fd, int command, int argument);
  ssize_t (*pread)(int fd, void* buffer, std::size_t bytes, off_t offset);
  ssize_t (*pwrite)(int fd, const void* data, std::size_t bytes, off_t offset);
  int (*ftruncate)(int fd, off_t length);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* directory);
  int (*closedir)(DIR* directory);
  char* (*getcwd)(char* buffer, std::size_t size);
  int (*nanosleep)(const struct timespec* request, struct timespec* remaining);
  int (*chdir)(const char* path);
  // The scratch files of the output file.
  int (*fchmod)(int fd, mode_t mode);
  int (*fdatasync)(int fd);
  int (*linkat)(int from_directory, const char* from, int to_directory, const char* to, int flags);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // The write-back started batch by batch (SYNC_FILE_RANGE_WRITE).
  int (*sync_file_range)(int fd, off_t offset, off_t bytes, unsigned int flags);
  // The output file's space reserved at once (FALLOC_FL_KEEP_SIZE).
  int (*fallocate)(int fd, int mode, off_t offset, off_t bytes);
  // The replaced file's cache let go of (POSIX_FADV_DONTNEED); returns the
  // error number, as posix_fadvise does.
  int (*posix_fadvise)(int fd, off_t offset, off_t bytes, int advice);
};

// The table in use; tests may overwrite entries.
SystemCalls& system_calls();
// The host's own functions, for replacements that forward to them.
const SystemCalls& host_system_calls();

// A fresh real backend, for tests of what the backend learns about the kernel
// (the lock commands it falls back to) without changing the shared one.
std::unique_ptr<FileServices> make_posix_file_services();

// Restores the whole table on destruction.
using ScopedSystemCalls = testing::ScopedTable<SystemCalls, system_calls>;

}  // namespace quorvane::platform::posix
