#include "tests/game/game_fakes.h"

#include <algorithm>
#include <cstdio>

#include "game/game_builtins.h"

namespace game_fakes {

World& TheWorld() {
  static World world;
  return world;
}

namespace {
// Runs at each frame step. Texts are appended to presentedTexts, fills overwrite presentedFills,
// and sprites are simply dropped.
void Present() {
  World& w = TheWorld();
  w.presentedTexts.push_back(w.texts);
  w.presentedFills = w.fills;
  w.texts.clear();
  w.sprites.clear();
  w.fills.clear();
  ++w.presents;
}
}  // namespace

// Call before each test. World() zeroes the input, logs and counters, and the hook is installed
// again each time.
void Reset() {
  TheWorld() = World();
  SetFrameStepHook(Present);
}

}  // namespace game_fakes

using game_fakes::TheWorld;

namespace {
// With %.10g, whole numbers up to ten digits print plainly, so the colour 1644825 becomes
// "1644825" for tests to compare as text.
std::string Number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.10g", v);
  return buffer;
}
}  // namespace

void PlaceSprite(double sprite, double x, double y) {
  TheWorld().sprites.push_back({sprite, x, y});
}
void FillBox(double x, double y, double, double, double colour) {
  TheWorld().fills.push_back({Number(colour), x, y, 0});
}
void DrawText(const EngineString& text, double x, double y) {
  TheWorld().texts.push_back({text.Text(), x, y, TheWorld().font});
}
void DrawNumber(double number, double x, double y) {
  TheWorld().texts.push_back({Number(number), x, y, TheWorld().font});
}
void LOADSPRITE(const EngineString&, double) {}
void FontFromFile(const EngineString&, double font) { TheWorld().font = static_cast<int>(font); }
void LoadBackdropPicture(const EngineString&) {}
void SetKeyColour(double) {}
void SelectFont(double font) { TheWorld().font = static_cast<int>(font); }
double QueryScreenSize(double& width, double& height) {
  width = 320;
  height = 240;
  return 0;
}
// Negative sizes are handled through min and max, and touching edges count as overlap. For
// example, x 0 w 10 against x 10 w 5 gives start 10 and end 10, so the result is 1.
double BoxesOverlap(double x1, double y1, double w1, double h1, double x2, double y2, double w2,
                    double h2) {
  auto overlap = [](double a, double aw, double b, double bw) {
    const double start = std::max(std::min(a, a + aw), std::min(b, b + bw));
    const double end = std::min(std::max(a, a + aw), std::max(b, b + bw));
    return start <= end;
  };
  return overlap(x1, w1, x2, w2) && overlap(y1, h1, y2, h2) ? 1.0 : 0.0;
}
void SetFrameRateCap(double) {}
void ReadTouchState(double& x, double& y, double& button1, double& button2) {
  x = TheWorld().touchX;
  y = TheWorld().touchY;
  button1 = TheWorld().touchDown;
  button2 = 0;
}
double IsKeyHeld(double code) { return TheWorld().keys.count(static_cast<int>(code)) ? 1.0 : 0.0; }
void SetPointerShown(double) {}

void SoundEffectFromFile(const EngineString&, double, double) {}
double StartSoundEffect(double slot, double, double) {
  // As the mixer does: the first free channel; slot 0 on channel 0 gives the handle 0.
  const double handle = slot * 256 + TheWorld().nextChannel++;
  // Slot 1 started second gives 1*256+1 = 257. The channel counter goes back to 0 only in
  // SilenceAllSounds or Reset.
  TheWorld().sounds.push_back({slot, handle});
  return handle;
}
double IsSoundChannelBusy(double) { return 0; }
void SilenceAllSounds() { TheWorld().nextChannel = 0; }

double QueryElapsedTime() { return TheWorld().elapsedMs; }
// A wait advances the fake clock at once by its length rather than sleeping.
void BusyWaitMilliseconds(double ms) {
  ++TheWorld().busyWaits;
  TheWorld().elapsedMs += ms;
}
void SetQuitCombo(double) {}
