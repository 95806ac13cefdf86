#pragma once
// The complete-or-untouched output file: a file that appears under its name
// only once it is whole.
//
// STAND-IN until the real service lands: the bytes are kept in memory and
// written under the name at commit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::platform {

class OutputFile {
 public:
  static std::unique_ptr<OutputFile> begin(const std::string& dos_path, unsigned permission_bits);

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  bool write(const void* data, std::size_t bytes);
  bool commit();

 private:
  OutputFile() = default;
  std::string path_;
  std::vector<std::uint8_t> bytes_;
};

void discard_output_files_signal_safe() noexcept;

}  // namespace quorvane::platform
