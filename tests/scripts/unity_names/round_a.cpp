// A using-directive left open at namespace scope reaches every later file of the batch.
#include "rounding.h"

using namespace fast;

int RoundA() { return Round(2.5f); }
