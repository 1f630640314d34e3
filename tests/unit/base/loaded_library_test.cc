// Libraries loaded when first needed: the first of several names that loads, and a loader that
// tries once and says the same every time after.
#include "base/loaded_library.h"

#include <gtest/gtest.h>

#include <string>

namespace pellix {
namespace {

TEST(LoadedLibrary, TheFirstNameThatLoadsIsOpened) {
  std::string reason;
  EXPECT_NE(open_first_library({"libpellix-missing.so.9", "libc.so.6"}, reason), nullptr);
  reason.clear();
  EXPECT_EQ(open_first_library({"libpellix-missing.so.9", "libpellix-absent.so.1"}, reason),
            nullptr);
  // The first failure is the one named.
  EXPECT_NE(reason.find("libpellix-missing.so.9"), std::string::npos) << reason;
}

int attempts = 0;

TEST(LoadedLibrary, ALoaderTriesOnceAndNamesThePackageToInstall) {
  LibraryLoader loader("the test library", "libtest9");
  for (int i = 0; i < 3; ++i) {
    const Result<void> loaded = loader.load([] {
      ++attempts;
      return std::string("no such file");
    });
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message,
              "the test library could not be loaded (no such file); install libtest9");
  }
  EXPECT_EQ(attempts, 1);
}

}  // namespace
}  // namespace pellix
