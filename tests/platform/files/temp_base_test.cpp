// Where the tests' scratch files go: $TMPDIR when it names a directory, else
// /tmp, for the file tests' scratch directories as for every other fixture.

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/file_temp_dir.h"
#include "platform/testing/temp_base.h"

namespace quorvane::platform::testing {
namespace {

// TMPDIR as the test sets it, put back afterwards.
class TmpdirSetting {
 public:
  explicit TmpdirSetting(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    if (value) {
      ::setenv("TMPDIR", value->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ~TmpdirSetting() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  TmpdirSetting(const TmpdirSetting&) = delete;
  TmpdirSetting& operator=(const TmpdirSetting&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(TempBase, TmpdirWhenSetElseTmp) {
  const struct {
    std::optional<std::string> tmpdir;
    std::string base;
  } cases[] = {
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {"/var/scratch/tests", "/var/scratch/tests"},
  };
  for (const auto& c : cases) {
    const TmpdirSetting setting(c.tmpdir);
    EXPECT_EQ(temp_base(), c.base) << "TMPDIR " << c.tmpdir.value_or("(unset)");
    EXPECT_EQ(temp_pattern("quorvane-x"), c.base + "/quorvane-x-XXXXXX");
  }
}

TEST(TempBase, ScratchDirectoriesAreMadeUnderTmpdir) {
  const TempDir outer;
  const TmpdirSetting setting(outer.path());
  const TempDir inner;
  EXPECT_EQ(inner.path().rfind(outer.path() + "/quorvane-test-", 0), 0u) << inner.path();
}

}  // namespace
}  // namespace quorvane::platform::testing
