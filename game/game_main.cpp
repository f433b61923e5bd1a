// The game's globals, its arrays, the start of the game, the new-game routine and the main loop.
#include <cstdlib>
#include <new>
#include <utility>

#include "game/game_builtins.h"
#include "game/game_state.h"

namespace {

constexpr double kGreen = 65280;

void Light(const ScreenBox& b) { FillBox(b.x, b.y, b.w, b.h, kGreen); }

// The twelve arrays live in storage of their own, built by InitGameArrays and released by at-exit
// handlers that it registers, so that their release takes its place among the engine's.
constexpr int kArrayCount = 12;
// Raw bytes, not objects: the references below are bound to this storage during static
// initialisation, and InitGameArrays must build the arrays in place before any of them is used.
alignas(NumberArray) unsigned char arrayStorage[kArrayCount][sizeof(NumberArray)];

NumberArray& ArrayAt(int i) {
  return *std::launder(reinterpret_cast<NumberArray*>(arrayStorage[i]));
}

// Each index gets a handler of its own, so atexit runs the releases in reverse order of
// registration: array 11 first, array 0 last.
template <int I>
void ReleaseGameArray() {
  ArrayAt(I).~NumberArray();
}

template <int... I>
void RegisterReleases(std::integer_sequence<int, I...>) {
  (std::atexit(ReleaseGameArray<I>), ...);
}

void LoadSprite(const char* name, double slot) { LOADSPRITE(EngineString::FromText(name), slot); }

void LoadFont(const char* name, double slot) { FontFromFile(EngineString::FromText(name), slot); }

void LoadSound(const char* name, double slot) {
  SoundEffectFromFile(EngineString::FromText(name), slot, 1);
}

}  // namespace

NumberArray& HiddenCode = ArrayAt(0);
NumberArray& InputRow = ArrayAt(1);
// Guess rows are numbered 1 to 10 and take slots 2 to 11; for example, GuessRow(10) is
// ArrayAt(11), the last of the twelve.
NumberArray& GuessRow(int k) { return ArrayAt(1 + k); }

double CurrentRow, GameRunning, PanelOpen, TouchLatch, KeyLatch, HideGuesses, TimerOn;
double TimerMinutes, TimerSeconds, TimerLastTick, TimerNow;
double BoardCursorX, BoardCursorY, OptionCursorY;
double WinSoundHandle, LossSoundHandle;
bool WinSoundStarted, LossSoundStarted;
double TouchX, TouchY, TouchButton1, TouchButton2;
double ScreenWidth, ScreenHeight, CellWidth, CellHeight;
double LoopI, LoopJ;
// Indexed by guess row 1 to 10, like GuessRow; entry 0 is never set by the code here.
double ExactCount[11], MisplacedCount[11], ExactFlag[11][5], MisplacedFlag[11][5];
double ScoredRows;

void InitGameArrays() {
  // A second call must neither build the arrays again over live ones nor register their releases
  // twice.
  static bool done = false;
  if (done) return;
  done = true;
  for (int i = 0; i < kArrayCount; ++i) new (arrayStorage[i]) NumberArray();
  RegisterReleases(std::make_integer_sequence<int, kArrayCount>());
}

void DrawHiddenCode() {
  for (int i = 0; i < 5; ++i) {
    bool repeated;
    // Digit i is drawn again until it differs from every earlier digit, so the code has five
    // distinct digits, as GuessIsValid demands of a guess.
    do {
      *HiddenCode.At(i) = RandomUpTo(9);
      repeated = false;
      for (int j = 0; j < i; ++j) repeated = repeated || *HiddenCode.At(j) == *HiddenCode.At(i);
    } while (repeated);
  }
}

void NewGame() {
  // The light and the old board are presented in one frame before anything is reset, so the press
  // shows for that frame.
  Light(kNewGameLight);
  UpdateBoardFrame();
  PresentFrame();
  SilenceAllSounds();
  DrawHiddenCode();
  CurrentRow = 0;
  for (int c = 0; c < 5; ++c) *InputRow.At(c) = 0;
  for (int k = 1; k <= 10; ++k) {
    ExactCount[k] = 0;
    MisplacedCount[k] = 0;
    for (int p = 0; p < 5; ++p) {
      ExactFlag[k][p] = 0;
      MisplacedFlag[k][p] = 0;
    }
  }
  TouchLatch = 0;
  KeyLatch = 0;
  HideGuesses = 0;
  TimerOn = 0;
  TimerSeconds = 0;
  PanelOpen = 0;
  WinSoundHandle = 0;
  LossSoundHandle = 0;
  WinSoundStarted = false;
  LossSoundStarted = false;
  GameRunning = 1;
  // Two minutes are set, but the timer stays off until something sets TimerOn.
  TimerMinutes = 2;
  BoardCursorX = kEntryX;
  BoardCursorY = kFirstRowY;
  OptionCursorY = kHideOptionY;
}

void StartGame() {
  SetFrameRateCap(60);
  SetPackContainers(EngineString::FromText("Media.tkb"), EngineString::FromText(""));
  SetPointerShown(0);
  SetQuitCombo(1);
  // The fonts load with key colour 0; the sounds and pictures after them load with the default key
  // colour.
  SetKeyColour(0);
  LoadFont("Media/smalfont.bmp", kFontMain);
  LoadFont("Media/smalfont1.bmp", kFontCredits);
  SelectFont(kFontMain);
  SetKeyColour(kDefaultKeyColour);
  LoadSound("Media/win.wav", kSoundWin);
  LoadSound("Media/Loose.wav", kSoundLoss);

  // The splash, with the loss sound, for a second.
  LoadSprite("Media/gp2x-f200-zembril-compo.png", kSpriteSplash);
  StartSoundEffect(kSoundLoss, 0, 1);
  PlaceSprite(kSpriteSplash, 0, 0);
  PresentFrame();
  // The splash stays up for one second of busy waiting before the other pictures load.
  BusyWaitMilliseconds(1000);

  LoadSprite("Media/Buttons2.bmp", kSpriteButtons);
  LoadSprite("Media/check.bmp", kSpriteCheckOff);
  LoadSprite("Media/check1.bmp", kSpriteCheckOn);
  LoadSprite("Media/Frame.bmp", kSpriteCellFrame);
  LoadSprite("Media/Wrong.bmp", kSpriteMisplaced);
  LoadSprite("Media/Right.bmp", kSpriteExact);
  LoadSprite("Media/InfoBox1.bmp", kSpriteInfoBox);
  LoadSprite("Media/ModeRect.bmp", kSpriteOptionBox);
  LoadBackdropPicture(EngineString::FromText("Media/back.bmp"));
  LoadSprite("media/smile.bmp", kSpriteSmile);

  QueryScreenSize(ScreenWidth, ScreenHeight);
  // Only 320 and 640 wide, and 240 and 480 high, set a cell size; for example, 320 x 240 gives 20
  // x 20. Any other size leaves the values as they were.
  if (ScreenWidth == 320) CellWidth = 20;
  if (ScreenHeight == 240) CellHeight = 20;
  if (ScreenWidth == 640) CellWidth = 30;
  if (ScreenHeight == 480) CellHeight = 30;

  LoadSprite("Media/Square1.bmp", kSpriteCursor);
  LoadSprite("Media/Rect.bmp", kSpriteOptionCursor);

  HiddenCode.Dimension(5);
  InputRow.Dimension(35);
  for (int k = 1; k <= 10; ++k) GuessRow(k).Dimension(5);
}

void RunGamePass() {
  // Touch is read once per pass, so every check below sees the same position and buttons.
  ReadTouchState(TouchX, TouchY, TouchButton1, TouchButton2);
  if (IsKeyHeld(kScanReturn) != 0 && PanelOpen == 0) NewGame();
  // The options light is drawn before the board frame, and the new-game light only inside NewGame.
  if (PanelOpen == 1) Light(kOptionsLight);
  UpdateBoardFrame();
  // With the options panel open, the board takes no button input.
  if (PanelOpen == 0) HandleBoardInput();
  const bool newGameTouched = BoxesOverlap(TouchX, TouchY, 2, 2, kNewGameBox.x, kNewGameBox.y,
                                           kNewGameBox.w, kNewGameBox.h) != 0;
  // A new game needs a touch on the button with button 1 down, no latched touch and the panel
  // closed.
  if (newGameTouched && TouchButton1 == 1 && TouchLatch == 0 && PanelOpen == 0) {
    TouchLatch = 1;
    NewGame();
  }
  PresentFrame();
}

void GameMain() {
  // Media and arrays are set up once, then a fresh game is dealt before the first pass.
  StartGame();
  NewGame();
  // The program ends from inside a pass only: exit button, exit key, quit combination or an error.
  for (;;) RunGamePass();
}
