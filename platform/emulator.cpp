// The emulator's state, its configuration, and the seam's entry points on a PC: device files,
// mappings of physical memory and of the register blocks, the shell, configuration files, the clock.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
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

std::string WorkingFolder() {
  char* cwd = getcwd(nullptr, 0);
  const std::string folder = cwd != nullptr ? cwd : "";
  std::free(cwd);
  return folder;
}

// The folder the process was started in (empty when it cannot be had), taken before main: the
// engine moves to its program's folder at start-up, and a relative frame path means the folder it
// was given in.
const std::string startFolder = WorkingFolder();

std::string FromStartFolder(const std::string& path) {
  if (path.empty() || path[0] == '/' || startFolder.empty()) return path;
  return startFolder + (startFolder == "/" ? "" : "/") + path;
}

// Set by an at-exit handler that the first Configure registers: after the engine's end sequence
// (registered before the screen opens), so it runs before that sequence. A frame that fails inside
// an exit under way cannot end the run again: a second exit would be undefined.
bool exitUnderWay = false;
bool exitWatched = false;
void NoteExitUnderWay() { exitUnderWay = true; }

// Without room for the console's memory (an address-space limit) the stand-in goes on without it:
// every mapping of it fails, as /dev/mem's would, and the engine says it cannot open the screen.
void MakeMemory(State& s) {
  if (s.memObject < 0) {
    const int object = memfd_create("quibbleton-upper-memory", 0);
    void* p = MAP_FAILED;
    if (object >= 0 && ftruncate(object, kUpperMemorySize) == 0) {
      p = mmap(nullptr, kUpperMemorySize, PROT_READ | PROT_WRITE, MAP_SHARED, object, 0);
    }
    if (p == MAP_FAILED) {
      std::fprintf(stderr, "emulator: no room for the console's 32 MB of upper memory (%s)\n",
                   std::strerror(errno));
      if (object >= 0) close(object);
      return;
    }
    s.memObject = object;
    s.ram = static_cast<uint8_t*>(p);
    return;
  }
  // Zero every page while keeping the object's size: mappings handed out stay valid.
  if (fallocate(s.memObject, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, kUpperMemorySize) !=
      0) {
    std::memset(s.ram, 0, kUpperMemorySize);
  }
}

// The room the logs and the shown frame need, taken before the run: under a memory limit a log
// that grew with every register write would end the process from inside a write, with nothing
// said. A log at its limit drops its older half without giving room back.
bool ReserveRecords(State& s) {
  if (!s.writes.Reserve(s.config.logLimit) || !s.blits.Reserve(s.config.logLimit)) return false;
  try {
    s.frame.reserve(static_cast<size_t>(kScreenWidth) * kScreenHeight);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The whole file; false when it cannot be opened or read (a folder opens, but does not read).
bool ReadScriptFile(const std::string& path, std::string* text) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::string all;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) all.append(buffer, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  if (ok) *text = std::move(all);
  return ok;
}

}  // namespace

State* configuredState = nullptr;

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
  for (uint32_t off = 0; off <= hw::blitter::kStart; off += 4)
    std::fprintf(stderr, " %02X=%08X", off, s.blit[off / 4]);
  std::fprintf(stderr, "\n  display 0x%08X, frames %llu, button reads %llu\n", s.displayAddress,
               static_cast<unsigned long long>(s.frames),
               static_cast<unsigned long long>(s.buttonReads));
  std::fflush(stderr);
  if (s.config.abortOnError) std::abort();
}

void FrameWriteError(const std::string& path, int error) {
  State& s = S();
  s.framesFailed = true;
  const std::string what = "cannot write " + path + " (" + std::strerror(error) + ")";
  s.errors.push_back(what);
  const bool end = s.config.abortOnError && !exitUnderWay;
  std::fprintf(stderr, "emulator: %s%s\n", what.c_str(), end ? "; the run ends" : "");
  if (!end) return;
  std::fflush(stderr);
  // An ordinary exit: whatever the program registered for its end runs, as at any other end.
  std::exit(kFrameWriteFailure);
}

void ConfigurationError(const std::string& what) {
  State& s = S();
  s.errors.push_back(what);
  std::fprintf(stderr, "emulator: %s\n", what.c_str());
  if (!s.config.abortOnError) return;
  std::fflush(stderr);
  // An ordinary exit: whatever the program registered for its end runs, as at any other end.
  std::exit(kConfigurationFailure);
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
  // The whole script is read and checked before anything runs.
  std::string error;
  std::string script = config.script;
  if (!config.scriptFile.empty() && !ReadScriptFile(config.scriptFile, &script)) {
    error = "cannot read the input script " + config.scriptFile;
  }
  std::vector<ScriptStep> steps;
  if (error.empty() && !ParseScript(script, &steps, &error)) {
    error =
        "input script" + (config.scriptFile.empty() ? "" : " " + config.scriptFile) + ": " + error;
    steps.clear();
  }
  for (ScriptStep& step : steps) {
    if (step.action == ScriptAction::kScreenshot) step.path = FromStartFolder(step.path);
  }
  const std::string pngDirectory = FromStartFolder(config.pngDirectory);
  if (error.empty() && config.sink == SinkKind::kPng) error = MakeFrameFolder(pngDirectory);
  if (!exitWatched) {
    exitWatched = true;
    std::atexit(NoteExitUnderWay);
  }
  s.config = config;
  s.config.pngDirectory = pngDirectory;
  s.configured = true;
  configuredState = &s;
  MakeMemory(s);
  s.shellCommands.clear();
  s.errors.clear();
  if (!ReserveRecords(s)) {
    if (error.empty())
      error = "no memory for the register log of " + std::to_string(config.logLimit) + " entries";
    s.config.logLimit = 0;
    s.writes.Reserve(0);
    s.blits.Reserve(0);
  }
  s.virtualMicros = config.clockStartMicros;
  ResetRegisters();
  ResetDisplay();
  s.script = std::move(steps);
  ResetInput();
  if (!error.empty()) ConfigurationError(error);
}

const Config& CurrentConfig() {
  EnsureConfigured();
  return S().config;
}

std::span<const RegWrite> RegisterWrites() { return S().writes.Entries(); }

std::vector<RegWrite> RegisterWrites(Block block) {
  std::vector<RegWrite> out;
  for (const RegWrite& w : S().writes.Entries())
    if (w.block == block) out.push_back(w);
  return out;
}

std::span<const BlitOp> BlitLog() { return S().blits.Entries(); }

void ClearLogs() {
  S().writes.Clear();
  S().blits.Clear();
}

uint16_t SysRegister(uint32_t offset) { return offset < kSysRegSize ? S().sys[offset / 2] : 0; }
uint64_t FrameCount() { return S().frames; }
uint32_t DisplayedAddress() { return S().displayAddress; }
const std::vector<uint16_t>& DisplayedFrame() { return S().frame; }

uint16_t* PhysToHost(uint32_t phys) {
  EnsureConfigured();
  if (S().ram == nullptr || phys < kUpperMemoryPhysical ||
      phys - kUpperMemoryPhysical >= kUpperMemorySize) {
    return nullptr;
  }
  return reinterpret_cast<uint16_t*>(S().ram + (phys - kUpperMemoryPhysical));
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
  if (p == "/dev/mem" && !c.memDenied) {
    kind = DeviceKind::kMem;
  } else if (p == "/dev/mmuhack" && c.mmuhackPresent) {
    kind = DeviceKind::kMmuhack;
  } else if (p == "/dev/GPIO" && c.gpioPresent) {
    kind = DeviceKind::kGpio;
  } else if (p == "/dev/touchscreen/wm97xx" && c.touchPresent) {
    kind = DeviceKind::kTouch;
  } else {
    errno = p == "/dev/mem" ? EACCES : ENOENT;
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
    const uint8_t bytes[4] = {static_cast<uint8_t>(m), static_cast<uint8_t>(m >> 8),
                              static_cast<uint8_t>(m >> 16), static_cast<uint8_t>(m >> 24)};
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
  if (phys == kSysRegPhysical && length <= kSysRegSize) {
    // The display controller is the window: without one the console has no screen to drive.
    if (!OpenDisplay()) {
      errno = ENODEV;
      return nullptr;
    }
    return s.sys;
  }
  if (phys == kBlitterPhysical && length <= kBlitterSize) return s.blit;
  const uint64_t end = static_cast<uint64_t>(phys) + length;
  if (s.ram == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  if (phys < kUpperMemoryPhysical ||
      end > static_cast<uint64_t>(kUpperMemoryPhysical) + kUpperMemorySize || (phys & 0xFFF) != 0 ||
      length == 0) {
    errno = EINVAL;
    return nullptr;
  }
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, s.memObject,
                 phys - kUpperMemoryPhysical);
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

}  // namespace hw
