// The emulated blitter, driven through the console video device as the engine drives it, beside
// SDL 1.2's software blits on the same RGB565 surfaces doing the same work: a colour-keyed 32 x 32
// sprite, a 320 x 240 backdrop copy and a whole-screen fill. SDL gets its best settings (the
// sprite's key run-length encoded, the surfaces in the destination's format, no alpha). Each case is
// timed in rounds; the median round is reported, with the ratio emulator / SDL.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "console/console_screen.h"
#include "console/upper_memory.h"
#include "platform/emulator.h"

namespace {

constexpr uint16_t kKey = 0xF81F;
constexpr int kRounds = 15;

// Median nanoseconds per operation over kRounds rounds of `perRound` operations.
double MedianNs(int perRound, const std::function<void()>& op) {
  std::vector<double> rounds;
  for (int r = 0; r < kRounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < perRound; ++i) op();
    const auto end = std::chrono::steady_clock::now();
    rounds.push_back(std::chrono::duration<double, std::nano>(end - start).count() / perRound);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[kRounds / 2];
}

SDL_Surface* Surface565(int w, int h) {
  return SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 16, 0xF800, 0x07E0, 0x001F, 0);
}

void Sprite(uint16_t* pixels, int pitchPixels) {
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const int dx = x - 16, dy = y - 16;
      pixels[y * pitchPixels + x] =
          dx * dx + dy * dy < 14 * 14 ? static_cast<uint16_t>(0x0841 * (x ^ y)) : kKey;
    }
}

void Backdrop(uint16_t* pixels, int pitchPixels) {
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      pixels[y * pitchPixels + x] = static_cast<uint16_t>(x * 31 + y * 7);
}

void Report(const char* what, double emulated, double sdl) {
  std::printf("%-28s %12.0f ns %12.0f ns %8.2f\n", what, emulated, sdl, emulated / sdl);
}

}  // namespace

int main() {
  emu::Configure(emu::Config{});
  std::fflush(stdout);
  ConsoleScreen::Open(0, 320, 240, 0);
  std::printf("\n");

  uint16_t* sprite = static_cast<uint16_t*>(UpperMalloc(32 * 32 * 2));
  uint16_t* backdrop = static_cast<uint16_t*>(UpperMalloc(320 * 240 * 2));
  Sprite(sprite, 32);
  Backdrop(backdrop, 320);
  const uint32_t spritePhys = UpperToPhysical(sprite);
  const uint32_t backdropPhys = UpperToPhysical(backdrop);

  SDL_Surface* screen = Surface565(320, 240);
  SDL_Surface* sdlSprite = Surface565(32, 32);
  SDL_Surface* sdlBackdrop = Surface565(320, 240);
  Sprite(static_cast<uint16_t*>(sdlSprite->pixels), sdlSprite->pitch / 2);
  Backdrop(static_cast<uint16_t*>(sdlBackdrop->pixels), sdlBackdrop->pitch / 2);
  SDL_SetColorKey(sdlSprite, SDL_SRCCOLORKEY | SDL_RLEACCEL, kKey);

  // The same sprite positions for both: a walk over the screen, odd and even columns alike.
  int pos = 0;
  auto next = [&](int* x, int* y) {
    pos = (pos + 37) % (288 * 208);
    *x = pos % 288;
    *y = pos / 288;
  };

  std::printf("%-28s %15s %15s %8s\n", "operation (median per op)", "emulated", "SDL 1.2", "ratio");
  for (int repeat = 0; repeat < 2; ++repeat) {
    const double emuSprite = MedianNs(20000, [&] {
      int x, y;
      next(&x, &y);
      ConsoleScreen::BlitKeyed(spritePhys, 0, 0, 64, x, y, 32, 32, kKey);
    });
    const double sdlSpriteNs = MedianNs(20000, [&] {
      int x, y;
      next(&x, &y);
      SDL_Rect d{static_cast<Sint16>(x), static_cast<Sint16>(y), 32, 32};
      SDL_BlitSurface(sdlSprite, nullptr, screen, &d);
    });
    Report("keyed 32x32 sprite", emuSprite, sdlSpriteNs);

    const double emuCopy =
        MedianNs(500, [&] { ConsoleScreen::BlitCopy(backdropPhys, 0, 0, 640, 0, 0, 320, 240); });
    const double sdlCopy = MedianNs(500, [&] {
      SDL_Rect d{0, 0, 320, 240};
      SDL_BlitSurface(sdlBackdrop, nullptr, screen, &d);
    });
    Report("320x240 backdrop copy", emuCopy, sdlCopy);

    const double emuFill = MedianNs(500, [&] { ConsoleScreen::FillRect(0, 0, 320, 240, 0x1234); });
    const double sdlFill = MedianNs(500, [&] { SDL_FillRect(screen, nullptr, 0x1234); });
    Report("320x240 fill", emuFill, sdlFill);
  }

  // The same pictures came out of both.
  ConsoleScreen::BlitCopy(backdropPhys, 0, 0, 640, 0, 0, 320, 240);
  ConsoleScreen::BlitKeyed(spritePhys, 0, 0, 64, 101, 50, 32, 32, kKey);
  SDL_Rect full{0, 0, 320, 240}, at{101, 50, 32, 32};
  SDL_BlitSurface(sdlBackdrop, nullptr, screen, &full);
  SDL_BlitSurface(sdlSprite, nullptr, screen, &at);
  bool same = true;
  for (int y = 0; y < 240; ++y)
    same = same && std::memcmp(ConsoleScreen::backBuffer + y * 320,
                               static_cast<uint8_t*>(screen->pixels) + y * screen->pitch, 640) == 0;
  std::printf("\nsame pixels: %s\n", same ? "yes" : "NO");

  SDL_FreeSurface(sdlSprite);
  SDL_FreeSurface(sdlBackdrop);
  SDL_FreeSurface(screen);
  UpperFree(sprite);
  UpperFree(backdrop);
  return same ? 0 : 1;
}
