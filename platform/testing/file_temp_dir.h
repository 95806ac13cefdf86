#pragma once
// A scratch directory for file tests: made fresh under $TMPDIR (or /tmp),
// removed with everything in it when the object goes. Host paths only; a
// test builds its DOS-shaped paths from path(). Helpers throw FixtureBroken
// when the file system will not do what the fixture needs.

#include <string>
#include <string_view>

namespace quorvane::platform::testing {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string host(const std::string& relative) const;

  // Writes a file (its directory must exist), replacing any old one.
  void write(const std::string& relative, std::string_view bytes) const;
  // The whole content of a file.
  std::string read(const std::string& relative) const;
  void make_directory(const std::string& relative) const;
  bool exists(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace quorvane::platform::testing
