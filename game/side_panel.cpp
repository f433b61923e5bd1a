// The side panel: button column, options panel with its credits, the countdown, exit and CHECK.
#include <initializer_list>

#include "game/game_builtins.h"
#include "game/game_state.h"

namespace {

bool Touched(const ScreenBox& b) {
  return BoxesOverlap(TouchX, TouchY, 2, 2, b.x, b.y, b.w, b.h) != 0 && TouchButton1 == 1;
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
  PlaceSprite(kSpriteInfoBox, 80, 48);
  PlaceSprite(kSpriteOptionBox, kOptionBoxX, kHideOptionY);
  DrawText(HideGuesses == 1 ? Texts().on : Texts().off, 85, 52);
  if (Touched(kHideOptionBox) && TouchLatch == 0 && HideGuesses == 0 && CurrentRow < 1) {
    HideGuesses = 1;
    OptionCursorY = kHideOptionY;
    TouchLatch = 1;
  }
  if (Touched(kHideOptionBox) && TouchLatch == 0 && HideGuesses == 1) {
    TouchLatch = 1;
    OptionCursorY = kHideOptionY;
    HideGuesses = 0;
  }
  if (IsKeyHeld(kScanDown) != 0 && KeyLatch == 0) {
    KeyLatch = 1;
    OptionCursorY = OptionCursorY + kOptionStep;
  }
  if (IsKeyHeld(kScanUp) != 0 && KeyLatch == 0) {
    KeyLatch = 1;
    OptionCursorY = OptionCursorY - kOptionStep;
  }
  if (OptionCursorY > kTimeOptionY) {
    OptionCursorY = kHideOptionY;
  } else if (OptionCursorY < kHideOptionY) {
    OptionCursorY = kTimeOptionY;
  }
  if (OptionCursorY == kHideOptionY && IsKeyHeld(kScanReturn) == 1) SwitchByKey(HideGuesses);
  if (OptionCursorY == kTimeOptionY && IsKeyHeld(kScanReturn) == 1) SwitchByKey(TimerOn);
  if (IsKeyHeld(kScanReturn) == 0 && IsKeyHeld(kScanDown) == 0 && IsKeyHeld(kScanTab) == 0 &&
      IsKeyHeld(kScanUp) == 0)
    KeyLatch = 0;
  PlaceSprite(kSpriteOptionBox, kOptionBoxX, kTimeOptionY);
  DrawText(Texts().time, 132, 82);
  if (Touched(kTimeOptionBox) && TouchLatch == 0 && TimerOn == 0 && CurrentRow < 1) {
    OptionCursorY = kTimeOptionY;
    TimerOn = 1;
    TouchLatch = 1;
  }
  if (Touched(kTimeOptionBox) && TouchLatch == 0 && TimerOn == 1) {
    TouchLatch = 1;
    OptionCursorY = kTimeOptionY;
    TimerOn = 0;
  }
  PlaceSprite(kSpriteOptionCursor, kOptionBoxX, OptionCursorY);
  SelectFont(kFontCredits);
  DrawText(Texts().credit1, 81, 128);
  DrawText(Texts().credit2, 112, 143);
  DrawText(Texts().credit3, 125, 158);
  SelectFont(kFontMain);
}

void Countdown() {
  if (TimerOn == 0) {
    TimerMinutes = 2;
    TimerSeconds = 0;
  }
  if (TimerOn == 1 && CurrentRow < 10) {
    TimerNow = QueryElapsedTime();
    if (TimerNow > TimerLastTick + 1000) {
      TimerSeconds = TimerSeconds - 1;
      TimerLastTick = TimerNow;
    }
    if (TimerMinutes >= 0 && TimerSeconds < 0) {
      TimerSeconds = 59;
      TimerMinutes = TimerMinutes - 1;
    }
    if (TimerMinutes < 0) {
      TimerMinutes = 0;
      TimerSeconds = 0;
      GameRunning = 0;
      TimerOn = 0;
      HideGuesses = 0;
      if (!LossSoundStarted) {
        LossSoundStarted = true;
        LossSoundHandle = StartSoundEffect(kSoundLoss, 0, 1);
      }
    }
    if (CurrentRow < 10) {
      DrawNumber(TimerMinutes, 139, kCodeY);
      DrawText(Texts().colon, 145, kCodeY);
      if (TimerSeconds >= 10) {
        DrawNumber(TimerSeconds, 154, kCodeY);
      } else {
        DrawText(Texts().zero, 154, kCodeY);
        DrawNumber(TimerSeconds, 164, kCodeY);
      }
    }
  }
}

}  // namespace

void SidePanel() {
  PlaceSprite(kSpriteButtons, 8, 10);
  if (CurrentRow == 0) {
    if (Touched(kOptionsBox) && TouchLatch == 0 && PanelOpen == 0) {
      TouchLatch = 1;
      PanelOpen = 1;
    }
    if (Touched(kOptionsBox) && TouchLatch == 0 && PanelOpen == 1) {
      PanelOpen = 0;
      TouchLatch = 1;
    }
    if (IsKeyHeld(kScanTab) != 0 && KeyLatch == 0 && PanelOpen == 0) {
      KeyLatch = 1;
      PanelOpen = 1;
    }
    if (IsKeyHeld(kScanTab) != 0 && KeyLatch == 0 && PanelOpen == 1) {
      PanelOpen = 0;
      KeyLatch = 1;
    }
  }
  if (PanelOpen == 1) OptionsPanel();
  Countdown();
  if (Touched(kExitBox)) {
    BusyWaitMilliseconds(500);
    EndCommand();
  }
  if (IsKeyHeld(kScanEscape) != 0) {
    BusyWaitMilliseconds(500);
    EndCommand();
  }
  if (GuessIsValid()) {
    PlaceSprite(kSpriteCheckOn, kCheckSpriteX, kCheckSpriteY);
    if (Touched(kCheckBox) && TouchLatch == 0 && PanelOpen == 0 && GameRunning == 1) {
      TouchLatch = 1;
      CurrentRow = CurrentRow + 1;
      StoreGuessRow();
    }
  } else {
    PlaceSprite(kSpriteCheckOff, kCheckSpriteX, kCheckSpriteY);
  }
  DrawText(Texts().check, kCheckTextX, kCheckTextY);
}
