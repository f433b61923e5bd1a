// The console's hardware map: where /dev/mem reaches each block, the offsets of the registers in
// the system-register block and the blitter, and the values the engine writes to them. Plain
// constants beside the seam (hw.h): the engine's device code programs these registers and the PC
// stand-in answers them, so both sides (and their tests) name every register and value from here.
//
// Where the console's hardware gives a value a meaning the engine does not rely on, the value is
// named after the operation that writes it; the engine writes it exactly as it stands.
#pragma once

#include <cstdint>

namespace hw {

// --- Physical memory ---

// The upper 32 MB of RAM, outside the kernel's reach; the blitter reads and writes only here.
inline constexpr uint32_t kUpperMemoryPhysical = 0x02000000;
inline constexpr uint32_t kUpperMemorySize = 0x02000000;
// The two RGB565 frame buffers inside it: A is on display after the screen opens, B drawn into.
inline constexpr uint32_t kFrameBufferA = 0x03101000;
inline constexpr uint32_t kFrameBufferB = 0x03381000;
inline constexpr int32_t kScreenWidth = 320;
inline constexpr int32_t kScreenHeight = 240;
inline constexpr uint32_t kFrameStride = 640;  // bytes per row
inline constexpr uint32_t kFrameBufferBytes = kFrameStride * kScreenHeight;
inline constexpr uint32_t kSysRegPhysical = 0xC0000000;
inline constexpr uint32_t kSysRegSize = 0x10000;
inline constexpr uint32_t kBlitterPhysical = 0xE0020000;
inline constexpr uint32_t kBlitterSize = 0x100;

// --- System registers (16-bit, byte offsets in the system-register block) ---
namespace sysreg {

// Saved by the screen's opening, which then sets a bit, and put back by its close.
inline constexpr uint32_t kDisplayControl = 0x0904;
inline constexpr uint16_t kDisplayControlOpenBit = 0x0400;
// Saved by the opening, which then writes all ones, and put back by the close.
inline constexpr uint32_t kInterruptMask = 0x090A;
inline constexpr uint16_t kInterruptMaskOpen = 0xFFFF;

inline constexpr uint32_t kCpuClock = 0x0910;
inline constexpr uint16_t kCpuClockOpen = 0x5904;   // 240 MHz, while the screen is open
inline constexpr uint16_t kCpuClockClose = 0x4904;  // 200 MHz, the console's own

// The serial bus that reads the device identifier.
inline constexpr uint32_t kSerialControl = 0x0D00;
inline constexpr uint32_t kSerialStatus = 0x0D02;
inline constexpr uint32_t kSerialOwnAddress = 0x0D04;
inline constexpr uint32_t kSerialData = 0x0D06;
inline constexpr uint16_t kSerialReady = 0x0010;        // control bit: the last step is done
inline constexpr uint16_t kSerialControlStep = 0x00EF;  // runs each step of a transfer
inline constexpr uint16_t kSerialControlEnd = 0x0040;   // written once the transfer has stopped
inline constexpr uint16_t kSerialStatusSetUp = 0x0010;
inline constexpr uint16_t kSerialStatusTransmit = 0x00F0;  // transmit, start
inline constexpr uint16_t kSerialStatusReceive = 0x00B0;   // receive, start
inline constexpr uint16_t kSerialStatusStop = 0x0090;
inline constexpr uint16_t kSerialStatusIdle = 0x0000;

inline constexpr uint32_t kStatus = 0x1182;
inline constexpr uint16_t kVsyncBit = 0x0010;  // the vertical-sync level

// The display start address, low and high 16 bits. The copies are written by the opening only;
// the high half of the pair below latches the address and shows the frame.
inline constexpr uint32_t kDisplayStartLowCopy = 0x290E;
inline constexpr uint32_t kDisplayStartHighCopy = 0x2910;
inline constexpr uint32_t kDisplayStartLow = 0x2912;
inline constexpr uint32_t kDisplayStartHigh = 0x2914;

}  // namespace sysreg

// --- Blitter (32-bit registers, byte offsets in the blitter block) ---
namespace blitter {

inline constexpr uint32_t kDestinationControl = 0x00;
inline constexpr uint32_t kDestinationAddress = 0x04;  // physical, a multiple of 4
inline constexpr uint32_t kDestinationStride = 0x08;   // bytes
inline constexpr uint32_t kSourceControl = 0x0C;
inline constexpr uint32_t kSourceAddress = 0x10;
inline constexpr uint32_t kSourceStride = 0x14;
inline constexpr uint32_t kPatternControl = 0x20;
inline constexpr uint32_t kColour0 = 0x24;
inline constexpr uint32_t kColour1 = 0x28;
inline constexpr uint32_t kSize = 0x2C;  // width in bits 0-15, height in bits 16-31
inline constexpr uint32_t kOperationControl = 0x30;
inline constexpr uint32_t kStart = 0x34;  // start and busy
inline constexpr uint32_t kRegisterCount = kStart / 4 + 1;

inline constexpr uint32_t kStartOperation = 1;  // written to kStart
inline constexpr uint32_t kBusyBit = 1;         // read from kStart while an operation runs

constexpr uint32_t SizeWord(uint32_t width, uint32_t height) {
  return (width & 0xFFFF) | height << 16;
}

// Destination and source control: the pixel addressed is the upper half of the word at the
// address (an address of the form 4n + 2).
inline constexpr uint32_t kHalfWordBit = 0x10;

// Operation control: the ternary raster-operation code in bits 0-7, and for the keyed copy the
// key colour in bits 16-31.
inline constexpr uint32_t kRasterOperationMask = 0xFF;
inline constexpr uint32_t kRopSourceCopy = 0xCC;
inline constexpr uint32_t kRopPatternCopy = 0xF0;
inline constexpr uint32_t kRopDestinationUnchanged = 0xAA;
inline constexpr uint32_t kKeyBit = 0x0800;  // set in the keyed copy's control word alone
inline constexpr uint32_t kKeyShift = 16;

// Pattern control: no pattern, or the colour registers as a solid pattern.
inline constexpr uint32_t kNoPattern = 0;
inline constexpr uint32_t kSolidPattern = 0x30;

// The engine's operations, as each programs the blitter. Registers an operation does not name
// keep what the previous operation left in them.
// The opening's first operation, into frame buffer A: no pattern; destination stride, source
// address, source stride and colours not written.
inline constexpr uint32_t kOpenFirstDestinationControl = 0x60;
inline constexpr uint32_t kOpenFirstSourceControl = 0x100;
inline constexpr uint32_t kOpenFirstSize = SizeWord(8, 1);
inline constexpr uint32_t kControlOpenFirst = 0x03AA;
// Clear, fill, copy and keyed copy write into the back buffer, kFrameStride bytes a row.
inline constexpr uint32_t kPixelDestinationControl = 0x20;
// Clear of the whole back buffer to black and fill of a rectangle: a solid pattern of the colour.
inline constexpr uint32_t kSizeScreen = SizeWord(kScreenWidth, kScreenHeight);
inline constexpr uint32_t kControlClear = 0x03F0;
inline constexpr uint32_t kFillSourceControl = 0;
inline constexpr uint32_t kControlFill = 0x07F0;
// Copy and keyed copy from an image in upper memory: no pattern.
inline constexpr uint32_t kCopySourceControl = 0x1A0;
inline constexpr uint32_t kControlCopy = 0x07CC;
inline constexpr uint32_t kControlKeyedCopy = 0x0FCC;  // OR the key shifted left by kKeyShift
// The closing operation that follows every operation but the opening's first, into frame buffer
// A: a solid pattern, raster operation destination unchanged.
inline constexpr uint32_t kClosingDestinationControl = 0x60;
inline constexpr uint32_t kClosingDestinationStride = 4;
inline constexpr uint32_t kClosingSourceControl = 0x120;
inline constexpr uint32_t kClosingColour = 0xFFFFFFFF;
inline constexpr uint32_t kClosingSize = SizeWord(32, 1);
inline constexpr uint32_t kControlClosing = 0x07AA;

}  // namespace blitter

}  // namespace hw
