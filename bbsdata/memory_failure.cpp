/*
 * Ends the program with a printed message once memory has run out.
 */
#include "bbsdata/memory_failure.h"

#include <cstdlib>

#include "platform/process/run_endings.h"

namespace quorvane::bbsdata {

void fail_out_of_memory() {
  platform::print_failure("\nNot enough memory!\n\n");
  std::exit(1);
}

}  // namespace quorvane::bbsdata
