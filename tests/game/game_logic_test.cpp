// The game's procedures frame by frame over a recording stand-in of the built-ins: entry by touch
// and buttons, scoring, win and loss with their sounds, options, countdown and new games.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/game_state.h"
#include "runtime/isaac_random.h"
#include "tests/game/game_fakes.h"

namespace {

using game_fakes::TheWorld;

constexpr int kUp = 200, kDown = 208, kLeft = 203, kRight = 205, kButton0 = 30, kButton5 = 28,
              kButton6 = 15;

class GameLogic : public testing::Test {
 protected:
  void SetUp() override {
    game_fakes::Reset();
    InitGameArrays();
    RandomState = IsaacState{};  // as at program start: the seeding mixes in the last results
    IsaacSeed(2147483647);
    StartGame();
    NewGame();
    TheWorld().sounds.clear();  // the splash's
  }

  void Pass() {
    RunGamePass();
    TheWorld().elapsedMs += 1000.0 / 60;
  }
  void Tap(double x, double y) {
    TheWorld().touchX = x;
    TheWorld().touchY = y;
    TheWorld().touchDown = 1;
    Pass();
    TheWorld().touchDown = 0;
    Pass();
  }
  void Press(int key, int passes = 1) {
    TheWorld().keys = {key};
    for (int i = 0; i < passes; ++i) Pass();
    TheWorld().keys.clear();
    Pass();
  }
  void TapCell(int c) { Tap(119 + 20 * c, 219 - 20 * CurrentRow); }
  void TapCheck() { Tap(40, 200); }
  // Taps each cell of the entry row until it shows the wanted digit.
  void EnterByTouch(const std::vector<int>& digits) {
    for (int c = 0; c < 5; ++c) {
      while (*InputRow.At(c) != digits[size_t(c)]) TapCell(c);
    }
  }
  std::vector<int> Code() {
    std::vector<int> code;
    for (int i = 0; i < 5; ++i) code.push_back(int(*HiddenCode.At(i)));
    return code;
  }
  int SoundStarts(double slot) {
    return int(std::count_if(TheWorld().sounds.begin(), TheWorld().sounds.end(),
                             [&](const game_fakes::SoundStart& s) { return s.slot == slot; }));
  }
  // The texts the last presented frame drew at (x, y).
  std::string TextAt(double x, double y) {
    std::string out;
    for (const game_fakes::Draw& d : TheWorld().presentedTexts.back())
      if (d.x == x && d.y == y) out += d.text;
    return out;
  }
  // Whether the last presented frame covered the code with the dark box.
  bool CodeCovered() {
    for (const game_fakes::Draw& f : TheWorld().presentedFills)
      if (f.x == 110 && f.y == 10 && f.text == "1644825") return true;
    return false;
  }
};

TEST_F(GameLogic, NewGamesDrawTheCodesOfTheSeed) {
  EXPECT_EQ(Code(), (std::vector<int>{1, 3, 7, 0, 8}));
  const int before = TheWorld().presents;
  Press(kButton5);  // held for one pass: one new game, which presents its own frame too
  EXPECT_EQ(TheWorld().presents - before, 3);
  EXPECT_EQ(Code(), (std::vector<int>{5, 0, 8, 4, 7}));
  Tap(40, 30);  // the new-game button
  EXPECT_EQ(Code(), (std::vector<int>{2, 9, 0, 3, 4}));
  Press(kButton5);
  EXPECT_EQ(Code(), (std::vector<int>{4, 5, 2, 1, 7}));
  // Seen by two passes: two codes.
  std::vector<int> sixth;
  {
    const IsaacState saved = RandomState;
    DrawHiddenCode();
    DrawHiddenCode();
    sixth = Code();
    RandomState = saved;
  }
  Press(kButton5, 2);
  EXPECT_EQ(Code(), sixth);
  EXPECT_EQ(GameRunning, 1);
  EXPECT_EQ(CurrentRow, 0);
}

TEST_F(GameLogic, CodesAreDistinctDigits) {
  bool sawNine = false;
  for (int game = 0; game < 200; ++game) {
    DrawHiddenCode();
    std::vector<int> code = Code();
    for (int d : code) {
      EXPECT_GE(d, 0);
      EXPECT_LE(d, 9);
      sawNine = sawNine || d == 9;
    }
    std::sort(code.begin(), code.end());
    EXPECT_EQ(std::adjacent_find(code.begin(), code.end()), code.end());
  }
  EXPECT_TRUE(sawNine);
}

TEST_F(GameLogic, TouchWinInOneGuessStartsTheWinSoundOnce) {
  EnterByTouch({1, 3, 7, 0, 8});
  EXPECT_EQ(CurrentRow, 0);
  TheWorld().touchX = 40;
  TheWorld().touchY = 200;
  TheWorld().touchDown = 1;
  Pass();  // submitted by touch, after this frame's scoring
  EXPECT_EQ(CurrentRow, 1);
  EXPECT_EQ(GameRunning, 1);
  TheWorld().touchDown = 0;
  Pass();  // scored: won
  EXPECT_EQ(ExactCount[1], 5);
  EXPECT_EQ(MisplacedCount[1], 0);
  EXPECT_EQ(GameRunning, 0);
  EXPECT_EQ(TextAt(112, 210), "1");
  EXPECT_EQ(TextAt(275, 210), "5");
  EXPECT_TRUE(CodeCovered());  // the scoring frame still covers it; the decision comes later
  Pass();
  EXPECT_FALSE(CodeCovered());
  for (int i = 0; i < 5; ++i) Pass();
  // Slot 0 on the first channel has the handle 0; it must not start the sound again.
  EXPECT_EQ(SoundStarts(0), 1);
  EXPECT_EQ(WinSoundHandle, 0);
  EXPECT_EQ(SoundStarts(1), 0);
}

TEST_F(GameLogic, TenGuessesWithoutTheCodeLose) {
  EnterByTouch({0, 1, 2, 3, 4});
  for (int guess = 1; guess <= 10; ++guess) {
    EXPECT_TRUE(CodeCovered());
    TapCheck();
    EXPECT_EQ(CurrentRow, guess);
  }
  Pass();
  for (int k = 1; k <= 10; ++k) {
    EXPECT_EQ(ExactCount[k], 0) << k;
    EXPECT_EQ(MisplacedCount[k], 3) << k;
  }
  EXPECT_EQ(GameRunning, 0);
  EXPECT_FALSE(CodeCovered());
  EXPECT_EQ(SoundStarts(1), 1);
  EXPECT_EQ(SoundStarts(0), 0);
  EXPECT_EQ(TextAt(112, 30), "0");  // the tenth row at the top
  EXPECT_EQ(TextAt(112, 10), "1");  // the code, uncovered; no entry row drawn over it
}

TEST_F(GameLogic, WinningTenthGuessByTouchIsNoLoss) {
  EnterByTouch({0, 1, 2, 3, 4});
  for (int guess = 1; guess <= 9; ++guess) TapCheck();
  EnterByTouch({1, 3, 7, 0, 8});
  TapCheck();
  Pass();
  EXPECT_EQ(CurrentRow, 10);
  EXPECT_EQ(ExactCount[10], 5);
  EXPECT_EQ(GameRunning, 0);
  EXPECT_EQ(SoundStarts(1), 0) << "declared lost before the row was scored";
  EXPECT_EQ(SoundStarts(0), 1);
}

// The tenth guess by touch leaves the game running for the rest of that pass; button 0 held in the
// same pass must not count an eleventh row that is never scored and never ends the game.
TEST_F(GameLogic, TenthGuessByTouchAndButtonTogetherStillEnds) {
  for (const bool wins : {false, true}) {
    NewGame();
    TheWorld().sounds.clear();
    EnterByTouch({0, 1, 2, 3, 4});
    for (int guess = 1; guess <= 9; ++guess) TapCheck();
    if (wins) EnterByTouch(Code());
    TheWorld().touchX = 40;
    TheWorld().touchY = 200;
    TheWorld().touchDown = 1;
    TheWorld().keys = {kButton0};
    Pass();
    TheWorld().touchDown = 0;
    TheWorld().keys.clear();
    for (int i = 0; i < 3; ++i) Pass();
    EXPECT_EQ(CurrentRow, 10) << wins;
    EXPECT_EQ(GameRunning, 0) << wins;
    EXPECT_EQ(ExactCount[10], wins ? 5 : 0) << wins;
    EXPECT_EQ(SoundStarts(wins ? 0 : 1), 1) << wins;
    EXPECT_EQ(SoundStarts(wins ? 1 : 0), 0) << wins;
  }
}

TEST_F(GameLogic, ButtonEntryClampsTheCursorAndDoesNotRepeat) {
  // CHECK refuses a repeated digit, by button and by touch.
  Press(kButton0);
  TapCheck();
  EXPECT_EQ(CurrentRow, 0);
  Press(kLeft);
  EXPECT_EQ(BoardCursorX, 110);
  Press(kUp, 3);  // held: one step only
  EXPECT_EQ(*InputRow.At(0), 1);
  Press(kRight);
  for (int i = 0; i < 3; ++i) Press(kUp);
  Press(kRight);
  for (int i = 0; i < 3; ++i) Press(kDown);  // 0 -> 9 -> 8 -> 7
  Press(kRight);
  Press(kRight);
  for (int i = 0; i < 2; ++i) Press(kDown);
  for (int i = 0; i < 3; ++i) Press(kRight);
  EXPECT_EQ(BoardCursorX, 190);
  EXPECT_EQ(std::vector<double>({*InputRow.At(0), *InputRow.At(1), *InputRow.At(2), *InputRow.At(3),
                                 *InputRow.At(4)}),
            std::vector<double>({1, 3, 7, 0, 8}));
  Press(kButton0);
  EXPECT_EQ(CurrentRow, 1);
  EXPECT_EQ(*GuessRow(1).At(2), 7);
  EXPECT_EQ(BoardCursorY, 190);  // the entry row moved up, keeping its digits
  EXPECT_EQ(*InputRow.At(4), 8);
  EXPECT_EQ(GameRunning, 0);
  EXPECT_EQ(SoundStarts(0), 1);
}

TEST_F(GameLogic, OptionsPanelHidesGuessesAndTheCountdownRunsOut) {
  Press(kButton6);
  EXPECT_EQ(PanelOpen, 1);
  Tap(150, 60);  // "Quibbleton Off"
  EXPECT_EQ(HideGuesses, 1);
  EXPECT_EQ(TextAt(85, 52), "Quibbleton On");
  Press(kDown);
  EXPECT_EQ(OptionCursorY, 80);
  Press(kDown);
  EXPECT_EQ(OptionCursorY, 50);
  Press(kUp);
  EXPECT_EQ(OptionCursorY, 80);
  Tap(150, 90);  // "Time"
  EXPECT_EQ(TimerOn, 1);
  EXPECT_EQ(TextAt(139, 10) + TextAt(145, 10) + TextAt(154, 10), "1:59");
  Press(kButton6);
  EXPECT_EQ(PanelOpen, 0);

  // A submitted row keeps its score but hides its digits; the panel stays shut from now on.
  EnterByTouch({0, 1, 2, 3, 4});
  TapCheck();
  Pass();
  EXPECT_EQ(TextAt(112, 210), "");
  EXPECT_EQ(TextAt(225, 210), "3");
  Press(kButton6);
  EXPECT_EQ(PanelOpen, 0);

  // Count the seconds down: one tick per pass of a little over a second.
  bool sawOhFive = false;
  while (TimerOn == 1) {
    TheWorld().elapsedMs += 1001;
    Pass();
    if (TextAt(139, 10) == "1" && TextAt(154, 10) == "0" && TextAt(164, 10) == "5")
      sawOhFive = true;
  }
  EXPECT_TRUE(sawOhFive);
  EXPECT_EQ(GameRunning, 0);
  EXPECT_EQ(HideGuesses, 0);
  EXPECT_EQ(SoundStarts(1), 1);
  Pass();
  EXPECT_EQ(TextAt(145, 10), "");    // the countdown is gone
  EXPECT_EQ(TextAt(112, 210), "0");  // and the digits are back
}

}  // namespace
