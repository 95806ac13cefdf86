#pragma once
// The journal of --apply, as the other runs meet it.
//
// While an apply rewrites USERS.SUP in place, the whole old file lies in
// MWORK\USERS.SUP.JNL: complete and on the disk, its name too, before the
// first byte of USERS.SUP changes. When the apply has finished (USERS.SUP
// written and flushed) the journal is renamed to MWORK\USERS.SUP.BAK, the
// backup the sysop keeps. So a journal on the board means an apply that did
// not finish (a kill, a crash, a power cut), and the one rule for it is to
// roll back: its bytes are put over USERS.SUP, flushed, and then the journal
// goes. Nothing but that roll-back and the apply's own completion removes or
// replaces the journal.

namespace quorvane::app {

// The journal's name below the home directory, in the dos form.
inline constexpr const char* apply_journal_name = "MWORK\\USERS.SUP.JNL";

// For --apply and the repair runs, before the board is loaded: when an
// unfinished apply's journal is there, puts the original records back into
// USERS.SUP and removes the journal, and says so on standard error; true
// then. False when there was none. A roll-back that cannot be made (USERS.SUP
// held by a node, a read or write error) ends the program with status 1 and
// leaves the journal for the next run.
bool roll_back_interrupted_apply();

// For the check, which writes nothing: when an unfinished apply's journal is
// there, says so on standard error, with how to put the original records
// back, and ends the program with status 1; so does a journal that cannot be
// opened. Returns when there is none.
void end_check_if_apply_unfinished();

}  // namespace quorvane::app
