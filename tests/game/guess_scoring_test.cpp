/*
 * Checks MarkGuessFlags and SumFlags against a table of codes and guesses. MarkGuessFlags fills
 * one exact flag and one misplaced flag per code position, and SumFlags counts the set flags. The
 * tests also check the flags for one pair and repeated marking over the same arrays.
 */
#include "game/guess_scoring.h"

#include <gtest/gtest.h>

namespace guess_scoring_test {

namespace {

struct ScoreCase {
  double code[5];
  double guess[5];
  double exact;
  double misplaced;
};

// Each row is code, guess, exact count, misplaced count; for code 1 3 7 0 8 and guess 1 2 3 4 5
// the 1 is exact and the code's 3 stands at guess position 2, giving 1 and 1.
const ScoreCase kCases[] = {
    {{3, 1, 4, 5, 9}, {1, 3, 4, 9, 0}, 1, 3}, {{1, 3, 7, 0, 8}, {1, 3, 7, 0, 8}, 5, 0},
    {{1, 3, 7, 0, 8}, {0, 1, 2, 3, 4}, 0, 3}, {{1, 3, 7, 0, 8}, {1, 3, 0, 7, 8}, 3, 2},
    {{1, 3, 7, 0, 8}, {8, 7, 0, 1, 3}, 0, 5}, {{1, 3, 7, 0, 8}, {2, 4, 5, 6, 9}, 0, 0},
    {{1, 3, 7, 0, 8}, {1, 2, 3, 4, 5}, 1, 1}, {{5, 0, 8, 4, 7}, {0, 1, 2, 3, 4}, 0, 2},
};

TEST(GuessScoring, TableOfCodesAndGuesses) {
  for (const ScoreCase& c : kCases) {
    double exact[5] = {}, misplaced[5] = {};
    MarkGuessFlags(c.code, c.guess, exact, misplaced);
    EXPECT_EQ(SumFlags(exact), c.exact)
        << "guess " << c.guess[0] << c.guess[1] << c.guess[2] << c.guess[3] << c.guess[4];
    EXPECT_EQ(SumFlags(misplaced), c.misplaced)
        << "guess " << c.guess[0] << c.guess[1] << c.guess[2] << c.guess[3] << c.guess[4];
  }
}

TEST(GuessScoring, FlagsBelongToCodePositions) {
  // Code 3 1 4 5 9, guess 1 3 4 9 0: the 4 is exact at 2; the code's 3, 1 and 9 (positions 0, 1, 4)
  // stand elsewhere in the guess; the code's 5 does not occur.
  const double code[5] = {3, 1, 4, 5, 9}, guess[5] = {1, 3, 4, 9, 0};
  double exact[5] = {}, misplaced[5] = {};
  MarkGuessFlags(code, guess, exact, misplaced);
  const double wantExact[5] = {0, 0, 1, 0, 0}, wantMisplaced[5] = {1, 1, 0, 0, 1};
  for (int p = 0; p < 5; ++p) {
    EXPECT_EQ(exact[p], wantExact[p]) << p;
    EXPECT_EQ(misplaced[p], wantMisplaced[p]) << p;
  }
}

TEST(GuessScoring, MarkingAgainKeepsTheScore) {
  const double code[5] = {1, 3, 7, 0, 8}, guess[5] = {1, 3, 0, 7, 8};
  double exact[5] = {}, misplaced[5] = {};
  // The arrays are not cleared between passes, so the sums stay at 3 and 2 only if marking sets
  // each flag anew rather than adding to it.
  for (int frame = 0; frame < 3; ++frame) {
    MarkGuessFlags(code, guess, exact, misplaced);
    EXPECT_EQ(SumFlags(exact), 3);
    EXPECT_EQ(SumFlags(misplaced), 2);
  }
}

}  // namespace

}  // namespace guess_scoring_test
