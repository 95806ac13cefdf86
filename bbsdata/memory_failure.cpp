#include "bbsdata/memory_failure.h"

#include <cstdio>
#include <cstdlib>

namespace quorvane::bbsdata {

void fail_out_of_memory() {
  std::printf("\nNot enough memory!\n\n");
  std::exit(1);
}

}  // namespace quorvane::bbsdata
