/*
 * Marks a guess's exact and misplaced positions and sums the marks. Flags are only ever set, so
 * the caller's arrays start at zero or already hold the same row's marks.
 */
#include "game/guess_scoring.h"

void MarkGuessFlags(const double code[kCodeLength], const double guess[kCodeLength],
                    double exactFlag[kCodeLength], double misplacedFlag[kCodeLength]) {
  for (int i = 0; i < kCodeLength; ++i) {
    for (int p = 0; p < kCodeLength; ++p) {
      // Example: code 12345 and guess 21345 mark positions 0 and 1 misplaced and positions 2 to 4
      // exact, for scores 2 and 3.
      if (code[p] != guess[p] && code[p] == guess[i]) misplacedFlag[p] = 1.0;
    }
  }
  for (int p = 0; p < kCodeLength; ++p) {
    if (code[p] == guess[p]) exactFlag[p] = 1.0;
  }
}

double SumFlags(const double flags[kCodeLength]) {
  double sum = 0.0;
  for (int p = 0; p < kCodeLength; ++p) sum += flags[p];
  return sum;
}
