/*
 * Gives fixed answers: no switch to list, and no argument, null included, matches.
 */
#include "platform/process/process_help.h"

namespace quorvane::platform {

const char* host_help_switch() { return nullptr; }

bool is_host_help_switch(const char* /*argument*/) { return false; }

}  // namespace quorvane::platform
