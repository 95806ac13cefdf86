#include "platform/files/file_services.h"

namespace quorvane::platform {

namespace {

// Not owned: a test installs an object it keeps alive while installed.
FileServices* installed = nullptr;

}  // namespace

FileServices& file_services() { return installed != nullptr ? *installed : real_file_services(); }

void set_file_services(FileServices* services) { installed = services; }

}  // namespace quorvane::platform
