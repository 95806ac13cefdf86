#include "platform/process/process_help.h"

#include <cstring>

namespace quorvane::platform {

bool is_host_help_switch(const char* argument) { return std::strcmp(argument, "/?") == 0; }

}  // namespace quorvane::platform
