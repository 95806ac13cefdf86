#pragma once
// Start-up services of the process, made once at the very start of the run,
// before any board file is opened: the standard descriptors made safe, and
// the identity the run acts with when root starts it in another user's board.

#include <string>

namespace quorvane::platform {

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
