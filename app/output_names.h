#pragma once
// The names the user gives for output files, held against the board's own
// files before anything is opened for writing: an output renamed over
// USERS.SUP would throw away every user's records, and one a node has open
// would leave it writing to a file that no longer has a name.

#include <string>

namespace quorvane::app {

// Whether `name` in the board's home directory (in_work_folder false) or in
// MWORK is a file the run reads or writes, in any case spelling:
// SYSDAT1.DAT in the home directory; in MWORK, MCONF.DAT, FAREA.DAT,
// ALIAS.IDX, the conferences' Mnnnn.PTR and Mnnnn.IDX, and every USERS.*
// (the records, their index and supplements, USERS.NEW, USERS.SUP.BAK and
// whatever else the run keeps beside them) with their scratch files'
// ".USERS.*".
bool is_board_file_name(const std::string& name, bool in_work_folder);

// The board file that host_path (a name the user gave, used as spelled,
// relative to the board's home directory) is or would replace: a name in
// the home directory or in any case spelling of MWORK that is a board file's
// (is_board_file_name), reached by any path to that directory, or any name
// of an existing board file (a hard link to it, a symbolic link to it).
// Named as the board's messages name its files ("MWORK/USERS.SUP"); empty
// when host_path is none of them.
std::string board_file_named_by(const std::string& host_path);

// A board file (a DOS path below the home directory, "MWORK\\USERS.SUP") as
// the user finds it, for messages: "mwork/users.sup" on a board copied in
// lower case, "mwork/USERS.NEW" for a file the run makes in it. Opens
// nothing; the file need not exist.
std::string board_name(const std::string& dos_name);

// The last component of a path, after its last '/' or '\\'.
std::string file_part(const std::string& path);

}  // namespace quorvane::app
