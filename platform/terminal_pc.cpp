// Placeholder until the ncursesw backend lands: behaves as the no-terminal backend.
#include "platform/pc.h"

namespace quorvane::platform {

std::unique_ptr<Pc> make_terminal_pc() {
  auto memory = std::make_unique<MemoryPc>();
  memory->set_enter_always_waiting(true);
  return memory;
}

}  // namespace quorvane::platform
