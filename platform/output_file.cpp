/*
 * Collects a file's bytes in memory and writes them out in one pass. Nothing is opened before
 * commit, so an object dropped without one leaves the disk untouched.
 */
#include "platform/output_file.h"

#include <cerrno>

#include "platform/file_services.h"

namespace quorvane::platform {

std::unique_ptr<OutputFile> OutputFile::begin(const std::string& dos_path, unsigned /*permission_bits*/) {
  std::unique_ptr<OutputFile> file(new OutputFile);
  file->path_ = dos_path;
  return file;
}

OutputFile::~OutputFile() = default;

bool OutputFile::write(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + bytes);
  return true;
}

bool OutputFile::commit() {
  auto& files = file_services();
  const int handle = files.open(path_, OpenMode::create_write, share_deny_none);
  if (handle < 0) return false;
  std::size_t done = 0;
  while (done < bytes_.size()) {
    // A call may take fewer bytes than asked, so the next one resumes at offset done; zero or a
    // negative result ends the commit as failed.
    const long n = files.write_at(handle, bytes_.data() + done, bytes_.size() - done, static_cast<std::int64_t>(done));
    if (n <= 0) {
      files.close(handle);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return files.close(handle) == 0;
}

void discard_output_files_signal_safe() noexcept {}

}  // namespace quorvane::platform
