// A second thread on Windows: there are no signals to keep away from it (the
// console control events come on a thread Windows makes for them).

#include <utility>

#include "platform/process/process_thread.h"

namespace quorvane::platform {

std::thread start_thread_without_signals(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace quorvane::platform
