#pragma once
// The system calls behind the start-up services of platform/process/process_setup.h,
// one entry per kind, as the file services have theirs: a test replaces an
// entry (make setresuid say EPERM, make the regain check succeed) in a child
// process and watches the run refuse to go on. Production code never touches
// the table. ScopedProcessCalls puts the previous table back.

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "platform/scoped_table.h"

namespace quorvane::platform::process {

struct ProcessCalls {
  // fcntl(fd, F_GETFD): whether a descriptor is open.
  int (*descriptor_flags)(int fd);
  int (*open)(const char* path, int flags);
  uid_t (*geteuid)();
  int (*stat)(const char* path, struct stat* info);
  int (*getpwuid_r)(uid_t uid, struct passwd* entry, char* buffer, std::size_t size, struct passwd** result);
  int (*initgroups)(const char* user, gid_t group);
  int (*setgroups)(std::size_t count, const gid_t* groups);
  int (*setresgid)(gid_t real, gid_t effective, gid_t saved);
  int (*setresuid)(uid_t real, uid_t effective, uid_t saved);
  int (*getresgid)(gid_t* real, gid_t* effective, gid_t* saved);
  int (*getresuid)(uid_t* real, uid_t* effective, uid_t* saved);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* listing);
  int (*closedir)(DIR* listing);
};

// The table in use; tests may overwrite entries.
ProcessCalls& process_calls();
// The host's own functions, for replacements that forward to them.
const ProcessCalls& host_process_calls();

// Restores the whole table on destruction.
using ScopedProcessCalls = testing::ScopedTable<ProcessCalls, process_calls>;

}  // namespace quorvane::platform::process
