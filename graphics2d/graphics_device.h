// OpenGLRainbows: the engine's one 2D graphics device, kept in GraphicsDevice.
//
// It owns every picture the graphics commands name by number -- 65536 sprite slots with their size
// table, 16 screen surfaces (0 is the backdrop every frame starts from; 1 and 2 serve the fade-in,
// 3 the text entry), 32 fonts, 32 render-target slots -- together with the two key colours used
// when pictures are loaded, the alpha factor, the clip window and the frame pacing. It draws into
// the console screen's back buffer through the surfaces, and through the GL front end for polygons
// and turned or stretched tiles.
//
// Numbers out of range (sprites 0..65535, screen surfaces 0..15, fonts 0..31, render targets
// 0..31) are ignored: nothing is drawn, loaded or freed, queries give 0.
//
// Coordinates are pixels relative to the clip window's top-left corner, y downward. Colours are the
// language's 0x00BBGGRR.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics2d/bitmap_font.h"
#include "graphics2d/colour565.h"
#include "graphics2d/surface16.h"
#include "runtime/grow_vector.h"

// The size table's entry per sprite slot. The texture size is what the GL side divides texture
// coordinates by (-1 in an empty slot); width and height are the size the tile, scaling and
// render-target operations use; the tile size survives freeing the sprite.
struct SpriteInfo {
  int32_t reserved[2];
  int16_t textureWidth;
  int16_t textureHeight;
  int16_t width;
  int16_t height;
  int16_t tileWidth;
  int16_t tileHeight;
};

// One render target: the sprite that receives the drawing (0 until the slot is made).
struct RenderTargetSlot {
  int32_t reserved[2];
  int32_t sprite;
};

// A polygon vertex as the GL front end's draw takes it with colour: position in pixels, normalised
// texture coordinates, colour channels 0..1, and a slot the draw skips.
struct PolygonVertex {
  float x, y, u, v, r, g, b, alpha;
};

constexpr int32_t kSpriteSlots = 65536;
constexpr int32_t kScreenSurfaces = 16;
constexpr int32_t kFontSlots = 32;
constexpr int32_t kRenderTargetSlots = 32;
// The render targets keep the screen area under a target in this sprite while it is in use.
constexpr int32_t kRenderTargetScratchSprite = 65503;

struct SizePair {
  int32_t width;
  int32_t height;
};

class OpenGLRainbows {
 public:
  OpenGLRainbows();
  virtual ~OpenGLRainbows();
  OpenGLRainbows(const OpenGLRainbows&) = delete;
  OpenGLRainbows& operator=(const OpenGLRainbows&) = delete;

  // ---- life, screen, pacing ----
  // Opens the console screen (handle and full-screen request unused): 1, or 0 when the screen
  // cannot be opened (the open flag then stays 0).
  int32_t OpenScreen(int32_t handle, int32_t width, int32_t height, int32_t mode, int32_t fps,
                     int32_t option, int32_t fullScreenRequest);
  // Ends a render target, flips, restores the backdrop (or black), clears the depth buffer and
  // waits for the frame deadline: the milliseconds waited plus one. A clock that steps backwards
  // delays one presentation by at most a frame period.
  double PresentScreen();
  void SetFrameRate(int32_t fps);
  int32_t EnterFullScreen();
  int32_t LeaveFullScreen();
  int32_t IsWindowOpen() const { return 1; }
  void ResetClock();
  void StoreScreenSize(int32_t width, int32_t height);
  void ResizeScreen(int32_t, int32_t, int32_t, int32_t) {}
  // The clip window of the device, of the console screen (cut to the screen) and of the GL front
  // end (not cut). w or h below 1 means the whole screen size.
  void SetClipWindow(int32_t x, int32_t y, int32_t w, int32_t h);

  // ---- picture slots ----
  void FreeSprite(int32_t n);
  void FreeScreenSurface(int32_t n);
  void FreeAllSurfaces();
  int32_t LoadSpriteFile(int32_t n, const char* path, int32_t key);
  int32_t LoadScreenSurface(int32_t n, const char* path);
  // 1 with the sprite holding the w x h rectangle; 0 (the slot empty) for a size below 1 or above
  // 32767, or a rectangle wholly off the clip window.
  int32_t CaptureSprite(int32_t n, int32_t x, int32_t y, int32_t w, int32_t h);
  void CaptureScreenSurface(int32_t n);
  void SetTileSize(int32_t n, int32_t tileWidth, int32_t tileHeight);
  SizePair QuerySpriteSize(int32_t n) const;
  SizePair QueryFontSize(int32_t n) const;
  int32_t FontFromFile(int32_t n, const char* path);
  void UseBuiltinFont(int32_t n);
  void SetKeyColour(uint32_t colour);
  // The sprite key colour as the back buffer stores it, 0xRRGGBB00; 0 when the key colour is 0.
  uint32_t ProbeKeyColour();
  int32_t WriteSpritePicture(int32_t n, const char* name);
  int32_t WriteScreenPicture(const char* name);

  // ---- drawing ----
  void PlotPixel(float x, float y, uint32_t colour);
  void PlotLine(float x1, float y1, float x2, float y2, uint32_t colour);
  void FillBox(float x, float y, float w, float h, uint32_t colour);
  uint32_t ReadPixelColour(int32_t x, int32_t y) const;
  void PlaceSprite(int32_t n, float x, float y);
  void PlaceStretchedSprite(int32_t n, float x, float y, float w, float h);
  void PlaceAnimTile(int32_t n, int32_t tile, float x, float y);
  void PlaceTurnedScaledSprite(int32_t n, float x, float y, float angle, float scale);
  void DrawScreenSurface(int32_t n);
  void DrawText(int32_t font, const char* text, float x, float y);
  bool SpritesCollide(int32_t a, int32_t b, int32_t ax, int32_t ay, int32_t bx, int32_t by) const;
  bool TilesCollide(int32_t a, int32_t tileA, int32_t ax, int32_t ay, int32_t b, int32_t tileB,
                    int32_t bx, int32_t by) const;

  // ---- GL drawing ----
  void BindSpriteTexture(int32_t n, int32_t second = -1, int32_t mode = 0);
  void BeginPolygon(int32_t n);
  void AddPolygonVertex(int32_t x, int32_t y, float u, float v, uint32_t colour);
  void FinishPolygon();
  void PlaceTurnedScaledTile(int32_t n, int32_t tile, float x, float y, float angle, float scale);
  void PlaceStretchedTile(int32_t n, int32_t tile, float x, float y, float w, float h);
  void SetShadingFlag(int32_t) {}
  void PrintText3D(int32_t, const char*, float, float, float, float) {}
  void DrawDebugAxes(int16_t, float, float, float, float) {}

  // ---- render targets ----
  void CreateRenderTarget(int32_t slot, int32_t n, int32_t w, int32_t h);
  void UseRenderTarget(int32_t slot);
  void ReleaseRenderTarget();

  // Slot access; null for a number out of range.
  Surface16* Sprite(int32_t n) { return n >= 0 && n < kSpriteSlots ? &sprites[n] : nullptr; }
  const Surface16* Sprite(int32_t n) const {
    return n >= 0 && n < kSpriteSlots ? &sprites[n] : nullptr;
  }
  SpriteInfo* Info(int32_t n) { return n >= 0 && n < kSpriteSlots ? &spriteTable[n] : nullptr; }
  const SpriteInfo* Info(int32_t n) const {
    return n >= 0 && n < kSpriteSlots ? &spriteTable[n] : nullptr;
  }
  Surface16* ScreenSurface(int32_t n) {
    return n >= 0 && n < kScreenSurfaces ? &screenSurfaces[n] : nullptr;
  }
  BitmapFont* Font(int32_t n) { return n >= 0 && n < kFontSlots ? &fonts[n] : nullptr; }
  const BitmapFont* Font(int32_t n) const { return n >= 0 && n < kFontSlots ? &fonts[n] : nullptr; }

  SpriteInfo* spriteTable = nullptr;
  float alphaFactor = 0.0f;
  RenderTargetSlot renderTargets[kRenderTargetSlots] = {};
  int32_t currentRenderTarget = -1;
  Surface16 sprites[kSpriteSlots];
  Surface16 screenSurfaces[kScreenSurfaces];
  BitmapFont fonts[kFontSlots];
  int32_t screenWidth = 0;
  int32_t screenHeight = 0;
  int32_t screenMode = 0;
  uint8_t fullScreen = 0;
  int32_t screenOption = 0;
  int32_t clipX = 0;
  int32_t clipY = 0;
  int32_t clipWidth = 0;
  int32_t clipHeight = 0;
  uint32_t spriteKeyColour = kDefaultKeyColour;
  uint32_t fontKeyColour = 0;
  uint8_t open = 0;
  double frameDeadline = 0.0;
  double framePeriod = 0.0;
  int64_t clockBaseSeconds = 0;  // 64 bits: the seconds of the epoch outgrow 32 in 2038
  int32_t clockBaseMicros = 0;

 private:
  // The tile rectangle of sprite n (column x tw, row x th, tw, th); false when the sprite has no
  // tile size or its tiles do not fit in its width, or (unless negativeSizes) a size is negative.
  bool TileRect(int32_t n, int32_t tile, int32_t& sx, int32_t& sy, int32_t& tw, int32_t& th,
                bool negativeSizes = false) const;
  void DrawTileQuad(int32_t n, const float quad[16]);
  // The period that last moved the deadline: a deadline further ahead than one of these is stale.
  double deadlinePeriod = 0.0;
  // The depth buffer this device last filled, its size in bytes and the front end's depth write count
  // then: while all three stand, the fill is still there and the next need not repeat it.
  const uint16_t* filledDepthBuffer = nullptr;
  size_t filledDepthBytes = 0;
  uint64_t filledDepthWrites = 0;
};

extern OpenGLRainbows* GraphicsDevice;

// Writes blue, green, red triples (rowLength per data row, the first `height` of `rows` rows) as a
// PNG or BMP picture by the name (see WriteTriplesPicture), the device's sprite key colour, as the
// screen keeps it, being the transparent colour (none when the key colour is 0). 1 or 0.
int32_t WriteRgbPicture(const OpenGLRainbows& device, const char* name, const uint8_t* triples,
                        int32_t width, int32_t height, int32_t rowLength, int32_t rows);

// The engine clock: milliseconds (with a fraction) since the device's clock base, which stays 0, so
// since the epoch.
double ReadEngineClock();

// The polygon buffer and the sprite bound as the GL texture, beside the device.
extern GrowVector<PolygonVertex> PolygonBuffer;
extern int32_t PolygonTextureSprite;
void FreePolygonBuffer();
