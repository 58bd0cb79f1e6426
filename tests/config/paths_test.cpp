/*
 * Checks where config_dir puts the settings folder: DIKTO_CONFIG_DIR when set and not empty,
 * otherwise .dikto under HOME, created with owner-only permissions, and an error when no home is
 * known. EnvGuard saves and restores the three variables the test changes.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "config/paths.hpp"

namespace dikto::config {
namespace {

// Restores an environment variable on scope exit.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    // An unset variable leaves old_ empty, so the destructor unsets it instead of setting it to an
    // empty string.
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied; the names passed here are string literals, which outlive the guard.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ConfigDir, ExplicitFolderOrDotDiktoInHomeCreatedPrivate) {
  EnvGuard g1("DIKTO_CONFIG_DIR"), g2("USERPROFILE"), g3("HOME");
  // The process id keeps parallel runs of this test from sharing one folder.
  auto root = std::filesystem::temp_directory_path() / ("dikto-cfg-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);

  ::setenv("DIKTO_CONFIG_DIR", (root / "a" / "b").c_str(), 1);
  auto explicit_dir = config_dir();
  ASSERT_TRUE(explicit_dir.has_value()) << explicit_dir.error();
  EXPECT_EQ(*explicit_dir, root / "a" / "b");

  ::unsetenv("DIKTO_CONFIG_DIR");
  ::unsetenv("USERPROFILE");
  ::setenv("HOME", root.c_str(), 1);
  auto home_dir = config_dir();
  ASSERT_TRUE(home_dir.has_value()) << home_dir.error();
  EXPECT_EQ(*home_dir, root / ".dikto");
  struct stat st {};
  ASSERT_EQ(::stat(home_dir->c_str(), &st), 0);
  // 0700 means read, write and search for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Empty values count as unset, never as the working folder.
  ::setenv("DIKTO_CONFIG_DIR", "", 1);
  ::setenv("USERPROFILE", "", 1);
  EXPECT_EQ(config_dir().value(), root / ".dikto");
  ::unsetenv("DIKTO_CONFIG_DIR");
  ::unsetenv("USERPROFILE");

  ::unsetenv("HOME");
  auto none = config_dir();
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().starts_with("Could not find home directory: ")) << none.error();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace dikto::config
