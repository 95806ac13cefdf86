#include "platform/process/process_help.h"

namespace quorvane::platform {

bool is_host_help_switch(const char* /*argument*/) { return false; }

}  // namespace quorvane::platform
