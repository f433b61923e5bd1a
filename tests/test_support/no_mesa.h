// What a comparison with Mesa's software GL does in a build that has no GL to compare with (the
// ARM build: its sysroot holds no GL): it skips, saying why, or fails where the comparison is
// required (QB_REQUIRE_MESA, which CI sets for the x86-64 build).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define QB_SKIP_WITHOUT_MESA()                                                               \
  do {                                                                                       \
    if (std::getenv("QB_REQUIRE_MESA") != nullptr) FAIL() << "built without Mesa's GL";      \
    GTEST_SKIP() << "skipped: this build has no Mesa software GL (the ARM sysroot holds no " \
                    "GL); the x86-64 build makes the comparison";                            \
  } while (false)
