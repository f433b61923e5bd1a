// A console screen opened on a fresh emulator (virtual clock), and the helpers the 2D tests share:
// back-buffer access, small pictures made in code, and surfaces built from them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "console/console_screen.h"
#include "console/upper_memory.h"
#include "graphics2d/colour565.h"
#include "graphics2d/picture_files.h"
#include "graphics2d/surface16.h"
#include "platform/emulator.h"
#include "tests/test_support/captured_output.h"

namespace screen_test {

inline emu::Config TestConfig() {
  emu::Config config;
  config.virtualClock = true;
  return config;
}

class ScreenFixture : public testing::Test {
 protected:
  void SetUp() override {
    emu::Configure(TestConfig());
    test_support::StdoutOf([&] { OpenScreen(); });
    Fill(kBackground);
    emu::ClearLogs();
  }
  void TearDown() override {
    CloseScreen();
    test_support::StdoutOf([] { ConsoleScreen::Close(); });
  }
  virtual void OpenScreen() { ConsoleScreen::Open(0, 320, 240, 0); }
  virtual void CloseScreen() {}

  static uint16_t& Back(int x, int y) {
    return ConsoleScreen::backBuffer[y * ConsoleScreen::width + x];
  }
  static void Fill(uint16_t v) {
    for (int i = 0; i < ConsoleScreen::width * ConsoleScreen::height; ++i)
      ConsoleScreen::backBuffer[i] = v;
  }
  // Back-buffer cells that differ from `background`, as "x,y".
  static std::vector<std::string> Painted(uint16_t background = kBackground) {
    std::vector<std::string> cells;
    for (int y = 0; y < ConsoleScreen::height; ++y)
      for (int x = 0; x < ConsoleScreen::width; ++x)
        if (Back(x, y) != background) cells.push_back(std::to_string(x) + "," + std::to_string(y));
    return cells;
  }
  static std::vector<std::string> Rect(int x0, int y0, int x1, int y1) {
    std::vector<std::string> cells;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) cells.push_back(std::to_string(x) + "," + std::to_string(y));
    return cells;
  }
  static std::vector<emu::BlitKind> BlitKinds() {
    std::vector<emu::BlitKind> kinds;
    for (const emu::BlitOp& op : emu::BlitLog())
      if (op.kind != emu::BlitKind::kClosing) kinds.push_back(op.kind);
    return kinds;
  }

  // Takes every block of upper memory but `blocks` adjacent ones, so that a picture's room can be
  // counted in blocks. The screen's closing gives them all back.
  static void LeaveOnlyAHoleOf(size_t blocks) {
    std::vector<uint8_t*> taken;
    while (void* p = UpperTryMalloc(1)) taken.push_back(static_cast<uint8_t*>(p));
    size_t hole = 0;
    while (taken[hole + blocks - 1] - taken[hole] != static_cast<long>((blocks - 1) * 1024)) ++hole;
    for (size_t i = hole; i < hole + blocks; ++i) UpperFree(taken[i]);
  }

  static constexpr uint16_t kBackground = 0x1234;
};

// An RGBA picture whose pixel (x, y) is given by f(x, y) -> {r, g, b, a}.
template <typename F>
void MakeImage(RgbaImage& image, int w, int h, F f) {
  image.SetUp(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::vector<uint8_t> p = f(x, y);
      for (int i = 0; i < 4; ++i) image.data[(y * w + x) * 4 + i] = p[i];
    }
}

// A surface w x h whose pixel value encodes its position (distinct, never the key), optionally with
// transparent pixels where `transparent(x, y)`.
template <typename T>
void MakeNumbered(Surface16& s, int w, int h, T transparent) {
  RgbaImage image;
  MakeImage(image, w, h, [&](int x, int y) -> std::vector<uint8_t> {
    if (transparent(x, y)) return {0, 0, 0, 0};
    return {static_cast<uint8_t>(8 * (x % 32)), static_cast<uint8_t>(4 * (y % 64)),
            static_cast<uint8_t>(8 + 8 * ((x / 32 + y / 64) % 30)), 255};
  });
  s.FromRgba(image, kDefaultKeyColour, nullptr);
}

inline void MakeNumbered(Surface16& s, int w, int h) {
  MakeNumbered(s, w, h, [](int, int) { return false; });
}

}  // namespace screen_test
