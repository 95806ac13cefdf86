#include "platform/files/file_services.h"

#include <utility>

namespace quorvane::platform {

namespace {

// Not owned: a test installs an object it keeps alive while installed.
FileServices* installed = nullptr;

AccessDenial last_denial;

}  // namespace

FileServices& file_services() { return installed != nullptr ? *installed : real_file_services(); }

void set_file_services(FileServices* services) { installed = services; }

const AccessDenial& last_access_denial() { return last_denial; }

bool denied_by_permissions(const std::string& dos_path) {
  return last_denial.by_permissions && last_denial.dos_path == dos_path;
}

void note_access_denial(AccessDenial denial) { last_denial = std::move(denial); }

}  // namespace quorvane::platform
