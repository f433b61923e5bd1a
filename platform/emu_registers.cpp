// The system-register block (display address, vertical sync, serial bus) and the blitter.
#include <cstdio>
#include <cstring>

#include "platform/emu_state.h"

namespace emu::detail {

namespace {

using namespace hw::sysreg;
using namespace hw::blitter;

constexpr uint64_t kVsyncPeriodMicros = 16667;
constexpr uint64_t kVsyncPulseMicros = 1300;

bool NextVsyncLevel(State& s) {
  switch (s.config.vsync) {
    case VsyncMode::kScript:
      if (s.vsyncScriptIndex < s.config.vsyncScript.size()) return s.config.vsyncScript[s.vsyncScriptIndex++] != 0;
      return !s.vsyncLevel;
    case VsyncMode::kRealtime: {
      const uint64_t t = static_cast<uint64_t>(ClockMicros(true)) % kVsyncPeriodMicros;
      return t >= kVsyncPeriodMicros - kVsyncPulseMicros;
    }
    case VsyncMode::kStuck:
      return s.vsyncLevel;
    case VsyncMode::kToggle:
    default:
      return !s.vsyncLevel;
  }
}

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

// A long run writes registers millions of times: the logs keep the latest entries only.
template <typename T>
void Log(std::vector<T>& log, const T& entry, size_t limit) {
  if (limit == 0) return;
  if (log.size() >= limit) log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - limit / 2));
  log.push_back(entry);
}

// --- Blitter ---

struct Side {
  uint64_t first;  // physical address of pixel (0, 0)
  uint32_t stride;
};

Side SideOf(uint32_t address, uint32_t control, uint32_t stride) {
  return Side{static_cast<uint64_t>(address & ~3u) + ((control & kHalfWordBit) != 0 ? 2 : 0), stride};
}

bool Inside(const Side& side, uint32_t w, uint32_t h) {
  if (S().ram == nullptr) return false;
  const uint64_t last = side.first + static_cast<uint64_t>(h - 1) * side.stride + static_cast<uint64_t>(w - 1) * 2 + 2;
  return side.first >= kUpperMemoryPhysical && last <= static_cast<uint64_t>(kUpperMemoryPhysical) + kUpperMemorySize;
}

uint8_t* Host(State& s, uint64_t phys) { return s.ram + (phys - kUpperMemoryPhysical); }

BlitKind Classify(const uint32_t* r) {
  const uint32_t ctrl = r[kOperationControl / 4];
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
      return R(kDestinationControl) == kOpenFirstDestinationControl && R(kDestinationAddress) == hw::kFrameBufferA &&
             R(kSourceControl) == kOpenFirstSourceControl && R(kPatternControl) == kNoPattern &&
             R(kSize) == kOpenFirstSize;
    case BlitKind::kClosing:
      return R(kDestinationControl) == kClosingDestinationControl && R(kDestinationAddress) == hw::kFrameBufferA &&
             R(kDestinationStride) == kClosingDestinationStride && R(kSourceControl) == kClosingSourceControl &&
             R(kPatternControl) == kSolidPattern && R(kColour0) == kClosingColour && R(kColour1) == kClosingColour &&
             R(kSize) == kClosingSize;
    case BlitKind::kClear:
      return R(kDestinationControl) == kPixelDestinationControl && R(kDestinationStride) == hw::kFrameStride &&
             R(kPatternControl) == kSolidPattern && R(kColour0) == 0 && R(kColour1) == 0 && R(kSize) == kSizeScreen;
    case BlitKind::kFill:
      return dstPixel && R(kSourceControl) == kFillSourceControl && R(kPatternControl) == kSolidPattern &&
             R(kColour0) == R(kColour1);
    case BlitKind::kCopy:
    case BlitKind::kKeyedCopy:
      return dstPixel && (R(kSourceControl) & ~kHalfWordBit) == kCopySourceControl && R(kPatternControl) == kNoPattern;
    case BlitKind::kOther:
    default:
      return false;
  }
}

void RunBlit(State& s, const BlitOp& op) {
  const uint32_t ctrl = op.Reg(kOperationControl);
  const uint32_t rop = ctrl & kRasterOperationMask;
  const uint32_t w = op.Reg(kSize) & 0xFFFF;
  const uint32_t h = op.Reg(kSize) >> 16;
  if (rop == kRopDestinationUnchanged || w == 0 || h == 0) return;
  if (rop != kRopPatternCopy && rop != kRopSourceCopy) return;  // no other raster operation has a use
  const Side dst = SideOf(op.Reg(kDestinationAddress), op.Reg(kDestinationControl), op.Reg(kDestinationStride));
  if (!Inside(dst, w, h)) {
    Fail("blitter destination outside the emulated memory");
    return;
  }
  if (rop == kRopPatternCopy) {
    const uint16_t c = static_cast<uint16_t>(op.Reg(kColour0));
    for (uint32_t j = 0; j < h; ++j) {
      uint8_t* row = Host(s, dst.first + static_cast<uint64_t>(j) * dst.stride);
      if ((reinterpret_cast<uintptr_t>(row) & 1) == 0) {
        uint16_t* p = reinterpret_cast<uint16_t*>(row);
        for (uint32_t i = 0; i < w; ++i) p[i] = c;
      } else {
        for (uint32_t i = 0; i < w; ++i) std::memcpy(row + i * 2, &c, 2);
      }
    }
    return;
  }
  const Side src = SideOf(op.Reg(kSourceAddress), op.Reg(kSourceControl), op.Reg(kSourceStride));
  if (!Inside(src, w, h)) {
    Fail("blitter source outside the emulated memory");
    return;
  }
  const bool keyed = (ctrl & kKeyBit) != 0;
  const uint16_t key = static_cast<uint16_t>(ctrl >> kKeyShift);
  for (uint32_t j = 0; j < h; ++j) {
    uint8_t* d = Host(s, dst.first + static_cast<uint64_t>(j) * dst.stride);
    const uint8_t* sp = Host(s, src.first + static_cast<uint64_t>(j) * src.stride);
    if (!keyed) {
      std::memmove(d, sp, static_cast<size_t>(w) * 2);
      continue;
    }
    if (((reinterpret_cast<uintptr_t>(d) | reinterpret_cast<uintptr_t>(sp)) & 1) == 0) {
      uint16_t* dp = reinterpret_cast<uint16_t*>(d);
      const uint16_t* spp = reinterpret_cast<const uint16_t*>(sp);
      for (uint32_t i = 0; i < w; ++i) {
        if (spp[i] != key) dp[i] = spp[i];
      }
      continue;
    }
    for (uint32_t i = 0; i < w; ++i) {
      uint16_t v;
      std::memcpy(&v, sp + i * 2, 2);
      if (v != key) std::memcpy(d + i * 2, &v, 2);
    }
  }
}

void StartBlit(State& s) {
  if (s.busyLeft > 0) {
    Fail("blitter started while busy");
    return;
  }
  BlitOp op{};
  for (uint32_t i = 0; i < kRegisterCount; ++i) op.regs[i] = s.blit[i];
  op.regs[kStart / 4] = kStartOperation;
  op.kind = Classify(op.regs);
  Log(s.blits, op, s.config.logLimit);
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

uint16_t SysRead(uint32_t offset) {
  State& s = S();
  switch (offset) {
    case kStatus:
      return ReadVsync(s);
    case kSerialControl: {
      const uint16_t v = static_cast<uint16_t>((s.sys[offset / 2] & ~kSerialReady) | (s.serialAck ? kSerialReady : 0));
      s.serialAck = false;
      return v;
    }
    case kSerialData:
      if (!s.config.serialId.empty() && s.sys[kSerialStatus / 2] == kSerialStatusReceive) {
        return s.serialIndex < s.config.serialId.size() ? s.config.serialId[s.serialIndex++] : 0;
      }
      return s.sys[offset / 2];
    default:
      return s.sys[offset / 2];
  }
}

void SysWrite(uint32_t offset, uint16_t value) {
  State& s = S();
  Log(s.writes, RegWrite{Block::kSys, offset, value}, s.config.logLimit);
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
    default:
      break;
  }
}

uint32_t BlitRead(uint32_t offset) {
  State& s = S();
  if (offset != kStart) return s.blit[offset / 4];
  if (s.busyLeft == 0) return 0;
  if (--s.busyLeft == 0 && s.effectPending) {
    s.effectPending = false;
    RunBlit(s, s.pending);
  }
  return 1;
}

void BlitWrite(uint32_t offset, uint32_t value) {
  State& s = S();
  Log(s.writes, RegWrite{Block::kBlitter, offset, value}, s.config.logLimit);
  if (offset == kStart) {
    if ((value & kStartOperation) != 0) StartBlit(s);
    return;
  }
  s.blit[offset / 4] = value;
}

}  // namespace emu::detail
