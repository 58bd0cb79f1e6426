#include "core/shared_library.hpp"

#include <gtest/gtest.h>

#include <cmath>

// Declared for its type only: no library has it.
extern "C" double dikto_test_absent_function(double);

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

// A table of functions is filled from one list, or says what is missing.
#define DIKTO_TEST_MATH_FUNCTIONS(X) X(cube_root, cbrt) X(hypotenuse, hypot)
#define DIKTO_TEST_MISSING_FUNCTIONS(X) X(cube_root, cbrt) X(missing, dikto_test_absent_function)
struct MathFunctions {
  DIKTO_TEST_MATH_FUNCTIONS(DIKTO_LIBRARY_FIELD)
};
struct MissingFunctions {
  DIKTO_TEST_MISSING_FUNCTIONS(DIKTO_LIBRARY_FIELD)
};

TEST(SharedLibrary, AFunctionTableIsFilledOrSaysWhichLibraryOrFunctionIsMissing) {
  auto math = load_functions<MathFunctions>("libm.so.6", [](const SharedLibrary& library, MathFunctions& api) -> Status {
    DIKTO_TEST_MATH_FUNCTIONS(DIKTO_LIBRARY_BIND)
    return ok();
  });
  ASSERT_TRUE(math) << math.error();
  EXPECT_DOUBLE_EQ(math->hypotenuse(3.0, 4.0), 5.0);

  auto missing = load_functions<MissingFunctions>("libm.so.6", [](const SharedLibrary& library, MissingFunctions& api) -> Status {
    DIKTO_TEST_MISSING_FUNCTIONS(DIKTO_LIBRARY_BIND)
    return ok();
  });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "libm.so.6 has no dikto_test_absent_function");

  auto absent = load_functions<MathFunctions>("libdikto-absent.so.1", [](const SharedLibrary&, MathFunctions&) {
    return ok();
  });
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().find("libdikto-absent.so.1"), std::string::npos) << absent.error();
}

}  // namespace
}  // namespace dikto
