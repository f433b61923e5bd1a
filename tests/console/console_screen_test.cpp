/*
 * Exercises the console screen on the emulator: opening writes the system registers, clears frame
 * buffer B through the blitter, puts the depth buffer in upper memory and points the fixgl front
 * end at these buffers, and closing restores the registers. The `ScreenTest` fixture opens a
 * screen on a fresh emulator, then clears the emulator's logs so that each test sees only its own
 * register writes and blits, and closes again on teardown. Flips swap A and B on a rising vsync
 * edge. Each blitter call is followed by a fixed closing operation and has finished by the time it
 * returns, while blended fills bypass the blitter and go pixel by pixel. Tests that end the
 * process or limit its memory run in a child.
 */
#include "console/console_screen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console/upper_memory.h"
#include "fixgl/front_end_state.h"
#include "platform/emulator.h"
#include "platform/hw.h"
#include "platform/hw_registers.h"
#include "runtime/program.h"
#include "tests/runtime/child_process.h"
#include "tests/test_support/address_space.h"
#include "tests/test_support/captured_output.h"

namespace console_screen_test {

namespace {

using emu::BlitKind;
using hw::kFrameBufferA;
using hw::kFrameBufferB;
using namespace hw::blitter;
using namespace hw::sysreg;
using test_support::StdoutOf;

// Every bit set, so every channel of the 16-bit pixel is at its maximum; the additive routine
// saturates at this value.
constexpr uint16_t kWhite = 0xFFFF;
// The display start address of each frame buffer, in its two halves.
constexpr uint16_t kALow = kFrameBufferA & 0xFFFF, kAHigh = kFrameBufferA >> 16;
constexpr uint16_t kBLow = kFrameBufferB & 0xFFFF, kBHigh = kFrameBufferB >> 16;

// The host view of a physical frame buffer, which lets tests show that `backBuffer` and
// `frontBuffer` are that very memory.
uint16_t* Frame(uint32_t phys) { return emu::PhysToHost(phys); }

// The kinds of blitter operations logged since the last `ClearLogs`, in order, compared against
// sequences such as fill then closing.
std::vector<BlitKind> Kinds() {
  std::vector<BlitKind> kinds;
  for (const emu::BlitOp& op : emu::BlitLog()) kinds.push_back(op.kind);
  return kinds;
}

// An opened screen on a fresh emulator; closed again after each test, which also closes upper memory.
class ScreenTest : public testing::Test {
 protected:
  // Each test starts from a default configuration and an opened 320 x 240 screen.
  void SetUp() override { Open(emu::Config{}); }
  void TearDown() override {
    StdoutOf([&] { ConsoleScreen::Close(); });
  }
  // Tests that need other emulator behaviour call this again with their own configuration. Logs
  // are cleared after opening so that the opening's own register writes and its open, clear and
  // closing blits stay out of the test's expectations.
  void Open(const emu::Config& config) {
    emu::Configure(config);
    openingOutput = StdoutOf([&] { ConsoleScreen::Open(0, 320, 240, 0); });
    emu::ClearLogs();
  }
  // Absolute back-buffer coordinates at a pitch of 320, not relative to the clip window.
  uint16_t Back(int x, int y) const { return ConsoleScreen::backBuffer[y * 320 + x]; }
  // Cells of the back buffer that differ from `background`, as "x,y" texts.
  static std::vector<std::string> Painted(uint16_t background) {
    std::vector<std::string> cells;
    // Cells are collected row by row and left to right within a row, the order that `Rect`
    // produces and that `TraceLine` sorts its expectations into.
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x)
        if (ConsoleScreen::backBuffer[y * 320 + x] != background)
          cells.push_back(std::to_string(x) + "," + std::to_string(y));
    return cells;
  }
  // Every cell of the inclusive rectangle, listed in the same order as `Painted` so the two
  // vectors compare directly.
  static std::vector<std::string> Rect(int x0, int y0, int x1, int y1) {
    std::vector<std::string> cells;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) cells.push_back(std::to_string(x) + "," + std::to_string(y));
    return cells;
  }
  std::string openingOutput;
};

// Runs without the fixture so the initial display control and interrupt mask can be seeded before
// the first open.
TEST(ScreenOpen, RegistersBuffersAndTheFrontEnd) {
  emu::Config config;
  config.initialDisplayControl = 0x0021;
  config.initialInterruptMask = 0x1234;
  emu::Configure(config);
  // B is filled with garbage first, which shows that opening clears it rather than finding it
  // already black.
  uint16_t* b = Frame(kFrameBufferB);
  for (int i = 0; i < 320 * 240; ++i) b[i] = 0xBEEF;
  const std::string out = StdoutOf([&] { EXPECT_TRUE(ConsoleScreen::Open(0, 320, 240, 0)); });
  EXPECT_NE(out.find("Got blitter at: "), std::string::npos) << out;
  EXPECT_NE(out.find("BackBuffer is "), std::string::npos) << out;

  std::vector<std::pair<uint32_t, uint32_t>> sysWrites;
  for (const emu::RegWrite& w : emu::RegisterWrites(emu::Block::kSys))
    sysWrites.emplace_back(w.offset, w.value);
  // The order is fixed: interrupt mask, display control with the open bit ORed into its initial
  // value 0x0021, CPU clock, then each half of A's start address written to its register and to
  // the copy register.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {kInterruptMask, kInterruptMaskOpen}, {kDisplayControl, 0x0021 | kDisplayControlOpenBit},
      {kCpuClock, kCpuClockOpen},           {kDisplayStartLow, kALow},
      {kDisplayStartLowCopy, kALow},        {kDisplayStartHigh, kAHigh},
      {kDisplayStartHighCopy, kAHigh}};
  EXPECT_EQ(sysWrites, expected);
  EXPECT_EQ(emu::DisplayedAddress(), kFrameBufferA);
  // One open blit, then the clear of the back buffer, then the closing operation that follows
  // every blitter call.
  EXPECT_EQ(Kinds(),
            (std::vector<BlitKind>{BlitKind::kOpenFirst, BlitKind::kClear, BlitKind::kClosing}));
  // B, full of garbage before, is the black back buffer.
  EXPECT_EQ(ConsoleScreen::backBuffer[0], 0);
  EXPECT_EQ(ConsoleScreen::backBuffer[320 * 240 - 1], 0);
  EXPECT_EQ(b[320 * 240 - 1], 0);
  ConsoleScreen::backBuffer[5] = 0x1234;
  EXPECT_EQ(b[5], 0x1234);  // the back buffer is frame buffer B itself
  ConsoleScreen::frontBuffer[7] = 0x0707;
  EXPECT_EQ(Frame(kFrameBufferA)[7], 0x0707);  // and the front buffer is A
  EXPECT_EQ(ConsoleScreen::clipWidth, 320);
  EXPECT_EQ(ConsoleScreen::clipHeight, 240);
  EXPECT_EQ(ConsoleScreen::pixelCount, 320 * 240);
  // The depth buffer is upper memory's first allocation.
  EXPECT_EQ(UpperToPhysical(ConsoleScreen::depthBuffer), hw::kUpperMemoryPhysical);
  // 153600 bytes is 320 * 240 * 2, one 16-bit depth value per pixel.
  EXPECT_EQ(GetUpperSize(ConsoleScreen::depthBuffer), 153600);
  const fixgl::FrontEndState& gl = fixgl::State();
  EXPECT_EQ(gl.target.colorBuffer, ConsoleScreen::backBuffer);
  EXPECT_EQ(gl.target.depthBuffer, ConsoleScreen::depthBuffer);
  EXPECT_EQ(gl.target.pitch, 320);

  emu::ClearLogs();
  // Closing puts back the display control and interrupt mask seen before opening, sets the closing
  // clock and closes upper memory, so its descriptor reads -1.
  EXPECT_EQ(StdoutOf([&] { ConsoleScreen::Close(); }), "Cleaning up...");
  EXPECT_EQ(emu::SysRegister(kDisplayControl), 0x0021);
  EXPECT_EQ(emu::SysRegister(kInterruptMask), 0x1234);
  EXPECT_EQ(emu::SysRegister(kCpuClock), kCpuClockClose);
  EXPECT_EQ(ConsoleScreen::depthBuffer, nullptr);
  EXPECT_EQ(ConsoleScreen::backBuffer, nullptr);
  EXPECT_EQ(UpperMemoryDescriptor(), -1);
}

// Without rights to /dev/mem, or without room to map it (an address-space limit), nothing can be
// shown: the opening says why and reports it, and no register is written.
TEST(ScreenOpen, ReportsAScreenThatCannotOpen) {
  struct Case {
    bool denied;
    bool limited;
    const char* line;
  };
  // When no address-space limit can be set, the mapping case is skipped. The denied case still
  // runs, and only then is the test reported as skipped.
  const bool limitHolds = test_support::AddressSpaceLimitHolds();
  for (const Case& c :
       {Case{true, false, "Cannot open /dev/mem\n"}, Case{false, true, "Cannot map /dev/mem\n"}}) {
    if (c.limited && !limitHolds) continue;
    // Runs in a child so that the denied device and the address-space limit never reach the test
    // process.
    const ChildResult r = RunInChild([&] {
      emu::Config config;
      config.memDenied = c.denied;
      emu::Configure(config);
      alarm(60);  // a process out of memory may hang instead of ending
      // A failed limit prints an extra line, so the output comparison fails rather than passing by
      // accident.
      if (c.limited && !test_support::LimitAddressSpace(4 << 20)) std::puts("no limit");
      const bool open = ConsoleScreen::Open(0, 320, 240, 0);
      std::printf("open %d, back buffer %d, frames %d, writes %d\n", open,
                  ConsoleScreen::backBuffer != nullptr, static_cast<int>(emu::FrameCount()),
                  static_cast<int>(emu::RegisterWrites().size()));
    });
    // Failure must leave nothing behind: no back buffer, no frame shown and no register written.
    EXPECT_EQ(r.out, std::string(c.line) + "open 0, back buffer 0, frames 0, writes 0\n");
  }
  if (!limitHolds) GTEST_SKIP() << test_support::kNoAddressSpaceLimit;
}

// A close without an open still prints its line but must not restore registers it never saved.
TEST(ScreenClose, ANeverOpenedScreenTouchesNoRegister) {
  emu::Configure(emu::Config{});
  EXPECT_EQ(StdoutOf([&] { ConsoleScreen::Close(); }), "Cleaning up...");
  EXPECT_TRUE(emu::RegisterWrites().empty());
}

TEST(ScreenClose, TheMmuFailureEndsWithStatus42ThroughTheAtExitClose) {
  // Opening without the MMU hack ends the process, so this runs in a child. The output shows the
  // failure line followed by the close's line, and the process exits normally with status 42.
  const ChildResult r = RunInChild([] {
    emu::Config config;
    config.mmuhackPresent = false;
    emu::Configure(config);
    ConsoleScreen::InitStatics();
    ConsoleScreen::Open(0, 320, 240, 0);
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 42);
  EXPECT_EQ(r.out, "MMU hack failed\nCleaning up...");
}

// As in the program: the end-of-program sequence registered after the screen's close, so it runs
// first; it returns inside the exit under way, which keeps its status.
TEST(ScreenClose, TheEndOfProgramAtExitKeepsStatus42) {
  const ChildResult r = RunInChild([] {
    emu::Config config;
    config.mmuhackPresent = false;
    emu::Configure(config);
    ConsoleScreen::InitStatics();
    // `atexit` handlers run in reverse order of registration, so this end-of-program handler runs
    // before the close that `InitStatics` sets up.
    std::atexit(EndProgramAtExit);
    ConsoleScreen::Open(0, 320, 240, 0);
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 42);
  // `rfind` at position 0 checks that the output begins with the failure line.
  EXPECT_EQ(r.out.rfind("MMU hack failed\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("exit\nCleaning up..."), std::string::npos) << r.out;
}

// After one flip B is on display, the old back buffer is the front buffer and the front end draws
// into A. Blending is reset to plain writes with alpha 0.
TEST_F(ScreenTest, FlipsAlternateAndWaitForAnEdge) {
  uint16_t* const b = ConsoleScreen::backBuffer;
  ConsoleScreen::SetBlendMode(-100);
  ConsoleScreen::Flip();
  EXPECT_EQ(emu::DisplayedAddress(), kFrameBufferB);
  EXPECT_EQ(ConsoleScreen::frontBuffer, b);
  EXPECT_EQ(fixgl::State().target.colorBuffer, ConsoleScreen::backBuffer);
  EXPECT_EQ(ConsoleScreen::pixelRoutine, WritePixelPlain);
  EXPECT_EQ(ConsoleScreen::alpha, 0);
  // The new back buffer is frame buffer A.
  ConsoleScreen::backBuffer[0] = 0x4321;
  EXPECT_EQ(Frame(kFrameBufferA)[0], 0x4321);
  ConsoleScreen::SetBlendMode(100);
  ConsoleScreen::Flip();
  EXPECT_EQ(emu::DisplayedAddress(), kFrameBufferA);
  EXPECT_EQ(ConsoleScreen::backBuffer, b);
  EXPECT_EQ(ConsoleScreen::pixelRoutine, WritePixelPlain);
  // What was drawn into A while it was the back buffer is what the second flip puts on display.
  EXPECT_EQ(emu::DisplayedFrame()[0], 0x4321);
}

TEST_F(ScreenTest, FlipTakesARisingEdgeNotALevel) {
  for (void (*flip)() : {ConsoleScreen::Flip, ConsoleScreen::FlipBuffersOnly}) {
    SCOPED_TRACE(flip == ConsoleScreen::Flip ? "Flip" : "FlipBuffersOnly");
    emu::Config config;
    // The vsync level starts high. The flip must read past the two leading 1s and the 0s to the
    // first 1 after a 0, five reads in all, and must show exactly one frame.
    config.vsync = emu::VsyncMode::kScript;
    config.vsyncScript = {1, 1, 0, 0, 1};
    Open(config);
    const uint64_t framesBefore = emu::FrameCount();
    flip();
    EXPECT_EQ(emu::VsyncReadCount(), 5u);
    EXPECT_EQ(emu::FrameCount(), framesBefore + 1);
    const std::vector<emu::RegWrite> writes = emu::RegisterWrites(emu::Block::kSys);
    // A flip writes only the two halves of the display start, without the copy registers that
    // opening also writes.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].offset, kDisplayStartLow);
    EXPECT_EQ(writes[0].value, kBLow);
    EXPECT_EQ(writes[1].offset, kDisplayStartHigh);
    EXPECT_EQ(writes[1].value, kBHigh);
  }
}

// Only the buffers and the display change. The front end keeps drawing into the old buffer b, and
// alpha -100 with the blend routine survives.
TEST_F(ScreenTest, FlipBuffersOnlyLeavesTheFrontEndAndTheBlending) {
  uint16_t* const b = ConsoleScreen::backBuffer;
  ConsoleScreen::SetBlendMode(-100);
  ConsoleScreen::FlipBuffersOnly();
  EXPECT_EQ(emu::DisplayedAddress(), kFrameBufferB);
  EXPECT_EQ(ConsoleScreen::frontBuffer, b);
  ConsoleScreen::backBuffer[0] = 0x4321;
  EXPECT_EQ(Frame(kFrameBufferA)[0], 0x4321);  // the new back buffer is A
  EXPECT_EQ(fixgl::State().target.colorBuffer, b);
  EXPECT_EQ(ConsoleScreen::pixelRoutine, WritePixelBlend);
  EXPECT_EQ(ConsoleScreen::alpha, -100);
  ConsoleScreen::FlipBuffersOnly();
  EXPECT_EQ(emu::DisplayedAddress(), kFrameBufferA);
  EXPECT_EQ(ConsoleScreen::backBuffer, b);
}

// With A already on display there is no register write, no vsync read, no frame and no change to
// the blend state.
TEST_F(ScreenTest, FlipToBufferAOnlyWhenBIsOnDisplay) {
  uint16_t* const b = ConsoleScreen::backBuffer;
  const uint64_t frames = emu::FrameCount(), vsyncReads = emu::VsyncReadCount();
  ConsoleScreen::SetBlendMode(50);
  ConsoleScreen::FlipToBufferA();
  EXPECT_TRUE(emu::RegisterWrites().empty());
  EXPECT_EQ(emu::VsyncReadCount(), vsyncReads);
  EXPECT_EQ(emu::FrameCount(), frames);
  EXPECT_EQ(ConsoleScreen::backBuffer, b);
  EXPECT_EQ(ConsoleScreen::alpha, 50);

  ConsoleScreen::Flip();
  ASSERT_EQ(emu::DisplayedAddress(), kFrameBufferB);
  ConsoleScreen::SetBlendMode(50);
  ConsoleScreen::FlipToBufferA();
  EXPECT_EQ(emu::DisplayedAddress(), kFrameBufferA);
  // Two frames: one from the `Flip` that showed B and one from this call's flip back to A.
  EXPECT_EQ(emu::FrameCount(), frames + 2);
  EXPECT_EQ(ConsoleScreen::backBuffer, b);
  // A whole flip: the front end draws into B again, and blending ends.
  EXPECT_EQ(fixgl::State().target.colorBuffer, b);
  EXPECT_EQ(ConsoleScreen::alpha, 0);
  EXPECT_EQ(ConsoleScreen::pixelRoutine, WritePixelPlain);
  // A is on display again, so this second call changes nothing.
  ConsoleScreen::FlipToBufferA();
  EXPECT_EQ(emu::FrameCount(), frames + 2);
}

// Frees the buffers but leaves the hardware as opened: no register write, the open clock and
// display bit stay, and upper memory stays open.
TEST_F(ScreenTest, ReleaseBuffersLeavesTheRegisters) {
  void* const depth = ConsoleScreen::depthBuffer;
  ConsoleScreen::ReleaseBuffers();
  EXPECT_EQ(ConsoleScreen::depthBuffer, nullptr);
  EXPECT_EQ(ConsoleScreen::backBuffer, nullptr);
  EXPECT_TRUE(emu::RegisterWrites().empty());
  EXPECT_EQ(emu::SysRegister(kCpuClock), kCpuClockOpen);
  EXPECT_EQ(emu::SysRegister(kDisplayControl) & kDisplayControlOpenBit, kDisplayControlOpenBit);
  EXPECT_GE(UpperMemoryDescriptor(), 0);
  // The depth buffer's blocks are free again.
  void* again = UpperMalloc(320 * 240 * 2);
  EXPECT_EQ(again, depth);
  UpperFree(again);
  // Without a back buffer there is nothing to flip.
  ConsoleScreen::Flip();
  EXPECT_EQ(emu::DisplayedAddress(), kFrameBufferA);
}

// Started while the blitter is still busy with an operation begun elsewhere, the closing operation
// waits for it: the emulator reports a start while busy.
TEST_F(ScreenTest, TheLoneClosingOperationWaitsForTheBlitter) {
  emu::Config config;
  config.busyReads = 5;
  // Errors are collected instead of ending the run, so the test can check that none was reported.
  config.abortOnError = false;
  Open(config);
  // Maps the blitter directly through upper memory's descriptor to start an operation behind the
  // screen's back.
  const hw::Regs32 blitter{
      hw::MapPhys(UpperMemoryDescriptor(), hw::kBlitterPhysical, hw::kBlitterSize)};
  ASSERT_NE(blitter.base, nullptr);
  blitter.Wr(kStart,
             kStartOperation);  // the registers still hold the last closing operation's values
  ASSERT_EQ(blitter.Rd(kStart) & kBusyBit, kBusyBit);
  ConsoleScreen::RunClosingOperation();
  EXPECT_TRUE(emu::Errors().empty());
  // Two closing operations were logged, the one started above and the routine's own, and no error
  // shows the second did not start while the first was busy.
  ASSERT_EQ(Kinds(), (std::vector<BlitKind>{BlitKind::kClosing, BlitKind::kClosing}));
  EXPECT_EQ(blitter.Rd(kStart) & kBusyBit, 0u);
}

// `x`, `y`, `w` and `h` are relative to the clip window.
struct FillCase {
  int x, y, w, h;
  int x0, y0, x1, y1;  // painted cells, absolute; x1 < x0 for none
};

TEST_F(ScreenTest, FillRectClipsToTheWindowAndUsesTheBlitter) {
  ConsoleScreen::clipX = 10;
  ConsoleScreen::clipY = 20;
  ConsoleScreen::clipWidth = 100;
  ConsoleScreen::clipHeight = 50;
  // Worked case: width -5 at x 10 becomes x 5, width 5, which is absolute 15 to 19 with the clip
  // origin 10. The top-left cut turns -4..3 by -2..2 into 0..3 by 0..2, absolute 10..13 by 20..22.
  const FillCase cases[] = {
      {10, 10, -5, 4, 15, 30, 19, 33},     // negative width moves x
      {0, 0, 1, 1, 10, 20, 10, 20},        // one pixel
      {3, 0, 1, 1, 13, 20, 13, 20},        // odd x: only that pixel
      {-4, -2, 8, 5, 10, 20, 13, 22},      // cut at the window's top left
      {95, 45, 20, 20, 105, 65, 109, 69},  // cut at its bottom right
      {100, 0, 5, 5, 1, 0, 0, 0},          // nothing left
      {-10, 0, 10, 5, 1, 0, 0, 0},        {5, 5, 0, 3, 1, 0, 0, 0},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    ConsoleScreen::ClearBackBuffer();
    emu::ClearLogs();
    ConsoleScreen::FillRect(c.x, c.y, c.w, c.h, 0x12345678);
    const bool none = c.x1 < c.x0;
    EXPECT_EQ(Painted(0), none ? std::vector<std::string>{} : Rect(c.x0, c.y0, c.x1, c.y1));
    if (none) {
      // A rectangle cut away entirely starts no blitter operation at all, not even the closing
      // one.
      EXPECT_TRUE(emu::BlitLog().empty());
    } else {
      EXPECT_EQ(Kinds(), (std::vector<BlitKind>{BlitKind::kFill, BlitKind::kClosing}));
      // Only the low 16 bits of the 32-bit colour, 0x5678, reach the pixel.
      EXPECT_EQ(Back(c.x0, c.y0), 0x5678);
    }
  }
}

// The latched registers of each operation (the start register aside).
TEST_F(ScreenTest, RegisterValuesOfEachOperation) {
  struct Case {
    const char* what;
    std::function<void()> run;
    std::vector<std::pair<uint32_t, uint32_t>> regs;
  };
  // Every call's second operation is this same closing operation, whatever the first one did.
  const std::vector<std::pair<uint32_t, uint32_t>> closing = {
      {kDestinationControl, kClosingDestinationControl},
      {kDestinationAddress, kFrameBufferA},
      {kDestinationStride, kClosingDestinationStride},
      {kSourceControl, kClosingSourceControl},
      {kPatternControl, kSolidPattern},
      {kColour0, kClosingColour},
      {kColour1, kClosingColour},
      {kSize, kClosingSize},
      {kOperationControl, kControlClosing}};
  // The clear fills the whole screen of B, the back buffer after opening, with colour 0.
  const std::vector<std::pair<uint32_t, uint32_t>> clear = {
      {kDestinationControl, kPixelDestinationControl},
      {kDestinationAddress, kFrameBufferB},
      {kDestinationStride, hw::kFrameStride},
      {kPatternControl, kSolidPattern},
      {kColour0, 0},
      {kColour1, 0},
      {kSize, kSizeScreen},
      {kOperationControl, kControlClear}};
  const Case cases[] = {
      {"clear", [] { ConsoleScreen::ClearBackBuffer(); }, clear},
      {"fill at odd x",
       [] { ConsoleScreen::FillRect(3, 2, 5, 4, 0x1234ABCD); },
       {{kDestinationControl, kPixelDestinationControl | kHalfWordBit},
        {kDestinationAddress, 0x03381504},
        {kDestinationStride, hw::kFrameStride},
        {kSourceControl, kFillSourceControl},
        {kPatternControl, kSolidPattern},
        {kColour0, 0xABCD},
        {kColour1, 0xABCD},
        {kSize, SizeWord(5, 4)},
        {kOperationControl, kControlFill}}},
      // Source pixel (1, 1) of a 7-pixel-wide image lies on a word boundary: no half-word bit
      // although sx is odd.
      {"copy",
       [] { ConsoleScreen::BlitCopy(0x02000000, 1, 1, 14, 4, 1, 2, 2); },
       {{kDestinationControl, kPixelDestinationControl},
        {kDestinationAddress, 0x03381288},
        {kDestinationStride, hw::kFrameStride},
        {kSourceControl, kCopySourceControl},
        {kSourceAddress, 0x02000010},
        {kSourceStride, 14},
        {kPatternControl, kNoPattern},
        {kSize, SizeWord(2, 2)},
        {kOperationControl, kControlCopy}}},
      {"keyed copy",
       [] { ConsoleScreen::BlitKeyed(0x02000100, 2, 1, 14, 5, 0, 3, 1, 0xF810); },
       {{kDestinationControl, kPixelDestinationControl | kHalfWordBit},
        {kDestinationAddress, 0x03381008},
        {kDestinationStride, hw::kFrameStride},
        {kSourceControl, kCopySourceControl | kHalfWordBit},
        {kSourceAddress, 0x02000110},
        {kSourceStride, 14},
        {kPatternControl, kNoPattern},
        {kSize, SizeWord(3, 1)},
        {kOperationControl, kControlKeyedCopy | 0xF810u << kKeyShift}}},
      {"second clear", [] { ConsoleScreen::BlitClear(); }, clear},
      // Clip-window relative and cut to it, as FillRect.
      {"second fill",
       [] {
         // With clip x 1 and width 6, a fill at relative x 2 is absolute x 3 and its width 9 is
         // cut to 6 - 2 = 4. That matches the first fill's address and gives `SizeWord(4, 4)`.
         ConsoleScreen::clipX = 1;
         ConsoleScreen::clipWidth = 6;
         ConsoleScreen::BlitFill(2, 2, 9, 4, 0x1234ABCD);
         ConsoleScreen::clipX = 0;
         ConsoleScreen::clipWidth = 320;
       },
       {{kDestinationControl, kPixelDestinationControl | kHalfWordBit},
        {kDestinationAddress, 0x03381504},
        {kDestinationStride, hw::kFrameStride},
        {kSourceControl, kFillSourceControl},
        {kPatternControl, kSolidPattern},
        {kColour0, 0xABCD},
        {kColour1, 0xABCD},
        {kSize, SizeWord(4, 4)},
        {kOperationControl, kControlFill}}},
  };
  // Each case must log exactly two operations: its own, checked against its registers, then the
  // closing one.
  for (const Case& c : cases) {
    emu::ClearLogs();
    c.run();
    ASSERT_EQ(emu::BlitLog().size(), 2u) << c.what;
    for (const auto& [offset, value] : c.regs)
      EXPECT_EQ(emu::BlitLog()[0].Reg(offset), value) << c.what << " " << offset;
    for (const auto& [offset, value] : closing)
      EXPECT_EQ(emu::BlitLog()[1].Reg(offset), value) << c.what << " " << offset;
  }
}

TEST_F(ScreenTest, BlendedFillsGoPixelByPixel) {
  ConsoleScreen::FillRect(0, 0, 4, 2, kWhite);
  emu::ClearLogs();
  // A negative blend mode routes fills through the pixel routine with no blit. Black at weight
  // -128 over white gives 0x7BEF, and the cells outside the 2 x 1 rectangle stay white.
  ConsoleScreen::SetBlendMode(-128);
  ConsoleScreen::FillRect(1, 0, 2, 1, 0x0000);
  EXPECT_TRUE(emu::BlitLog().empty());
  EXPECT_EQ(Back(0, 0), kWhite);
  EXPECT_EQ(Back(1, 0), 0x7BEF);
  EXPECT_EQ(Back(2, 0), 0x7BEF);
  EXPECT_EQ(Back(3, 0), kWhite);
  EXPECT_EQ(Back(1, 1), kWhite);
}

// A blended fill stores at every pixel what the pixel routine stores there, whatever the weight:
// also a weight set directly beyond the blend mode's range, and a routine of the caller's own.
TEST_F(ScreenTest, BlendedFillsEqualThePixelRoutine) {
  std::vector<uint16_t> background(320 * 240);
  for (size_t i = 0; i < background.size(); ++i)
    background[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  // Any caller routine is honoured: this one XORs the colour into the pixel.
  const PixelRoutine own = [](uint16_t* pixel, uint16_t colour) {
    *pixel = static_cast<uint16_t>(*pixel ^ colour);
  };
  struct Case {
    int32_t alpha;
    PixelRoutine routine;
  } cases[] = {{-255, WritePixelBlend},
               {-128, WritePixelBlend},
               {-1, WritePixelBlend},
               {1, WritePixelAdd},
               {200, WritePixelAdd},
               {255, WritePixelAdd},
               {300, WritePixelAdd},
               {-300, WritePixelBlend},
               {5, WritePixelBlend},
               {-5, WritePixelAdd},
               {-7, own}};
  for (const Case& c : cases) {
    std::copy(background.begin(), background.end(), ConsoleScreen::backBuffer);
    // Alpha and routine are set directly, bypassing `SetBlendMode`, so cases such as alpha 5 with
    // the blend routine show that the fill follows `pixelRoutine` and not the sign of alpha.
    ConsoleScreen::alpha = c.alpha;
    ConsoleScreen::pixelRoutine = c.routine;
    // Covers x 3 to 39 and y 2 to 6, matching the loops that build the expectation.
    ConsoleScreen::FillRect(3, 2, 37, 5, 0x9E5A);
    std::vector<uint16_t> expected = background;
    for (int y = 2; y < 7; ++y)
      for (int x = 3; x < 40; ++x) c.routine(&expected[y * 320 + x], 0x9E5A);
    EXPECT_EQ(expected, std::vector<uint16_t>(ConsoleScreen::backBuffer,
                                              ConsoleScreen::backBuffer + 320 * 240))
        << c.alpha;
  }
  // Returns to plain writes for what follows.
  ConsoleScreen::SetBlendMode(0);
}

TEST_F(ScreenTest, PixelRoutines) {
  struct Case {
    int32_t alpha;
    uint16_t dst, src, expected;
  } cases[] = {
      {255, kWhite, kWhite, kWhite},  // additive saturates every channel
      {-128, kWhite, 0x0000, 0x7BEF},
      {255, 0x0018, 0x0010, 0x001F},  // blue alone saturates, the others stay 0
      {128, 0x4000, 0x8000, 0x8000},  // red: 0x4000 + 0x8000 * 128 / 256
      {-255, 0x1234, 0xFFFF, 0xF7DE},
  };
  for (const Case& c : cases) {
    // `SetBlendMode` picks the routine from the sign of alpha, and the routine is then applied to
    // a single pixel.
    ConsoleScreen::SetBlendMode(c.alpha);
    uint16_t pixel = c.dst;
    ConsoleScreen::pixelRoutine(&pixel, c.src);
    EXPECT_EQ(pixel, c.expected) << "alpha " << c.alpha;
  }
}

TEST_F(ScreenTest, BlendModeLimitsAndChoosesTheRoutine) {
  struct Case {
    int32_t in, stored;
    PixelRoutine routine;
  } cases[] = {{300, 255, WritePixelAdd}, {-300, -255, WritePixelBlend}, {0, 0, WritePixelPlain},
               {65541, 5, WritePixelAdd}, {-256, -255, WritePixelBlend}, {255, 255, WritePixelAdd},
               {-1, -1, WritePixelBlend}, {65536, 0, WritePixelPlain}};
  for (const Case& c : cases) {
    ConsoleScreen::SetBlendMode(c.in);
    EXPECT_EQ(ConsoleScreen::alpha, c.stored) << c.in;
    EXPECT_EQ(ConsoleScreen::pixelRoutine, c.routine) << c.in;
  }
}

// A source image of odd width in upper memory: pixel (x, y) = 0x100 * y + x + 1.
TEST_F(ScreenTest, CopiesLandExactlyForEveryParity) {
  // An odd width gives a 14-byte stride, so successive rows alternate between word-aligned and
  // half-word starts. Every parity of source x, source y and destination x is tried.
  constexpr int kW = 7, kH = 6;
  uint16_t* src = static_cast<uint16_t*>(UpperMalloc(kW * kH * 2));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) src[y * kW + x] = static_cast<uint16_t>(0x100 * y + x + 1);
  const uint32_t phys = UpperToPhysical(src);
  for (int sx : {0, 1})
    for (int sy : {0, 1})
      for (int dx : {10, 11}) {
        SCOPED_TRACE(testing::Message() << "sx " << sx << " sy " << sy << " dx " << dx);
        ConsoleScreen::ClearBackBuffer();
        emu::ClearLogs();
        // Copies 4 x 3 pixels from (sx, sy) to (dx, 5). Only that rectangle may change, and each
        // cell must hold its own source pixel.
        ConsoleScreen::BlitCopy(phys, sx, sy, kW * 2, dx, 5, 4, 3);
        EXPECT_EQ(Kinds(), (std::vector<BlitKind>{BlitKind::kCopy, BlitKind::kClosing}));
        EXPECT_EQ(Painted(0), Rect(dx, 5, dx + 3, 7));
        for (int j = 0; j < 3; ++j)
          for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Back(dx + i, 5 + j), 0x100 * (sy + j) + sx + i + 1) << i << "," << j;
      }
  UpperFree(src);
}

TEST_F(ScreenTest, KeyedCopySkipsTheKey) {
  // A 4 x 2 source with an 8-byte stride, where three pixels hold the key colour 0xF810.
  uint16_t* src = static_cast<uint16_t*>(UpperMalloc(4 * 2 * 2));
  const uint16_t pixels[8] = {1, 0xF810, 3, 4, 0xF810, 6, 0xF810, 8};
  std::memcpy(src, pixels, sizeof pixels);
  // A known background makes the skipped pixels visible: the cells under the key keep 0x2222.
  ConsoleScreen::FillRect(0, 0, 320, 240, 0x2222);
  emu::ClearLogs();
  ConsoleScreen::BlitKeyed(UpperToPhysical(src), 0, 0, 8, 3, 4, 4, 2, 0xF810);
  EXPECT_EQ(Kinds(), (std::vector<BlitKind>{BlitKind::kKeyedCopy, BlitKind::kClosing}));
  EXPECT_EQ(emu::BlitLog()[0].Reg(kOperationControl), kControlKeyedCopy | 0xF810u << kKeyShift);
  const uint16_t expected[8] = {1, 0x2222, 3, 4, 0x2222, 6, 0x2222, 8};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Back(3 + i, 4 + j), expected[j * 4 + i]);
  UpperFree(src);
}

// With a blitter that stays busy for a while and writes only when done, every operation has still
// landed when its call returns.
TEST_F(ScreenTest, OperationsHaveLandedWhenTheyReturn) {
  emu::Config config;
  // The blitter stays busy for seven reads. Each check straight after a call shows that the call
  // waited for its operation to finish.
  config.busyReads = 7;
  Open(config);
  ConsoleScreen::FillRect(0, 0, 320, 240, 0x1111);
  EXPECT_EQ(Back(319, 239), 0x1111);
  uint16_t* src = static_cast<uint16_t*>(UpperMalloc(2));
  src[0] = 0x7777;
  ConsoleScreen::BlitCopy(UpperToPhysical(src), 0, 0, 2, 9, 9, 1, 1);
  EXPECT_EQ(Back(9, 9), 0x7777);
  ConsoleScreen::ClearBackBuffer();
  EXPECT_EQ(Back(9, 9), 0);
  ConsoleScreen::Flip();
  EXPECT_TRUE(emu::Errors().empty());
  UpperFree(src);
}

// Endpoints are inclusive and relative to the clip window, and cells off the screen are dropped:
// -2..2 on row 3 keeps 0..2, and 318..322 keeps 318 and 319.
TEST_F(ScreenTest, TraceLine) {
  struct Case {
    int x0, y0, x1, y1;
    std::vector<std::string> cells;
  } cases[] = {
      {5, 5, 5, 5, {"5,5"}},
      // A decision value of 0 takes no minor step.
      {0, 0, 4, 2, {"0,0", "1,0", "2,1", "3,1", "4,2"}},
      {0, 0, 2, 4, {"0,0", "0,1", "1,2", "1,3", "2,4"}},
      {4, 2, 0, 0, {"0,0", "1,1", "2,1", "3,2", "4,2"}},
      {-2, 3, 2, 3, {"0,3", "1,3", "2,3"}},
      {318, 239, 322, 239, {"318,239", "319,239"}},
  };
  for (const Case& c : cases) {
    ConsoleScreen::ClearBackBuffer();
    ConsoleScreen::TraceLine(c.x0, c.y0, c.x1, c.y1, kWhite);
    std::vector<std::string> expected = c.cells;
    // Expectations are sorted by row and then column to match `Painted`'s order.
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
      const int ax = std::stoi(a), ay = std::stoi(a.substr(a.find(',') + 1));
      const int bx = std::stoi(b), by = std::stoi(b.substr(b.find(',') + 1));
      return ay != by ? ay < by : ax < bx;
    });
    EXPECT_EQ(Painted(0), expected) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
  }
  // Relative to the clip window, bounded by the screen only.
  ConsoleScreen::ClearBackBuffer();
  ConsoleScreen::clipX = 300;
  ConsoleScreen::clipY = 10;
  ConsoleScreen::clipWidth = 5;
  ConsoleScreen::TraceLine(0, 0, 30, 0, kWhite);
  EXPECT_EQ(Painted(0), Rect(300, 10, 319, 10));
}

TEST_F(ScreenTest, CpuClock) {
  struct Case {
    uint32_t mhz;
    uint16_t value;
  } cases[] = {{200, 0x4904}, {240, 0x5904}, {0, 0x0004},
               {10, 0x0004},  {716, 0xFF04}, {4000000000u, 0xFF04}};
  for (const Case& c : cases) {
    ConsoleScreen::SetCpuClock(c.mhz);
    EXPECT_EQ(emu::SysRegister(kCpuClock), c.value) << c.mhz;
  }
}

TEST_F(ScreenTest, SizeReadPixelAndTurn) {
  int32_t w, h;
  // The reported size swaps width and height while the screen is turned.
  ConsoleScreen::QuerySize(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  ConsoleScreen::turned = 1;
  ConsoleScreen::QuerySize(&w, &h);
  EXPECT_EQ(w, 240);
  EXPECT_EQ(h, 320);
  ConsoleScreen::turned = 0;

  ConsoleScreen::backBuffer[2 * 320 + 7] = 0xABCD;
  ConsoleScreen::clipX = 5;
  ConsoleScreen::clipY = 1;
  // `ReadPixel` is relative to the clip window: (2, 1) plus origin (5, 1) is (7, 2). A point off
  // the screen on either side reads 0.
  EXPECT_EQ(ConsoleScreen::ReadPixel(2, 1), 0xABCD);
  EXPECT_EQ(ConsoleScreen::ReadPixel(-6, 0), 0);
  EXPECT_EQ(ConsoleScreen::ReadPixel(315, 0), 0);

  // A quarter turn anticlockwise: (x, y) goes to column y, row width - 1 - x. 280 x 280 does not
  // fit the 320 x 240 scratch image.
  for (int size : {320 * 240, 280 * 280}) {
    // The turn works in place on the caller's image, for a screen-sized image and a square one
    // larger than the scratch image.
    const int32_t tw = size == 320 * 240 ? 320 : 280, th = size == 320 * 240 ? 240 : 280;
    ConsoleScreen::width = tw;
    ConsoleScreen::height = th;
    std::vector<uint16_t> image(static_cast<size_t>(tw) * th);
    for (int y = 0; y < th; ++y)
      for (int x = 0; x < tw; ++x) image[y * tw + x] = static_cast<uint16_t>(x * 3 + y * 7);
    ConsoleScreen::TurnBuffer(image.data());
    bool same = true;
    for (int y = 0; y < th && same; ++y)
      for (int x = 0; x < tw && same; ++x)
        same = image[(tw - 1 - x) * th + y] == static_cast<uint16_t>(x * 3 + y * 7);
    EXPECT_TRUE(same) << tw << "x" << th;
  }
  // Restores the screen size for later tests.
  ConsoleScreen::width = 320;
  ConsoleScreen::height = 240;
}

// Runs without the fixture: `Reset` alone restores plain writes, alpha 0, the turned flag 1 and a
// null back buffer.
TEST(ScreenReset, InitialState) {
  ConsoleScreen::SetBlendMode(10);
  ConsoleScreen::turned = 0;
  ConsoleScreen::Reset();
  EXPECT_EQ(ConsoleScreen::pixelRoutine, WritePixelPlain);
  EXPECT_EQ(ConsoleScreen::turned, 1);
  EXPECT_EQ(ConsoleScreen::alpha, 0);
  EXPECT_EQ(ConsoleScreen::backBuffer, nullptr);
}

}  // namespace

}  // namespace console_screen_test
