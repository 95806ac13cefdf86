#pragma once
// The read failures of USERS.DAT and USERS.SUP, for the readers of this
// folder that read those records in other ways than read_user and
// read_supplement (user_batches.cpp): the same message, the same status.

namespace quorvane::bbsdata::detail {

// Print "\nDisk read error: USERS.DAT\n\n" (USERS.SUP) and end with status 1.
[[noreturn]] void fail_user_read();
[[noreturn]] void fail_supplement_read();

}  // namespace quorvane::bbsdata::detail
