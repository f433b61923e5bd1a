/*
 * Runs the display. Open maps the system and blitter register blocks and two frame buffers through
 * the upper-memory descriptor, saves the registers it changes, and shows buffer A while drawing
 * goes to B. Drawing lands in the back buffer either through blitter operations, each followed by
 * ClosingOperation, or through CPU writes via pixelRoutine, which SetBlendMode picks from alpha.
 * Flip swaps the physical and virtual buffer pointers together on a vertical-sync edge and hands
 * the new back buffer to the GL front end. All state is static, `opened` gates register access,
 * and Close restores the saved registers; InitStatics registers it to run at exit.
 */
#include "console/console_screen.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "console/rgb565_blend.h"
#include "console/upper_memory.h"
#include "fixgl/front_end.h"
#include "platform/hw.h"
#include "platform/hw_registers.h"

int32_t ConsoleScreen::mode = 0;
uint8_t ConsoleScreen::turned = 1;
int32_t ConsoleScreen::alpha = 0;
uint16_t* ConsoleScreen::frontBuffer = nullptr;
int32_t ConsoleScreen::width = 0;
int32_t ConsoleScreen::height = 0;
int32_t ConsoleScreen::clipX = 0;
int32_t ConsoleScreen::clipY = 0;
int32_t ConsoleScreen::clipWidth = 0;
int32_t ConsoleScreen::clipHeight = 0;
int32_t ConsoleScreen::pixelCount = 0;
uint16_t* ConsoleScreen::backBuffer = nullptr;
uint16_t* ConsoleScreen::depthBuffer = nullptr;
PixelRoutine ConsoleScreen::pixelRoutine = WritePixelPlain;

namespace {

using namespace hw::sysreg;
using namespace hw::blitter;
using hw::kFrameBufferA;
using hw::kFrameBufferB;
using hw::kFrameStride;

// Null until Open maps them; the drawing and flipping paths check `opened` first.
hw::Regs16 sys{nullptr};
hw::Regs32 blit{nullptr};
// Blitter addresses of the frame being drawn and the one shown, swapped with backBuffer and
// frontBuffer on each flip.
uint32_t backPhysical = 0;
uint32_t frontPhysical = 0;
uint16_t savedDisplayControl = 0;
uint16_t savedInterruptMask = 0;
// Mapped once and kept across later Opens.
uint16_t* bufferB = nullptr;
// Set once the registers are mapped and saved: only then does Close put them back.
bool opened = false;

// The largest image TurnBuffer rotates without a heap allocation.
uint16_t turnScratch[320 * 240];

void WaitBlitterIdle() {
  // Spins with no time limit until the busy bit clears.
  while ((blit.Rd(kStart) & kBusyBit) != 0) {
  }
}

// Starts the programmed operation and waits for its end.
void StartBlit(bool waitBefore) {
  // Only Open's first operation skips the wait before starting.
  if (waitBefore) WaitBlitterIdle();
  blit.Wr(kStart, kStartOperation);
  WaitBlitterIdle();
}

// The settling operation after every operation but the opening's first.
void ClosingOperation() {
  blit.Wr(kDestinationControl, kClosingDestinationControl);
  blit.Wr(kDestinationAddress, kFrameBufferA);
  blit.Wr(kDestinationStride, kClosingDestinationStride);
  blit.Wr(kSourceControl, kClosingSourceControl);
  blit.Wr(kPatternControl, kSolidPattern);
  blit.Wr(kColour0, kClosingColour);
  blit.Wr(kColour1, kClosingColour);
  blit.Wr(kSize, kClosingSize);
  blit.Wr(kOperationControl, kControlClosing);
  StartBlit(true);
}

uint32_t Size(int32_t w, int32_t h) {
  return SizeWord(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
}

// Destination of back-buffer pixel (x, y): a word address, bit 4 of the control for an odd pixel.
void ProgramDestination(int32_t x, int32_t y) {
  const uint32_t address =
      backPhysical + static_cast<uint32_t>(y) * kFrameStride + static_cast<uint32_t>(x) * 2;
  // x = 3 is byte offset 6 in the row: the word address drops the 2 and the half-word bit is set.
  blit.Wr(kDestinationControl, kPixelDestinationControl | ((x & 1) != 0 ? kHalfWordBit : 0));
  blit.Wr(kDestinationAddress, address & ~3u);
  blit.Wr(kDestinationStride, kFrameStride);
}

void BlitFromSource(uint32_t source, int32_t sx, int32_t sy, int32_t sourceStride, int32_t dx,
                    int32_t dy, int32_t w, int32_t h, uint32_t control) {
  if (!opened) return;
  ProgramDestination(dx, dy);
  // The half-word within the word comes from the address itself: with a stride of an odd number of
  // pixels the parity of sx alone is wrong on odd rows.
  const uint32_t address = source +
                           static_cast<uint32_t>(sy) * static_cast<uint32_t>(sourceStride) +
                           static_cast<uint32_t>(sx) * 2;
  // Example: with a word-aligned source, a stride of 642 bytes (321 pixels), sx = 0 and sy = 1
  // give offset 642, so bit 1 is set although sx is even. The stride is in bytes.
  blit.Wr(kSourceControl, kCopySourceControl | ((address & 2) != 0 ? kHalfWordBit : 0));
  blit.Wr(kSourceAddress, address & ~3u);
  blit.Wr(kSourceStride, static_cast<uint32_t>(sourceStride));
  blit.Wr(kPatternControl, kNoPattern);
  blit.Wr(kSize, Size(w, h));
  blit.Wr(kOperationControl, control);
  StartBlit(true);
  ClosingOperation();
}

uint16_t* MapFrame(int fd, uint32_t physical) {
  return static_cast<uint16_t*>(hw::MapPhys(fd, physical, hw::kFrameBufferBytes));
}

}  // namespace

void WritePixelPlain(uint16_t* pixel, uint16_t colour) { *pixel = colour; }

void WritePixelBlend(uint16_t* pixel, uint16_t colour) {
  *pixel = BlendRgb565(colour, *pixel, 0u - static_cast<uint32_t>(ConsoleScreen::alpha));
}

void WritePixelAdd(uint16_t* pixel, uint16_t colour) {
  *pixel = AddRgb565(colour, *pixel, static_cast<uint32_t>(ConsoleScreen::alpha));
}

RowStores CurrentRowStores() {
  const uint32_t a = static_cast<uint32_t>(ConsoleScreen::alpha);
  // Row variants only for the two weighted routines with weights 1 to kMaxRowWeight; anything else
  // returns kNone and FillRect falls back to pixelRoutine per pixel.
  if (ConsoleScreen::pixelRoutine == WritePixelBlend && 0u - a >= 1 && 0u - a <= kMaxRowWeight) {
    return {RowStores::kBlend, 0u - a};
  }
  if (ConsoleScreen::pixelRoutine == WritePixelAdd && a >= 1 && a <= kMaxRowWeight)
    return {RowStores::kAdd, a};
  return {RowStores::kNone, 0};
}

void ConsoleScreen::InitStatics() {
  Reset();
  // Close then runs at exit, restoring the display registers even without an explicit call.
  std::atexit(Close);
}

void ConsoleScreen::Reset() {
  pixelRoutine = WritePixelPlain;
  turned = 1;
  mode = 0;
  alpha = 0;
  pixelCount = 0;
  backBuffer = nullptr;
}

bool ConsoleScreen::Open(int32_t newMode, int32_t newWidth, int32_t newHeight, uint8_t newTurned) {
  OpenUpperMemory();
  ReleaseBuffers();
  mode = newMode;
  turned = newTurned;
  width = newWidth;
  height = newHeight;
  // Taken unsigned so that a large size wraps instead of overflowing a signed product.
  pixelCount = static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
  clipX = 0;
  clipY = 0;
  clipWidth = width;
  clipHeight = height;
  frontBuffer = nullptr;

  // Upper memory has said why it is closed: no /dev/mem, or no room to map it.
  const int fd = UpperMemoryDescriptor();
  if (fd < 0) return false;
  void* sysBlock = hw::MapPhys(fd, hw::kSysRegPhysical, hw::kSysRegSize);
  void* blitBlock = hw::MapPhys(fd, hw::kBlitterPhysical, hw::kBlitterSize);
  if (sysBlock == nullptr || blitBlock == nullptr) {
    std::puts("Cannot map the display registers");
    return false;
  }
  sys.base = sysBlock;
  blit.base = blitBlock;
  std::printf("Got blitter at: %p\n", blitBlock);

  // Saved before being changed, and `opened` is set right after, so Close restores them even when
  // the frame-buffer mapping then fails.
  savedDisplayControl = sys.Rd(kDisplayControl);
  savedInterruptMask = sys.Rd(kInterruptMask);
  sys.Wr(kInterruptMask, kInterruptMaskOpen);
  sys.Wr(kDisplayControl, savedDisplayControl | kDisplayControlOpenBit);
  opened = true;

  frontBuffer = MapFrame(fd, kFrameBufferA);
  if (bufferB == nullptr) bufferB = MapFrame(fd, kFrameBufferB);
  if (frontBuffer == nullptr || bufferB == nullptr) {
    std::puts("Cannot map the frame buffers");
    // backBuffer stays null from ReleaseBuffers, so drawing calls and flips return early.
    frontBuffer = nullptr;
    return false;
  }

  sys.Wr(kCpuClock, kCpuClockOpen);
  sys.Wr(kDisplayStartLow, static_cast<uint16_t>(kFrameBufferA));
  sys.Wr(kDisplayStartLowCopy, static_cast<uint16_t>(kFrameBufferA));
  sys.Wr(kDisplayStartHigh, static_cast<uint16_t>(kFrameBufferA >> 16));
  sys.Wr(kDisplayStartHighCopy, static_cast<uint16_t>(kFrameBufferA >> 16));

  backPhysical = kFrameBufferB;
  frontPhysical = kFrameBufferA;
  // B is the first back buffer while A is displayed.
  backBuffer = bufferB;

  blit.Wr(kDestinationControl, kOpenFirstDestinationControl);
  blit.Wr(kDestinationAddress, kFrameBufferA);
  blit.Wr(kSourceControl, kOpenFirstSourceControl);
  blit.Wr(kPatternControl, kNoPattern);
  blit.Wr(kSize, kOpenFirstSize);
  blit.Wr(kOperationControl, kControlOpenFirst);
  // This first operation has no wait before and no closing operation after.
  StartBlit(false);
  ClearBackBuffer();

  std::printf("BackBuffer is %p (virtual)\n", static_cast<void*>(backBuffer));
  depthBuffer = static_cast<uint16_t*>(
      UpperMalloc(static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 2));
  fixgl::Reset(backBuffer, depthBuffer, width, height);
  return true;
}

void ConsoleScreen::ReleaseBuffers() {
  // A null backBuffer stops drawing until Open sets it again; the frame-buffer mappings stay.
  UpperFree(depthBuffer);
  depthBuffer = nullptr;
  backBuffer = nullptr;
}

void ConsoleScreen::Close() {
  ReleaseBuffers();
  std::printf("Cleaning up...");
  // Clearing `opened` makes a later Close, such as the one at exit, skip the restore. The blitter
  // must be idle before the clock changes.
  if (opened) {
    sys.Wr(kDisplayControl, savedDisplayControl);
    sys.Wr(kInterruptMask, savedInterruptMask);
    WaitBlitterIdle();
    sys.Wr(kCpuClock, kCpuClockClose);
    opened = false;
  }
  CloseUpperMemory();
}

void ConsoleScreen::FlipBuffersOnly() {
  if (!opened || backBuffer == nullptr) return;
  // Swapped together, so backBuffer now addresses the frame that was on display.
  std::swap(backPhysical, frontPhysical);
  std::swap(backBuffer, frontBuffer);
  // A blitter operation still writing finishes before its frame goes up.
  WaitBlitterIdle();
  // An edge, not a level: a frame must not go up in the middle of a blanking period already begun.
  if ((sys.Rd(kStatus) & kVsyncBit) != 0) {
    while ((sys.Rd(kStatus) & kVsyncBit) != 0) {
    }
  }
  while ((sys.Rd(kStatus) & kVsyncBit) == 0) {
  }
  sys.Wr(kDisplayStartLow, static_cast<uint16_t>(frontPhysical));
  sys.Wr(kDisplayStartHigh, static_cast<uint16_t>(frontPhysical >> 16));
}

void ConsoleScreen::Flip() {
  if (!opened || backBuffer == nullptr) return;
  FlipBuffersOnly();
  // GL now draws into the new back buffer, and the blend mode lasts one frame, reset to plain
  // here.
  fixgl::SetDrawBuffers(backBuffer, depthBuffer);
  pixelRoutine = WritePixelPlain;
  alpha = 0;
}

void ConsoleScreen::FlipToBufferA() {
  // With two buffers, one flip brings A to the front.
  if (frontPhysical == kFrameBufferA) return;
  // The whole flip, so that the GL front end draws into B and not into the frame on display.
  Flip();
}

void ConsoleScreen::ClearBackBuffer() {
  if (!opened || backBuffer == nullptr) return;
  blit.Wr(kDestinationControl, kPixelDestinationControl);
  blit.Wr(kDestinationAddress, backPhysical);
  blit.Wr(kDestinationStride, kFrameStride);
  blit.Wr(kPatternControl, kSolidPattern);
  blit.Wr(kColour0, 0);
  blit.Wr(kColour1, 0);
  // Covers the whole screen size from the constant, not width and height.
  blit.Wr(kSize, kSizeScreen);
  blit.Wr(kOperationControl, kControlClear);
  StartBlit(true);
  ClosingOperation();
}

void ConsoleScreen::FillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  if (width == 0 || height == 0 || backBuffer == nullptr) return;
  // 64-bit so that no negation or sum of the caller's values overflows.
  int64_t rx = x, ry = y, rw = w, rh = h;
  // Negative sizes move the origin: x = 10, w = -4 becomes x = 6, w = 4; then x = -3, w = 10
  // becomes x = 0, w = 7.
  if (rw < 0) rx += rw, rw = -rw;
  if (rh < 0) ry += rh, rh = -rh;
  if (rx < 0) rw += rx, rx = 0;
  if (ry < 0) rh += ry, ry = 0;
  // The rectangle is relative to the clip origin and cut at the clip's far edges: with clipX 0 and
  // clipWidth 320, x = 300 and w = 50 leave w = 20.
  rx += clipX;
  ry += clipY;
  if (rx + rw > static_cast<int64_t>(clipX) + clipWidth)
    rw = static_cast<int64_t>(clipX) + clipWidth - rx;
  if (ry + rh > static_cast<int64_t>(clipY) + clipHeight)
    rh = static_cast<int64_t>(clipY) + clipHeight - ry;
  if (rw <= 0 || rh <= 0) return;
  const uint16_t c = static_cast<uint16_t>(colour);
  // With no blend, the blitter fills the rectangle, which needs the registers mapped.
  if (alpha == 0) {
    if (!opened) return;
    ProgramDestination(static_cast<int32_t>(rx), static_cast<int32_t>(ry));
    blit.Wr(kSourceControl, kFillSourceControl);
    blit.Wr(kPatternControl, kSolidPattern);
    blit.Wr(kColour0, c);
    blit.Wr(kColour1, c);
    blit.Wr(kSize, Size(static_cast<int32_t>(rw), static_cast<int32_t>(rh)));
    blit.Wr(kOperationControl, kControlFill);
    StartBlit(true);
    ClosingOperation();
    return;
  }
  // The weighted routines a row at a time; any other routine pixel by pixel.
  const RowStores stores = CurrentRowStores();
  const PixelRoutine routine = pixelRoutine;
  const size_t n = static_cast<size_t>(rw);
  for (int64_t j = 0; j < rh; ++j) {
    uint16_t* row = backBuffer + (ry + j) * width + rx;
    if (stores.kind == RowStores::kBlend) {
      BlendRgb565Fill(row, c, n, stores.weight);
    } else if (stores.kind == RowStores::kAdd) {
      AddRgb565Fill(row, c, n, stores.weight);
    } else {
      for (int64_t i = 0; i < rw; ++i) routine(row + i, c);
    }
  }
}

void ConsoleScreen::TraceLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour) {
  if (backBuffer == nullptr) return;
  auto plot = [&](int64_t x, int64_t y) {
    const int64_t ax = clipX + x, ay = clipY + y;
    // Points are offset by the clip origin and dropped only outside the whole screen, not the clip
    // rectangle.
    if (ax < 0 || ay < 0 || ax >= width || ay >= height) return;
    pixelRoutine(backBuffer + ay * width + ax, colour);
  };
  int64_t x = x0, y = y0;
  const int64_t dx = x1 > x0 ? int64_t{x1} - x0 : int64_t{x0} - x1;
  const int64_t dy = y1 > y0 ? int64_t{y1} - y0 : int64_t{y0} - y1;
  const int64_t sx = x1 > x0 ? 1 : (x1 < x0 ? -1 : 0);
  const int64_t sy = y1 > y0 ? 1 : (y1 < y0 ? -1 : 0);
  if (dx == 0 && dy == 0) {
    plot(x, y);
    return;
  }
  // Steps along the longer axis, plotting both ends; equal spans take the second branch. From
  // (0,0) to (4,2), d starts at 0 and the points are (0,0), (1,0), (2,1), (3,1), (4,2).
  if (dx > dy) {
    int64_t d = 2 * dy - dx;
    for (int64_t i = 0; i <= dx; ++i) {
      plot(x, y);
      x += sx;
      if (d > 0) {
        y += sy;
        d += 2 * dy - 2 * dx;
      } else {
        d += 2 * dy;
      }
    }
  } else {
    int64_t d = 2 * dx - dy;
    for (int64_t i = 0; i <= dy; ++i) {
      plot(x, y);
      y += sy;
      if (d > 0) {
        x += sx;
        d += 2 * dx - 2 * dy;
      } else {
        d += 2 * dx;
      }
    }
  }
}

void ConsoleScreen::BlitCopy(uint32_t source, int32_t sx, int32_t sy, int32_t sourceStride,
                             int32_t dx, int32_t dy, int32_t w, int32_t h) {
  BlitFromSource(source, sx, sy, sourceStride, dx, dy, w, h, kControlCopy);
}

void ConsoleScreen::BlitKeyed(uint32_t source, int32_t sx, int32_t sy, int32_t sourceStride,
                              int32_t dx, int32_t dy, int32_t w, int32_t h, uint16_t key) {
  // The key colour rides in the operation control word above kKeyShift.
  BlitFromSource(source, sx, sy, sourceStride, dx, dy, w, h,
                 kControlKeyedCopy | static_cast<uint32_t>(key) << kKeyShift);
}

void ConsoleScreen::SetBlendMode(int32_t newAlpha) {
  // Only the low 16 bits count, read as signed, then clamped to -255..255: 65535 becomes -1, a
  // blend of weight 1.
  int32_t a = static_cast<int16_t>(static_cast<uint16_t>(newAlpha));
  if (a <= -256) a = -255;
  if (a >= 255) a = 255;
  alpha = a;
  pixelRoutine = a == 0 ? WritePixelPlain : (a > 0 ? WritePixelAdd : WritePixelBlend);
}

void ConsoleScreen::QuerySize(int32_t* outWidth, int32_t* outHeight) {
  *outWidth = turned != 0 ? height : width;
  *outHeight = turned != 0 ? width : height;
}

void ConsoleScreen::SetCpuClock(uint32_t mhz) {
  if (!opened) return;
  // 64-bit and clamped to the register's 8-bit field.
  int64_t divider = static_cast<int64_t>(uint64_t{3000000} * mhz / 7372800) - 8;
  if (divider < 0) divider = 0;
  if (divider > 255) divider = 255;
  sys.Wr(kCpuClock, static_cast<uint16_t>(divider << 8 | 4));
}

void ConsoleScreen::TurnBuffer(uint16_t* pixels) {
  if (pixels == nullptr || width <= 0 || height <= 0) return;
  // The image is copied aside first because the rotation writes in place.
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  // The static scratch image only when the image fits it.
  std::vector<uint16_t> heap;
  uint16_t* scratch = turnScratch;
  if (count > sizeof turnScratch / sizeof turnScratch[0]) {
    heap.resize(count);
    scratch = heap.data();
  }
  std::copy(pixels, pixels + count, scratch);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Pixel (x, y) goes to row width - 1 - x, column y of an image height wide: for 320 by 240,
      // (319, 0) lands at index 0 and (0, 0) at 76560.
      pixels[static_cast<size_t>(width - 1 - x) * height + y] =
          scratch[static_cast<size_t>(y) * width + x];
    }
  }
}

void ConsoleScreen::BlitFill(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  FillRect(x, y, w, h, colour);
}

void ConsoleScreen::BlitClear() { ClearBackBuffer(); }

void ConsoleScreen::RunClosingOperation() {
  if (!opened) return;
  // Waits for any running operation first.
  WaitBlitterIdle();
  ClosingOperation();
}

uint16_t ConsoleScreen::ReadPixel(int32_t x, int32_t y) {
  const int64_t ax = int64_t{clipX} + x, ay = int64_t{clipY} + y;
  // Returns 0 outside the screen or with no back buffer, the same value as a stored 0.
  if (backBuffer == nullptr || ax < 0 || ay < 0 || ax >= width || ay >= height) return 0;
  return backBuffer[ay * width + ax];
}

// Null while closed, though the mapped pointer is kept.
void* ConsoleScreen::SystemRegisters() { return opened ? sys.base : nullptr; }
