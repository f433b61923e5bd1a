// The board: cells, code box, the guess being entered, touch and button entry, win and loss.
#include <initializer_list>

#include "game/game_builtins.h"
#include "game/game_state.h"

namespace {

constexpr double kDarkGrey = 1644825;
// At namespace scope rather than made at first use: a function-local static takes a guard, a
// library call at every use on ARMv5 and older.
const EngineString kCheck = EngineString::FromText("CHECK");

// Both touch and buttons count a hit on the boxes with inclusive edges.
bool Touched(double x, double y, double w, double h) {
  return BoxesOverlap(TouchX, TouchY, 2, 2, x, y, w, h) != 0;
}

bool AnyBoardKeyHeld() {
  for (uint32_t code :
       {kScanLeft, kScanRight, kScanUp, kScanDown, kScanA, kScanTab, kScanRightShift, kScanZ}) {
    if (IsKeyHeld(code) != 0) return true;
  }
  return false;
}

// The button-driven cursor stands on column c of the row being entered.
bool CursorOnColumn(int c) {
  return BoxesOverlap(BoardCursorX, BoardCursorY, kEntrySize, kEntrySize, kEntryX + kColumnStep * c,
                      kFirstRowY - kRowStep * CurrentRow, kEntrySize, kEntrySize) != 0;
}

void Submit() {
  KeyLatch = 1;
  CurrentRow = CurrentRow + 1;
  StoreGuessRow();
}

}  // namespace

bool GuessIsValid() {
  for (int a = 0; a < 5; ++a)
    for (int b = a + 1; b < 5; ++b)
      if (*InputRow.At(a) == *InputRow.At(b)) return false;
  return true;
}

void UpdateBoardFrame() {
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 10; ++j)
      PlaceSprite(kSpriteCellFrame, CellWidth * i + kCellFrameX, CellHeight * j + kCellFrameY);
  FillBox(kCodeBox.x, kCodeBox.y, kCodeBox.w, kCodeBox.h, kDarkGrey);
  for (int i = 0; i < 5; ++i) DrawNumber(*HiddenCode.At(i), CellWidth * i + kDigitX, kCodeY);
  if (GameRunning == 1) FillBox(kCodeCover.x, kCodeCover.y, kCodeCover.w, kCodeCover.h, kDarkGrey);

  if (TouchLatch == 0 && PanelOpen == 0 && GameRunning == 1) {
    for (int c = 0; c < 5; ++c) {
      if (Touched(kEntryX + kColumnStep * c, kFirstRowY - kRowStep * CurrentRow, kColumnStep,
                  kRowStep) &&
          TouchButton1 != 0) {
        BoardCursorX = kEntryX + kColumnStep * c;
        *InputRow.At(c) = *InputRow.At(c) + 1;
        TouchLatch = 1;
      }
      if (*InputRow.At(c) > 9) *InputRow.At(c) = 0;
    }
  }
  if (CurrentRow < 10) {
    for (int c = 0; c < 5; ++c)
      DrawNumber(*InputRow.At(c), CellWidth + (kDigitX - kColumnStep) + kColumnStep * c,
                 kFirstRowY - CellHeight * CurrentRow);
  }

  EvaluateGuesses();
  SidePanel();
  if (TouchButton1 == 0) TouchLatch = 0;

  bool won = false;
  for (int k = 1; k <= 10; ++k) won = won || ExactCount[k] == 5;
  if (won) {
    HideGuesses = 0;
    TimerOn = 0;
    GameRunning = 0;
    if (!WinSoundStarted) {
      WinSoundStarted = true;
      WinSoundHandle = StartSoundEffect(kSoundWin, 0, 1);
    }
  }
  // Only a scored tenth row decides the loss: one submitted by touch in this frame is scored in the
  // next, and may be a win.
  // The game runs on for the rest of that frame, so button 0 can count an eleventh row, which is
  // never scored: back to the tenth, to be scored and decided.
  if (CurrentRow > 10 && ScoredRows < 10) CurrentRow = 10;
  if (CurrentRow >= 10 && ScoredRows >= 10 && ExactCount[10] != 5) {
    CurrentRow = 10;
    GameRunning = 0;
    HideGuesses = 0;
    TimerOn = 0;
    if (!LossSoundStarted) {
      LossSoundStarted = true;
      LossSoundHandle = StartSoundEffect(kSoundLoss, 0, 1);
    }
  }
}

void HandleBoardInput() {
  if (GameRunning == 1) {
    if (IsKeyHeld(kScanLeft) != 0 && KeyLatch == 0) {
      BoardCursorX = BoardCursorX - kColumnStep;
      KeyLatch = 1;
    }
    if (IsKeyHeld(kScanRight) != 0 && KeyLatch == 0) {
      BoardCursorX = BoardCursorX + kColumnStep;
      KeyLatch = 1;
    }
    if (!AnyBoardKeyHeld()) KeyLatch = 0;
    if (BoardCursorX < kEntryX) {
      BoardCursorX = kEntryX;
    } else if (BoardCursorX > kLastEntryX) {
      BoardCursorX = kLastEntryX;
    }
    PlaceSprite(kSpriteCursor, BoardCursorX - 1, BoardCursorY - 1);
    for (int c = 0; c < 5; ++c) {
      if (CursorOnColumn(c) && IsKeyHeld(kScanUp) != 0 && KeyLatch == 0) {
        KeyLatch = 1;
        *InputRow.At(c) = *InputRow.At(c) + 1;
        if (*InputRow.At(c) > 9) *InputRow.At(c) = 0;
      }
    }
    for (int c = 0; c < 5; ++c) {
      if (CursorOnColumn(c) && IsKeyHeld(kScanDown) != 0 && KeyLatch == 0) {
        KeyLatch = 1;
        *InputRow.At(c) = *InputRow.At(c) - 1;
        if (*InputRow.At(c) < 0) *InputRow.At(c) = 9;
      }
    }
    if (GuessIsValid()) {
      PlaceSprite(kSpriteCheckOn, kCheckSpriteX, kCheckSpriteY);
      if (IsKeyHeld(kScanA) != 0 && KeyLatch == 0) Submit();
      if (IsKeyHeld(kScanZ) != 0 && KeyLatch == 0) Submit();
    } else {
      PlaceSprite(kSpriteCheckOff, kCheckSpriteX, kCheckSpriteY);
    }
  }
  DrawText(kCheck, kCheckTextX, kCheckTextY);
  if (CurrentRow >= 0 && CurrentRow <= 9 && CurrentRow == static_cast<int>(CurrentRow)) {
    BoardCursorY = kFirstRowY - kRowStep * CurrentRow;
  }
}

void StoreGuessRow() {
  for (int k = 1; k <= 10; ++k) {
    if (CurrentRow != k) continue;
    for (LoopI = 0; LoopI <= 4; LoopI = LoopI + 1) {
      const int p = static_cast<int>(LoopI);
      *GuessRow(k).At(p) = *InputRow.At(p);
    }
  }
}
