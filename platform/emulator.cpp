// The emulator's state, its configuration, and the seam's entry points on a PC: device files,
// mappings of physical memory and of the register blocks, the shell, configuration files, the
// clock.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>

#include "platform/emu_state.h"
#include "platform/host_paths.h"
#include "platform/hw.h"

namespace emu::detail {

namespace {

enum class DeviceKind { kMem, kMmuhack, kGpio, kTouch };

// An input script is a few thousand lines at most; this leaves room for any recorded game.
constexpr size_t kScriptFileLimit = size_t{16} << 20;
// The real clock's tick for a wait's polls: the engine's clock counts milliseconds.
constexpr int64_t kClockTickMicros = 1000;
// Readings of the real clock in a row before a wait is taken to be polling it: a frame's own
// readings and the first look at its deadline stay as they are.
constexpr uint32_t kReadingsBeforeSleep = 2;
// A reading asked for this soon after the one before, with nothing else between (no register
// written, no device read), polls in the same loop as it; work between readings takes longer.
constexpr int64_t kPollGapMicros = 200;
// Frame waits whose deadlines are evenly spaced keep a rhythm, from the third in a row; nothing
// slower than the longest frame is one. The readings bound the deadlines exactly: the tolerance is
// for a wall clock slewed while it is read.
constexpr uint32_t kRhythmWaits = 3;
constexpr int64_t kRhythmToleranceMicros = 50;
constexpr int64_t kLongestFrameMicros = 1000000;
// The next wait in a rhythm sleeps to this far before the earliest deadline the rhythm allows
// it, then to a margin before it, and reads on from there without sleeping, up to this far past
// that deadline (then tick by tick again: the rhythm was wrong). Each sleep wakes late, by far more
// on a busy machine, where a wait late by a frame costs the frame: the first sleep's lateness ends
// long before the deadline, the second's is what the margin takes. The margin is how late those
// second sleeps woke of late (the latest counts whole, older ones fade by a 16th a frame) and a
// little more, but no more than the largest margin, so that little of a frame is spent reading
// however busy the machine.
constexpr int64_t kApproachMicros = 2000;
constexpr int64_t kSpinPastDeadlineMicros = 3000;
constexpr int64_t kSmallestMarginMicros = 100;
constexpr int64_t kLargestMarginMicros = 300;
constexpr int64_t kLateWakeFade = 16;
// The console shows 60 frames a second.
constexpr int64_t kConsoleFramesPerSecond = 60;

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
// engine moves to its program's folder at start-up, and a relative path of the stand-in's means
// the folder it was given in.
const std::string startFolder = WorkingFolder();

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

// The whole script file; empty, or the fault. Nothing here waits for good: the file opens at once
// (a named pipe would wait for a writer), and each wait for more of it (a pipe's writer) lasts at
// most Config::scriptWaitMs, so a pipe that nothing writes to is refused instead of waited on.
// Nothing longer than kScriptFileLimit is taken (a device such as /dev/zero never ends).
std::string ReadScriptFile(const std::string& path, uint32_t waitMs, std::string* text) {
  const std::string unreadable = "cannot read the input script " + path;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return unreadable;
  std::string fault;
  std::string all;
  char buffer[4096];
  while (fault.empty()) {
    // A pipe reports nothing until a writer has come and written or gone; a file is always ready.
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(std::min<uint32_t>(waitMs, INT32_MAX)));
    if (polled == 0) {
      fault = "the input script " + path + " sent nothing for " + std::to_string(waitMs) +
              " ms (a pipe that nothing writes to?)";
      break;
    }
    const ssize_t n = polled > 0 ? read(fd, buffer, sizeof buffer) : -1;
    if (n == 0) break;
    if (n < 0) {
      if (errno != EINTR && errno != EAGAIN) fault = unreadable;
      continue;
    }
    if (all.size() + static_cast<size_t>(n) > kScriptFileLimit) {
      fault = "the input script " + path + " is longer than " + std::to_string(kScriptFileLimit) +
              " bytes";
      break;
    }
    all.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (fault.empty()) *text = std::move(all);
  return fault;
}

// Why a frame file could not be written. A file replacement refuses a pipe, device or socket under
// the name with EEXIST, whose text ("File exists") would make a regular file there the fault.
std::string WriteFailure(const std::string& path, int error) {
  struct stat st;
  if (error == EEXIST && lstat(path.c_str(), &st) == 0) {
    const char* what = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                       : S_ISFIFO(st.st_mode)                     ? "a pipe"
                       : S_ISSOCK(st.st_mode)                     ? "a socket"
                                                                  : nullptr;
    if (what != nullptr) return std::string(what) + " stands under the name, not a regular file";
  }
  return std::strerror(error);
}

// Moves the virtual clock on. The starts the settings accept leave it room for far longer than any
// run; a clock driven past its 64 bits anyway is an emulator error, and stays where it is.
void AdvanceVirtualClock(State& s, int64_t micros) {
  if (micros > INT64_MAX - s.virtualMicros) [[unlikely]] {
    Fail("the virtual clock ran past its 64 bits");
    return;
  }
  s.virtualMicros += micros;
}

// Sleeps from the reading `requested` until the reading `until`. The machine's sleep is relative,
// on the monotonic clock: a wall clock stepped during it (by hand, NTP, a resumed machine) neither
// stretches nor cuts it short.
void SleepUntil(const State& s, int64_t requested, int64_t until) {
  if (s.config.realSleepUntil) return s.config.realSleepUntil(until);
  const int64_t micros = until - requested;
  if (micros <= 0) return;
  timespec wake;
  clock_gettime(CLOCK_MONOTONIC, &wake);
  const int64_t nanos = static_cast<int64_t>(wake.tv_nsec) + micros % 1000000 * 1000;
  wake.tv_sec += static_cast<time_t>(micros / 1000000 + nanos / 1000000000);
  wake.tv_nsec = static_cast<long>(nanos % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
  }
}

// The machine's clock for pacing: monotonic, in microseconds (the test's real clock when it has
// one).
int64_t MachineMicros(const State& s) {
  if (s.config.realClock) return s.config.realClock();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// A frame wait has ended. Its deadline lay between its last reading before it and its first after
// it, so with the wait of the run that bounds its own deadline most closely it bounds the period
// from both sides: by the frames between them, the further apart the closer. A wait whose
// deadline cannot lie where the run's allow it (the engine changed its frame rate, skipped a
// frame, or the clock was set), or that misses a frame, begins a new run.
void NoteFrameWait(State::ClockWaits& w, const State::ClockWaits::FrameWait& wait) {
  if (w.runWaits > 0 && wait.frame == w.latestWait.frame + 1) {
    const State::ClockWaits::FrameWait& closest = w.closestWait;
    const int64_t frames = static_cast<int64_t>(wait.frame - closest.frame);
    const bool inRun =
        wait.before < closest.end + frames * w.longestPeriod + kRhythmToleranceMicros &&
        wait.end > closest.before + frames * w.shortestPeriod - kRhythmToleranceMicros;
    const int64_t shortest = std::max(w.shortestPeriod, (wait.before - closest.end) / frames);
    const int64_t longest =
        std::min(w.longestPeriod, (wait.end - closest.before + frames - 1) / frames);
    if (inRun && shortest > 0 && shortest <= longest + kRhythmToleranceMicros) {
      w.shortestPeriod = shortest;
      w.longestPeriod = longest;
      w.runWaits = std::min<uint32_t>(w.runWaits + 1, kRhythmWaits);
      w.latestWait = wait;
      if (wait.end - wait.before < closest.end - closest.before) w.closestWait = wait;
      return;
    }
  }
  w.latestWait = w.closestWait = wait;
  w.runWaits = 1;
  w.shortestPeriod = 0;
  w.longestPeriod = kLongestFrameMicros;
}

// The frame waits' rhythm, when a run of them has come to the frame before `frame`: the earliest
// deadline it allows the wait that begins in `frame`, and the shortest period it allows. With the
// period unchanged this deadline is never later than the real one, however late the run's readings
// came, and the wait that bounds its deadline most closely puts it nearest.
struct Rhythm {
  int64_t deadline = 0;
  int64_t period = 0;  // 0: no rhythm
};

Rhythm FrameRhythm(const State::ClockWaits& w, uint64_t frame) {
  if (w.runWaits < kRhythmWaits || w.latestWait.frame + 1 != frame) return {};
  const int64_t frames = static_cast<int64_t>(frame - w.closestWait.frame);
  const int64_t deadline = std::max(w.closestWait.before + frames * w.shortestPeriod,
                                    w.latestWait.before + w.shortestPeriod);
  return {deadline, w.shortestPeriod};
}

int64_t FinishMargin(const State::ClockWaits& w) {
  return std::clamp(w.lateWakes + kSmallestMarginMicros, kSmallestMarginMicros,
                    kLargestMarginMicros);
}

// Before each reading of the real clock. A reading that polls it in a wait (the third of a row of
// readings back to back, and every one after it) first sleeps until the clock's next tick: the
// wait ends at the tick a spinning one would have seen it end, without burning the processor.
// Readings with work between them are free, as on the console. The engine's frame waits (the
// polling that begins a frame, right after it is shown) end a frame period apart; once they keep
// a rhythm, the next one sleeps most of its way in one go, then to just before its deadline, and
// reads on without sleeping through it, which it then sees pass as a spinning wait would. No
// sleep goes further than a tick, or a rhythm's period, past the reading it was asked at: a wall
// clock stepped back since the rhythm's readings puts its deadline far ahead, and the engine's
// own deadline is then one frame away.
void PaceReading(State& s) {
  State::ClockWaits& w = s.clockWaits;
  const int64_t requested = RealMicros(s);
  const bool sameRow =
      w.readSinceWrite && !w.deviceRead && requested - w.lastReading <= kPollGapMicros;
  if (!sameRow) {
    if (w.pollRowAfterFlip && w.pollRow > kReadingsBeforeSleep)
      NoteFrameWait(w, {w.readingBefore, w.lastReading, w.lastReadingFrame});
    w.pollRowAfterFlip = s.frames != w.lastReadingFrame;
    w.pollRow = 0;
    w.rhythmDeadline = 0;
  }
  w.pollRow = std::min(w.pollRow + 1, kReadingsBeforeSleep + 2);
  w.readSinceWrite = true;
  w.deviceRead = false;
  w.lastReadingFrame = s.frames;
  if (w.pollRow <= kReadingsBeforeSleep) return;
  if (w.pollRowAfterFlip && w.pollRow == kReadingsBeforeSleep + 1) {
    const Rhythm rhythm = FrameRhythm(w, s.frames);
    if (rhythm.period > 0) w.rhythmDeadline = std::min(rhythm.deadline, requested + rhythm.period);
  }
  if (w.rhythmDeadline != 0 && requested < w.rhythmDeadline + kSpinPastDeadlineMicros) {
    const int64_t approach = w.rhythmDeadline - kApproachMicros;
    const int64_t finish = w.rhythmDeadline - FinishMargin(w);
    if (requested >= finish) return;
    if (requested < approach) {
      SleepUntil(s, requested, approach);
    } else {
      SleepUntil(s, requested, finish);
      w.wakeAt = finish;
    }
    ++w.sleeps;
    return;
  }
  SleepUntil(s, requested, (requested / kClockTickMicros + 1) * kClockTickMicros);
  ++w.sleeps;
}

// After each reading of the real clock: how late the sleep of a wait in a rhythm to its margin
// woke, if it was the one before the reading.
void NoteWake(State::ClockWaits& w, int64_t reading) {
  if (w.wakeAt == 0) return;
  w.lateWakes = std::max(reading - w.wakeAt, w.lateWakes - w.lateWakes / kLateWakeFade);
  w.wakeAt = 0;
}

}  // namespace

std::string FromStartFolder(const std::string& path) {
  if (path.empty() || path[0] == '/' || startFolder.empty()) return path;
  return startFolder + (startFolder == "/" ? "" : "/") + path;
}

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
  const std::string what = "cannot write " + path + " (" + WriteFailure(path, error) + ")";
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

int64_t RealMicros(const State& s) {
  if (s.config.realClock) return s.config.realClock();
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void PaceWindowFrame(State& s) {
  State::WindowPace& pace = s.windowPace;
  const int64_t now = MachineMicros(s);
  const int64_t due =
      pace.start + static_cast<int64_t>(pace.shown * 1000000 / kConsoleFramesPerSecond);
  if (pace.shown == 0 || now - due > 1000000 / kConsoleFramesPerSecond) {
    pace.start = now;
    pace.shown = 0;
  } else if (due > now) {
    SleepUntil(s, now, due);
  }
  ++pace.shown;
}

int64_t ClockMicros(bool advance) {
  State& s = S();
  if (!s.config.virtualClock) return RealMicros(s);
  const int64_t now = s.virtualMicros;
  if (advance) AdvanceVirtualClock(s, s.config.clockStepMicros);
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
  if (!config.scriptFile.empty())
    error = ReadScriptFile(config.scriptFile, config.scriptWaitMs, &script);
  std::vector<ScriptStep> steps;
  if (error.empty() && !ParseScript(script, &steps, &error)) {
    error =
        "input script" + (config.scriptFile.empty() ? "" : " " + config.scriptFile) + ": " + error;
    steps.clear();
  }
  if (error.empty()) error = VsyncThatCanStall(config);
  // The folders of the frame files are made before the run, as the run could not go on without
  // them.
  const std::string pngDirectory = FromStartFolder(config.pngDirectory);
  if (error.empty() && config.sink == SinkKind::kPng)
    error = MakeFrameFolder(pngDirectory, "the frame folder");
  for (ScriptStep& step : steps) {
    if (step.action != ScriptAction::kScreenshot) continue;
    step.path = FromStartFolder(step.path);
    const std::string folder = std::filesystem::path(step.path).parent_path();
    if (error.empty() && !folder.empty()) error = MakeFrameFolder(folder, "the screenshot folder");
  }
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
  s.clockWaits = State::ClockWaits{};
  s.windowPace = State::WindowPace{};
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
uint64_t ClockSleepCount() { return S().clockWaits.sleeps; }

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
  s.clockWaits.deviceRead = true;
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
    ButtonsRead();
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
    TouchRead();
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
  State& s = S();
  if (!s.config.virtualClock) PaceReading(s);
  const int64_t us = ClockMicros(true);
  if (!s.config.virtualClock) NoteWake(s.clockWaits, us);
  s.clockWaits.readingBefore = s.clockWaits.lastReading;
  s.clockWaits.lastReading = us;
  now->tv_sec = static_cast<time_t>(us / 1000000);
  now->tv_usec = static_cast<suseconds_t>(us % 1000000);
  return 0;
}

int NanoSleep(const timespec* duration) {
  EnsureConfigured();
  State& s = S();
  if (!s.config.virtualClock) return nanosleep(duration, nullptr);
  // What nanosleep refuses does not move the clock either.
  if (duration->tv_sec < 0 || duration->tv_nsec < 0 || duration->tv_nsec >= 1000000000) {
    errno = EINVAL;
    return -1;
  }
  const int64_t seconds = static_cast<int64_t>(duration->tv_sec);
  const int64_t micros =
      seconds >= INT64_MAX / 1000000 ? INT64_MAX : seconds * 1000000 + duration->tv_nsec / 1000;
  AdvanceVirtualClock(s, micros);
  return 0;
}

}  // namespace hw
