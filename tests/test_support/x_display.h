// What a test of the window does without an X server (CTest runs it on a virtual one of its own
// where Xvfb is installed, tests/platform/with_xvfb.sh, else on the display it starts with): it
// skips, saying why, or fails where the window must be tested (QB_REQUIRE_WINDOW, which CI sets).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define QB_SKIP_WITHOUT_X_DISPLAY()                                                         \
  do {                                                                                      \
    if (std::getenv("DISPLAY") != nullptr) break;                                           \
    if (std::getenv("QB_REQUIRE_WINDOW") != nullptr)                                        \
      FAIL() << "no X display, and the window must be tested: install Xvfb "                \
                "(scripts/install-deps.sh)";                                                \
    GTEST_SKIP() << "skipped: no X display (Xvfb is not installed and DISPLAY is not set)"; \
  } while (false)
