#pragma once
// For backends inside platform/ that must keep the fatal-signal path out of
// their own critical sections (the terminal while it writes an escape
// sequence or changes modes).

#include <signal.h>

namespace quorvane::platform {

// Adds every signal that the fatal-signal path handles to set.
void add_fatal_signals(sigset_t& set);

}  // namespace quorvane::platform
