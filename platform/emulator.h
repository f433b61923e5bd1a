// The console emulator behind the hardware seam on a PC (platform/hw.h), and its controls.
//
// The engine never includes this header; tests, tools and the program's PC entry do. The emulator
// is synchronous: it has no thread of its own and acts only when the engine calls the seam.
//
// What it stands in for (register names from platform/hw_registers.h):
// - Physical memory kUpperMemoryPhysical.. (32 MB): one shared memory object; every mapping of a
//   range of it aliases the same pages, as /dev/mem does on the console (the frame buffers lie
//   inside the pool).
// - The system-register block (kSysRegPhysical, 64 KB of 16-bit registers): kDisplayStartHigh
//   latches the display address (high << 16 | kDisplayStartLow) and shows that frame; kVsyncBit of
//   kStatus is the vertical sync, which always comes round to a rising edge; kCpuClock is the CPU
//   clock; the kSerial registers are the serial bus that answers the device-identifier read.
// - The blitter (kBlitterPhysical, 32-bit registers): kStartOperation written to kStart latches
//   every register and runs the operation its raster-operation code names: source copy (keyed
//   when kKeyBit is set, key in bits 16..31), pattern copy (a fill with the low 16 bits of
//   kColour0), destination unchanged (nothing). Pixel (i, j) of a side lies at
//   (address & ~3) + (control & kHalfWordBit ? 2 : 0) + j * stride + i * 2.
// - "/dev/GPIO" (4-byte little-endian button mask), "/dev/touchscreen/wm97xx" (16-byte samples:
//   pressure, raw x, raw y as little-endian 16-bit values), "/dev/mmuhack", "/dev/mem". Reads never
//   block. Every other device path fails to open (ENOENT), "/dev/hda" included. When the process
//   has no room for the 32 MB (an address-space limit), mappings of memory fail (ENOMEM).
// - "/etc/pointercal" and every console path of a configuration file: the file under the host root.
// - The clock: real, or virtual (starts at a chosen time, moves on by itself). The engine paces its
//   frames by reading the clock until a deadline passes; on the real clock a reading that polls it
//   so (the third of readings back to back: each asked for within 0.2 ms of the one before, no
//   register written and no device read between) first sleeps until the clock's next millisecond,
//   so that a waiting engine leaves the processor idle, and a frame's wait that follows three
//   evenly spaced ones sleeps most of its way in one go, then to a margin before the earliest
//   deadline they allow it (at most one of their periods: a clock stepped back does not hold the
//   wait), then reads on without sleeping, so that it ends at its deadline however late that sleep
//   woke within the margin (the margin, 0.1 to 0.3 ms, follows how late those sleeps woke).
//   Readings with longer work
//   between them never sleep, as they cost nothing on the console. The virtual clock never
//   sleeps; frames shown in the window on it are paced instead (below).
//
// Configuration: the environment (variables QUIBBLETON_*, read at the first use of the seam unless
// Configure ran before; see the README's table), or Configure() from a test. Configure() starts the
// emulator afresh: memory zeroed, registers and logs cleared, devices and counters reset, the
// script loaded. Mappings made earlier stay valid (they alias the same, now zeroed, memory).
//
// Display sinks, where each shown frame goes: none (kept in memory: DisplayedFrame()), PNG files
// ("frame-NNNNNN.png", N = the frame number), a window (SDL 1.2, scaled; keyboard and mouse become
// buttons and touches). On the virtual clock the window shows the frames at the console's pace,
// 60 a second of the machine's time (a frame more than a frame late is shown at once and the count
// starts from it), without touching the virtual clock: a run repeats there as anywhere; the other
// sinks take the frames as fast as they come. A frame is shown whenever kDisplayStartHigh is written: the screen's
// opening shows frame 1 (black), and each flip after it the next. The window opens when the system
// registers are mapped, through SDL's "x11" driver (SDL_VIDEODRIVER may name no other: SDL's own
// fallbacks draw into the terminal or nowhere); when it cannot, that mapping fails (ENODEV), as
// the display controller's would on a console that cannot reach it.
// In the window a key tap or a click shorter than a frame stays down through one whole frame of the
// engine's reads (or, where no frame is shown, for a thousand reads), so that the engine sees it.
//
// Input script, one action per line ('#' starts a comment):
//   frame N ACTION      after the Nth frame is shown
//   read N ACTION       before the Nth button read (/dev/GPIO) delivers its mask; the input waits
//                       read the buttons without showing frames
// ACTION is one of:
//   buttons +BIT | buttons -BIT | buttons =MASK    press, release a bit (0..31), set the whole mask
//   touch X Y | touch up                           pen down on screen pixel (X, Y), pen up
//   raw P X Y                                      the current touch sample, raw values
//   queue P X Y                                    one queued raw sample (read before the current)
//   screenshot PATH                                the displayed frame as a PNG file (its
//                                                  folders are made by Configure)
//   quit                                           holds the quit combination (bits 16 and 17)
// Numbers are decimal or 0x hexadecimal. Screen touches go through the inverse of the calibration
// the engine reads ("/etc/pointercal" under the host root, else the console's default). Configure
// reads and checks the whole script before anything runs: a script file of at most 16 MB, opened
// without waiting; a pipe is read to its end, but one that sends nothing for Config::scriptWaitMs
// (nothing writes to it) is refused.
//
// Errors of the emulated hardware (a blitter operation with values the engine never uses, in strict
// mode; memory outside the emulated range; a start while busy; a flip waiting forever for the
// vertical sync; a virtual clock driven past its 64 bits) are reported on standard error with the
// registers, and abort the process unless Config::abortOnError is off (then they are only counted
// in Errors()). A configuration the run cannot start with (a script that cannot be read or is too
// long, or its first line not understood, given by number and text with the fault; a PNG folder
// or a screenshot's folder that cannot be made; the real-time vertical sync on a virtual clock
// whose step can keep its readings out of the sync's pulse; no memory for the logs) is reported
// in one line and ends the process through exit with status kConfigurationFailure, under the same
// switch. So is a frame file that cannot be written (a frame of the PNG sink, a screenshot), with
// the system's reason (or what stands under the name, when it is no regular file): no frame file
// is written after it, and the process ends through exit with status kFrameWriteFailure, under
// the same switch.
//
// Relative frame paths (the PNG folder, screenshots) and a relative QUIBBLETON_HOST_ROOT are taken
// from the folder the process was started in, whatever folder it has moved to since: the engine
// makes its program's folder the working one at start-up. (The script is read by Configure, before
// the engine moves.)
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/hw_registers.h"

namespace emu {

// The exit status of a run the stand-in cannot start.
constexpr int kConfigurationFailure = 1;
// The exit status of a run whose frames cannot be kept: a frame of the PNG sink or a screenshot
// that cannot be written ends the run.
constexpr int kFrameWriteFailure = 1;

enum class VsyncMode {
  kToggle,    // every read of kStatus flips the bit: an edge within three reads
  kScript,    // Config::vsyncScript bit by bit, then kToggle
  kRealtime,  // set for the last 1.3 ms of every 1/60 s of the (real or virtual) clock
  kStuck,     // never changes: a dead display controller, for the watchdog
};

enum class SinkKind { kNone, kPng, kWindow };

struct Config {
  bool strict = true;        // blitter values outside the engine's own operations are errors
  bool abortOnError = true;  // an emulator error ends the process (else it is only counted)
  size_t logLimit = 100000;  // register writes and blits kept in the logs (the latest; 0: none);
                             // their room is taken by Configure (no room: a configuration error)
  uint32_t busyReads = 0;    // kStart reads busy this many times after a start; the memory effect
                             // lands when it drops
  // The blitter's rows without AVX2 even where the processor has it (the same pixels: tests
  // compare the two).
  bool plainBlitRows = false;
  VsyncMode vsync = VsyncMode::kToggle;
  std::vector<int> vsyncScript;            // levels 0/1 for VsyncMode::kScript
  uint64_t vsyncWatchdogReads = 50000000;  // reads of kStatus without a rising edge: an error

  SinkKind sink = SinkKind::kNone;
  std::string pngDirectory;         // kPng: where frame-NNNNNN.png files go
  uint32_t pngEvery = 1;            // kPng: every Nth frame (when pngFrames is empty)
  std::vector<uint64_t> pngFrames;  // kPng: only these frame numbers
  int windowScale = 2;              // kWindow

  std::string script;             // the input script's text (see above)
  std::string scriptFile;         // when set, Configure reads the script from this file
  uint32_t scriptWaitMs = 10000;  // the longest wait for more of the file (from a pipe's writer)

  bool mmuhackPresent = true;
  bool memDenied = false;  // "/dev/mem" does not open (EACCES), as without rights
  bool gpioPresent = true;
  bool touchPresent = true;
  uint32_t gpioFailReads = 0;   // the next N button reads fail (-1)
  bool gpioShortReads = false;  // button reads deliver 2 bytes
  uint32_t touchFailReads = 0;  // the next N touch reads fail (-1)

  std::string hostRoot;  // configuration files' root; empty: HostRoot()

  bool virtualClock = false;
  int64_t clockStartMicros = 1700000000LL * 1000000;  // the virtual clock's first reading
  int64_t clockStepMicros = 100;                      // how far every reading moves it on
  // The real clock, for tests whose waits must come out the same every time: its reading in
  // microseconds, and a sleep until a reading. Empty: the machine's.
  std::function<int64_t()> realClock;
  std::function<void(int64_t)> realSleepUntil;

  std::vector<uint8_t> serialId;  // 24-byte identifier on the serial bus; empty: none

  // The system registers before the screen opens.
  uint16_t initialDisplayControl = 0;
  uint16_t initialInterruptMask = 0;
  uint16_t initialCpuClock = hw::sysreg::kCpuClockClose;  // 200 MHz
};

// The configuration from the QUIBBLETON_* variables (defaults where unset). Bad values are reported
// on standard error and replaced by the default.
Config ConfigFromEnvironment();
// Starts the emulator afresh with this configuration.
void Configure(const Config& config);
const Config& CurrentConfig();

// --- Observation ---

enum class Block { kSys, kBlitter };
struct RegWrite {
  Block block;
  uint32_t offset;
  uint32_t value;
};
// Every register write since Configure or ClearLogs, in order (the latest Config::logLimit); the
// view holds until the next register write.
std::span<const RegWrite> RegisterWrites();
// The register writes of one block.
std::vector<RegWrite> RegisterWrites(Block block);

enum class BlitKind { kOpenFirst, kClear, kFill, kCopy, kKeyedCopy, kClosing, kOther };
struct BlitOp {
  BlitKind kind;
  uint32_t regs[hw::blitter::kRegisterCount];  // the latched registers, index = offset / 4
  uint32_t Reg(uint32_t offset) const { return regs[offset / 4]; }
};
// Every started blitter operation since Configure or ClearLogs (the latest Config::logLimit); the
// view holds until the next start.
std::span<const BlitOp> BlitLog();
void ClearLogs();

// Current value of a system register (no side effect).
uint16_t SysRegister(uint32_t offset);

uint64_t FrameCount();        // frames shown (kDisplayStartHigh writes)
uint32_t DisplayedAddress();  // the latched display address
// The last shown frame, 320 x 240 RGB565 (empty before the first).
const std::vector<uint16_t>& DisplayedFrame();
// Emulated memory at a physical address (null outside the emulated range).
uint16_t* PhysToHost(uint32_t phys);
// Writes a 320 x 240 RGB565 frame as an 8-bit RGB PNG file, replacing the file at `path`
// (platform/file_replace.h); false, with errno saying why, when it cannot.
bool WriteFramePng(const std::string& path, const std::vector<uint16_t>& frame);

std::vector<std::string> ShellCommands();  // commands given to hw::Shell
std::vector<std::string> Errors();         // emulator errors since Configure
uint64_t ButtonReadCount();
uint64_t TouchReadCount();
uint64_t VsyncReadCount();
uint64_t ClockSleepCount();  // readings of the real clock that slept first
bool WindowOpen();           // the window sink has a window on screen

// --- Input ---

void SetButtons(uint32_t mask);
uint32_t Buttons();              // the mask the next button read delivers
void TouchScreen(int x, int y);  // pen down on a screen pixel (inverse calibration)
void TouchUp();
void TouchRaw(uint16_t pressure, uint16_t rawX, uint16_t rawY);       // the current sample
void QueueTouchRaw(uint16_t pressure, uint16_t rawX, uint16_t rawY);  // read before the current
// Raw sample values that calibrate to screen pixel (x, y) under the calibration the engine reads.
void ScreenToRaw(int x, int y, uint16_t* rawX, uint16_t* rawY);

}  // namespace emu
