#pragma once
// Start-up services of the process, made once at the very start of the run,
// before any board file is opened: the standard descriptors made safe, the
// host's part of the checks of the names the user gave, and the identity the
// run acts with when root starts it in another user's board.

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

// Whom the run acts as when root starts it in another user's board: the
// owner of the directories whose names it opens, the home directory (the
// current one) and MWORK in it (as the board's lookup spells it), since the
// user who owns a directory controls every name in it.
struct BoardOwner {
  bool other_user = false;  // false: the run keeps the identity it has
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;    // the primary group; for a user with no entry, the directory's
  std::string user_name;    // empty when the user database has no entry
  std::string label;        // as messages name the owner: "user bbs (uid 1001)"
};

// Finds the board's owner. Nothing to switch to for any user but root, or
// when root owns both directories (a root-owned one defers to the other's
// owner). False, with a message in `failure`, when the two belong to two
// different users other than root (the message names both), when the user
// database cannot be read, and for an owner with no entry in it whose
// directory's group is root's: the run never takes group 0 for another user.
bool find_board_owner(BoardOwner& owner, std::string& failure);

// Keeps the output file begun next (the details file the user named) the
// invoking user's, as a shell redirection's would be, when act_as_board_owner
// is about to take the owner's identity. It installs file services that
// forward to those in use; begun before the switch, the output's scratch
// file is made with the rights the run still has, and a small helper process
// forked then keeps those rights
// and does the steps of that one file that need its directory (giving the
// scratch file a name, renaming it over the name the user gave, removing the
// scratch name of a run that ends without its commit). The helper reads no
// file and takes no path from the run: it serves only the file made here,
// and ends when the run does. Every other file, a later output's scratch
// file included, is made by the run as the owner. Nothing happens when
// owner.other_user is false. False, with a message in `failure`, when it
// cannot be arranged.
bool keep_next_output_for_invoker(const BoardOwner& owner, std::string& failure);

// Takes the owner's identity for good, so the run can read, write and create
// nothing the board's owner could not, and what it creates belongs to the
// owner: the supplementary groups of that user (from the user database, or
// only the directory's group when the user has no entry there), then the
// group id and the user id, each real, effective and saved, and a check that
// root cannot be taken back. Nothing happens when owner.other_user is false.
// False, with a message naming the owner and the error in `failure`, when the
// identity cannot be taken; the process is then partly switched and must end
// without touching a file.
bool act_as_board_owner(const BoardOwner& owner, std::string& failure);

}  // namespace quorvane::platform
