/*
 * Turns the game language's numeric arguments into device calls: each built-in fetches
 * GraphicsDevice, converts its doubles and forwards to one OpenGLRainbows method, or returns zeros
 * when no device exists. A few do more work here. Scaled placement centres the stretch. The blend
 * command maps a factor to the console screen's mode and the device's alpha. The picture loaders
 * resolve names first and fall back to an empty backdrop or the built-in font. The current font is
 * shared state: SelectFont and FontFromFile set it, and the text commands and the font query read
 * it.
 */
#include "graphics2d/graphics_commands.h"

#include <cmath>
#include <cstdio>

#include "console/console_screen.h"
#include "graphics2d/graphics_device.h"
#include "runtime/frame_hook.h"
#include "runtime/numeric.h"
#include "storage/media_container.h"

int32_t CurrentFontIndex = 0;

namespace {

OpenGLRainbows* Device() { return GraphicsDevice; }

float F(double v) { return ToFloat(v); }

// The path to open for a media name, resolved into a text of its own: the caller's stays as it was.
bool ResolveName(const EngineString& name, EngineString& path) {
  // Room for the resolved path is reserved first; the resolver writes into it, so the length is
  // recounted from the text afterwards.
  path.Reserve(256);
  if (!ResolveMediaPath(PrimaryPackSlot, name, path)) return false;
  path.RecountLength();
  return true;
}

int32_t ClampFont(double font) {
  const int32_t k = ToInt32(font);
  // Truncates, then saturates: 40.7 gives 40 and then 31, and -3 gives 0.
  return k >= 31 ? 31 : (k <= 0 ? 0 : k);
}

// Loads a picture into a sprite slot, after freeing it; the messages are LOADSPRITE's when `say`.
int32_t LoadSpriteSlot(const EngineString& name, double sprite, int32_t key, bool say) {
  OpenGLRainbows* d = Device();
  if (d == nullptr) return 0;
  const int32_t n = ToInt32(sprite);
  if (d->Sprite(n) == nullptr) {
    if (say) std::printf("LOADSPRITE: sprite number out of range: %d\n", n);
    return 0;
  }
  // The slot is emptied before the name is resolved, so a failed load leaves no old picture
  // behind.
  d->FreeSprite(n);
  EngineString path;
  if (!ResolveName(name, path)) {
    if (say) std::printf("LOADSPRITE: failed to open file: %s\n", name.Text());
    return 0;
  }
  const int32_t loaded = d->LoadSpriteFile(n, path.Text(), key);
  if (!loaded && say) std::printf("LOADSPRITE: failed to read picture: %s\n", name.Text());
  return loaded;
}

}  // namespace

// ---- drawing -----------------------------------------------------------------------------------

void PlaceSprite(double sprite, double x, double y) {
  if (OpenGLRainbows* d = Device()) d->PlaceSprite(ToInt32(sprite), F(x), F(y));
}

void PlaceStretchedSprite(double sprite, double x, double y, double w, double h) {
  if (OpenGLRainbows* d = Device())
    d->PlaceStretchedSprite(ToInt32(sprite), F(x), F(y), F(w), F(h));
}

void PlaceScaledSprite(double sprite, double x, double y, double scaleX, double scaleY) {
  OpenGLRainbows* d = Device();
  if (d == nullptr) return;
  const int32_t n = ToInt32(sprite);
  const SpriteInfo* info = d->Info(n);
  if (info == nullptr) return;
  const double w = info->width;
  const double h = info->height;
  const double sw = w * scaleX;
  const double sh = h * scaleY;
  // Scaling keeps the centre fixed: width 32 at scale 2 gives sw 64 and x0 = x - 16; at scale 0.5
  // it gives sw 16 and x0 = x + 8.
  const double x0 = x + (sw - w) * -0.5;
  const double y0 = y + (sh - h) * -0.5;
  d->PlaceStretchedSprite(n, F(x0), F(y0), F(sw), F(sh));
}

void PlaceTurnedSprite(double sprite, double x, double y, double angle) {
  if (OpenGLRainbows* d = Device())
    d->PlaceTurnedScaledSprite(ToInt32(sprite), F(x), F(y), F(angle), 1.0f);
}

void PlaceTurnedScaledSprite(double sprite, double x, double y, double angle, double scale) {
  if (OpenGLRainbows* d = Device())
    d->PlaceTurnedScaledSprite(ToInt32(sprite), F(x), F(y), F(angle), F(scale));
}

void PlaceAnimTile(double sprite, double tile, double x, double y) {
  if (OpenGLRainbows* d = Device()) d->PlaceAnimTile(ToInt32(sprite), ToInt32(tile), F(x), F(y));
}

void PlaceTurnedScaledTile(double sprite, double tile, double x, double y, double angle,
                           double scale) {
  if (OpenGLRainbows* d = Device()) {
    d->PlaceTurnedScaledTile(ToInt32(sprite), ToInt32(tile), F(x), F(y), F(angle), F(scale));
  }
}

void PlaceStretchedTile(double sprite, double tile, double x, double y, double w, double h) {
  if (OpenGLRainbows* d = Device())
    d->PlaceStretchedTile(ToInt32(sprite), ToInt32(tile), F(x), F(y), F(w), F(h));
}

void PlotPixel(double x, double y, double colour) {
  if (OpenGLRainbows* d = Device()) d->PlotPixel(F(x), F(y), ToUInt32(colour));
}

void PlotLine(double x1, double y1, double x2, double y2, double colour) {
  if (OpenGLRainbows* d = Device()) d->PlotLine(F(x1), F(y1), F(x2), F(y2), ToUInt32(colour));
}

void FillBox(double x, double y, double w, double h, double colour) {
  if (OpenGLRainbows* d = Device()) d->FillBox(F(x), F(y), F(w), F(h), ToUInt32(colour));
}

double ReadPixelColour(double x, double y) {
  OpenGLRainbows* d = Device();
  return d != nullptr ? static_cast<double>(d->ReadPixelColour(ToInt32(x), ToInt32(y))) : 0.0;
}

void SetClipWindow(double x, double y, double w, double h) {
  if (OpenGLRainbows* d = Device())
    d->SetClipWindow(ToInt32(x), ToInt32(y), ToInt32(w), ToInt32(h));
}

void SetBlendMode(double factor) {
  OpenGLRainbows* d = Device();
  const float f = F(factor);
  // NaN counts as zero here, so it also selects plain stores.
  if (f == 0.0f || std::isnan(f)) {
    ConsoleScreen::SetBlendMode(0);
    if (d != nullptr) d->alphaFactor = 1.0f;
    return;
  }
  // The weight wraps at 16 bits before the screen limits it: a factor above about 128 wraps.
  int32_t m = static_cast<int16_t>(static_cast<uint16_t>(ToInt32(static_cast<double>(f) * 255.0)));
  // A small nonzero factor such as 0.001 truncates to 0; forcing 1 or -1 keeps its sign and stops
  // it falling into plain mode.
  if (f > 0.0f && m < 1) m = 1;
  if (f < 0.0f && m > -1) m = -1;
  ConsoleScreen::SetBlendMode(m);
  if (d != nullptr) {
    const float a = std::fabs(f);
    d->alphaFactor = a < 1.0f ? a : 1.0f;
  }
}

void DrawText(const EngineString& text, double x, double y) {
  if (OpenGLRainbows* d = Device()) d->DrawText(CurrentFontIndex, text.Text(), F(x), F(y));
}

void DrawNumber(double number, double x, double y) {
  // The number is formatted by EngineString::FromDouble and drawn in the current font.
  DrawText(EngineString::FromDouble(number), x, y);
}

void BeginPolygon(double sprite) {
  if (OpenGLRainbows* d = Device()) d->BeginPolygon(ToInt32(sprite));
}

void AddPolygonVertex(double x, double y, double u, double v, double colour) {
  if (OpenGLRainbows* d = Device())
    d->AddPolygonVertex(ToInt32(x), ToInt32(y), F(u), F(v), ToUInt32(colour));
}

void FinishPolygon() {
  if (OpenGLRainbows* d = Device()) d->FinishPolygon();
}

void SetShadingFlag(double flag) {
  if (OpenGLRainbows* d = Device()) d->SetShadingFlag(flag != 0.0 ? 1 : 0);
}

// ---- pictures and slots ------------------------------------------------------------------------

void LOADSPRITE(const EngineString& name, double sprite) {
  OpenGLRainbows* d = Device();
  // The key is the device's sprite key colour at the time of loading, so a SetKeyColour call
  // beforehand decides the key.
  if (d != nullptr) LoadSpriteSlot(name, sprite, static_cast<int32_t>(d->spriteKeyColour), true);
}

int32_t LoadSpriteWithDefaultKey(const EngineString& name, double sprite) {
  // Same load as LOADSPRITE, but silent and with the fixed default key; it returns 1 or 0 for the
  // caller to test.
  return LoadSpriteSlot(name, sprite, kDefaultKeyColour, false);
}

void LoadTileStrip(const EngineString& name, double sprite, double tileWidth, double tileHeight) {
  LOADSPRITE(name, sprite);
  OpenGLRainbows* d = Device();
  if (d == nullptr) return;
  const int32_t n = ToInt32(sprite);
  // Tile sizes are set only when the load left a picture in the slot; a failed load, reported by
  // LOADSPRITE, leaves them untouched.
  if (d->QuerySpriteSize(n).width > 0) d->SetTileSize(n, ToInt32(tileWidth), ToInt32(tileHeight));
}

void FontFromFile(const EngineString& name, double font) {
  // The font becomes current before anything can fail, so the text commands use this slot even
  // when the file is missing.
  CurrentFontIndex = ClampFont(font);
  OpenGLRainbows* d = Device();
  if (d == nullptr) return;
  EngineString path;
  if (!ResolveName(name, path) || !d->FontFromFile(CurrentFontIndex, path.Text())) {
    // An unresolved name and an unreadable file both leave the slot with the built-in font.
    d->UseBuiltinFont(CurrentFontIndex);
  }
}

void LoadBackdropPicture(const EngineString& name) {
  std::puts("Loadbmp");
  std::puts("Tuckbinning");
  OpenGLRainbows* d = Device();
  EngineString path;
  // A name that does not resolve empties surface 0 and clears the back buffer, so the screen shows
  // no backdrop.
  if (!ResolveName(name, path)) {
    std::puts("failed");
    if (d != nullptr) d->FreeScreenSurface(0);
    ConsoleScreen::ClearBackBuffer();
    return;
  }
  std::puts("OK?");
  if (d != nullptr && d->LoadScreenSurface(0, path.Text())) {
    // A loaded picture is drawn at once as well as kept in surface 0.
    d->DrawScreenSurface(0);
    return;
  }
  // Found but not a picture: said like a missing file, and no backdrop either way.
  std::puts("failed");
  if (d != nullptr) d->FreeScreenSurface(0);
  ConsoleScreen::ClearBackBuffer();
}

void FadeInPicture(const EngineString& name) {
  OpenGLRainbows* d = Device();
  EngineString path;
  if (d == nullptr || !ResolveName(name, path)) return;
  // Surface 2 keeps the current screen and surface 1 the new picture; surface 0 is freed and the
  // back buffer cleared before the fade.
  d->CaptureScreenSurface(2);
  d->LoadScreenSurface(1, path.Text());
  d->FreeScreenSurface(0);
  ConsoleScreen::ClearBackBuffer();
  // The fade lasts 1500 ms of engine clock, and f is the fraction still to go. With 750 ms left, f
  // is 0.5 and both pictures are drawn additively at factor 0.5. The loop ends when f drops to 0
  // or below, or reaches 1 if the clock goes back past the start.
  const double end = ReadEngineClock() + 1500.0;
  float f = 0.9f;
  while (f > 0.0f && f < 1.0f) {
    SetBlendMode(f);
    d->DrawScreenSurface(2);
    SetBlendMode(1.0f - f);
    d->DrawScreenSurface(1);
    PresentFrame();
    f = static_cast<float>((end - ReadEngineClock()) / 1500.0);
  }
  d->FreeScreenSurface(1);
  d->FreeScreenSurface(2);
  // The new picture is reloaded into surface 0 so it stays as the backdrop, and plain stores with
  // full alpha are restored before the last frame.
  d->LoadScreenSurface(0, path.Text());
  ConsoleScreen::SetBlendMode(0);
  d->alphaFactor = 1.0f;
  d->DrawScreenSurface(0);
  PresentFrame();
}

void BlankDisplay() {
  if (OpenGLRainbows* d = Device()) d->FreeScreenSurface(0);
  ConsoleScreen::ClearBackBuffer();
}

void KeepAsBackdrop() {
  // Copies the screen into surface 0, the surface that the backdrop loader and BlankDisplay use.
  if (OpenGLRainbows* d = Device()) d->CaptureScreenSurface(0);
}

void CaptureSprite(double sprite, double x, double y, double w, double h) {
  if (OpenGLRainbows* d = Device())
    d->CaptureSprite(ToInt32(sprite), ToInt32(x), ToInt32(y), ToInt32(w), ToInt32(h));
}

void SetKeyColour(double colour) {
  if (OpenGLRainbows* d = Device()) d->SetKeyColour(ToUInt32(colour));
}

void SelectFont(double font) { CurrentFontIndex = ClampFont(font); }

int32_t WriteScreenPicture(const EngineString& name) {
  OpenGLRainbows* d = Device();
  return d != nullptr ? d->WriteScreenPicture(name.Text()) : 0;
}

int32_t WriteSpritePicture(const EngineString& name, double sprite) {
  OpenGLRainbows* d = Device();
  return d != nullptr ? d->WriteSpritePicture(ToInt32(sprite), name.Text()) : 0;
}

// ---- queries -----------------------------------------------------------------------------------

double QuerySpriteSize(double sprite, double& width, double& height) {
  const SizePair size =
      Device() != nullptr ? Device()->QuerySpriteSize(ToInt32(sprite)) : SizePair{0, 0};
  width = size.width;
  height = size.height;
  // The sizes come back through the references and the return value is always 0; with no device or
  // an out-of-range slot both sizes are 0.
  return 0.0;
}

double QueryFontSize(double& width, double& height) {
  const SizePair size =
      Device() != nullptr ? Device()->QueryFontSize(CurrentFontIndex) : SizePair{0, 0};
  width = size.width;
  height = size.height;
  return 0.0;
}

double QueryScreenSize(double& width, double& height) {
  OpenGLRainbows* d = Device();
  width = d != nullptr ? d->screenWidth : 0;
  height = d != nullptr ? d->screenHeight : 0;
  return 0.0;
}

double IsFullScreen() {
  OpenGLRainbows* d = Device();
  return d != nullptr && d->fullScreen != 0 ? 1.0 : 0.0;
}

double SpritesCollide(double a, double ax, double ay, double b, double bx, double by) {
  OpenGLRainbows* d = Device();
  // The device takes both sprite numbers before the positions, unlike this command's argument
  // order.
  return d != nullptr && d->SpritesCollide(ToInt32(a), ToInt32(b), ToInt32(ax), ToInt32(ay),
                                           ToInt32(bx), ToInt32(by))
             ? 1.0
             : 0.0;
}

double TilesCollide(double a, double tileA, double ax, double ay, double b, double tileB, double bx,
                    double by) {
  OpenGLRainbows* d = Device();
  return d != nullptr && d->TilesCollide(ToInt32(a), ToInt32(tileA), ToInt32(ax), ToInt32(ay),
                                         ToInt32(b), ToInt32(tileB), ToInt32(bx), ToInt32(by))
             ? 1.0
             : 0.0;
}

double BoxesOverlap(double x1, double y1, double w1, double h1, double x2, double y2, double w2,
                    double h2) {
  // Each axis is an interval whose width may be negative, so x 10 with w -10 covers 0..10.
  // Touching edges count: x1 0, w1 10 and x2 10, w2 5 give start 10 and end 10, which overlap.
  auto axis = [](double a, double aw, double b, double bw) {
    const double start = std::fmax(std::fmin(a, a + aw), std::fmin(b, b + bw));
    const double end = std::fmin(std::fmax(a, a + aw), std::fmax(b, b + bw));
    return !(start > end);
  };
  return axis(x1, w1, x2, w2) && axis(y1, h1, y2, h2) ? 1.0 : 0.0;
}

// ---- render targets and the frame --------------------------------------------------------------

void MakeRenderTarget(double slot, double sprite, double w, double h) {
  if (OpenGLRainbows* d = Device())
    d->CreateRenderTarget(ToInt32(slot), ToInt32(sprite), ToInt32(w), ToInt32(h));
}

void SelectRenderTarget(double slot) {
  OpenGLRainbows* d = Device();
  if (d == nullptr) return;
  // Any negative slot leaves the render target; NaN fails the test and selects slot 0 after
  // conversion.
  if (slot < 0.0) {
    d->ReleaseRenderTarget();
  } else {
    d->UseRenderTarget(ToInt32(slot));
  }
}

void SetFrameRateCap(double fps) {
  if (OpenGLRainbows* d = Device()) d->SetFrameRate(ToInt32(fps));
}

int32_t SpriteTextureHandle(int32_t sprite) {
  const SpriteInfo* info = Device() != nullptr ? Device()->Info(sprite) : nullptr;
  // The first reserved word of the sprite's table entry serves as the handle; the result is 0
  // without a device or for an out-of-range sprite.
  return info != nullptr ? info->reserved[0] : 0;
}
