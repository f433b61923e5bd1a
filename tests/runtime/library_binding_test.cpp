/*
 * Checks that binding a function looks the library up by its lower-cased name in two parallel
 * tables, one of handles and one of names, and leaves the address null when the library or symbol
 * is missing. Each test starts from freshly initialised tables and releases them afterwards,
 * resetting the debug flag so no failure message leaks into later tests.
 */
#include "runtime/library_binding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/program.h"
#include "tests/test_support/captured_output.h"

namespace library_binding_test {

namespace {

class LibraryBinding : public testing::Test {
 protected:
  void SetUp() override { InitLibraryTables(); }
  void TearDown() override {
    ReleaseLibraryTables();
    DebugReportFlag = 0;
  }
};

TEST_F(LibraryBinding, EmptyTablesLeaveTheAddressNullAndLowerCaseTheName) {
  for (int debug : {0, 1}) {
    DebugReportFlag = debug;
    EngineString library = EngineString::FromText("MyLib");
    // The address starts non-null so the test shows that a failed bind writes null rather than
    // leaving the old value.
    void* address = &library;
    EXPECT_EQ(test_support::StdoutOf(
                  [&] { BindLibraryFunction(library, EngineString::FromText("Fn"), address); }),
              debug != 0 ? "Failed to load: mylib" : "");
    EXPECT_EQ(address, nullptr);
    EXPECT_STREQ(library.Text(), "mylib");
  }
}

TEST_F(LibraryBinding, ALibraryInTheTablesIsBoundByItsLowerCaseName) {
  void* libm = dlopen("libm.so.6", RTLD_NOW);
  ASSERT_NE(libm, nullptr);
  // Handles and names are appended in step, so entry i of one matches entry i of the other; the
  // null-handle entry comes first so the lookup must get past it.
  LibraryHandles.Append(nullptr);
  LibraryNames.Append(EngineString::FromText("empty"));
  LibraryHandles.Append(libm);
  LibraryNames.Append(EngineString::FromText("libm"));

  EngineString library = EngineString::FromText("LibM");
  void* address = nullptr;
  BindLibraryFunction(library, EngineString::FromText("cos"), address);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(reinterpret_cast<double (*)(double)>(address)(0.0), 1.0);

  BindLibraryFunction(library, EngineString::FromText("no_such_function"), address);
  EXPECT_EQ(address, nullptr);

  // A name whose handle is null binds nothing, and the release skips the null handle.
  DebugReportFlag = 1;
  library = EngineString::FromText("EMPTY");
  EXPECT_EQ(test_support::StdoutOf(
                [&] { BindLibraryFunction(library, EngineString::FromText("cos"), address); }),
            "Failed to load: empty");
  EXPECT_EQ(address, nullptr);
  ReleaseLibraryTables();
  EXPECT_EQ(LibraryHandles.count, 0);
  EXPECT_EQ(LibraryNames.count, 0);
}

}  // namespace

}  // namespace library_binding_test
