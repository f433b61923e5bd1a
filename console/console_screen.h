// The console's video device: two 320 x 240 RGB565 frame buffers in upper memory, one on display and
// one drawn into (the back buffer), swapped on a rising edge of the vertical sync; the blitter's
// clear, fill, copy and keyed copy into the back buffer; three pixel routines (plain store, blend,
// additive) behind one pointer; a line tracer; the clip window that offsets all 2D drawing; and the
// 16-bit depth buffer of the GL front end.
//
// There is one screen, so the record is static: callers read its fields and call its operations
// directly (ConsoleScreen::backBuffer, ConsoleScreen::Flip()). Frame buffer A lies at physical
// 0x03101000, B at 0x03381000 (rows of 640 bytes); after Open A is on display and B is the back
// buffer. Blitter sources are physical addresses in upper memory (UpperToPhysical). Every blitter
// operation has finished when its call returns, so the CPU may touch the back buffer at once.
//
// InitStatics is the screen's part of the engine's static initialisation: it resets the record and
// registers Close as an at-exit handler. Close touches no register of a screen never opened.
#pragma once

#include <cstdint>

#include "console/upper_memory.h"

// The exit status of a program whose screen cannot be opened: the one the MMU hack's failure, the
// first step of the opening, has always ended with.
constexpr int kScreenFailureStatus = kMmuHackFailureStatus;

using PixelRoutine = void (*)(uint16_t* pixel, uint16_t colour);

// The pixel routines; blend and add weigh by ConsoleScreen::alpha.
void WritePixelPlain(uint16_t* pixel, uint16_t colour);
void WritePixelBlend(uint16_t* pixel, uint16_t colour);
void WritePixelAdd(uint16_t* pixel, uint16_t colour);

// The current pixel routine as the row arithmetic of console/rgb565_blend.h, when that gives its
// stores: the blend or additive routine with a weight from 1 to 255 (any the blend mode can hold).
// kNone: the routine is to be called pixel by pixel.
struct RowStores {
  enum Kind : uint8_t { kNone, kBlend, kAdd } kind;
  uint32_t weight;
};
RowStores CurrentRowStores();

struct ConsoleScreen {
  static int32_t mode;
  static uint8_t turned;
  static int32_t alpha;  // -255..255: < 0 blend, > 0 additive, 0 plain
  static uint16_t* frontBuffer;
  static int32_t width;
  static int32_t height;
  static int32_t clipX;
  static int32_t clipY;
  static int32_t clipWidth;
  static int32_t clipHeight;
  static int32_t pixelCount;
  static uint16_t* backBuffer;
  static uint16_t* depthBuffer;  // width x height, from upper memory
  static PixelRoutine pixelRoutine;

  static void InitStatics();
  static void Reset();
  // True when the screen is open. False, with a line on standard output, when /dev/mem, the
  // display registers or the frame buffers cannot be mapped: nothing can be shown.
  static bool Open(int32_t mode, int32_t width, int32_t height, uint8_t turned);
  static void Close();
  static void Flip();
  static void ClearBackBuffer();
  // Relative to the clip window and cut to it; by the blitter at alpha 0, else pixel by pixel.
  static void FillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
  // Clip-window relative; points off the screen are skipped.
  static void TraceLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour);
  // The caller clips. `source` is a physical address, `sourceStride` in bytes.
  static void BlitCopy(uint32_t source, int32_t sx, int32_t sy, int32_t sourceStride, int32_t dx,
                       int32_t dy, int32_t w, int32_t h);
  static void BlitKeyed(uint32_t source, int32_t sx, int32_t sy, int32_t sourceStride, int32_t dx,
                        int32_t dy, int32_t w, int32_t h, uint16_t key);
  static void SetBlendMode(int32_t alpha);
  static void QuerySize(int32_t* width, int32_t* height);
  static void SetCpuClock(uint32_t mhz);
  // A quarter turn anticlockwise in place of a width x height image.
  static void TurnBuffer(uint16_t* pixels);
  // The raw back-buffer pixel at a clip-window relative point; 0 off the screen.
  static uint16_t ReadPixel(int32_t x, int32_t y);
  // The screen's system-register mapping (the device-identifier read shares it); null before Open.
  static void* SystemRegisters();

  // Variants of the operations above; the engine itself calls none of them.
  // Gives the depth buffer back and forgets the back buffer, as Close does, leaving the registers.
  static void ReleaseBuffers();
  // Flip without handing the new back buffer to the GL front end and without ending blending.
  static void FlipBuffersOnly();
  // Flip when frame buffer B is on display, so that A is again; nothing when A already is.
  static void FlipToBufferA();
  // The same as FillRect and ClearBackBuffer.
  static void BlitFill(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
  static void BlitClear();
  // The settling operation that follows every blitter operation, alone, once the blitter is idle.
  static void RunClosingOperation();
};
