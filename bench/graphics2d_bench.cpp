// The 2D device's drawing against SDL 1.2's software blitter, the same work on a 320 x 240 RGB565
// target in the same run: keyed sprites, the backdrop copy, blended and additive blits, fills, a
// stretch, a turn and a line of text. Each workload is one "frame" of its draws; every frame count
// is repeated, and the medians and their ratio are printed. Speed only: the engine's exact pixels
// are its tests' business.
//
// SDL gets its best settings: run-length encoded colour keys and per-surface alpha
// (SDL_RLEACCEL), surfaces in the target's own format. SDL 1.2 has no additive blit and no blended
// fill: those rows compare with its per-surface alpha blit of the same size. The turn compares with
// SDL_gfx's rotozoomSurface (an SDL 1.2 add-on) plus the blit of its result, when it is there.
#include <SDL/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_pictures.h"
#include "console/console_screen.h"
#include "graphics2d/graphics_commands.h"
#include "graphics2d/graphics_device.h"
#include "graphics2d/picture_files.h"
#include "platform/emulator.h"

#ifdef QB_BENCH_WITH_SDL_GFX
#include <SDL/SDL_rotozoom.h>
#endif

namespace {

using bench_pictures::MakePicture;

using Clock = std::chrono::steady_clock;

// Median microseconds per frame of `frame`, over `samples` samples of enough frames for ~10 ms.
double MedianMicros(const std::function<void()>& frame, int samples = 15) {
  int frames = 1;
  for (;;) {
    const auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) frame();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (us > 10000.0 || frames > (1 << 20)) break;
    frames *= 2;
  }
  std::vector<double> times;
  for (int s = 0; s < samples; ++s) {
    const auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) frame();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / frames);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The same pixels as an SDL surface in the target's format.
SDL_Surface* ToSdl(const Surface16& s) {
  SDL_Surface* out =
      SDL_CreateRGBSurface(SDL_SWSURFACE, s.width, s.height, 16, 0xF800, 0x07E0, 0x001F, 0);
  SDL_LockSurface(out);
  for (int y = 0; y < s.height; ++y) {
    std::copy(s.pixels + y * s.width, s.pixels + (y + 1) * s.width,
              reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(out->pixels) + y * out->pitch));
  }
  SDL_UnlockSurface(out);
  return out;
}

struct Row {
  std::string name;
  double pixels;  // per frame
  double engine;
  double sdl;  // < 0: no peer
};

}  // namespace

int main() {
  emu::Config config;
  config.strict = true;
  emu::Configure(config);
  auto* device = new OpenGLRainbows();
  GraphicsDevice = device;
  device->OpenScreen(0, 320, 240, 0, 60, 0, 1);

  RgbaImage image;
  MakePicture(image, 32, 32, true);
  device->sprites[1].FromRgba(image, kDefaultKeyColour, nullptr);
  MakePicture(image, 64, 64, false);
  device->sprites[2].FromRgba(image, kDefaultKeyColour, nullptr);
  device->spriteTable[2].width = device->spriteTable[2].textureWidth = 64;
  device->spriteTable[2].height = device->spriteTable[2].textureHeight = 64;
  MakePicture(image, 320, 240, false);
  device->screenSurfaces[0].FromRgba(image, static_cast<uint32_t>(kNoKey), nullptr);
  device->UseBuiltinFont(0);
  const char* text = "The quick brown fox jumps over the dog 1";  // 40 characters

  SDL_Init(0);
  SDL_Surface* screen =
      SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 16, 0xF800, 0x07E0, 0x001F, 0);
  SDL_Surface* sprite = ToSdl(device->sprites[1]);
  SDL_SetColorKey(sprite, SDL_SRCCOLORKEY | SDL_RLEACCEL, kDefaultKey565);
  SDL_Surface* big = ToSdl(device->sprites[2]);
  SDL_Surface* bigAlpha = ToSdl(device->sprites[2]);
  SDL_SetAlpha(bigAlpha, SDL_SRCALPHA | SDL_RLEACCEL, 128);
  SDL_Surface* backdrop = ToSdl(device->screenSurfaces[0]);
  SDL_Surface* box = SDL_CreateRGBSurface(SDL_SWSURFACE, 100, 50, 16, 0xF800, 0x07E0, 0x001F, 0);
  SDL_FillRect(box, nullptr, 0x07E0);
  SDL_SetAlpha(box, SDL_SRCALPHA | SDL_RLEACCEL, 128);
  SDL_Surface* glyphs[128];
  for (int i = 0; i < 128; ++i) {
    glyphs[i] = ToSdl(device->fonts[0].glyphs[i]);
    SDL_SetColorKey(glyphs[i], SDL_SRCCOLORKEY | SDL_RLEACCEL, 0);
  }
  SDL_Surface* stretched =
      SDL_CreateRGBSurface(SDL_SWSURFACE, 128, 128, 16, 0xF800, 0x07E0, 0x001F, 0);

  auto spritePos = [](int i, int& x, int& y) {
    x = (i * 37) % 288;
    y = (i * 53) % 208;
  };
  std::vector<Row> rows;
  auto run = [&rows](const std::string& name, double pixels, const std::function<void()>& engine,
                     const std::function<void()>& sdl) {
    const double e = MedianMicros(engine);
    const double s = sdl ? MedianMicros(sdl) : -1.0;
    rows.push_back({name, pixels, e, s});
  };

  run(
      "64 keyed 32x32 sprites", 64 * 1024,
      [&] {
        for (int i = 0; i < 64; ++i) {
          int x, y;
          spritePos(i, x, y);
          device->PlaceSprite(1, static_cast<float>(x), static_cast<float>(y));
        }
      },
      [&] {
        for (int i = 0; i < 64; ++i) {
          int x, y;
          spritePos(i, x, y);
          SDL_Rect r{static_cast<Sint16>(x), static_cast<Sint16>(y), 0, 0};
          SDL_BlitSurface(sprite, nullptr, screen, &r);
        }
      });
  run(
      "backdrop copy 320x240", 320 * 240, [&] { device->screenSurfaces[0].CopyToBackBuffer(); },
      [&] { SDL_BlitSurface(backdrop, nullptr, screen, nullptr); });
  run(
      "50% blend 64x64", 64 * 64,
      [&] {
        SetBlendMode(-0.5);
        device->PlaceSprite(2, 100, 100);
        SetBlendMode(0);
      },
      [&] {
        SDL_Rect r{100, 100, 0, 0};
        SDL_BlitSurface(bigAlpha, nullptr, screen, &r);
      });
  run(
      "additive 64x64 (SDL: alpha blit)", 64 * 64,
      [&] {
        SetBlendMode(0.5);
        device->PlaceSprite(2, 100, 100);
        SetBlendMode(0);
      },
      [&] {
        SDL_Rect r{100, 100, 0, 0};
        SDL_BlitSurface(bigAlpha, nullptr, screen, &r);
      });
  run(
      "20 fills 100x50", 20 * 5000,
      [&] {
        for (int i = 0; i < 20; ++i)
          device->FillBox(static_cast<float>(i * 11), static_cast<float>(i * 9), 100, 50, 0x00FF00);
      },
      [&] {
        for (int i = 0; i < 20; ++i) {
          SDL_Rect r{static_cast<Sint16>(i * 11), static_cast<Sint16>(i * 9), 100, 50};
          SDL_FillRect(screen, &r, 0x07E0);
        }
      });
  run(
      "20 blended fills 100x50 (SDL: alpha blit)", 20 * 5000,
      [&] {
        SetBlendMode(-0.5);
        for (int i = 0; i < 20; ++i)
          device->FillBox(static_cast<float>(i * 11), static_cast<float>(i * 9), 100, 50, 0x00FF00);
        SetBlendMode(0);
      },
      [&] {
        for (int i = 0; i < 20; ++i) {
          SDL_Rect r{static_cast<Sint16>(i * 11), static_cast<Sint16>(i * 9), 0, 0};
          SDL_BlitSurface(box, nullptr, screen, &r);
        }
      });
  run(
      "2x stretch 64x64", 128 * 128, [&] { device->PlaceStretchedSprite(2, 50, 50, 128, 128); },
      [&] {
        SDL_Rect to{50, 50, 128, 128};
        SDL_SoftStretch(big, nullptr, screen, &to);
      });
#ifdef QB_BENCH_WITH_SDL_GFX
  run(
      "30-degree turn 64x64", 90 * 90,
      [&] { device->PlaceTurnedScaledSprite(2, 100, 100, 30.0f, 1.0f); },
      [&] {
        SDL_Surface* turned = rotozoomSurface(big, 30.0, 1.0, 0);
        SDL_Rect r{85, 85, 0, 0};
        SDL_BlitSurface(turned, nullptr, screen, &r);
        SDL_FreeSurface(turned);
      });
#else
  run(
      "30-degree turn 64x64", 90 * 90,
      [&] { device->PlaceTurnedScaledSprite(2, 100, 100, 30.0f, 1.0f); }, nullptr);
#endif
  run(
      "40-character text", 40 * 64, [&] { device->DrawText(0, text, 0, 100); },
      [&] {
        int x = 0;
        for (const char* c = text; *c != 0; ++c, x += 8) {
          SDL_Rect r{static_cast<Sint16>(x), 100, 0, 0};
          SDL_BlitSurface(glyphs[static_cast<unsigned char>(*c) % 128], nullptr, screen, &r);
        }
      });

  std::printf("%-42s %12s %12s %8s %14s\n", "workload (one frame)", "engine us", "SDL 1.2 us",
              "ratio", "engine Mpx/s");
  for (const Row& r : rows) {
    if (r.sdl >= 0) {
      std::printf("%-42s %12.2f %12.2f %8.2f %14.1f\n", r.name.c_str(), r.engine, r.sdl,
                  r.engine / r.sdl, r.pixels / r.engine);
    } else {
      std::printf("%-42s %12.2f %12s %8s %14.1f\n", r.name.c_str(), r.engine, "-", "-",
                  r.pixels / r.engine);
    }
  }
  std::printf(
      "ratio = engine time / SDL time (below 1: the engine is faster); medians of 15 samples\n");

  for (SDL_Surface* g : glyphs) SDL_FreeSurface(g);
  SDL_FreeSurface(stretched);
  SDL_FreeSurface(box);
  SDL_FreeSurface(backdrop);
  SDL_FreeSurface(bigAlpha);
  SDL_FreeSurface(big);
  SDL_FreeSurface(sprite);
  SDL_FreeSurface(screen);
  SDL_Quit();
  delete device;
  return 0;
}
