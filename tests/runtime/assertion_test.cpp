/*
 * Checks that QB_ASSERT evaluates its condition and fails with "assertion failed: " plus the
 * condition's text only when QB_ASSERTIONS is defined, and otherwise never evaluates it at all.
 */
#include "runtime/assertion.h"

#include <gtest/gtest.h>

namespace assertion_test {

namespace {

TEST(Assertion, ChecksOnlyWhereAssertionsAreOn) {
  int evaluated = 0;
  const auto holds = [&] {
    ++evaluated;
    return true;
  };
  QB_ASSERT(holds());
#if defined(QB_ASSERTIONS)
  EXPECT_EQ(evaluated, 1);
  EXPECT_DEATH(QB_ASSERT(evaluated == 2), "assertion failed: evaluated == 2");
#else
  EXPECT_EQ(evaluated, 0);
  QB_ASSERT(evaluated == 2);  // off: a broken condition passes unseen
#endif
}

}  // namespace

}  // namespace assertion_test
