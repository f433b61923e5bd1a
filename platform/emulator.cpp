// The emulator's state, its configuration, and the seam's entry points on a PC: device files,
// mappings of physical memory and of the register blocks, the shell, configuration files, the clock.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/emu_state.h"
#include "platform/host_paths.h"
#include "platform/hw.h"

namespace emu::detail {

namespace {

enum class DeviceKind { kMem, kMmuhack, kGpio, kTouch };

// Emulated descriptors lie far above the ones the process really holds, so that one is never
// mistaken for the other.
constexpr int kFirstDescriptor = 0x40000000;
int nextDescriptor = kFirstDescriptor;
std::map<int, DeviceKind> openDevices;

void MakeMemory(State& s) {
  if (s.memObject < 0) {
    s.memObject = memfd_create("quibbleton-upper-memory", 0);
    if (s.memObject < 0 || ftruncate(s.memObject, kRamSize) != 0) {
      std::perror("emulator: upper memory");
      std::abort();
    }
    void* p = mmap(nullptr, kRamSize, PROT_READ | PROT_WRITE, MAP_SHARED, s.memObject, 0);
    if (p == MAP_FAILED) {
      std::perror("emulator: upper memory mapping");
      std::abort();
    }
    s.ram = static_cast<uint8_t*>(p);
    return;
  }
  // Zero every page while keeping the object's size: mappings handed out stay valid.
  if (fallocate(s.memObject, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, kRamSize) != 0) {
    std::memset(s.ram, 0, kRamSize);
  }
}

}  // namespace

State& S() {
  // Never destroyed: at-exit handlers registered before its first use (the console screen's, which
  // writes registers) run after the destructors of statics built later.
  static State& state = *new State;
  return state;
}

void EnsureConfigured() {
  if (!S().configured) Configure(ConfigFromEnvironment());
}

void Fail(const std::string& what) {
  State& s = S();
  s.errors.push_back(what);
  std::fprintf(stderr, "emulator: %s\n", what.c_str());
  std::fprintf(stderr, "  blitter:");
  for (uint32_t off = 0; off <= blitreg::kStart; off += 4) std::fprintf(stderr, " %02X=%08X", off, s.blit[off / 4]);
  std::fprintf(stderr, "\n  display 0x%08X, frames %llu, button reads %llu\n", s.displayAddress,
               static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.buttonReads));
  std::fflush(stderr);
  if (s.config.abortOnError) std::abort();
}

int64_t ClockMicros(bool advance) {
  State& s = S();
  if (!s.config.virtualClock) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
  }
  const int64_t now = s.virtualMicros;
  if (advance) s.virtualMicros += s.config.clockStepMicros;
  return now;
}

}  // namespace emu::detail

namespace emu {

using namespace detail;

void Configure(const Config& config) {
  State& s = S();
  std::vector<ScriptStep> steps;
  std::string error;
  const bool scriptOk = ParseScript(config.script, &steps, &error);
  s.config = config;
  s.configured = true;
  MakeMemory(s);
  s.writes.clear();
  s.blits.clear();
  s.shellCommands.clear();
  s.errors.clear();
  s.virtualMicros = config.clockStartMicros;
  ResetRegisters();
  ResetDisplay();
  s.script = std::move(steps);
  ResetInput();
  if (!scriptOk) Fail("input script: " + error);
}

const Config& CurrentConfig() {
  EnsureConfigured();
  return S().config;
}

const std::vector<RegWrite>& RegisterWrites() { return S().writes; }

std::vector<RegWrite> RegisterWrites(Block block) {
  std::vector<RegWrite> out;
  for (const RegWrite& w : S().writes)
    if (w.block == block) out.push_back(w);
  return out;
}

const std::vector<BlitOp>& BlitLog() { return S().blits; }

void ClearLogs() {
  S().writes.clear();
  S().blits.clear();
}

uint16_t SysRegister(uint32_t offset) { return offset < kSysRegSize ? S().sys[offset / 2] : 0; }
uint32_t BlitterRegister(uint32_t offset) { return offset < kBlitterSize ? S().blit[offset / 4] : 0; }
uint64_t FrameCount() { return S().frames; }
uint32_t DisplayedAddress() { return S().displayAddress; }
const std::vector<uint16_t>& DisplayedFrame() { return S().frame; }

uint16_t* PhysToHost(uint32_t phys) {
  EnsureConfigured();
  if (phys < kRamBase || phys - kRamBase >= kRamSize) return nullptr;
  return reinterpret_cast<uint16_t*>(S().ram + (phys - kRamBase));
}

std::vector<std::string> ShellCommands() { return S().shellCommands; }
std::vector<std::string> Errors() { return S().errors; }
uint64_t ButtonReadCount() { return S().buttonReads; }
uint64_t TouchReadCount() { return S().touchReads; }
uint64_t VsyncReadCount() { return S().vsyncReads; }

}  // namespace emu

namespace hw {

using namespace emu;
using namespace emu::detail;

int OpenDev(const char* path, int flags) {
  (void)flags;
  EnsureConfigured();
  const Config& c = S().config;
  DeviceKind kind;
  const std::string p = path != nullptr ? path : "";
  if (p == "/dev/mem") {
    kind = DeviceKind::kMem;
  } else if (p == "/dev/mmuhack" && c.mmuhackPresent) {
    kind = DeviceKind::kMmuhack;
  } else if (p == "/dev/GPIO" && c.gpioPresent) {
    kind = DeviceKind::kGpio;
  } else if (p == "/dev/touchscreen/wm97xx" && c.touchPresent) {
    kind = DeviceKind::kTouch;
  } else {
    errno = ENOENT;
    return -1;
  }
  const int fd = nextDescriptor++;
  openDevices[fd] = kind;
  return fd;
}

ssize_t ReadDev(int fd, void* buffer, size_t size) {
  EnsureConfigured();
  auto it = openDevices.find(fd);
  if (it == openDevices.end()) {
    errno = EBADF;
    return -1;
  }
  State& s = S();
  if (it->second == DeviceKind::kGpio) {
    ++s.buttonReads;
    PumpWindow();
    RunReadTriggers();
    if (s.gpioFailLeft > 0) {
      --s.gpioFailLeft;
      errno = EIO;
      return -1;
    }
    const uint32_t m = CurrentButtonMask();
    const uint8_t bytes[4] = {static_cast<uint8_t>(m), static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m >> 16),
                              static_cast<uint8_t>(m >> 24)};
    size_t n = size < 4 ? size : 4;
    if (s.config.gpioShortReads && n > 2) n = 2;
    std::memcpy(buffer, bytes, n);
    return static_cast<ssize_t>(n);
  }
  if (it->second == DeviceKind::kTouch) {
    ++s.touchReads;
    PumpWindow();
    if (s.touchFailLeft > 0) {
      --s.touchFailLeft;
      errno = EIO;
      return -1;
    }
    TouchSample t = s.touch;
    if (!s.touchQueue.empty()) {
      t = s.touchQueue.front();
      s.touchQueue.pop_front();
    }
    uint8_t bytes[16] = {};
    bytes[0] = static_cast<uint8_t>(t.pressure);
    bytes[1] = static_cast<uint8_t>(t.pressure >> 8);
    bytes[2] = static_cast<uint8_t>(t.x);
    bytes[3] = static_cast<uint8_t>(t.x >> 8);
    bytes[4] = static_cast<uint8_t>(t.y);
    bytes[5] = static_cast<uint8_t>(t.y >> 8);
    const size_t n = size < 16 ? size : 16;
    std::memcpy(buffer, bytes, n);
    return static_cast<ssize_t>(n);
  }
  errno = EINVAL;
  return -1;
}

int CloseDev(int fd) {
  if (openDevices.erase(fd) == 0) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

int IoctlDev(int fd, unsigned long request, void* argument) {
  (void)request;
  (void)argument;
  errno = openDevices.count(fd) != 0 ? ENOTTY : EBADF;
  return -1;
}

void* MapPhys(int memFd, uint32_t phys, uint32_t length) {
  EnsureConfigured();
  auto it = openDevices.find(memFd);
  if (it == openDevices.end() || it->second != DeviceKind::kMem) {
    errno = EBADF;
    return nullptr;
  }
  State& s = S();
  if (phys == kSysRegBase && length <= kSysRegSize) return s.sys;
  if (phys == kBlitterBase && length <= kBlitterSize) return s.blit;
  const uint64_t end = static_cast<uint64_t>(phys) + length;
  if (phys < kRamBase || end > static_cast<uint64_t>(kRamBase) + kRamSize || (phys & 0xFFF) != 0 || length == 0) {
    errno = EINVAL;
    return nullptr;
  }
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, s.memObject, phys - kRamBase);
  return p == MAP_FAILED ? nullptr : p;
}

int Shell(const char* command) {
  EnsureConfigured();
  S().shellCommands.push_back(command != nullptr ? command : "");
  return 127;
}

FILE* OpenConfig(const char* consolePath, const char* mode) {
  EnsureConfigured();
  const std::string& root = S().config.hostRoot;
  std::string path;
  if (consolePath != nullptr && consolePath[0] == '/' && !root.empty()) {
    path = root + consolePath;
  } else {
    path = HostPath(consolePath);
  }
  return std::fopen(path.c_str(), mode);
}

int GetTimeOfDay(timeval* now) {
  EnsureConfigured();
  const int64_t us = ClockMicros(true);
  now->tv_sec = static_cast<time_t>(us / 1000000);
  now->tv_usec = static_cast<suseconds_t>(us % 1000000);
  return 0;
}

int NanoSleep(const timespec* duration) {
  EnsureConfigured();
  State& s = S();
  if (!s.config.virtualClock) return nanosleep(duration, nullptr);
  s.virtualMicros += static_cast<int64_t>(duration->tv_sec) * 1000000 + duration->tv_nsec / 1000;
  return 0;
}

uint16_t Read16(void* block, uint32_t offset) {
  EnsureConfigured();
  if (block == S().sys && offset < kSysRegSize && (offset & 1) == 0) return SysRead(offset);
  Fail("16-bit register read outside the system registers");
  return 0;
}

void Write16(void* block, uint32_t offset, uint16_t value) {
  EnsureConfigured();
  if (block == S().sys && offset < kSysRegSize && (offset & 1) == 0) return SysWrite(offset, value);
  Fail("16-bit register write outside the system registers");
}

uint32_t Read32(void* block, uint32_t offset) {
  EnsureConfigured();
  if (block == S().blit && offset < kBlitterSize && (offset & 3) == 0) return BlitRead(offset);
  Fail("32-bit register read outside the blitter");
  return 0;
}

void Write32(void* block, uint32_t offset, uint32_t value) {
  EnsureConfigured();
  if (block == S().blit && offset < kBlitterSize && (offset & 3) == 0) return BlitWrite(offset, value);
  Fail("32-bit register write outside the blitter");
}

}  // namespace hw
