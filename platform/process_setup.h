#pragma once
// Start-up services of the process, made once at the very start of the run,
// before any board file is opened: the standard descriptors made safe, and
// the identity the run acts with when root starts it in another user's board.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::platform {

// What the start-up checks of the names the user gave need of the host: a
// file's identity, which is the same for every name of one file (a hard
// link, a symbolic link followed), the names in a directory, and where a
// host path's last component begins. None of them reads a file's contents.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file or directory host_path leads to, links followed;
// false (errno set) when it leads to none.
bool file_identity(const std::string& host_path, FileIdentity& identity);

// The names in the directory host_path, "." and ".." left out, in the order
// the host lists them; empty when it cannot be listed.
std::vector<std::string> directory_names(const std::string& host_path);

// host_path split at its last separator: the directory ("." when it has
// none) and the last component (empty after a trailing separator).
void split_host_path(const std::string& host_path, std::string& directory, std::string& name);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (as some
// cron and daemon launchers leave them), so that no file opened later takes
// the place of a standard stream and gets the report written into it. False,
// with a message in `failure`, when /dev/null cannot be opened.
bool open_closed_standard_descriptors(std::string& failure);

// When the effective user is root and the current directory (the board's
// home directory) belongs to another user, takes that user's identity for
// good, so the run can read, write and create nothing the board's owner
// could not, and what it creates belongs to the owner: the supplementary
// groups of that user (from the user database, or only the directory's group
// when the user has no entry there), then the group id and the user id, each
// real, effective and saved, and a check that root cannot be taken back.
// Nothing happens for any other user, or when root owns the directory.
// False, with a message naming the owner and the error in `failure`, when the
// identity cannot be taken; the process is then partly switched and must end
// without touching a file.
bool act_as_home_directory_owner(std::string& failure);

}  // namespace quorvane::platform
