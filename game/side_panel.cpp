// The side panel: button column, options panel with its credits, the countdown, exit and CHECK.
#include <initializer_list>

#include "game/game_builtins.h"
#include "game/game_state.h"

namespace {

// A touch counts when a 2 x 2 box at the pen overlaps the area and button 1 is down. No latch is
// tested here, so callers test TouchLatch themselves.
bool Touched(double x, double y, double w, double h) {
  return BoxesOverlap(TouchX, TouchY, 2, 2, x, y, w, h) != 0 && TouchButton1 == 1;
}

// The texts the panel draws, made once.
struct PanelTexts {
  EngineString on = EngineString::FromText("Quibbleton On");
  EngineString off = EngineString::FromText("Quibbleton Off");
  EngineString time = EngineString::FromText("Time");
  EngineString credit1 = EngineString::FromText("by Harlowend, 2008");
  EngineString credit2 = EngineString::FromText("Version 1.0");
  EngineString credit3 = EngineString::FromText("Freeware");
  EngineString colon = EngineString::FromText(":");
  EngineString zero = EngineString::FromText("0");
  EngineString check = EngineString::FromText("CHECK");
};

// At namespace scope rather than made at first use: a function-local static takes a guard, a
// library call at every use on ARMv5 and older.
const PanelTexts texts;

const PanelTexts& Texts() { return texts; }

// Option switching by button 5 while the cursor stands on the option.
void SwitchByKey(double& option) {
  // The first branch sets KeyLatch, which keeps the second from undoing the change in the same
  // call, so each press flips the option once.
  if (option == 0 && KeyLatch == 0) {
    option = 1;
    KeyLatch = 1;
  }
  if (option == 1 && KeyLatch == 0) {
    KeyLatch = 1;
    option = 0;
  }
}

void OptionsPanel() {
  PlaceSprite(300, 80, 48);
  PlaceSprite(301, 82, 50);
  DrawText(HideGuesses == 1 ? Texts().on : Texts().off, 85, 52);
  // Either option can be switched on by touch only before the first guess is submitted, but it can
  // be switched off at any time. Setting TouchLatch keeps the following test from flipping the
  // option straight back.
  if (Touched(80, 50, 160, 20) && TouchLatch == 0 && HideGuesses == 0 && CurrentRow < 1) {
    HideGuesses = 1;
    OptionCursorY = 50;
    TouchLatch = 1;
  }
  if (Touched(80, 50, 160, 20) && TouchLatch == 0 && HideGuesses == 1) {
    TouchLatch = 1;
    OptionCursorY = 50;
    HideGuesses = 0;
  }
  if (IsKeyHeld(208) != 0 && KeyLatch == 0) {
    KeyLatch = 1;
    OptionCursorY = OptionCursorY + 30;
  }
  if (IsKeyHeld(200) != 0 && KeyLatch == 0) {
    KeyLatch = 1;
    OptionCursorY = OptionCursorY - 30;
  }
  // Moving past either end wraps the cursor: 80 + 30 goes back to 50, and 50 - 30 goes to 80.
  if (OptionCursorY > 80) {
    OptionCursorY = 50;
  } else if (OptionCursorY < 50) {
    OptionCursorY = 80;
  }
  if (OptionCursorY == 50 && IsKeyHeld(28) == 1) SwitchByKey(HideGuesses);
  if (OptionCursorY == 80 && IsKeyHeld(28) == 1) SwitchByKey(TimerOn);
  // KeyLatch is freed only once keys 28, 208, 15 and 200 are all up, so holding one of them acts
  // once.
  if (IsKeyHeld(28) == 0 && IsKeyHeld(208) == 0 && IsKeyHeld(15) == 0 && IsKeyHeld(200) == 0)
    KeyLatch = 0;
  PlaceSprite(301, 82, 80);
  DrawText(Texts().time, 132, 82);
  if (Touched(82, 80, 160, 20) && TouchLatch == 0 && TimerOn == 0 && CurrentRow < 1) {
    OptionCursorY = 80;
    TimerOn = 1;
    TouchLatch = 1;
  }
  if (Touched(82, 80, 160, 20) && TouchLatch == 0 && TimerOn == 1) {
    TouchLatch = 1;
    OptionCursorY = 80;
    TimerOn = 0;
  }
  PlaceSprite(3, 82, OptionCursorY);
  SelectFont(2);
  DrawText(Texts().credit1, 81, 128);
  DrawText(Texts().credit2, 112, 143);
  DrawText(Texts().credit3, 125, 158);
  SelectFont(1);
}

void Countdown() {
  // With the timer off, the clock stays at 2:00, the start of a countdown.
  if (TimerOn == 0) {
    TimerMinutes = 2;
    TimerSeconds = 0;
  }
  if (TimerOn == 1 && CurrentRow < 10) {
    TimerNow = QueryElapsedTime();
    // A second is counted when more than 1000 ms have passed since the last counted one, at most
    // one per frame.
    if (TimerNow > TimerLastTick + 1000) {
      TimerSeconds = TimerSeconds - 1;
      TimerLastTick = TimerNow;
    }
    // Example: at 0:00 the next second gives seconds -1, which rolls to minutes -1 and seconds 59;
    // the test below then ends the game.
    if (TimerMinutes >= 0 && TimerSeconds < 0) {
      TimerSeconds = 59;
      TimerMinutes = TimerMinutes - 1;
    }
    if (TimerMinutes < 0) {
      TimerMinutes = 0;
      TimerSeconds = 0;
      // Running out stops input and the timer and shows every earlier guess. The flag lets the
      // loss sound start only once per game.
      GameRunning = 0;
      TimerOn = 0;
      HideGuesses = 0;
      if (!LossSoundStarted) {
        LossSoundStarted = true;
        LossSoundHandle = StartSoundEffect(1, 0, 1);
      }
    }
    if (CurrentRow < 10) {
      DrawNumber(TimerMinutes, 139, 10);
      DrawText(Texts().colon, 145, 10);
      // Seconds below 10 get a leading 0 drawn in front, so 1:05 is not shown as 1:5.
      if (TimerSeconds >= 10) {
        DrawNumber(TimerSeconds, 154, 10);
      } else {
        DrawText(Texts().zero, 154, 10);
        DrawNumber(TimerSeconds, 164, 10);
      }
    }
  }
}

}  // namespace

void SidePanel() {
  PlaceSprite(100, 8, 10);
  // The options panel can be opened or closed only while no guess has been submitted.
  if (CurrentRow == 0) {
    if (Touched(10, 50, 70, 28) && TouchLatch == 0 && PanelOpen == 0) {
      TouchLatch = 1;
      PanelOpen = 1;
    }
    if (Touched(10, 50, 70, 28) && TouchLatch == 0 && PanelOpen == 1) {
      PanelOpen = 0;
      TouchLatch = 1;
    }
    if (IsKeyHeld(15) != 0 && KeyLatch == 0 && PanelOpen == 0) {
      KeyLatch = 1;
      PanelOpen = 1;
    }
    if (IsKeyHeld(15) != 0 && KeyLatch == 0 && PanelOpen == 1) {
      PanelOpen = 0;
      KeyLatch = 1;
    }
  }
  if (PanelOpen == 1) OptionsPanel();
  Countdown();
  // Exit, by a touch on this area or by key 1, waits half a second before ending.
  if (Touched(10, 90, 70, 28)) {
    BusyWaitMilliseconds(500);
    EndCommand();
  }
  if (IsKeyHeld(1) != 0) {
    BusyWaitMilliseconds(500);
    EndCommand();
  }
  if (GuessIsValid()) {
    PlaceSprite(102, 8, 178);
    // A valid guess is submitted by touch only while the panel is closed and the game is running.
    // CurrentRow grows before StoreGuessRow runs.
    if (Touched(10, 180, 66, 40) && TouchLatch == 0 && PanelOpen == 0 && GameRunning == 1) {
      TouchLatch = 1;
      CurrentRow = CurrentRow + 1;
      StoreGuessRow();
    }
  } else {
    PlaceSprite(101, 8, 178);
  }
  DrawText(Texts().check, 14, 192);
}
