// The system-register block (display address, vertical sync, serial bus) and the blitter, and the
// seam's register accessors that reach them: one read and one write dispatch per block.
//
// The engine programs about twenty blitter registers for every sprite, glyph and fill, so this path
// stays cheap: a register write is a store and a log entry in room taken at configuration, the
// strict check a few comparisons of the latched values, and the rows of an operation go by groups
// of eight or sixteen pixels.
#include <cstring>
#include <string>

#include "platform/emu_state.h"
#include "platform/hw.h"

namespace emu::detail {

namespace {

using namespace hw::sysreg;
using namespace hw::blitter;

constexpr uint64_t kVsyncPeriodMicros = 16667;
constexpr uint64_t kVsyncPulseMicros = 1300;

bool NextVsyncLevel(State& s) {
  switch (s.config.vsync) {
    case VsyncMode::kScript:
      if (s.vsyncScriptIndex < s.config.vsyncScript.size())
        return s.config.vsyncScript[s.vsyncScriptIndex++] != 0;
      return !s.vsyncLevel;
    case VsyncMode::kRealtime: {
      const uint64_t t = static_cast<uint64_t>(ClockMicros(true)) % kVsyncPeriodMicros;
      return t >= kVsyncPeriodMicros - kVsyncPulseMicros;
    }
    case VsyncMode::kStuck: return s.vsyncLevel;
    case VsyncMode::kToggle:
    default: return !s.vsyncLevel;
  }
}

// The greatest common divisor of two numbers, not both 0.
int64_t CommonDivisor(int64_t a, int64_t b) {
  while (b != 0) {
    const int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// The closest spacing of the virtual clock's readings that is wider than the pulse: 16667 is
// 7 x 2381, so a step spaces them so (or wider, 16667) exactly when it is a multiple of 2381.
constexpr uint64_t kSparseSpacing = 2381;
static_assert(kVsyncPeriodMicros % kSparseSpacing == 0 && kSparseSpacing > kVsyncPulseMicros &&
              kVsyncPeriodMicros / kSparseSpacing <= kVsyncPulseMicros);

uint16_t ReadVsync(State& s) {
  ++s.vsyncReads;
  const bool level = NextVsyncLevel(s);
  if (level && !s.vsyncLevel) {
    s.vsyncReadsSinceEdge = 0;
  } else if (++s.vsyncReadsSinceEdge > s.config.vsyncWatchdogReads) {
    s.vsyncReadsSinceEdge = 0;
    Fail("Flip waiting for vsync forever");
  }
  s.vsyncLevel = level;
  return static_cast<uint16_t>((s.sys[kStatus / 2] & ~kVsyncBit) | (level ? kVsyncBit : 0));
}

// Out of the register accessors' way: the message is built only when there is a fault.
[[gnu::cold, gnu::noinline]] void AccessFault(const char* what) { Fail(what); }

// --- Blitter ---

struct Side {
  uint64_t first;  // physical address of pixel (0, 0)
  uint32_t stride;
};

Side SideOf(uint32_t address, uint32_t control, uint32_t stride) {
  return Side{static_cast<uint64_t>(address & ~3u) + ((control & kHalfWordBit) != 0 ? 2 : 0),
              stride};
}

bool Inside(const State& s, const Side& side, uint32_t w, uint32_t h) {
  if (s.ram == nullptr) return false;
  const uint64_t last = side.first + static_cast<uint64_t>(h - 1) * side.stride +
                        static_cast<uint64_t>(w - 1) * 2 + 2;
  return side.first >= kUpperMemoryPhysical &&
         last <= static_cast<uint64_t>(kUpperMemoryPhysical) + kUpperMemorySize;
}

uint8_t* Host(State& s, uint64_t phys) { return s.ram + (phys - kUpperMemoryPhysical); }

BlitKind Classify(uint32_t ctrl) {
  if (ctrl == kControlOpenFirst) return BlitKind::kOpenFirst;
  if (ctrl == kControlClosing) return BlitKind::kClosing;
  if (ctrl == kControlClear) return BlitKind::kClear;
  if (ctrl == kControlFill) return BlitKind::kFill;
  if (ctrl == kControlCopy) return BlitKind::kCopy;
  if ((ctrl & ((1u << kKeyShift) - 1)) == kControlKeyedCopy) return BlitKind::kKeyedCopy;
  return BlitKind::kOther;
}

// The register values each of the engine's operations programs; anything else is a fault in strict
// mode. Registers an operation does not program keep older values and are not looked at.
bool MatchesEngineValues(const BlitOp& op) {
  auto R = [&](uint32_t off) { return op.Reg(off); };
  const bool dstPixel = (R(kDestinationControl) & ~kHalfWordBit) == kPixelDestinationControl &&
                        R(kDestinationStride) == hw::kFrameStride;
  switch (op.kind) {
    case BlitKind::kOpenFirst:
      return R(kDestinationControl) == kOpenFirstDestinationControl &&
             R(kDestinationAddress) == hw::kFrameBufferA &&
             R(kSourceControl) == kOpenFirstSourceControl && R(kPatternControl) == kNoPattern &&
             R(kSize) == kOpenFirstSize;
    case BlitKind::kClosing:
      return R(kDestinationControl) == kClosingDestinationControl &&
             R(kDestinationAddress) == hw::kFrameBufferA &&
             R(kDestinationStride) == kClosingDestinationStride &&
             R(kSourceControl) == kClosingSourceControl && R(kPatternControl) == kSolidPattern &&
             R(kColour0) == kClosingColour && R(kColour1) == kClosingColour &&
             R(kSize) == kClosingSize;
    case BlitKind::kClear:
      return R(kDestinationControl) == kPixelDestinationControl &&
             R(kDestinationStride) == hw::kFrameStride && R(kPatternControl) == kSolidPattern &&
             R(kColour0) == 0 && R(kColour1) == 0 && R(kSize) == kSizeScreen;
    case BlitKind::kFill:
      return dstPixel && R(kSourceControl) == kFillSourceControl &&
             R(kPatternControl) == kSolidPattern && R(kColour0) == R(kColour1);
    case BlitKind::kCopy:
    case BlitKind::kKeyedCopy:
      return dstPixel && (R(kSourceControl) & ~kHalfWordBit) == kCopySourceControl &&
             R(kPatternControl) == kNoPattern;
    case BlitKind::kOther:
    default: return false;
  }
}

// Rows go by groups of pixels: sixteen in one 32-byte vector, an AVX2 register where the processor
// has them (WideRows), else two 16-byte ones; eight for a narrower row. A row starts at any even
// address, so every load and store goes through memcpy, an unaligned vector move. A row's last
// group may overlap the one before it: filling or keying a pixel a second time changes nothing, as
// long as the source does not overlap the destination.
typedef uint16_t Pixels8 __attribute__((vector_size(16)));
typedef uint16_t Pixels16 __attribute__((vector_size(32)));

template <typename V>
[[gnu::always_inline]] inline void FillGroups(uint8_t* row, uint32_t w, uint16_t colour) {
  constexpr uint32_t n = sizeof(V) / 2;
  V colours;
  for (uint32_t k = 0; k < n; ++k) colours[k] = colour;
  for (uint32_t i = 0;; i += n) {
    const uint32_t at = i + n <= w ? i : w - n;
    std::memcpy(row + at * 2, &colours, sizeof colours);
    if (at + n >= w) return;
  }
}

[[gnu::always_inline]] inline void FillRowsOf(uint8_t* row, uint64_t stride, uint32_t w, uint32_t h,
                                              uint16_t colour) {
  for (uint32_t j = 0; j < h; ++j, row += stride) {
    if (w >= 16) {
      FillGroups<Pixels16>(row, w, colour);
    } else if (w >= 8) {
      FillGroups<Pixels8>(row, w, colour);
    } else {
      for (uint32_t i = 0; i < w; ++i) std::memcpy(row + i * 2, &colour, 2);
    }
  }
}

// Source pixels equal to the key leave the destination as it was.
template <typename V>
[[gnu::always_inline]] inline void KeyedGroups(uint8_t* d, const uint8_t* sp, uint32_t w,
                                               uint16_t key) {
  constexpr uint32_t n = sizeof(V) / 2;
  V keys;
  for (uint32_t k = 0; k < n; ++k) keys[k] = key;
  for (uint32_t i = 0;; i += n) {
    const uint32_t at = i + n <= w ? i : w - n;
    V src, dst;
    std::memcpy(&src, sp + at * 2, sizeof src);
    std::memcpy(&dst, d + at * 2, sizeof dst);
    const V isKey = (V)(src == keys);
    dst = (dst & isKey) | (src & ~isKey);
    std::memcpy(d + at * 2, &dst, sizeof dst);
    if (at + n >= w) return;
  }
}

// The keyed copy pixel by pixel in reading order: a pixel written may be read again as a source
// pixel further on when the source overlaps the destination.
void KeyedRowInOrder(uint8_t* d, const uint8_t* sp, uint32_t w, uint16_t key) {
  for (uint32_t i = 0; i < w; ++i) {
    uint16_t v;
    std::memcpy(&v, sp + i * 2, 2);
    if (v != key) std::memcpy(d + i * 2, &v, 2);
  }
}

// The source must not overlap the destination.
[[gnu::always_inline]] inline void KeyedRowsOf(uint8_t* d, uint64_t dStride, const uint8_t* sp,
                                               uint64_t sStride, uint32_t w, uint32_t h,
                                               uint16_t key) {
  for (uint32_t j = 0; j < h; ++j, d += dStride, sp += sStride) {
    if (w >= 16) {
      KeyedGroups<Pixels16>(d, sp, w, key);
    } else if (w >= 8) {
      KeyedGroups<Pixels8>(d, sp, w, key);
    } else {
      KeyedRowInOrder(d, sp, w, key);
    }
  }
}

// The row loops, compiled for every processor and, on x86-64, once more for AVX2, which runs where
// the processor has it unless the configuration asks for the plain loops (tests compare the two).
void FillRowsPlain(uint8_t* row, uint64_t stride, uint32_t w, uint32_t h, uint16_t colour) {
  FillRowsOf(row, stride, w, h, colour);
}
void KeyedRowsPlain(uint8_t* d, uint64_t dStride, const uint8_t* sp, uint64_t sStride, uint32_t w,
                    uint32_t h, uint16_t key) {
  KeyedRowsOf(d, dStride, sp, sStride, w, h, key);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void FillRowsWide(uint8_t* row, uint64_t stride, uint32_t w, uint32_t h,
                                          uint16_t colour) {
  FillRowsOf(row, stride, w, h, colour);
}
[[gnu::target("avx2")]] void KeyedRowsWide(uint8_t* d, uint64_t dStride, const uint8_t* sp,
                                           uint64_t sStride, uint32_t w, uint32_t h, uint16_t key) {
  KeyedRowsOf(d, dStride, sp, sStride, w, h, key);
}
bool WideRows(const State& s) { return !s.config.plainBlitRows && __builtin_cpu_supports("avx2"); }
#endif

void FillRows([[maybe_unused]] const State& s, uint8_t* row, uint64_t stride, uint32_t w,
              uint32_t h, uint16_t colour) {
#if defined(__x86_64__)
  if (WideRows(s)) return FillRowsWide(row, stride, w, h, colour);
#endif
  FillRowsPlain(row, stride, w, h, colour);
}

void KeyedRows([[maybe_unused]] const State& s, uint8_t* d, uint64_t dStride, const uint8_t* sp,
               uint64_t sStride, uint32_t w, uint32_t h, uint16_t key) {
#if defined(__x86_64__)
  if (WideRows(s)) return KeyedRowsWide(d, dStride, sp, sStride, w, h, key);
#endif
  KeyedRowsPlain(d, dStride, sp, sStride, w, h, key);
}

bool Overlap(const Side& a, const Side& b, uint32_t w, uint32_t h) {
  const uint64_t aEnd =
      a.first + static_cast<uint64_t>(h - 1) * a.stride + static_cast<uint64_t>(w) * 2;
  const uint64_t bEnd =
      b.first + static_cast<uint64_t>(h - 1) * b.stride + static_cast<uint64_t>(w) * 2;
  return a.first < bEnd && b.first < aEnd;
}

void RunBlit(State& s, const BlitOp& op) {
  const uint32_t ctrl = op.Reg(kOperationControl);
  const uint32_t rop = ctrl & kRasterOperationMask;
  const uint32_t w = op.Reg(kSize) & 0xFFFF;
  const uint32_t h = op.Reg(kSize) >> 16;
  if (rop == kRopDestinationUnchanged || w == 0 || h == 0) return;
  if (rop != kRopPatternCopy && rop != kRopSourceCopy)
    return;  // no other raster operation has a use
  const auto row = [&s](const Side& side, uint32_t j) {
    return Host(s, side.first + static_cast<uint64_t>(j) * side.stride);
  };
  const Side dst =
      SideOf(op.Reg(kDestinationAddress), op.Reg(kDestinationControl), op.Reg(kDestinationStride));
  if (!Inside(s, dst, w, h)) {
    Fail("blitter destination outside the emulated memory");
    return;
  }
  if (rop == kRopPatternCopy) {
    FillRows(s, row(dst, 0), dst.stride, w, h, static_cast<uint16_t>(op.Reg(kColour0)));
    return;
  }
  const Side src = SideOf(op.Reg(kSourceAddress), op.Reg(kSourceControl), op.Reg(kSourceStride));
  if (!Inside(s, src, w, h)) {
    Fail("blitter source outside the emulated memory");
    return;
  }
  if ((ctrl & kKeyBit) == 0) {
    for (uint32_t j = 0; j < h; ++j)
      std::memmove(row(dst, j), row(src, j), static_cast<size_t>(w) * 2);
    return;
  }
  const uint16_t key = static_cast<uint16_t>(ctrl >> kKeyShift);
  if (Overlap(dst, src, w, h)) {
    for (uint32_t j = 0; j < h; ++j) KeyedRowInOrder(row(dst, j), row(src, j), w, key);
    return;
  }
  KeyedRows(s, row(dst, 0), dst.stride, row(src, 0), src.stride, w, h, key);
}

[[gnu::noinline]] void StartBlit(State& s) {
  if (s.busyLeft > 0) {
    Fail("blitter started while busy");
    return;
  }
  BlitOp op;
  std::memcpy(op.regs, s.blit, sizeof op.regs);
  op.regs[kStart / 4] = kStartOperation;
  op.kind = Classify(op.regs[kOperationControl / 4]);
  s.blits.Add(op);
  if (s.config.strict && !MatchesEngineValues(op)) {
    Fail("blitter operation with values the engine never uses");
    return;
  }
  if (s.config.busyReads == 0) {
    RunBlit(s, op);
    return;
  }
  s.pending = op;
  s.effectPending = true;
  s.busyLeft = s.config.busyReads;
}

}  // namespace

std::string VsyncThatCanStall(const Config& config) {
  if (config.vsync != VsyncMode::kRealtime || !config.virtualClock) return "";
  // A flip's readings of the virtual clock are one step apart: modulo the sync's period they meet
  // the residues a multiple of the step away from the first, which lie as far apart as the
  // greatest common divisor of the step and the period, whatever the start (or a sleep) made of
  // the first. Spaced wider than the pulse, they can miss it for good, or (one residue) never
  // leave it.
  const uint64_t spacing = static_cast<uint64_t>(
      CommonDivisor(config.clockStepMicros % static_cast<int64_t>(kVsyncPeriodMicros),
                    static_cast<int64_t>(kVsyncPeriodMicros)));
  if (spacing <= kVsyncPulseMicros) return "";
  return "QUIBBLETON_VSYNC=realtime cannot run on a virtual clock that moves on by " +
         std::to_string(config.clockStepMicros) +
         " us at every reading: modulo the sync's period (" + std::to_string(kVsyncPeriodMicros) +
         " us) its readings fall on one point in every " + std::to_string(spacing) +
         " us, which can miss the pulse (the last " + std::to_string(kVsyncPulseMicros) +
         " us of the period) for good, and a flip then waits for the sync for ever; "
         "QUIBBLETON_VSYNC=toggle runs, as does a step that is no multiple of " +
         std::to_string(kSparseSpacing) + " us";
}

void ResetRegisters() {
  State& s = S();
  std::memset(s.sys, 0, sizeof s.sys);
  std::memset(s.blit, 0, sizeof s.blit);
  s.sys[kDisplayControl / 2] = s.config.initialDisplayControl;
  s.sys[kInterruptMask / 2] = s.config.initialInterruptMask;
  s.sys[kCpuClock / 2] = s.config.initialCpuClock;
  s.busyLeft = 0;
  s.effectPending = false;
  s.vsyncLevel = false;
  s.vsyncScriptIndex = 0;
  s.vsyncReadsSinceEdge = 0;
  s.vsyncReads = 0;
  s.serialIndex = 0;
  s.serialAck = false;
}

}  // namespace emu::detail

namespace hw {

using namespace emu;
using namespace emu::detail;

namespace {

uint16_t SysRead(State& s, uint32_t offset) {
  switch (offset) {
    case kStatus: return ReadVsync(s);
    case kSerialControl: {
      const uint16_t v = static_cast<uint16_t>((s.sys[offset / 2] & ~kSerialReady) |
                                               (s.serialAck ? kSerialReady : 0));
      s.serialAck = false;
      return v;
    }
    case kSerialData:
      if (!s.config.serialId.empty() && s.sys[kSerialStatus / 2] == kSerialStatusReceive) {
        return s.serialIndex < s.config.serialId.size() ? s.config.serialId[s.serialIndex++] : 0;
      }
      return s.sys[offset / 2];
    default: return s.sys[offset / 2];
  }
}

void SysWrite(State& s, uint32_t offset, uint16_t value) {
  s.writes.Add(RegWrite{Block::kSys, offset, value});
  s.clockWaits.readSinceWrite = false;
  s.sys[offset / 2] = value;
  switch (offset) {
    case kDisplayStartHigh:
      s.displayAddress = static_cast<uint32_t>(value) << 16 | s.sys[kDisplayStartLow / 2];
      ShowFrame();
      break;
    case kSerialControl:
      if (value == kSerialControlStep && !s.config.serialId.empty()) s.serialAck = true;
      break;
    case kSerialStatus:
      if (value == kSerialStatusTransmit) s.serialIndex = 0;
      break;
    default: break;
  }
}

uint32_t BlitRead(State& s, uint32_t offset) {
  if (offset != kStart) return s.blit[offset / 4];
  if (s.busyLeft == 0) return 0;
  if (--s.busyLeft == 0 && s.effectPending) {
    s.effectPending = false;
    RunBlit(s, s.pending);
  }
  return kBusyBit;
}

void BlitWrite(State& s, uint32_t offset, uint32_t value) {
  s.writes.Add(RegWrite{Block::kBlitter, offset, value});
  s.clockWaits.readSinceWrite = false;
  if (offset == kStart) {
    if ((value & kStartOperation) != 0) StartBlit(s);
    return;
  }
  s.blit[offset / 4] = value;
}

// The first use of the seam, before anything configured the stand-in: configure, then access.
[[gnu::noinline]] uint16_t Read16Configuring(void* block, uint32_t offset) {
  EnsureConfigured();
  return Read16(block, offset);
}
[[gnu::noinline]] void Write16Configuring(void* block, uint32_t offset, uint16_t value) {
  EnsureConfigured();
  Write16(block, offset, value);
}
[[gnu::noinline]] uint32_t Read32Configuring(void* block, uint32_t offset) {
  EnsureConfigured();
  return Read32(block, offset);
}
[[gnu::noinline]] void Write32Configuring(void* block, uint32_t offset, uint32_t value) {
  EnsureConfigured();
  Write32(block, offset, value);
}

}  // namespace

// Each accessor leaves by a tail call wherever it can, so that the common path saves no register.
uint16_t Read16(void* block, uint32_t offset) {
  State* const s = configuredState;
  if (s == nullptr) [[unlikely]]
    return Read16Configuring(block, offset);
  if (block == s->sys && offset < kSysRegSize && (offset & 1) == 0) return SysRead(*s, offset);
  AccessFault("16-bit register read outside the system registers");
  return 0;
}

void Write16(void* block, uint32_t offset, uint16_t value) {
  State* const s = configuredState;
  if (s == nullptr) [[unlikely]]
    return Write16Configuring(block, offset, value);
  if (block == s->sys && offset < kSysRegSize && (offset & 1) == 0)
    return SysWrite(*s, offset, value);
  AccessFault("16-bit register write outside the system registers");
}

uint32_t Read32(void* block, uint32_t offset) {
  State* const s = configuredState;
  if (s == nullptr) [[unlikely]]
    return Read32Configuring(block, offset);
  if (block == s->blit && offset < kBlitterSize && (offset & 3) == 0) return BlitRead(*s, offset);
  AccessFault("32-bit register read outside the blitter");
  return 0;
}

void Write32(void* block, uint32_t offset, uint32_t value) {
  State* const s = configuredState;
  if (s == nullptr) [[unlikely]]
    return Write32Configuring(block, offset, value);
  if (block == s->blit && offset < kBlitterSize && (offset & 3) == 0)
    return BlitWrite(*s, offset, value);
  AccessFault("32-bit register write outside the blitter");
}

}  // namespace hw
