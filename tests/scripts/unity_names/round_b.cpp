// Batched after round_a.cpp, fast::Round joins the lookup and matches a float better.
#include "rounding.h"

using exact::Round;

int RoundB() { return Round(2.7f); }  // changes
