// The 2D device opened on a fresh emulator with a virtual clock, in GraphicsDevice.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "graphics2d/graphics_device.h"
#include "tests/graphics2d/screen_fixture.h"

namespace screen_test {

class DeviceFixture : public ScreenFixture {
 protected:
  void OpenScreen() override {
    device = new OpenGLRainbows();
    GraphicsDevice = device;
    device->OpenScreen(0, 320, 240, 0, 60, 0, 1);
    device->alphaFactor = 1.0f;
  }
  void CloseScreen() override {
    ConsoleScreen::SetBlendMode(0);
    delete device;
    device = nullptr;
    GraphicsDevice = nullptr;
  }
  // A sprite slot holding a numbered w x h picture (see MakeNumbered), its table set as a load does.
  template <typename T>
  void PutSprite(int n, int w, int h, T transparent) {
    device->FreeSprite(n);
    MakeNumbered(device->sprites[n], w, h, transparent);
    SpriteInfo& info = device->spriteTable[n];
    info.width = info.textureWidth = static_cast<int16_t>(w);
    info.height = info.textureHeight = static_cast<int16_t>(h);
  }
  void PutSprite(int n, int w, int h) {
    PutSprite(n, w, h, [](int, int) { return false; });
  }

  OpenGLRainbows* device = nullptr;
};

}  // namespace screen_test
