// Quibbleton's shared state and procedures.
//
// The game is a set of procedures without arguments that share the globals below, every value a
// double as the game language keeps it. One pass of GameMain's loop is one frame: it reads the
// touch screen, draws the board (UpdateBoardFrame, which scores the rows and runs the side panel),
// takes the buttons (HandleBoardInput) and presents the frame.
//
// Board geometry on the 320 x 240 screen: cells of 20 x 20 pixels, five columns from x 109 and ten
// rows from y 29; guess row k (1 = first) is drawn at y 210 - 20 (k - 1); the guess being entered
// sits one row above the last submitted one.
#pragma once

#include "runtime/arrays.h"

// Built empty by InitGameArrays before the program runs, dimensioned by GameMain.
extern NumberArray& HiddenCode;  // 5 distinct digits
extern NumberArray& InputRow;    // 35 elements; 0..4 hold the guess being entered
// Submitted guess k = 1..10.
NumberArray& GuessRow(int k);

extern double CurrentRow;   // guesses submitted, 0..10
extern double GameRunning;  // 1 while the code is hidden and input is taken
extern double PanelOpen;    // the options panel is shown
extern double TouchLatch;   // a touch acted; cleared when the pen lifts
extern double KeyLatch;     // a button acted; cleared when the buttons concerned are released
extern double HideGuesses;  // option "Quibbleton On": earlier guesses' digits are not drawn
extern double TimerOn;      // option "Time": the two-minute countdown
extern double TimerMinutes;
extern double TimerSeconds;
extern double TimerLastTick;  // elapsed ms of the last counted second; a new game keeps it
extern double TimerNow;
extern double BoardCursorX;  // pixel position of the button-driven cursor
extern double BoardCursorY;
extern double OptionCursorY;  // 50 or 80
extern double WinSoundHandle;
extern double LossSoundHandle;
// Each sound starts once per game. A handle of 0 is a real handle (slot 0 on channel 0), so the
// starts are remembered apart from the handles.
extern bool WinSoundStarted;
extern bool LossSoundStarted;
extern double TouchX, TouchY, TouchButton1, TouchButton2;  // no procedure reads TouchButton2
extern double ScreenWidth, ScreenHeight;
extern double CellWidth, CellHeight;
// Loop counters shared by the procedures; LoopJ is one of the game's globals though none uses it.
extern double LoopI, LoopJ;
// Per guess row k = 1..10 (index 0 unused): the score and the flags it is summed from.
extern double ExactCount[11];
extern double MisplacedCount[11];
extern double ExactFlag[11][5];
extern double MisplacedFlag[11][5];
// The highest row scored in the current frame: a row submitted after the scoring (by touch, from
// the side panel) is decided in the next frame, once it has a score.
extern double ScoredRows;

void InitGameArrays();
void GameMain();
// GameMain's parts: the start (settings, media, splash, array sizes) and one pass of its loop.
void StartGame();
void RunGamePass();
// The new-game routine: the lit button for one frame, silence, a fresh code, every value reset.
void NewGame();
// Draws HiddenCode afresh: five calls or more of RandomUpTo 9, each digit drawn again while it
// repeats an earlier one.
void DrawHiddenCode();
void UpdateBoardFrame();
void HandleBoardInput();
void StoreGuessRow();
void EvaluateGuesses();
void SidePanel();
// InputRow[0..4] pairwise different.
bool GuessIsValid();
