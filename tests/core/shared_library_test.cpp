#include "core/shared_library.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace dikto {
namespace {

TEST(SharedLibrary, LoadsALibraryAndBindsItsFunctionsByName) {
  auto libm = SharedLibrary::load("libm.so.6");
  ASSERT_TRUE(libm) << libm.error();
  decltype(&::cbrt) cube_root = nullptr;
  ASSERT_TRUE(libm->bind(cube_root, "cbrt"));
  EXPECT_DOUBLE_EQ(cube_root(27.0), 3.0);

  // A function the library does not have leaves the pointer as it was.
  auto missing = libm->bind(cube_root, "dikto_no_such_function");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "libm.so.6 has no dikto_no_such_function");
  EXPECT_DOUBLE_EQ(cube_root(8.0), 2.0);

  // The library is loaded now, so it is found without loading it.
  EXPECT_TRUE(SharedLibrary::loaded("libm.so.6"));
}

TEST(SharedLibrary, ALibraryThatIsNotThereIsAnErrorThatNamesIt) {
  for (auto found : {SharedLibrary::load("libdikto-absent.so.1"), SharedLibrary::loaded("libdikto-absent.so.1")}) {
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("libdikto-absent.so.1"), std::string::npos) << found.error();
  }
}

}  // namespace
}  // namespace dikto
