// Render targets: drawing into a sprite by way of the screen's top-left corner. While a target is
// in use the screen area under it waits in the scratch sprite, and the clip window confines every
// drawing operation to the target's size.
#include "console/console_screen.h"
#include "graphics2d/graphics_device.h"
#include "graphics2d/picture_files.h"

namespace {

// The save, clear and restore around a target copy pixels as they are, whatever blend mode the
// game has set: blended, the clear would stop being transparent and the restored screen would mix
// with black.
class PlainStores {
 public:
  PlainStores() : saved_(ConsoleScreen::alpha) { ConsoleScreen::SetBlendMode(0); }
  ~PlainStores() { ConsoleScreen::SetBlendMode(saved_); }

 private:
  int32_t saved_;
};

// Targets larger than this could never be drawn in (the screen is smaller still) and their power
// of two would not fit the size table.
constexpr int32_t kMaxTargetSide = 1024;

}  // namespace

void OpenGLRainbows::CreateRenderTarget(int32_t slot, int32_t n, int32_t w, int32_t h) {
  if (static_cast<uint32_t>(slot) >= kRenderTargetSlots || Sprite(n) == nullptr) return;
  if (w < 1 || h < 1 || w > kMaxTargetSide || h > kMaxTargetSide) return;
  int32_t tw = 1;
  do tw *= 2;
  while (tw < w);
  int32_t th = 1;
  do th *= 2;
  while (th < h);
  FreeSprite(n);
  RgbaImage clear;
  if (clear.SetUp(tw, th)) sprites[n].FromRgba(clear, spriteKeyColour, nullptr);
  renderTargets[slot].sprite = n;
  SpriteInfo& info = spriteTable[n];
  info.width = static_cast<int16_t>(w);
  info.height = static_cast<int16_t>(h);
  info.textureWidth = static_cast<int16_t>(tw);
  info.textureHeight = static_cast<int16_t>(th);
}

void OpenGLRainbows::UseRenderTarget(int32_t slot) {
  if (static_cast<uint32_t>(slot) >= kRenderTargetSlots) return;
  if (currentRenderTarget >= 0) ReleaseRenderTarget();
  currentRenderTarget = slot;
  const int32_t s = renderTargets[slot].sprite;
  const SpriteInfo* info = Info(s);
  const int32_t w = info != nullptr ? info->width : 0;
  const int32_t h = info != nullptr ? info->height : 0;
  SetClipWindow(0, 0, w, h);
  PlainStores plain;
  CaptureSprite(kRenderTargetScratchSprite, 0, 0, w, h);
  FillBox(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), spriteKeyColour);
  PlaceSprite(s, 0.0f, 0.0f);
}

void OpenGLRainbows::ReleaseRenderTarget() {
  if (currentRenderTarget >= 0) {
    const int32_t s = renderTargets[currentRenderTarget].sprite;
    if (const SpriteInfo* info = Info(s)) {
      PlainStores plain;
      CaptureSprite(s, 0, 0, info->width, info->height);
      // A target of no size leaves the entry empty (texture size -1): nothing to clear then.
      const float tw = info->textureWidth > 0 ? info->textureWidth : 0;
      const float th = info->textureHeight > 0 ? info->textureHeight : 0;
      FillBox(0.0f, 0.0f, tw, th, 0);
      PlaceSprite(kRenderTargetScratchSprite, 0.0f, 0.0f);
    }
  }
  SetClipWindow(0, 0, 0, 0);
  currentRenderTarget = -1;
}
