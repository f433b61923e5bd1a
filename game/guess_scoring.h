// The scoring rule of one submitted guess against the hidden code, both five distinct digits.
//
// Exact flag p: the guess holds the code's digit at position p. Misplaced flag p: position p is not
// exact, but the code's digit at p stands somewhere in the guess. The scores are the sums of the
// two sets of flags, so they add up to at most 5.
#pragma once

constexpr int kCodeLength = 5;

// Sets the flags that hold to 1 and leaves the others as they are: a scored row never changes, so
// marking it again every frame keeps the same flags.
void MarkGuessFlags(const double code[kCodeLength], const double guess[kCodeLength],
                    double exactFlag[kCodeLength], double misplacedFlag[kCodeLength]);

// The flags added in position order.
double SumFlags(const double flags[kCodeLength]);
