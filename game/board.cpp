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
  for (double code : {203.0, 205.0, 200.0, 208.0, 30.0, 15.0, 54.0, 44.0}) {
    if (IsKeyHeld(code) != 0) return true;
  }
  return false;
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
    for (int j = 0; j < 10; ++j) PlaceSprite(120, CellWidth * i + 109, CellHeight * j + 29);
  FillBox(109, 9, 98, 18, kDarkGrey);
  for (int i = 0; i < 5; ++i) DrawNumber(*HiddenCode.At(i), CellWidth * i + 112, 10);
  if (GameRunning == 1) FillBox(110, 10, 96, 16, kDarkGrey);

  if (TouchLatch == 0 && PanelOpen == 0 && GameRunning == 1) {
    for (int c = 0; c < 5; ++c) {
      if (Touched(110 + 20 * c, 210 - 20 * CurrentRow, 20, 20) && TouchButton1 != 0) {
        BoardCursorX = 110 + 20 * c;
        *InputRow.At(c) = *InputRow.At(c) + 1;
        TouchLatch = 1;
      }
      if (*InputRow.At(c) > 9) *InputRow.At(c) = 0;
    }
  }
  if (CurrentRow < 10) {
    for (int c = 0; c < 5; ++c)
      DrawNumber(*InputRow.At(c), CellWidth + 92 + 20 * c, 210 - CellHeight * CurrentRow);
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
      WinSoundHandle = StartSoundEffect(0, 0, 1);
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
      LossSoundHandle = StartSoundEffect(1, 0, 1);
    }
  }
}

void HandleBoardInput() {
  if (GameRunning == 1) {
    if (IsKeyHeld(203) != 0 && KeyLatch == 0) {
      BoardCursorX = BoardCursorX - 20;
      KeyLatch = 1;
    }
    if (IsKeyHeld(205) != 0 && KeyLatch == 0) {
      BoardCursorX = BoardCursorX + 20;
      KeyLatch = 1;
    }
    if (!AnyBoardKeyHeld()) KeyLatch = 0;
    if (BoardCursorX < 110) {
      BoardCursorX = 110;
    } else if (BoardCursorX > 190) {
      BoardCursorX = 190;
    }
    PlaceSprite(2, BoardCursorX - 1, BoardCursorY - 1);
    for (int c = 0; c < 5; ++c) {
      if (BoxesOverlap(BoardCursorX, BoardCursorY, 15, 15, 110 + 20 * c, 210 - 20 * CurrentRow, 15,
                       15) != 0 &&
          IsKeyHeld(200) != 0 && KeyLatch == 0) {
        KeyLatch = 1;
        *InputRow.At(c) = *InputRow.At(c) + 1;
        if (*InputRow.At(c) > 9) *InputRow.At(c) = 0;
      }
    }
    for (int c = 0; c < 5; ++c) {
      if (BoxesOverlap(BoardCursorX, BoardCursorY, 15, 15, 110 + 20 * c, 210 - 20 * CurrentRow, 15,
                       15) != 0 &&
          IsKeyHeld(208) != 0 && KeyLatch == 0) {
        KeyLatch = 1;
        *InputRow.At(c) = *InputRow.At(c) - 1;
        if (*InputRow.At(c) < 0) *InputRow.At(c) = 9;
      }
    }
    if (GuessIsValid()) {
      PlaceSprite(102, 8, 178);
      if (IsKeyHeld(30) != 0 && KeyLatch == 0) Submit();
      if (IsKeyHeld(44) != 0 && KeyLatch == 0) Submit();
    } else {
      PlaceSprite(101, 8, 178);
    }
  }
  DrawText(kCheck, 14, 192);
  if (CurrentRow >= 0 && CurrentRow <= 9 && CurrentRow == static_cast<int>(CurrentRow)) {
    BoardCursorY = 210 - 20 * CurrentRow;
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
