// A recording stand-in for the built-ins the game calls, so that the game's procedures run frame by
// frame inside a test: touch and buttons are set by the test, drawing and sound starts are logged,
// and the clock is a plain number.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace game_fakes {

struct Draw {
  std::string text;  // DrawText's text, or DrawNumber's number as %g
  double x, y;
  int font;
};
struct Sprite {
  double sprite, x, y;
};
struct SoundStart {
  double slot, handle;
};

struct World {
  // Input, set by the test.
  double touchX = 0, touchY = 0, touchDown = 0;
  std::set<int> keys;  // scan codes held
  double elapsedMs = 0;
  // Output of the current frame (cleared by each present).
  std::vector<Draw> texts;
  std::vector<Sprite> sprites;
  std::vector<Draw> fills;  // FillBox: text = colour
  // Whole run.
  std::vector<SoundStart> sounds;
  std::vector<std::vector<Draw>> presentedTexts;  // the texts of every presented frame
  std::vector<Draw> presentedFills;               // the boxes of the last presented frame
  int presents = 0;
  int busyWaits = 0;
  int nextChannel = 0;  // the channel the next sound start lands on
  int font = 0;
};

World& TheWorld();
void Reset();

}  // namespace game_fakes
