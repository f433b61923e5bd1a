/*
 * Implements the 2D device behind GraphicsDevice: a table of sprite sizes beside sprite surfaces,
 * screen surfaces and fonts, all drawn into the console screen's back buffer. OpenScreen must run
 * before drawing, because it sets the screen size, the frame period and a full-screen clip.
 * Loaders decode a file into an RgbaImage and convert it into a 16-bit Surface16, while the table
 * records its size; the writers turn 16-bit pixels back into byte triples. PresentScreen ends each
 * frame: it refills the back buffer from surface 0, refreshes the depth buffer when needed and
 * waits for the next frame deadline.
 */
#include "graphics2d/graphics_device.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "console/console_screen.h"
#include "fixgl/front_end.h"
#include "graphics2d/colour565.h"
#include "graphics2d/gl_bridge.h"
#include "graphics2d/picture_files.h"
#include "platform/hw.h"
#include "runtime/allocation.h"

OpenGLRainbows* GraphicsDevice = nullptr;

// Milliseconds since the clock base that ResetClock sets; with no device the base is 0 and this is
// the raw time of day. A base of 100 s 500000 µs and a time of 101 s 250000 µs give 1000 - 250 =
// 750.
double ReadEngineClock() {
  timeval now;
  hw::GetTimeOfDay(&now);
  const int64_t baseSeconds = GraphicsDevice != nullptr ? GraphicsDevice->clockBaseSeconds : 0;
  const int64_t baseMicros = GraphicsDevice != nullptr ? GraphicsDevice->clockBaseMicros : 0;
  // 64-bit differences: 32 bits of seconds run out in 2038.
  return static_cast<double>(static_cast<int64_t>(now.tv_sec) - baseSeconds) * 1000.0 +
         static_cast<double>(static_cast<int64_t>(now.tv_usec) - baseMicros) / 1000.0;
}

OpenGLRainbows::OpenGLRainbows() {
  spriteTable = NewZeroedArray<SpriteInfo>(kSpriteSlots);
  open = 0;
  // open is still 0 here, so FreeSprite leaves the reserved words of each entry alone.
  for (int32_t n = 0; n < kSpriteSlots; ++n) FreeSprite(n);
  for (Surface16& s : screenSurfaces) s.Release();
  currentRenderTarget = -1;
  alphaFactor = 0.0f;
}

OpenGLRainbows::~OpenGLRainbows() {
  ReleaseRenderTarget();
  for (int32_t n = 0; n < kSpriteSlots; ++n) FreeSprite(n);
  for (Surface16& s : screenSurfaces) s.Release();
  delete[] spriteTable;
  spriteTable = nullptr;
  // A device destroyed while a different one is installed leaves that one in place.
  if (GraphicsDevice == this) GraphicsDevice = nullptr;
}

int32_t OpenGLRainbows::OpenScreen(int32_t, int32_t width, int32_t height, int32_t mode,
                                   int32_t fps, int32_t option, int32_t) {
  // Milliseconds per frame: 50 fps gives 20, and zero or negative fps gives 2.
  framePeriod = fps > 0 ? 1000.0 / fps : 2.0;
  screenWidth = width;
  screenHeight = height;
  screenMode = mode;
  screenOption = option;
  fullScreen = 0;
  // If the console screen fails, 0 is returned with the sizes already stored and open still 0.
  if (!ConsoleScreen::Open(0, width, height, 0)) return 0;
  frameDeadline = ReadEngineClock();
  deadlinePeriod = framePeriod;
  // Zero sizes select the whole console screen.
  SetClipWindow(0, 0, 0, 0);
  open = 1;
  return 1;
}

double OpenGLRainbows::PresentScreen() {
  // The render target is released, the screen flipped, and only then is the back buffer refilled
  // from surface 0 or cleared for the next frame.
  ReleaseRenderTarget();
  ConsoleScreen::Flip();
  if (screenSurfaces[0].height != 0) {
    screenSurfaces[0].CopyToBackBuffer();
  } else {
    ConsoleScreen::ClearBackBuffer();
  }
  if (ConsoleScreen::depthBuffer != nullptr && ConsoleScreen::width > 0 &&
      ConsoleScreen::height > 0) {
    // A frame that drew nothing with the depth test finds the buffer as the last clear left it: a
    // second clear would write the same bytes again (most frames of a 2D game).
    const size_t bytes =
        static_cast<size_t>(ConsoleScreen::width) * static_cast<size_t>(ConsoleScreen::height) * 2;
    const uint64_t writes = fixgl::DepthWriteCount();
    // The buffer is refilled when its pointer, its size or the front end's count of depth writes
    // differs from the last fill.
    if (ConsoleScreen::depthBuffer != filledDepthBuffer || bytes != filledDepthBytes ||
        writes != filledDepthWrites) {
      std::memset(ConsoleScreen::depthBuffer, 0xFF, bytes);
      filledDepthBuffer = ConsoleScreen::depthBuffer;
      filledDepthBytes = bytes;
      filledDepthWrites = writes;
    }
  }
  const double start = ReadEngineClock();
  double now;
  for (;;) {
    now = ReadEngineClock();
    // A deadline further ahead than a frame means the clock went backwards: wait one frame at most.
    const double bound = framePeriod > deadlinePeriod ? framePeriod : deadlinePeriod;
    if (frameDeadline - now > bound) frameDeadline = now + bound;
    // The loop spins until the deadline passes. With a 20 ms period and a deadline 25 ms ahead,
    // the bound is 20 and the deadline is pulled in to now + 20.
    if (!(frameDeadline >= now)) break;
  }
  frameDeadline += framePeriod;
  // Remembers which period set this deadline, for the bound above.
  deadlinePeriod = framePeriod;
  if (framePeriod > 0.0 && now > frameDeadline) {
    // Missed deadlines are skipped, not made up; a long stall (or a clock that jumped forward) is
    // crossed in one step rather than frame by frame.
    const double behind = now - frameDeadline;
    // With a 20 ms period, being 30000 ms behind exceeds 20480 and jumps 1500 periods at once;
    // being 50 ms behind is crossed by the loop in three steps, leaving the deadline 10 ms ahead.
    if (behind > framePeriod * 1024.0)
      frameDeadline += std::floor(behind / framePeriod) * framePeriod;
    while (now > frameDeadline) frameDeadline += framePeriod;
  }
  // The time spent waiting, plus 1 ms.
  return (now - start) + 1.0;
}

void OpenGLRainbows::SetFrameRate(int32_t fps) { framePeriod = fps > 0 ? 1000.0 / fps : 2.0; }

int32_t OpenGLRainbows::EnterFullScreen() {
  fullScreen = 1;
  return 1;
}

int32_t OpenGLRainbows::LeaveFullScreen() {
  fullScreen = 0;
  return 1;
}

void OpenGLRainbows::ResetClock() {
  timeval now;
  hw::GetTimeOfDay(&now);
  clockBaseSeconds = static_cast<int64_t>(now.tv_sec);
  clockBaseMicros = static_cast<int32_t>(now.tv_usec);
}

void OpenGLRainbows::StoreScreenSize(int32_t width, int32_t height) {
  screenWidth = width;
  screenHeight = height;
  SetClipWindow(0, 0, 0, 0);
}

void OpenGLRainbows::SetClipWindow(int32_t x, int32_t y, int32_t w, int32_t h) {
  // Zero or negative sizes mean the whole console screen.
  if (w < 1 || h < 1) {
    w = ConsoleScreen::width;
    h = ConsoleScreen::height;
  }
  // The requested window is kept as given; only the console clip is limited to the screen, and GL
  // receives the unlimited window.
  clipX = x;
  clipY = y;
  clipWidth = w;
  clipHeight = h;
  const int64_t cx = x > 0 ? x : 0;
  const int64_t cy = y > 0 ? y : 0;
  int64_t cw = w;
  int64_t ch = h;
  // On a screen 320 wide, x 300 with w 50 gives cw 20, and x 400 gives -80, which is stored as 0.
  // A negative x starts the clip at 0 but keeps the full width.
  if (cx + cw > ConsoleScreen::width) cw = ConsoleScreen::width - cx;
  if (cy + ch > ConsoleScreen::height) ch = ConsoleScreen::height - cy;
  ConsoleScreen::clipX = static_cast<int32_t>(cx);
  ConsoleScreen::clipY = static_cast<int32_t>(cy);
  // A window beyond the screen's edge keeps nothing to draw in.
  ConsoleScreen::clipWidth = static_cast<int32_t>(cw > 0 ? cw : 0);
  ConsoleScreen::clipHeight = static_cast<int32_t>(ch > 0 ? ch : 0);
  GlSetUp2D(x, y, w, h);
}

// ---- picture slots -----------------------------------------------------------------------------

void OpenGLRainbows::FreeSprite(int32_t n) {
  SpriteInfo* info = Info(n);
  if (info == nullptr) return;
  // Texture sizes of -1 and zero sizes mark the slot empty; the reserved words are cleared only
  // once a screen is open.
  info->textureWidth = -1;
  info->textureHeight = -1;
  info->width = 0;
  info->height = 0;
  if (open) {
    info->reserved[0] = 0;
    info->reserved[1] = 0;
  }
  sprites[n].Release();
}

void OpenGLRainbows::FreeScreenSurface(int32_t n) {
  if (Surface16* s = ScreenSurface(n)) s->Release();
}

void OpenGLRainbows::FreeAllSurfaces() {
  for (int32_t n = 0; n < kSpriteSlots; ++n) FreeSprite(n);
  for (Surface16& s : screenSurfaces) s.Release();
}

namespace {

// Decodes a picture file for `target`, BMP first: the readers decide by content, not by name. A
// picture the target has no room for is refused (and reported) as soon as its size is known,
// before it is decoded.
bool ReadPicture(RgbaImage& image, const char* path, int32_t key, Surface16& target) {
  SurfaceRoom room{&target, static_cast<uint32_t>(key), nullptr};
  const PictureFit fit = room.Fit();
  return image.ReadBmpElsePng(path, key, &fit) == 1;
}

}  // namespace

int32_t OpenGLRainbows::LoadSpriteFile(int32_t n, const char* path, int32_t key) {
  if (Sprite(n) == nullptr) return 0;
  FreeSprite(n);
  RgbaImage image;
  // An image of zero width or height fails like an unreadable file, and the slot stays freed.
  if (!ReadPicture(image, path, key, sprites[n]) || image.width == 0 || image.height == 0) return 0;
  // A picture upper memory cannot hold leaves the slot empty, and the load reports it.
  if (image.width > INT16_MAX || image.height > INT16_MAX ||
      !sprites[n].FromRgba(image, static_cast<uint32_t>(key), nullptr)) {
    FreeSprite(n);
    return 0;
  }
  SpriteInfo& info = spriteTable[n];
  // Displayed and texture sizes start equal, and the check above makes both fit in 16 bits.
  info.width = info.textureWidth = static_cast<int16_t>(image.width);
  info.height = info.textureHeight = static_cast<int16_t>(image.height);
  return 1;
}

int32_t OpenGLRainbows::LoadScreenSurface(int32_t n, const char* path) {
  Surface16* target = ScreenSurface(n);
  if (target == nullptr) return 0;
  RgbaImage image;
  if (!ReadPicture(image, path, kNoKey, *target) || image.width == 0 || image.height == 0) return 0;
  return target->FromRgba(image, static_cast<uint32_t>(kNoKey), nullptr) ? 1 : 0;
}

int32_t OpenGLRainbows::CaptureSprite(int32_t n, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (Sprite(n) == nullptr) return 0;
  // The table holds 16-bit sizes and the surface's own must agree with them.
  if (w < 1 || h < 1 || w > INT16_MAX || h > INT16_MAX) {
    FreeSprite(n);
    return 0;
  }
  // The far corner is x + w and y + h, summed in 64 bits before narrowing; the capture uses the
  // sprite key colour.
  sprites[n].GrabRect(x, y, static_cast<int32_t>(static_cast<int64_t>(x) + w),
                      static_cast<int32_t>(static_cast<int64_t>(y) + h), spriteKeyColour);
  // A grab that produced no pixels frees the slot and reports 0.
  if (sprites[n].pixels == nullptr) {
    FreeSprite(n);
    return 0;
  }
  SpriteInfo& info = spriteTable[n];
  info.width = info.textureWidth = static_cast<int16_t>(w);
  info.height = info.textureHeight = static_cast<int16_t>(h);
  return 1;
}

void OpenGLRainbows::CaptureScreenSurface(int32_t n) {
  if (Surface16* s = ScreenSurface(n)) {
    // Grabs the whole console screen, whatever the clip window.
    s->GrabRect(0, 0, ConsoleScreen::width, ConsoleScreen::height, spriteKeyColour);
  }
}

void OpenGLRainbows::SetTileSize(int32_t n, int32_t tileWidth, int32_t tileHeight) {
  if (SpriteInfo* info = Info(n)) {
    info->tileWidth = static_cast<int16_t>(tileWidth);
    info->tileHeight = static_cast<int16_t>(tileHeight);
  }
}

SizePair OpenGLRainbows::QuerySpriteSize(int32_t n) const {
  const Surface16* s = Sprite(n);
  return s != nullptr ? SizePair{s->width, s->height} : SizePair{0, 0};
}

SizePair OpenGLRainbows::QueryFontSize(int32_t n) const {
  const BitmapFont* f = Font(n);
  return f != nullptr ? SizePair{f->glyphWidth, f->glyphHeight} : SizePair{0, 0};
}

int32_t OpenGLRainbows::FontFromFile(int32_t n, const char* path) {
  BitmapFont* f = Font(n);
  return f != nullptr ? f->LoadFile(path, static_cast<int32_t>(fontKeyColour)) : 0;
}

void OpenGLRainbows::UseBuiltinFont(int32_t n) {
  BitmapFont* f = Font(n);
  if (f == nullptr) return;
  RgbaImage image;
  BuiltinFontPicture(image);
  f->BuildFromPicture(image);
}

void OpenGLRainbows::SetKeyColour(uint32_t colour) {
  spriteKeyColour = colour;
  fontKeyColour = colour;
}

uint32_t OpenGLRainbows::ProbeKeyColour() {
  // Key colour 0 returns 0 without touching the screen.
  if (spriteKeyColour == 0) return 0;
  const int64_t px = static_cast<int64_t>(ConsoleScreen::clipX) + 4;
  const int64_t py = static_cast<int64_t>(ConsoleScreen::clipY) + 4;
  const bool onScreen = ConsoleScreen::backBuffer != nullptr && px >= 0 &&
                        px < ConsoleScreen::width && py >= 0 && py < ConsoleScreen::height;
  // The probe pixel is 4 right of and 4 below the clip corner; off the screen nothing is written
  // and the read-back value is taken as 0.
  uint16_t* pixel = onScreen ? ConsoleScreen::backBuffer + py * ConsoleScreen::width + px : nullptr;
  const uint16_t kept = onScreen ? *pixel : 0;
  // The key is written through the screen's own pixel routine and read back, so the result is the
  // colour as that routine leaves it; the old pixel is then put back through the same routine.
  if (onScreen) ConsoleScreen::pixelRoutine(pixel, ColourToRgb565(spriteKeyColour));
  const uint32_t c = Rgb565ToColour(onScreen ? *pixel : 0);
  if (onScreen) ConsoleScreen::pixelRoutine(pixel, kept);
  // The three low bytes are reversed into the top three: c 0x00332211 gives 0x11223300.
  return ((c & 0xFF) << 24) | (((c >> 8) & 0xFF) << 16) | (((c >> 16) & 0xFF) << 8);
}

namespace {

// The key of a saved picture: the sprite key colour as the screen keeps it; no key for colour 0.
PictureKey SavedPictureKey(uint32_t spriteKey) {
  PictureKey key;
  if (spriteKey == 0) return key;
  // Red is read from the low byte, then green and blue above it.
  const uint32_t c = KeyAsStored(spriteKey);
  key.hasKey = true;
  key.red = static_cast<uint8_t>(c);
  key.green = static_cast<uint8_t>(c >> 8);
  key.blue = static_cast<uint8_t>(c >> 16);
  return key;
}

// The surface's pixels as blue, green, red triples, rows from the top; null without pixels.
uint8_t* SurfaceTriples(const Surface16& s) {
  if (s.pixels == nullptr) return nullptr;
  const size_t n = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
  auto* triples = new (std::nothrow) uint8_t[n * 3];
  if (triples == nullptr) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    const uint16_t v = s.pixels[i];
    // Each 5-bit or 6-bit field is widened by multiplying, so 0xFFFF gives 248, 252, 248, and the
    // low bits stay 0.
    triples[3 * i] = static_cast<uint8_t>((v & 0x1F) * 8);
    triples[3 * i + 1] = static_cast<uint8_t>(((v >> 5) & 0x3F) * 4);
    triples[3 * i + 2] = static_cast<uint8_t>((v >> 11) * 8);
  }
  return triples;
}

}  // namespace

int32_t WriteRgbPicture(const OpenGLRainbows& device, const char* name, const uint8_t* triples,
                        int32_t width, int32_t height, int32_t rowLength, int32_t rows) {
  return WriteTriplesPicture(name, triples, width, height, rowLength, rows,
                             SavedPictureKey(device.spriteKeyColour));
}

int32_t OpenGLRainbows::WriteSpritePicture(int32_t n, const char* name) {
  const Surface16* s = Sprite(n);
  if (s == nullptr || s->pixels == nullptr) return 0;
  const SpriteInfo& info = spriteTable[n];
  // The table's size, within the pixels the surface really has.
  const int32_t w = info.width < s->width ? info.width : s->width;
  const int32_t h = info.height < s->height ? info.height : s->height;
  uint8_t* triples = SurfaceTriples(*s);
  if (triples == nullptr) return 0;
  const int32_t result = WriteRgbPicture(*this, name, triples, w, h, s->width, s->height);
  delete[] triples;
  return result;
}

int32_t OpenGLRainbows::WriteScreenPicture(const char* name) {
  Surface16 grab;
  // The grab covers the device's stored screen size rather than the console's, and passes the
  // sprite key colour along.
  grab.GrabRect(0, 0, screenWidth, screenHeight, spriteKeyColour);
  uint8_t* triples = SurfaceTriples(grab);
  if (triples == nullptr) return 0;
  const int32_t result =
      WriteRgbPicture(*this, name, triples, grab.width, grab.height, grab.width, grab.height);
  delete[] triples;
  return result;
}
