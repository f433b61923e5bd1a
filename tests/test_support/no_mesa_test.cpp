// Stands in for a Mesa comparison test in a build without GL: one case, skipped with the reason.
// QB_MESA_SUITE names the suite of the comparison it stands for.
#include "tests/test_support/no_mesa.h"

TEST(QB_MESA_SUITE, ComparedWithMesa) { QB_SKIP_WITHOUT_MESA(); }
