// Scoring and drawing of the submitted guess rows.
#include "game/game_builtins.h"
#include "game/game_state.h"
#include "game/guess_scoring.h"

void EvaluateGuesses() {
  ScoredRows = 0;
  for (int k = 1; k <= 10; ++k) {
    // Row k counts as submitted once CurrentRow reaches k; for row 10 that means CurrentRow == 10,
    // the most it holds.
    const bool submitted = k <= 9 ? CurrentRow >= k : CurrentRow == 10;
    if (!submitted) continue;
    // Row 1 lands at y 210 and row 3 at y 170.
    const double y = kFirstRowY - kRowStep * (k - 1);
    double code[5], guess[5];
    for (int p = 0; p < 5; ++p) {
      code[p] = *HiddenCode.At(p);
      guess[p] = *GuessRow(k).At(p);
    }
    // The tenth row's digits are drawn even with HideGuesses set.
    if (k == 10 || HideGuesses == 0) {
      for (int p = 0; p < 5; ++p) DrawNumber(guess[p], kDigitX + kColumnStep * p, y);
    }
    MarkGuessFlags(code, guess, ExactFlag[k], MisplacedFlag[k]);
    MisplacedCount[k] = SumFlags(MisplacedFlag[k]);
    PlaceSprite(kSpriteMisplaced, kMisplacedSpriteX, y);
    DrawNumber(MisplacedCount[k], kMisplacedCountX, y);
    ExactCount[k] = SumFlags(ExactFlag[k]);
    PlaceSprite(kSpriteExact, kExactSpriteX, y);
    DrawNumber(ExactCount[k], kExactCountX, y);
    // Rows are scored in ascending order, so this ends as the highest row scored in this frame.
    ScoredRows = k;
  }
}
