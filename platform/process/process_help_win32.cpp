/*
 * Lists and matches the help switch from one string, so both agree.
 */
#include "platform/process/process_help.h"

#include <cstring>

namespace quorvane::platform {

const char* host_help_switch() { return "/?"; }

// The argument must not be null; the whole of it is compared, so "/?x" gives false.
bool is_host_help_switch(const char* argument) { return std::strcmp(argument, host_help_switch()) == 0; }

}  // namespace quorvane::platform
