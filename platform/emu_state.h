// The emulator's one state record, shared by its source files (not an interface).
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/emulator.h"
#include "platform/hw_registers.h"

namespace emu {

// The console's physical map, spoken of throughout the emulator.
using hw::kBlitterPhysical;
using hw::kBlitterSize;
using hw::kScreenHeight;
using hw::kScreenWidth;
using hw::kSysRegPhysical;
using hw::kSysRegSize;
using hw::kUpperMemoryPhysical;
using hw::kUpperMemorySize;

}  // namespace emu

namespace emu::detail {

// The latest entries of a log, in room taken once by Reserve, so that a register write never
// allocates. A full log drops its older half.
template <typename T>
class RecentLog {
 public:
  // Room for `limit` entries (0: keeps none), the log emptied; false, keeping none, when there is
  // no room for them.
  bool Reserve(size_t limit) {
    count_ = 0;
    limit_ = 0;
    if (limit > room_) {
      try {
        entries_ = std::make_unique_for_overwrite<T[]>(limit);
      } catch (const std::exception&) {  // std::bad_alloc, or a length beyond any size
        entries_.reset();
        room_ = 0;
        return false;
      }
      room_ = limit;
    }
    limit_ = limit;
    return true;
  }
  void Clear() { count_ = 0; }
  void Add(const T& entry) {
    if (count_ >= limit_) [[unlikely]] {
      if (limit_ == 0) return;
      DropOlderHalf();
    }
    entries_[count_++] = entry;
  }
  std::span<const T> Entries() const { return {entries_.get(), count_}; }

 private:
  [[gnu::noinline]] void DropOlderHalf() {
    const size_t keep = limit_ / 2;
    std::copy(entries_.get() + (count_ - keep), entries_.get() + count_, entries_.get());
    count_ = keep;
  }

  std::unique_ptr<T[]> entries_;
  size_t room_ = 0;
  size_t limit_ = 0;
  size_t count_ = 0;
};

struct TouchSample {
  uint16_t pressure;
  uint16_t x;
  uint16_t y;
};

enum class ScriptTrigger { kFrame, kRead };
enum class ScriptAction {
  kButtonsPress,
  kButtonsRelease,
  kButtonsSet,
  kTouch,
  kTouchUp,
  kRaw,
  kQueue,
  kScreenshot,
  kQuit
};
struct ScriptStep {
  ScriptTrigger trigger;
  uint64_t count;
  ScriptAction action;
  int64_t a = 0, b = 0, c = 0;
  std::string path;
};

struct State {
  bool configured = false;
  Config config;

  // Physical memory: one shared memory object, and the emulator's own mapping of all of it.
  int memObject = -1;
  uint8_t* ram = nullptr;

  // The register blocks; their addresses are the bases MapPhys hands out.
  alignas(4) uint16_t sys[kSysRegSize / 2] = {};
  uint32_t blit[kBlitterSize / 4] = {};

  // Blitter: the operation in flight in delayed-busy mode.
  uint32_t busyLeft = 0;
  bool effectPending = false;
  BlitOp pending{};

  // Vertical sync.
  bool vsyncLevel = false;
  size_t vsyncScriptIndex = 0;
  uint64_t vsyncReadsSinceEdge = 0;
  uint64_t vsyncReads = 0;

  // Serial bus.
  size_t serialIndex = 0;
  bool serialAck = false;

  // Display.
  uint32_t displayAddress = 0;
  uint64_t frames = 0;
  std::vector<uint16_t> frame;
  bool framesFailed = false;  // a frame could not be written: none is written any more

  // Input.
  uint32_t buttons = 0;        // script and test presses
  uint32_t windowButtons = 0;  // keys down in the window
  bool quit = false;           // quit combination held for good
  TouchSample touch{0, 0, 0};
  std::deque<TouchSample> touchQueue;
  uint32_t gpioFailLeft = 0;
  uint32_t touchFailLeft = 0;
  uint64_t buttonReads = 0;
  uint64_t touchReads = 0;
  std::vector<ScriptStep> script;
  size_t scriptFrameNext = 0;  // script steps are kept sorted per trigger kind
  std::vector<size_t> frameSteps, readSteps;
  size_t readStepNext = 0;

  // Logs.
  RecentLog<RegWrite> writes;
  RecentLog<BlitOp> blits;
  std::vector<std::string> shellCommands;
  std::vector<std::string> errors;

  // Clock. Read and moved on the main thread only, like everything behind the seam: a plain
  // number (a 64-bit atomic would need libatomic on ARMv5).
  int64_t virtualMicros = 0;
  // How the engine waits on the real clock (emulator.cpp).
  struct ClockWaits {
    bool readSinceWrite = false;    // a reading since the last register write: a wait draws nothing
    uint32_t pollRow = 0;           // readings that followed each other at once, nothing between
    bool pollRowAfterFlip = false;  // that row began with the first reading since a frame shown
    bool deviceRead = false;        // a device read since the last reading
    uint64_t lastReadingFrame = 0;  // the frame count at the last reading
    int64_t lastReading = 0;        // the last reading, in microseconds, and the one before it
    int64_t readingBefore = 0;
    // A frame wait that ended: its last reading before the deadline (the wait went on), its first
    // after it (the wait ended), and its frame.
    struct FrameWait {
      int64_t before = 0;
      int64_t end = 0;
      uint64_t frame = 0;
    };
    // The run of frame waits, one a frame, whose deadlines keep one period: its latest wait, the
    // one that bounds its deadline most closely, how many it has had, and the bounds they set on
    // the period (0: no run).
    FrameWait latestWait, closestWait;
    uint32_t runWaits = 0;
    int64_t shortestPeriod = 0;
    int64_t longestPeriod = 0;
    // The deadline the rhythm puts to the wait under way (0: none): the wait sleeps to a margin
    // before it and then reads on without sleeping, so that it ends as a spinning wait would.
    int64_t rhythmDeadline = 0;
    int64_t wakeAt = 0;     // where the sleep to the margin was to end, until the reading after it
    int64_t lateWakes = 0;  // how late those sleeps woke: the latest most, soon forgotten
    uint64_t sleeps = 0;    // readings that slept
  } clockWaits;
  // The window's pace on the virtual clock (emulator.cpp): when the frames' count began, on the
  // machine's clock, and the frames shown since.
  struct WindowPace {
    int64_t start = 0;
    uint64_t shown = 0;
  } windowPace;
};

State& S();
// Configures from the environment when nothing configured the emulator yet.
void EnsureConfigured();
// The state once configured, else null: the register accessors take it without a call.
extern State* configuredState;
// An emulator error: reported with the registers; aborts unless the configuration says otherwise.
void Fail(const std::string& what);
// A configuration the run cannot start with: reported in one line; ends the process with status 1
// (kConfigurationFailure) unless the configuration says otherwise.
void ConfigurationError(const std::string& what);
// A frame file (the PNG sink's or a screenshot) that could not be written, for the reason `error`
// (an errno value): reported in one line, no frame file is written after it, and the process ends
// with status kFrameWriteFailure unless the configuration says otherwise.
void FrameWriteError(const std::string& path, int error);

// emu_registers.cpp (with the seam's register accessors)
void ResetRegisters();
// Why the vertical sync of this configuration can stop coming round to a rising edge for good
// (the real-time sync on a virtual clock whose readings can keep out of its pulse); empty when it
// cannot.
std::string VsyncThatCanStall(const Config& config);

// emu_display.cpp
// Opens what the frames are shown on: the window of the window sink (nothing to open for the
// others). False, with a line on standard error, when it cannot be opened.
bool OpenDisplay();
void ShowFrame();
// Creates a folder of frame files (the PNG sink's, a screenshot's) with its parents; empty when it
// is there, else the failure, naming it as `what`.
std::string MakeFrameFolder(const std::string& folder, const std::string& what);
void ResetDisplay();
// Takes the window's events: at each frame shown (atFrame), and at every 16th device read.
void PumpWindow(bool atFrame = false);
// A button read, a touch read delivered what the window holds (a kept press counts it).
void ButtonsRead();
void TouchRead();

// emu_input.cpp
// The whole script's steps; false at the first line not understood, with its number, its text and
// the fault in *error.
bool ParseScript(const std::string& text, std::vector<ScriptStep>* steps, std::string* error);
void ResetInput();
void RunFrameTriggers();
void RunReadTriggers();
uint32_t CurrentButtonMask();

// emulator.cpp
// A relative path of the stand-in's settings taken from the folder the program was started in
// (the engine then moves to its own); an absolute or empty one as it is.
std::string FromStartFolder(const std::string& path);
int64_t RealMicros(const State& s);
int64_t ClockMicros(bool advance);
// Before a frame goes to the window on the virtual clock: waits, on the machine's clock, until a
// 60th of a second has passed since the frame before it (the frames keep their place on that grid;
// one more than a frame late starts the grid afresh). The virtual clock does not move.
void PaceWindowFrame(State& s);

}  // namespace emu::detail
