/*
 * Checks that exe_name_from_path keeps the text after the last slash, lower-cased in full Unicode
 * with bad bytes turned into U+FFFD, and that OWN_EXE_NAME names this test program.
 */
#include <gtest/gtest.h>

#include "config/own_exe.hpp"

namespace dikto::config::privacy {
namespace {

TEST(OwnExeName, LastComponentLowerCased) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/Dikto/Dikto.EXE", "dikto.exe"},
      {"/usr/bin/ÄPFEL.Exe", "äpfel.exe"},
      {"/x/\u0130NDEX", "i\u0307ndex"},
      {"/x/bad\xff.exe", "bad\uFFFD.exe"},
      {"dikto", "dikto"},
      {"/opt/dikto/", ""},
      {"", ""},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(exe_name_from_path(path), want);
  }
  // The running test program is this executable.
  EXPECT_EQ(OWN_EXE_NAME(), "test_config");
  // Equal addresses show both calls return the same stored string rather than a new one.
  EXPECT_EQ(&OWN_EXE_NAME(), &OWN_EXE_NAME());
}

}  // namespace
}  // namespace dikto::config::privacy
