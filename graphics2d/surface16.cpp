/*
 * Holds a picture as 16-bit RGB565 pixels in upper memory, with one flag byte per row marking rows
 * that hold the key colour. `hasKey` says whether any pixel is keyed, and `keyColour` is set to
 * 0xFFFF once a load, grab or decode finishes with no keyed pixel. Pictures come in from an
 * RgbaImage (FromRgba, or BeginFromRgba, PutRgbaRun calls, then EndFromRgba in that order), from
 * the back buffer, or from another surface. They go out to the back buffer as copies, weighted
 * rows or per-pixel routines, stretched, turned into a second surface, or as a 24-bit BMP.
 * LoadPictureFile asks HasRoomFor before decoding, so a picture with no room fails before its
 * pixels are read.
 */
#include "graphics2d/surface16.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "console/console_screen.h"
#include "console/rgb565_blend.h"
#include "console/upper_memory.h"
#include "graphics2d/picture_files.h"

namespace {

int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }

void ReportOutOfMemory() { std::puts("Out of memory"); }

// The part of a width x height picture that FromRgba takes: the rectangle, or the whole picture,
// with its right and bottom edges cut to the picture.
PictureRect TakenPart(int32_t width, int32_t height, const PictureRect* rect) {
  // Only the right and bottom edges are cut; a rectangle's left or top may stay negative, so later
  // code must cope with positions before the picture. Example: width 100 and right 200 give right
  // 99.
  PictureRect r = rect != nullptr ? *rect : PictureRect{0, width - 1, 0, height - 1};
  if (r.right > width - 1) r.right = width - 1;
  if (r.bottom > height - 1) r.bottom = height - 1;
  return r;
}

}  // namespace

// `keyColour` is left as it was; the callers that need a particular key set it themselves.
void Surface16::Release() {
  if (pixels != nullptr) UpperFree(pixels);
  if (rowFlags != nullptr) UpperFree(rowFlags);
  pixels = nullptr;
  rowFlags = nullptr;
  width = 0;
  height = 0;
  hasKey = 0;
}

// Buffers for w x h pixels, sizes set; on failure "Out of memory" and an empty surface.
bool Surface16::Allocate(int32_t w, int32_t h) {
  // The product is taken in 64 bits so it cannot wrap. Anything over 32 bits cannot be passed to
  // UpperMalloc: 65536 x 32768 x 2 is exactly 2^32 and is refused.
  const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 2u;
  if (bytes > 0xFFFFFFFFu) {
    ReportOutOfMemory();
    Release();
    return false;
  }
  pixels = static_cast<uint16_t*>(UpperMalloc(static_cast<uint32_t>(bytes)));
  // Row flags are only asked for once the pixels were obtained, one byte per row.
  rowFlags =
      pixels != nullptr ? static_cast<uint8_t*>(UpperMalloc(static_cast<uint32_t>(h))) : nullptr;
  // Release frees whichever of the two buffers was obtained, so a half-done allocation leaves
  // nothing behind.
  if (pixels == nullptr || rowFlags == nullptr) {
    ReportOutOfMemory();
    Release();
    return false;
  }
  // Sizes are set only after both buffers exist, so a failed Allocate leaves width and height 0.
  width = w;
  height = h;
  return true;
}

bool Surface16::FromRgba(const RgbaImage& image, uint32_t key, PictureRect* rect) {
  const PictureRect r = TakenPart(image.width, image.height, rect);
  // The caller's rectangle is written back cut, telling it what was actually taken.
  if (rect != nullptr) *rect = r;
  // Width and height are computed in 64 bits. A very negative left with a normal right, say
  // INT32_MIN and 99, gives more than INT32_MAX.
  int64_t w = static_cast<int64_t>(r.right) - r.left + 1;
  int64_t h = static_cast<int64_t>(r.bottom) - r.top + 1;
  // An empty part goes through BeginFromRgba as 0 x 0, which sets the key, empties the surface and
  // returns false without a message.
  if (w <= 0 || h <= 0 || image.data == nullptr) {
    w = 0;  // nothing to take
    h = 0;
  } else if (w > INT32_MAX || h > INT32_MAX) {
    // Too large to allocate: the surface ends as an allocation failure would leave it, key set,
    // empty, "Out of memory" printed.
    keyColour = ColourToRgb565(key);
    Release();
    ReportOutOfMemory();
    return false;
  }
  if (!BeginFromRgba(static_cast<int32_t>(w), static_cast<int32_t>(h), key)) return false;
  const int64_t imagePixels = static_cast<int64_t>(image.width) * image.height;
  for (int32_t y = 0; y < height; ++y) {
    // Index of the row's first taken pixel in the whole image; it is negative when the rectangle
    // starts above or left of the picture.
    const int64_t start = (r.top + y) * static_cast<int64_t>(image.width) + r.left;
    // When the whole run lies inside the image buffer it goes in one call; otherwise pixel by
    // pixel with the fallback below.
    if (start >= 0 && start + width <= imagePixels) {
      PutRgbaRun(0, y, 1, image.data + start * 4, width);
      continue;
    }
    for (int32_t x = 0; x < width; ++x) {
      int64_t at = start + x;
      if (at < 0 || at >= imagePixels) at = 0;  // outside the image: its first pixel
      PutRgbaRun(x, y, 1, image.data + at * 4, 1);
    }
  }
  EndFromRgba();
  return true;
}

bool Surface16::BeginFromRgba(int32_t w, int32_t h, uint32_t key) {
  // The key is set before Release so that even an empty result carries the requested key colour.
  keyColour = ColourToRgb565(key);
  Release();
  // Nothing to take (an empty image or rectangle): an empty surface, quietly.
  if (w <= 0 || h <= 0) return false;
  if (!Allocate(w, h)) return false;
  // Flags start clear; PutRgbaRun raises them row by row as keyed pixels arrive.
  std::memset(rowFlags, 0, static_cast<size_t>(h));
  return true;
}

// Writes `count` pixels on row y at columns x, x + step, and so on, matching PictureSink runs, so
// an interlaced PNG pass can fill its columns directly. Example: x 1, step 2, count 3 fills
// columns 1, 3 and 5.
void Surface16::PutRgbaRun(int32_t x, int32_t y, int32_t step, const uint8_t* rgba, int32_t count) {
  uint16_t* out = pixels + static_cast<size_t>(y) * static_cast<size_t>(width) + x;
  uint8_t keyed = 0;
  for (int32_t k = 0; k < count; ++k, out += step, rgba += 4) {
    // Alpha 0 alone decides transparency; such a pixel becomes the key colour whatever its red,
    // green and blue bytes.
    if (rgba[3] == 0) {
      *out = keyColour;
      keyed = 1;
    } else {
      *out = RgbToRgb565(rgba[0], rgba[1], rgba[2]);
    }
  }
  // One keyed pixel is enough to flag the row and the surface.
  if (keyed) {
    rowFlags[y] = 1;
    hasKey = 1;
  }
}

void Surface16::EndFromRgba() {
  // No pixel came in keyed, so the key is set to 0xFFFF, as GrabRect does.
  if (!hasKey) keyColour = 0xFFFF;
}

bool Surface16::HasRoomFor(int32_t pictureWidth, int32_t pictureHeight, uint32_t key,
                           const PictureRect* rect) {
  // The same taken-part arithmetic as FromRgba, so the answer matches what FromRgba would then
  // allocate.
  const PictureRect r = TakenPart(pictureWidth, pictureHeight, rect);
  const int64_t w = static_cast<int64_t>(r.right) - r.left + 1;
  const int64_t h = static_cast<int64_t>(r.bottom) - r.top + 1;
  // An empty part costs nothing: FromRgba will make an empty surface without a message.
  if (w <= 0 || h <= 0) return true;  // FromRgba takes nothing and reports nothing
  const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 2u;
  if (w <= INT32_MAX && h <= INT32_MAX && bytes <= 0xFFFFFFFFu &&
      UpperWouldFit(static_cast<uint32_t>(bytes), static_cast<uint32_t>(h), pixels, rowFlags)) {
    return true;
  }
  // What FromRgba would do: the same allocation, which fails the same way and says so.
  keyColour = ColourToRgb565(key);
  Release();
  if (w > INT32_MAX || h > INT32_MAX) {
    ReportOutOfMemory();
    return false;
  }
  // It cannot get its buffers where the allocator's own search found no room; were it to, they
  // go back, and the refusal stands.
  if (Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h))) Release();
  return false;
}

// The PictureFit points at this SurfaceRoom, so the room must outlive every read that uses it.
PictureFit SurfaceRoom::Fit() {
  PictureFit fit;
  fit.fits = [](void* context, int32_t width, int32_t height) {
    const SurfaceRoom& room = *static_cast<const SurfaceRoom*>(context);
    return room.surface->HasRoomFor(width, height, room.key, room.rect);
  };
  fit.context = this;
  return fit;
}

bool Surface16::LoadPictureFile(const char* name, int32_t key, PictureRect* rect) {
  // Releasing first means a failed read leaves an empty surface, and the room check sees no
  // buffers held here.
  Release();
  // kNoKey, -1, becomes 0xFFFFFFFF here, the same value FromRgba then receives.
  SurfaceRoom room{this, static_cast<uint32_t>(key), rect};
  const PictureFit fit = room.Fit();
  RgbaImage image;
  if (!image.ReadBmpElsePng(name, key, &fit)) return false;
  return FromRgba(image, static_cast<uint32_t>(key), rect);
}

// A 14 x 14 opaque blue square with a white cross in rows 4 to 9. Row 4 marks columns 4, 10 and
// 11; row 7 marks 7 and 8; row 9 marks 9, 5 and 6.
void Surface16::MakePlaceholder() {
  RgbaImage image;
  if (!image.SetUp(14, 14)) return;
  for (int y = 0; y < 14; ++y) {
    for (int x = 0; x < 14; ++x) {
      uint8_t* p = image.data + (y * 14 + x) * 4;
      const bool mark = y >= 4 && y <= 9 && (x == y || x == 14 - y || x == 15 - y);
      p[0] = mark ? 255 : 0;
      p[1] = mark ? 255 : 0;
      p[2] = 255;
      p[3] = 255;
    }
  }
  // With kNoKey no pixel is keyed, so the placeholder ends without a key.
  FromRgba(image, static_cast<uint32_t>(kNoKey), nullptr);
}

void Surface16::CopyFrom(const Surface16& other) {
  // Copying onto itself is skipped, since Release would free the very pixels to be copied.
  if (&other == this) return;
  Release();
  // An empty source gives an empty copy that still carries its key colour.
  if (other.pixels == nullptr) {
    keyColour = other.keyColour;
    return;
  }
  if (!Allocate(other.width, other.height)) return;
  std::memcpy(pixels, other.pixels, static_cast<size_t>(width) * height * 2);
  if (other.rowFlags != nullptr) {
    std::memcpy(rowFlags, other.rowFlags, static_cast<size_t>(height));
  } else {
    std::memset(rowFlags, 0, static_cast<size_t>(height));
  }
  hasKey = other.hasKey;
  keyColour = other.keyColour;
}

// Copies the whole back buffer as width x height contiguous pixels; the result has no key.
void Surface16::GrabDisplay() {
  Release();
  if (ConsoleScreen::backBuffer == nullptr || ConsoleScreen::width <= 0 ||
      ConsoleScreen::height <= 0)
    return;
  if (!Allocate(ConsoleScreen::width, ConsoleScreen::height)) return;
  std::memcpy(pixels, ConsoleScreen::backBuffer, static_cast<size_t>(width) * height * 2);
  std::memset(rowFlags, 0, static_cast<size_t>(height));
  hasKey = 0;
}

// Size comes from the distance between the corners, but the grab always starts at x0, y0 relative
// to the clip window. Example: x0 10 and x1 4 take 6 columns from 10 to 15.
void Surface16::GrabRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t key) {
  Release();
  const int64_t w = std::llabs(static_cast<int64_t>(x1) - x0);
  const int64_t h = std::llabs(static_cast<int64_t>(y1) - y0);
  const int64_t clipW = ConsoleScreen::clipWidth;
  const int64_t clipH = ConsoleScreen::clipHeight;
  keyColour = ColourToRgb565(key);
  // Nothing of the rectangle on the window, or nothing at all: an empty surface (no sizes without
  // pixels, which other code would read).
  if (w == 0 || h == 0 || x0 + w < 0 || x0 >= clipW || y0 + h < 0 || y0 >= clipH) return;
  if (w > INT32_MAX || h > INT32_MAX || ConsoleScreen::backBuffer == nullptr) return;
  // A rectangle reaching off the window is filled with the key first, so uncovered pixels are
  // transparent, and every row is flagged.
  const bool partial = x0 < 0 || y0 < 0 || x0 + w > clipW || y0 + h > clipH;
  if (!Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h))) return;
  if (partial) {
    for (int64_t i = 0; i < w * h; ++i) pixels[i] = keyColour;
  }
  std::memset(rowFlags, partial ? 1 : 0, static_cast<size_t>(h));
  hasKey = partial ? 1 : 0;
  // Only the columns and rows on the window are copied. Example: x0 -3 and w 10 copy columns 3 up
  // to min(10, clipWidth + 3).
  const int64_t firstCol = Max64(0, -static_cast<int64_t>(x0));
  const int64_t endCol = Min64(w, clipW - x0);
  const int64_t firstRow = Max64(0, -static_cast<int64_t>(y0));
  const int64_t endRow = Min64(h, clipH - y0);
  for (int64_t r = firstRow; r < endRow; ++r) {
    const uint16_t* src = ConsoleScreen::backBuffer +
                          (ConsoleScreen::clipY + y0 + r) * ConsoleScreen::width +
                          ConsoleScreen::clipX + x0;
    uint16_t* dst = pixels + r * w;
    for (int64_t c = firstCol; c < endCol; ++c) {
      dst[c] = src[c];
      // A screen pixel that happens to equal the key also becomes transparent and flags its row.
      if (src[c] == keyColour) {
        rowFlags[r] = 1;
        hasKey = 1;
      }
    }
  }
  if (!hasKey) keyColour = 0xFFFF;
}

// Old column x becomes new row x; on allocation failure the surface is emptied rather than left
// half turned.
void Surface16::Transpose() {
  if (pixels == nullptr) return;
  const int32_t w = width;
  const int32_t h = height;
  auto* turned =
      static_cast<uint16_t*>(UpperMalloc(static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 2u));
  // The flags follow the rows, whose count changes with the turn.
  auto* flags =
      turned != nullptr ? static_cast<uint8_t*>(UpperMalloc(static_cast<uint32_t>(w))) : nullptr;
  if (turned == nullptr || flags == nullptr) {
    if (turned != nullptr) UpperFree(turned);
    ReportOutOfMemory();
    Release();
    return;
  }
  std::memset(flags, 0, static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint16_t v = pixels[static_cast<size_t>(y) * w + x];
      turned[static_cast<size_t>(x) * h + y] = v;
      // Flags are recomputed for the new rows, since the old row flags cannot be carried over.
      if (hasKey && v == keyColour) flags[x] = 1;
    }
  }
  UpperFree(pixels);
  UpperFree(rowFlags);
  pixels = turned;
  rowFlags = flags;
  width = h;
  height = w;
}

// A parabola approximation of sine in degrees, returned in 16.16 fixed point. Example: 90 gives r
// 1.5708, y = 2.0 - 1.0 = 1.0, the refinement keeps 1.0, result 65536.
int32_t TurnSine(float angle) {
  if (!std::isfinite(angle)) angle = 0.0f;
  // Stepping by 360 as the console does keeps its exact values; far out, the remainder comes in one
  // step so that the loop ends.
  if (std::fabs(angle) > 360.0f * 4096.0f) angle = std::fmod(angle, 360.0f);
  while (angle > 360.0f) angle -= 360.0f;
  while (angle < 0.0f) angle += 360.0f;
  // Angles past 180 become negative, giving negative sines through the fabs terms: 270 becomes
  // -90, giving -65536.
  if (angle > 180.0f) angle = 180.0f - angle;
  const float r = angle / 57.296f;
  float y = 1.2732446f * r + (-0.40528795f * r) * std::fabs(r);
  y = 0.225f * (y * std::fabs(y) - y) + y;
  return static_cast<int32_t>(y * 65536.0f);
}

void Surface16::MakeTurnedCopy(float angle, Surface16& destination) const {
  // The square side is 1.42 times the longer side, a little over the diagonal, so any turn fits.
  // Example: 100 x 50 gives 142.
  const int64_t side = static_cast<int64_t>(width > height ? width : height) * 142 / 100;
  destination.Release();
  if (side == 0 || pixels == nullptr) return;
  const uint64_t bytes = static_cast<uint64_t>(side) * static_cast<uint64_t>(side) * 2u;
  if (bytes > 0xFFFFFFFFu) return;
  auto* out = static_cast<uint16_t*>(UpperMalloc(static_cast<uint32_t>(bytes)));
  auto* flags =
      out != nullptr ? static_cast<uint8_t*>(UpperMalloc(static_cast<uint32_t>(side))) : nullptr;
  if (out == nullptr || flags == nullptr) {
    if (out != nullptr) UpperFree(out);
    return;
  }
  // The corners need a transparent colour. A surface without one gets a colour its picture does
  // not use, so that none of its own pixels vanish; a picture using every colour keeps its own key.
  uint16_t key = keyColour;
  if (!hasKey) {
    std::vector<bool> used(65536, false);
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i) used[pixels[i]] = true;
    // Searches downward from the current key, 0xFFFF when there is none, wrapping through every
    // 16-bit value for one the picture does not use.
    for (int32_t tries = 0; tries < 65536 && used[key]; ++tries)
      key = static_cast<uint16_t>(key - 1);
  }
  destination.pixels = out;
  destination.rowFlags = flags;
  destination.width = static_cast<int32_t>(side);
  destination.height = static_cast<int32_t>(side);
  destination.keyColour = key;
  destination.hasKey = 0;
  std::memset(flags, 0, static_cast<size_t>(side));

  const int64_t s = TurnSine(angle);
  // The sine of angle + 90 serves as the cosine.
  const int64_t c = TurnSine(angle + 90.0f);
  const int64_t t = side / 2;
  const int64_t halfW = width / 2;
  const int64_t halfH = height / 2;
  for (int64_t i = 0; i < side; ++i) {
    for (int64_t j = 0; j < side; ++j) {
      // Each destination pixel is mapped back through the inverse turn about both centres in 16.16
      // fixed point; positions off the source take the key.
      const int64_t sx = (((j - t) * c) >> 16) - (((i - t) * s) >> 16) + halfW;
      const int64_t sy = (((j - t) * s) >> 16) + (((i - t) * c) >> 16) + halfH;
      uint16_t v = key;
      if (sx >= 0 && sx < width && sy >= 0 && sy < height) v = pixels[sy * width + sx];
      out[i * side + j] = v;
      if (v == key) {
        flags[i] = 1;
        destination.hasKey = 1;
      }
    }
  }
}

// Draws source columns sx up to ex and rows sy up to ey at dx, dy within the clip window; ox, oy
// is where the surface's origin lands.
void Surface16::Blit(int32_t dx32, int32_t dy32, int32_t sx32, int32_t sy32, int32_t ex32,
                     int32_t ey32) const {
  if (pixels == nullptr) return;
  int64_t dx = dx32, dy = dy32, sx = sx32, sy = sy32, ex = ex32, ey = ey32;
  // A window starting left of or above the picture starts at its edge, the destination moving
  // along, so nothing before the pixels is read.
  if (sx < 0) {
    dx -= sx;
    sx = 0;
  }
  if (sy < 0) {
    dy -= sy;
    sy = 0;
  }
  ex = Min64(ex, width);
  ey = Min64(ey, height);
  const int64_t ox = dx - sx;
  const int64_t oy = dy - sy;
  // Right and bottom ends are cut to the clip window. A negative destination moves the first
  // source pixel along: dx -5 with sx 2 gives ox -7, so sx becomes 7.
  if (ox + ex > ConsoleScreen::clipWidth) ex = ConsoleScreen::clipWidth - ox;
  if (dx < 0) sx = -ox;
  if (oy + ey > ConsoleScreen::clipHeight) ey = ConsoleScreen::clipHeight - oy;
  if (dy < 0) sy = -oy;
  const int64_t cols = ex - sx;
  const int64_t rows = ey - sy;
  if (cols <= 0 || rows <= 0) return;
  const int64_t destX = ConsoleScreen::clipX + ox + sx;
  const int64_t destY = ConsoleScreen::clipY + oy + sy;
  if (ConsoleScreen::alpha == 0) {
    // With no blend set, the console's copy routines take the pixels by physical address with a
    // stride of width x 2 bytes.
    const uint32_t source = UpperToPhysical(pixels);
    if (hasKey) {
      ConsoleScreen::BlitKeyed(source, static_cast<int32_t>(sx), static_cast<int32_t>(sy),
                               width * 2, static_cast<int32_t>(destX), static_cast<int32_t>(destY),
                               static_cast<int32_t>(cols), static_cast<int32_t>(rows), keyColour);
    } else {
      ConsoleScreen::BlitCopy(source, static_cast<int32_t>(sx), static_cast<int32_t>(sy), width * 2,
                              static_cast<int32_t>(destX), static_cast<int32_t>(destY),
                              static_cast<int32_t>(cols), static_cast<int32_t>(rows));
    }
    return;
  }
  // The weighted routines a row at a time; any other routine pixel by pixel.
  const RowStores stores = CurrentRowStores();
  const PixelRoutine routine = ConsoleScreen::pixelRoutine;
  const size_t n = static_cast<size_t>(cols);
  for (int64_t r = 0; r < rows; ++r) {
    const uint16_t* src = pixels + (sy + r) * width + sx;
    uint16_t* dst = ConsoleScreen::backBuffer + (destY + r) * ConsoleScreen::width + destX;
    // Rows whose flag is clear need no key test and use the unkeyed routines.
    const bool skipKey = hasKey && rowFlags[sy + r];
    if (stores.kind == RowStores::kBlend) {
      skipKey ? BlendRgb565RowKeyed(dst, src, n, stores.weight, keyColour)
              : BlendRgb565Row(dst, src, n, stores.weight);
    } else if (stores.kind == RowStores::kAdd) {
      skipKey ? AddRgb565RowKeyed(dst, src, n, stores.weight, keyColour)
              : AddRgb565Row(dst, src, n, stores.weight);
    } else {
      for (int64_t c = 0; c < cols; ++c) {
        if (!skipKey || src[c] != keyColour) routine(dst + c, src[c]);
      }
    }
  }
}

// Scales the whole surface onto the rectangle between the corners, taken in either order, right
// and bottom exclusive.
void Surface16::StretchBlit(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
  if (pixels == nullptr) return;
  int64_t ax = x0, ay = y0, bx = x1, by = y1;
  if (ax > bx) std::swap(ax, bx);
  if (ay > by) std::swap(ay, by);
  const int64_t dw = bx - ax;
  const int64_t dh = by - ay;
  if (dh == 0) return;
  const int64_t firstCol = Max64(0, -ax);
  const int64_t endCol = Min64(bx, ConsoleScreen::clipWidth) - ax;
  const int64_t firstRow = Max64(0, -ay);
  const int64_t endRow = Min64(by, ConsoleScreen::clipHeight) - ay;
  // This also catches a zero-width rectangle before the division below.
  if (firstCol >= endCol || firstRow >= endRow) return;
  const int64_t xs = 65536 / dw;
  const int64_t ys = 65536 / dh;
  const bool plain = ConsoleScreen::alpha == 0;
  for (int64_t r = firstRow; r < endRow; ++r) {
    // Source row is about r x height / dh. Example: height 50, dh 100 gives ys 655, and row 99
    // maps to (655 x 4950) >> 16 = 49.
    const int64_t srcRow = (ys * (r * height)) >> 16;
    const uint16_t* src = pixels + srcRow * width;
    uint16_t* dst = ConsoleScreen::backBuffer +
                    (ConsoleScreen::clipY + ay + r) * ConsoleScreen::width + ConsoleScreen::clipX +
                    ax;
    for (int64_t c = firstCol; c < endCol; ++c) {
      const uint16_t v = src[(xs * (c * width)) >> 16];
      if (hasKey && v == keyColour) continue;
      if (plain) {
        dst[c] = v;
      } else {
        ConsoleScreen::pixelRoutine(dst + c, v);
      }
    }
  }
}

// Copies from the top-left corner, cut to the screen, ignoring key and blend mode.
void Surface16::CopyToBackBuffer() const {
  if (pixels == nullptr) return;
  const int32_t w = width < ConsoleScreen::width ? width : ConsoleScreen::width;
  const int32_t h = height < ConsoleScreen::height ? height : ConsoleScreen::height;
  if (w <= 0 || h <= 0) return;
  ConsoleScreen::BlitCopy(UpperToPhysical(pixels), 0, 0, width * 2, 0, 0, w, h);
}

bool Surface16::Collides(int32_t x, int32_t y, const Surface16& other, int32_t ox,
                         int32_t oy) const {
  if (pixels == nullptr || other.pixels == nullptr) return false;
  const int64_t right =
      Min64(static_cast<int64_t>(ox) + other.width, static_cast<int64_t>(x) + width);
  const int64_t left = Max64(x, ox);
  // Rectangles whose edges only meet still go on to PixelsOverlap, which answers true when neither
  // surface has a key.
  if (right < left) return false;
  const int64_t bottom =
      Min64(static_cast<int64_t>(oy) + other.height, static_cast<int64_t>(y) + height);
  const int64_t top = Max64(y, oy);
  if (bottom < top) return false;
  return PixelsOverlap(x, y, other, ox, oy, static_cast<int32_t>(left), static_cast<int32_t>(right),
                       static_cast<int32_t>(top), static_cast<int32_t>(bottom));
}

namespace {

// Cuts a tile region to its surface, moving its screen position along; false when nothing is left.
bool CutRegion(int64_t& x, int64_t& y, int64_t& tx, int64_t& ty, int64_t& w, int64_t& h,
               const Surface16& s) {
  // A region starting before the surface is shortened and its screen position moved on. Example:
  // tx -3, w 10, x 20 give w 7, x 23, tx 0.
  if (tx < 0) {
    w += tx;
    x -= tx;
    tx = 0;
  }
  if (ty < 0) {
    h += ty;
    y -= ty;
    ty = 0;
  }
  w = Min64(w, s.width - tx);
  h = Min64(h, s.height - ty);
  return s.pixels != nullptr && w > 0 && h > 0;
}

}  // namespace

bool Surface16::RegionsCollide(int32_t x32, int32_t y32, int32_t tx32, int32_t ty32, int32_t w32,
                               int32_t h32, const Surface16& other, int32_t ox32, int32_t oy32,
                               int32_t otx32, int32_t oty32, int32_t ow32, int32_t oh32) const {
  int64_t x = x32, y = y32, tx = tx32, ty = ty32, w = w32, h = h32;
  int64_t ox = ox32, oy = oy32, otx = otx32, oty = oty32, ow = ow32, oh = oh32;
  if (!CutRegion(x, y, tx, ty, w, h, *this) || !CutRegion(ox, oy, otx, oty, ow, oh, other))
    return false;
  const int64_t right = Min64(ox + ow, x + w);
  const int64_t left = Max64(x, ox);
  if (right < left) return false;
  const int64_t bottom = Min64(oy + oh, y + h);
  const int64_t top = Max64(y, oy);
  if (bottom < top) return false;
  // x - tx is where the whole surface's origin lands, so PixelsOverlap indexes full surfaces while
  // left to bottom bound the regions.
  return PixelsOverlap(static_cast<int32_t>(x - tx), static_cast<int32_t>(y - ty), other,
                       static_cast<int32_t>(ox - otx), static_cast<int32_t>(oy - oty),
                       static_cast<int32_t>(left), static_cast<int32_t>(right),
                       static_cast<int32_t>(top), static_cast<int32_t>(bottom));
}

bool Surface16::PixelsOverlap(int32_t x, int32_t y, const Surface16& other, int32_t ox, int32_t oy,
                              int32_t left, int32_t right, int32_t top, int32_t bottom) const {
  // Without any key every pixel is opaque, so the overlapping rectangles alone decide.
  if (!hasKey && !other.hasKey) return true;
  if (pixels == nullptr || other.pixels == nullptr) return false;
  // Only positions where both pictures have pixels are looked at.
  const int64_t l = Max64(left, Max64(x, ox));
  const int64_t r =
      Min64(right, Min64(static_cast<int64_t>(x) + width, static_cast<int64_t>(ox) + other.width));
  const int64_t t = Max64(top, Max64(y, oy));
  const int64_t b = Min64(
      bottom, Min64(static_cast<int64_t>(y) + height, static_cast<int64_t>(oy) + other.height));
  auto opaqueHere = [&](int64_t X, int64_t Y) {
    const uint16_t mine = pixels[(Y - y) * width + (X - x)];
    const uint16_t theirs = other.pixels[(Y - oy) * other.width + (X - ox)];
    const bool mineOpaque = !hasKey || mine != keyColour;
    const bool theirsOpaque = !other.hasKey || theirs != other.keyColour;
    return mineOpaque && theirsOpaque;
  };
  // Every second column and row first: a hit is usually found in the first pass.
  // The first position at or after `from` with the parity of `start` (counted from left or top).
  auto firstFrom = [](int64_t start, int64_t from) {
    // Example: start 3 and from 6 give 3 + 2 x 2 = 7, the first odd column at or after 6.
    return start >= from ? start : start + ((from - start + 1) / 2) * 2;
  };
  // Pass 0 takes even columns and rows counted from left and top, pass 1 odd rows, pass 2 odd
  // columns, pass 3 both; together they visit every position once.
  for (int pass = 0; pass < 4; ++pass) {
    const int64_t colStart = firstFrom(static_cast<int64_t>(left) + (pass >> 1), l);
    const int64_t rowStart = firstFrom(static_cast<int64_t>(top) + (pass & 1), t);
    for (int64_t X = colStart; X < r; X += 2) {
      for (int64_t Y = rowStart; Y < b; Y += 2) {
        if (opaqueHere(X, Y)) return true;
      }
    }
  }
  return false;
}

int32_t Surface16::WriteBmpFile(const char* name) const {
  if (name == nullptr) return 0;
  const int32_t result = WriteBmp24(
      name, width, height,
      [this](int32_t r, uint8_t* scratch) -> const uint8_t* {
        const uint16_t* row = pixels + static_cast<size_t>(r) * width;
        for (int32_t x = 0; x < width; ++x) {
          const uint16_t v = row[x];
          // Blue is the low five bits, green the middle six and red the top five, each scaled to 8
          // bits. Example: 0xFFFF gives blue 248, green 252, red 248.
          scratch[3 * x] = static_cast<uint8_t>((v & 0x1F) * 8);
          scratch[3 * x + 1] = static_cast<uint8_t>(((v >> 5) & 0x3F) * 4);
          scratch[3 * x + 2] = static_cast<uint8_t>((v >> 11) * 8);
        }
        return scratch;
      },
      "can't open out file %s\n");
  return result;
}
