// The 2D device's drawing: pixels, lines, boxes, sprites, tiles, text, collisions, and the
// polygons and tiles drawn through the GL front end.
#include <cmath>

#include "console/console_screen.h"
#include "graphics2d/colour565.h"
#include "graphics2d/gl_bridge.h"
#include "graphics2d/graphics_device.h"
#include "runtime/numeric.h"

GrowVector<PolygonVertex> PolygonBuffer(128, 512);
// -1 means no sprite is bound for the polygon being built. BindSpriteTexture sets it, and
// AddPolygonVertex and FinishPolygon read it.
int32_t PolygonTextureSprite = -1;

void FreePolygonBuffer() { PolygonBuffer.Free(); }

namespace {

int32_t Trunc(float v) { return ToInt32(static_cast<double>(v)); }

}  // namespace

void OpenGLRainbows::PlotPixel(float x, float y, uint32_t colour) {
  // Coordinates are relative to the clip window. A point off the screen, or one drawn with no back
  // buffer, is dropped.
  const int64_t px = static_cast<int64_t>(Trunc(x)) + ConsoleScreen::clipX;
  const int64_t py = static_cast<int64_t>(Trunc(y)) + ConsoleScreen::clipY;
  if (ConsoleScreen::backBuffer == nullptr || px < 0 || py < 0 || px >= ConsoleScreen::width ||
      py >= ConsoleScreen::height) {
    return;
  }
  // The pixel goes through the screen's current pixel routine rather than a direct store.
  ConsoleScreen::pixelRoutine(ConsoleScreen::backBuffer + py * ConsoleScreen::width + px,
                              ColourToRgb565(colour));
}

void OpenGLRainbows::PlotLine(float x1, float y1, float x2, float y2, uint32_t colour) {
  ConsoleScreen::TraceLine(Trunc(x1), Trunc(y1), Trunc(x2), Trunc(y2), ColourToRgb565(colour));
}

void OpenGLRainbows::FillBox(float x, float y, float w, float h, uint32_t colour) {
  // A negative size reaches backwards from the start, which it includes.
  if (w < 0.0f) {
    // Example: x 10 with width -3 becomes x 8 with width 3, covering 8, 9 and 10.
    x = x + (w + 1.0f);
    w = -w;
  }
  if (h < 0.0f) {
    y = y + (h + 1.0f);
    h = -h;
  }
  ConsoleScreen::FillRect(Trunc(x), Trunc(y), Trunc(w), Trunc(h), ColourToRgb565(colour));
}

uint32_t OpenGLRainbows::ReadPixelColour(int32_t x, int32_t y) const {
  const int64_t px = static_cast<int64_t>(x) + ConsoleScreen::clipX;
  const int64_t py = static_cast<int64_t>(y) + ConsoleScreen::clipY;
  if (ConsoleScreen::backBuffer == nullptr || px < 0 || py < 0 || px >= ConsoleScreen::width ||
      py >= ConsoleScreen::height) {
    return 0;
  }
  // Reads off the screen give 0. A colour read back has the bits that 565 dropped set to zero.
  return Rgb565ToColour(ConsoleScreen::backBuffer[py * ConsoleScreen::width + px]);
}

void OpenGLRainbows::PlaceSprite(int32_t n, float x, float y) {
  // Blit takes the source's end corner rather than its size, so 0, 0, width, height copies the
  // whole picture.
  if (const Surface16* s = Sprite(n)) s->Blit(Trunc(x), Trunc(y), 0, 0, s->width, s->height);
}

void OpenGLRainbows::PlaceStretchedSprite(int32_t n, float x, float y, float w, float h) {
  if (const Surface16* s = Sprite(n))
    s->StretchBlit(Trunc(x), Trunc(y), Trunc(x + w), Trunc(y + h));
}

bool OpenGLRainbows::TileRect(int32_t n, int32_t tile, int32_t& sx, int32_t& sy, int32_t& tw,
                              int32_t& th, bool negativeSizes) const {
  const SpriteInfo* info = Info(n);
  if (info == nullptr) return false;
  tw = info->tileWidth;
  th = info->tileHeight;
  // No tiles, or tiles wider than the picture (a freed or smaller picture keeps its tile size):
  // nothing to address. A negative size addresses pixels only as texture coordinates, which the
  // front end wraps; a copy or a collision test would read outside the picture.
  if (tw == 0 || th == 0) return false;
  if (!negativeSizes && (tw < 0 || th < 0)) return false;
  // Tiles are numbered row by row across width / tw columns. Width 64 and tw 16 give 4 columns, so
  // tile 6 is column 2, row 1, at (32, th).
  const int32_t columns = info->width / tw;
  if (columns == 0) return false;
  const int64_t column = tile % columns;
  const int64_t row = tile / columns;
  const int64_t x = column * tw;
  const int64_t y = row * th;
  // Room for a tile of either sign beyond the corner.
  constexpr int64_t kRoom = 65536;
  // The corner must lie at least kRoom inside the int32 range, because callers add the tile size
  // to it.
  if (x < INT32_MIN + kRoom || x > INT32_MAX - kRoom || y < INT32_MIN + kRoom ||
      y > INT32_MAX - kRoom)
    return false;
  sx = static_cast<int32_t>(x);
  sy = static_cast<int32_t>(y);
  return true;
}

void OpenGLRainbows::PlaceAnimTile(int32_t n, int32_t tile, float x, float y) {
  int32_t sx, sy, tw, th;
  if (!TileRect(n, tile, sx, sy, tw, th)) return;
  // The source rectangle ends at sx + tw, sy + th, the tile's far corner.
  sprites[n].Blit(Trunc(x), Trunc(y), sx, sy, sx + tw, sy + th);
}

void OpenGLRainbows::PlaceTurnedScaledSprite(int32_t n, float x, float y, float angle,
                                             float scale) {
  const Surface16* s = Sprite(n);
  if (s == nullptr || s->pixels == nullptr) return;
  Surface16 turned;
  s->MakeTurnedCopy(angle, turned);
  const int32_t tw = turned.width;
  const int32_t th = turned.height;
  if (scale == 1.0f) {
    // At scale 1 the larger turned copy is centred on the sprite: a copy 28 wide of a 20-wide
    // sprite starts 4 pixels further left.
    turned.Blit(Trunc(x) - (tw - s->width) / 2, Trunc(y) - (th - s->height) / 2, 0, 0, tw, th);
    return;
  }
  // The absolute value makes a negative scale draw at the size of its magnitude. The scaled copy
  // stays centred on the unscaled sprite.
  const float sw = std::fabs(static_cast<float>(tw) * scale);
  const float sh = std::fabs(static_cast<float>(th) * scale);
  const int32_t x0 = Trunc((sw - static_cast<float>(s->width)) * -0.5f + x);
  const int32_t y0 = Trunc((sh - static_cast<float>(s->height)) * -0.5f + y);
  const int64_t x1 = static_cast<int64_t>(x0) + Trunc(sw);
  const int64_t y1 = static_cast<int64_t>(y0) + Trunc(sh);
  // The far corner is capped at INT32_MAX before the narrowing cast.
  turned.StretchBlit(x0, y0, static_cast<int32_t>(x1 > INT32_MAX ? INT32_MAX : x1),
                     static_cast<int32_t>(y1 > INT32_MAX ? INT32_MAX : y1));
}

void OpenGLRainbows::DrawScreenSurface(int32_t n) {
  // A screen surface is drawn whole from the top-left corner.
  if (Surface16* s = ScreenSurface(n)) s->Blit(0, 0, 0, 0, s->width, s->height);
}

void OpenGLRainbows::DrawText(int32_t font, const char* text, float x, float y) {
  if (const BitmapFont* f = Font(font)) f->DrawString(text, Trunc(x), Trunc(y));
}

bool OpenGLRainbows::SpritesCollide(int32_t a, int32_t b, int32_t ax, int32_t ay, int32_t bx,
                                    int32_t by) const {
  const Surface16* sa = Sprite(a);
  const Surface16* sb = Sprite(b);
  // A missing sprite never collides.
  return sa != nullptr && sb != nullptr && sa->Collides(ax, ay, *sb, bx, by);
}

bool OpenGLRainbows::TilesCollide(int32_t a, int32_t tileA, int32_t ax, int32_t ay, int32_t b,
                                  int32_t tileB, int32_t bx, int32_t by) const {
  const SpriteInfo* ia = Info(a);
  const SpriteInfo* ib = Info(b);
  if (ia == nullptr || ib == nullptr) return false;
  struct Region {
    int32_t x, y, w, h;
  };
  auto region = [this](int32_t n, const SpriteInfo* info, int32_t tile, Region& r) {
    // An untiled sprite tests its whole picture. A tile that TileRect rejects, including one of
    // negative size, makes the test false.
    if (info->tileWidth == 0) {
      r = {0, 0, info->width, info->height};
      return true;
    }
    return TileRect(n, tile, r.x, r.y, r.w, r.h);
  };
  Region ra{}, rb{};
  if (!region(a, ia, tileA, ra) || !region(b, ib, tileB, rb)) return false;
  return sprites[a].RegionsCollide(ax, ay, ra.x, ra.y, ra.w, ra.h, sprites[b], bx, by, rb.x, rb.y,
                                   rb.w, rb.h);
}

// ---- GL ----------------------------------------------------------------------------------------

void OpenGLRainbows::BindSpriteTexture(int32_t n, int32_t, int32_t) {
  PolygonTextureSprite = n;
  // A negative number or a missing sprite unbinds the texture and returns before the colour key is
  // set, leaving the front end's key as it was.
  if (n < 0) {
    GlBindTexture(nullptr, 0, 0);
    return;
  }
  const Surface16* s = Sprite(n);
  if (s == nullptr) {
    GlBindTexture(nullptr, 0, 0);
    return;
  }
  // An empty sprite binds no pixels, but its key still becomes the front end's.
  if (s->pixels == nullptr) {
    GlBindTexture(nullptr, 0, 0);
  } else {
    GlBindTexture(s->pixels, s->width, s->height);
  }
  GlSetColorKey(s->keyColour, s->hasKey);
}

void OpenGLRainbows::BeginPolygon(int32_t n) {
  BindSpriteTexture(n);
  // The count is zeroed again after Grow, so the list starts empty whatever Grow leaves in it.
  PolygonBuffer.count = 0;
  if (PolygonBuffer.capacity < 8) PolygonBuffer.Grow();
  PolygonBuffer.count = 0;
}

namespace {

// The sprite's table sizes when it can texture a draw: pixels and a texture size above 0.
const SpriteInfo* TexturingInfo(const OpenGLRainbows& device, int32_t n) {
  const Surface16* s = device.Sprite(n);
  const SpriteInfo* info = device.Info(n);
  if (s == nullptr || info == nullptr || s->pixels == nullptr || info->textureWidth <= 0 ||
      info->textureHeight <= 0) {
    return nullptr;
  }
  return info;
}

// A tile's texture coordinates in its sprite's texture, whose rows run bottom up.
struct TileCoords {
  float leftU, rightU, bottomV, topV;
};

TileCoords TileTextureCoords(const SpriteInfo& info, int32_t sx, int32_t sy, int32_t tw,
                             int32_t th) {
  const int32_t column = sx / tw;
  const int32_t row = sy / th;
  const float texW = static_cast<float>(info.textureWidth);
  const float texH = static_cast<float>(info.textureHeight);
  const float du = static_cast<float>(tw) / texW;
  TileCoords c;
  c.leftU = du * static_cast<float>(column);
  c.rightU = c.leftU + du;
  // Picture rows run top down but texture rows bottom up. With height 64, th 16 and texture height
  // 64, row 0 spans v 0.75 to 1.
  c.bottomV =
      (static_cast<float>(info.height) - static_cast<float>((static_cast<int64_t>(row) + 1) * th)) /
      texH;
  c.topV = c.bottomV + static_cast<float>(th) / texH;
  return c;
}

}  // namespace

void OpenGLRainbows::AddPolygonVertex(int32_t x, int32_t y, float u, float v, uint32_t colour) {
  PolygonVertex vertex{};
  vertex.x = static_cast<float>(x);
  vertex.y = static_cast<float>(y);
  // Untextured vertices keep u and v at 0 from the value initialisation.
  if (PolygonTextureSprite >= 0) {
    if (const SpriteInfo* info = TexturingInfo(*this, PolygonTextureSprite)) {
      // u and v arrive in picture pixels, and v is flipped from the picture's height. With height
      // 32 and texture height 64, v 0 becomes 0.5.
      vertex.u = u / static_cast<float>(info->textureWidth);
      vertex.v = (static_cast<float>(info->height) - v) / static_cast<float>(info->textureHeight);
    }
  }
  // The colour is 0x00BBGGRR, so red comes from the low byte.
  vertex.r = static_cast<float>(colour & 0xFF) / 255.0f;
  vertex.g = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
  vertex.b = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
  // A vertex whose colour equals the sprite key colour is fully transparent; any other vertex
  // takes the current alpha factor.
  vertex.alpha = colour == spriteKeyColour ? 0.0f : alphaFactor;
  PolygonBuffer.Append(vertex);
}

// Texturing is decided again here, so a bound sprite that no longer has pixels or a texture size
// draws the fan untextured.
void OpenGLRainbows::FinishPolygon() {
  // Handed over whatever its count: a fan of fewer than three draws nothing, but an open vertex
  // list still takes it as its contents.
  const bool textured =
      PolygonTextureSprite >= 0 && TexturingInfo(*this, PolygonTextureSprite) != nullptr;
  // The vertices go over as floats starting at the first vertex's x, or as null when the buffer
  // has no storage.
  GlDrawFan(PolygonBuffer.items != nullptr ? &PolygonBuffer.items[0].x : nullptr,
            PolygonBuffer.count, textured, true);
}

void OpenGLRainbows::DrawTileQuad(int32_t n, const float quad[16]) {
  BindSpriteTexture(n);
  // The quad is four vertices of x, y, u and v each.
  GlDrawFan(quad, 4, true, false);
}

void OpenGLRainbows::PlaceTurnedScaledTile(int32_t n, int32_t tile, float x, float y, float angle,
                                           float scale) {
  int32_t sx, sy, tw, th;
  if (!TileRect(n, tile, sx, sy, tw, th, true)) return;
  const SpriteInfo* info = TexturingInfo(*this, n);
  if (info == nullptr) return;
  const auto [leftU, rightU, bottomV, topV] = TileTextureCoords(*info, sx, sy, tw, th);
  const float half = scale * 0.5f;
  const float hw = static_cast<float>(tw) * half;
  const float hh = static_cast<float>(th) * half;
  // The tile turns about its centre. A tile 16 wide at x 10 gives cx 18, and at scale 1 and angle
  // 0 its corners lie at x 10 and 26.
  const float cx = static_cast<float>(tw / 2) + x;
  const float cy = static_cast<float>(th / 2) + y;
  // The angle is in degrees and is converted to radians.
  const float a = angle * 0.0174532924f;
  const float c = std::cos(a);
  const float s = std::sin(a);
  // The corners run top-left, bottom-left, bottom-right and top-right of the unturned tile, each
  // rounded up and paired with the matching texture corner.
  const float quad[16] = {
      std::ceil(cx - hw * c - hh * s), std::ceil(cy - hh * c + hw * s), leftU,  topV,
      std::ceil(cx - hw * c + hh * s), std::ceil(cy + hh * c + hw * s), leftU,  bottomV,
      std::ceil(cx + hw * c + hh * s), std::ceil(cy + hh * c - hw * s), rightU, bottomV,
      std::ceil(cx + hw * c - hh * s), std::ceil(cy - hh * c - hw * s), rightU, topV,
  };
  DrawTileQuad(n, quad);
}

void OpenGLRainbows::PlaceStretchedTile(int32_t n, int32_t tile, float x, float y, float w,
                                        float h) {
  int32_t sx, sy, tw, th;
  if (!TileRect(n, tile, sx, sy, tw, th, true)) return;
  const SpriteInfo* info = TexturingInfo(*this, n);
  if (info == nullptr) return;
  const auto [leftU, rightU, bottomV, topV] = TileTextureCoords(*info, sx, sy, tw, th);
  // The quad starts at the rounded-up position and spans the rounded-up size: x 2.5 with w 10
  // gives edges at 3 and 13.1.
  const float x0 = std::ceil(x);
  const float y0 = std::ceil(y);
  // The added tenth makes the far edge cover the last row and column.
  const float x1 = x0 + std::ceil(w) + 0.1f;
  const float y1 = y0 + std::ceil(h) + 0.1f;
  const float quad[16] = {
      x0, y0, leftU, topV, x0, y1, leftU, bottomV, x1, y1, rightU, bottomV, x1, y0, rightU, topV,
  };
  DrawTileQuad(n, quad);
}
