// The emulator through the seam, as the engine sees it, and its controls.
#include "platform/emulator.h"
#include "tests/test_support/scoped_env.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/hw.h"
#include "tests/runtime/child_process.h"
#include "tests/test_support/address_space.h"
#include "tests/test_support/captured_output.h"
#include "tests/test_support/file_size_limit.h"
#include "tests/test_support/replacing_writer.h"
#include "tests/test_support/temp_files.h"

namespace emulator_test {

namespace {

using namespace hw::blitter;
using namespace hw::sysreg;
using hw::kFrameBufferA;
using hw::kFrameBufferB;
using hw::kUpperMemoryPhysical;

// The display start address of frame buffer A, in its two halves.
constexpr uint16_t kALow = kFrameBufferA & 0xFFFF;
constexpr uint16_t kAHigh = kFrameBufferA >> 16;

struct Machine {
  int mem = -1;
  hw::Regs16 sys{nullptr};
  hw::Regs32 blit{nullptr};
};

Machine Start(const emu::Config& config) {
  emu::Configure(config);
  Machine m;
  m.mem = hw::OpenDev("/dev/mem", O_RDWR);
  m.sys.base = hw::MapPhys(m.mem, hw::kSysRegPhysical, hw::kSysRegSize);
  m.blit.base = hw::MapPhys(m.mem, hw::kBlitterPhysical, hw::kBlitterSize);
  return m;
}

emu::Config Lenient() {
  emu::Config c;
  c.abortOnError = false;
  return c;
}

// A fill of w x h pixels at a physical address with the engine's values.
void Fill(const Machine& m, uint32_t dst, uint32_t w, uint32_t h, uint16_t colour) {
  m.blit.Wr(kDestinationControl, kPixelDestinationControl | ((dst & 2) != 0 ? kHalfWordBit : 0));
  m.blit.Wr(kDestinationAddress, dst & ~3u);
  m.blit.Wr(kDestinationStride, hw::kFrameStride);
  m.blit.Wr(kSourceControl, kFillSourceControl);
  m.blit.Wr(kPatternControl, kSolidPattern);
  m.blit.Wr(kColour0, colour);
  m.blit.Wr(kColour1, colour);
  m.blit.Wr(kSize, SizeWord(w, h));
  m.blit.Wr(kOperationControl, kControlFill);
  m.blit.Wr(kStart, kStartOperation);
}

using test_support::TempDir;

TEST(EmulatedMemory, MappingsAliasAndStayInRange) {
  Machine m = Start(emu::Config{});
  uint16_t* pool =
      static_cast<uint16_t*>(hw::MapPhys(m.mem, kUpperMemoryPhysical, hw::kUpperMemorySize));
  uint16_t* a = static_cast<uint16_t*>(hw::MapPhys(m.mem, kFrameBufferA, hw::kFrameBufferBytes));
  ASSERT_NE(pool, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(static_cast<void*>(a),
            static_cast<void*>(pool + 0x1101000 / 2));  // distinct addresses ...
  a[3] = 0x1234;
  EXPECT_EQ(pool[0x1101000 / 2 + 3], 0x1234);  // ... the same memory
  EXPECT_EQ(*emu::PhysToHost(0x03101006), 0x1234);
  EXPECT_EQ(hw::MapPhys(m.mem, 0x01000000, 4096), nullptr);
  EXPECT_EQ(hw::MapPhys(m.mem, 0x03FFF000, 0x2000), nullptr);
  EXPECT_EQ(hw::MapPhys(m.mem, 0xC0001000, 16), nullptr);
  EXPECT_EQ(hw::MapPhys(12345, kUpperMemoryPhysical, 4096), nullptr);
  // Starting afresh zeroes the memory behind existing mappings.
  emu::Configure(emu::Config{});
  EXPECT_EQ(a[3], 0);
}

// Without room for the console's 32 MB (an address-space limit) the stand-in says so and goes on:
// mappings of memory fail as /dev/mem's would, so the engine reports a screen it cannot open.
TEST(EmulatedMemory, NoRoomForItFailsItsMappings) {
  if (!test_support::AddressSpaceLimitHolds()) GTEST_SKIP() << test_support::kNoAddressSpaceLimit;
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whose memory is not made yet
  EXPECT_EXIT(
      {
        alarm(60);  // a process out of memory may hang instead of ending
        if (!test_support::LimitAddressSpace(16 << 20)) std::exit(2);
        emu::Configure(emu::Config{});
        const int mem = hw::OpenDev("/dev/mem", O_RDWR);
        const bool memoryFails =
            hw::MapPhys(mem, kUpperMemoryPhysical, hw::kUpperMemorySize) == nullptr &&
            errno == ENOMEM && hw::MapPhys(mem, kFrameBufferA, hw::kFrameBufferBytes) == nullptr &&
            emu::PhysToHost(kFrameBufferA) == nullptr;
        std::exit(memoryFails && hw::MapPhys(mem, hw::kSysRegPhysical, hw::kSysRegSize) != nullptr
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "emulator: no room for the console's 32 MB of upper memory");
}

// The register log takes its room when the stand-in is configured: under a memory limit a run of
// any length then writes registers without allocating. Room it cannot have ends the run at once.
TEST(EmulatedBlitter, TheLogsTakeTheirRoomBeforeTheRun) {
  const ChildResult r = RunInChild([] {
    emu::Config config;
    config.strict = false;
    Machine m = Start(config);
    alarm(60);  // a process out of memory may hang instead of ending
    if (!test_support::LimitAddressSpace(2 << 20)) std::puts("no limit");
    for (int i = 0; i < 150000; ++i) {  // beyond the limit of the log, more than 2 MB of entries
      m.blit.Wr(kOperationControl, kControlClosing);
      m.blit.Wr(kStart, kStartOperation);
    }
    std::printf("%d %d\n", static_cast<int>(emu::BlitLog().size()),
                static_cast<int>(emu::Errors().size()));
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "100000 0\n");

  emu::Config huge;
  huge.logLimit = SIZE_MAX;
  const ChildResult refused = RunInChild([&] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    emu::Configure(huge);
  });
  EXPECT_EQ(refused.signal, 0);
  EXPECT_EQ(refused.exitCode, emu::kConfigurationFailure);
  EXPECT_EQ(refused.out, "emulator: no memory for the register log of " + std::to_string(SIZE_MAX) +
                             " entries\n");
  huge.abortOnError = false;
  test_support::CapturedOutput quiet(test_support::Stream::kErr);
  Machine m = Start(huge);  // leniently: the run goes on without the logs
  quiet.Take();
  ASSERT_EQ(emu::Errors().size(), 1u);
  m.sys.Wr(kCpuClock, 1);
  EXPECT_TRUE(emu::RegisterWrites().empty());
}

TEST(EmulatedDevices, OpenReadClose) {
  emu::Config config;
  emu::Configure(config);
  errno = 0;
  EXPECT_EQ(hw::OpenDev("/dev/hda", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(hw::OpenDev("/etc/passwd", O_RDONLY), -1);
  char byte;
  EXPECT_EQ(hw::ReadDev(-1, &byte, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(hw::ReadDev(0, &byte, 1), -1);  // never the process's own standard input
  EXPECT_EQ(hw::CloseDev(-1), -1);

  const int gpio = hw::OpenDev("/dev/GPIO", O_RDWR | O_NONBLOCK);
  ASSERT_GE(gpio, 0);
  emu::SetButtons(0x04030201);
  uint8_t mask[4];
  EXPECT_EQ(hw::ReadDev(gpio, mask, 4), 4);
  EXPECT_EQ(mask[0], 1);
  EXPECT_EQ(mask[3], 4);
  EXPECT_EQ(emu::ButtonReadCount(), 1u);
  errno = 0;
  EXPECT_EQ(hw::IoctlDev(gpio, 0x307, nullptr), -1);
  EXPECT_EQ(hw::CloseDev(gpio), 0);
  EXPECT_EQ(hw::ReadDev(gpio, mask, 4), -1);

  // The touch device: queued samples first, then the current one, at once every time.
  const int touch = hw::OpenDev("/dev/touchscreen/wm97xx", O_RDONLY | O_NOCTTY);
  ASSERT_GE(touch, 0);
  emu::TouchRaw(0x0102, 0x0304, 0x0506);
  emu::QueueTouchRaw(7, 8, 9);
  uint8_t event[16];
  EXPECT_EQ(hw::ReadDev(touch, event, 16), 16);
  EXPECT_EQ(event[0], 7);
  EXPECT_EQ(event[2], 8);
  EXPECT_EQ(event[4], 9);
  for (int i = 0; i < 3; ++i) {
    std::memset(event, 0xEE, sizeof event);
    EXPECT_EQ(hw::ReadDev(touch, event, 16), 16);
    const uint8_t expected[16] = {2, 1, 4, 3, 6, 5};
    EXPECT_EQ(std::memcmp(event, expected, 16), 0);
  }
  hw::CloseDev(touch);

  config.mmuhackPresent = false;
  config.gpioPresent = false;
  config.touchPresent = false;
  emu::Configure(config);
  EXPECT_EQ(hw::OpenDev("/dev/mmuhack", O_RDWR), -1);
  EXPECT_EQ(hw::OpenDev("/dev/GPIO", O_RDWR), -1);
  EXPECT_EQ(hw::OpenDev("/dev/touchscreen/wm97xx", O_RDONLY), -1);
  EXPECT_EQ(hw::Shell("/sbin/insmod mmuhack.o"), 127);
  EXPECT_EQ(emu::ShellCommands(), std::vector<std::string>{"/sbin/insmod mmuhack.o"});
}

TEST(EmulatedBlitter, OperationsAndTheirLog) {
  Machine m = Start(emu::Config{});
  uint16_t* b = emu::PhysToHost(kFrameBufferB);
  Fill(m, kFrameBufferB + 2 * hw::kFrameStride + 2 * 3, 2, 2, 0xAAAA);  // odd x: the half-word bit
  EXPECT_EQ(b[2 * 320 + 2], 0);
  EXPECT_EQ(b[2 * 320 + 3], 0xAAAA);
  EXPECT_EQ(b[3 * 320 + 4], 0xAAAA);
  EXPECT_EQ(b[3 * 320 + 5], 0);
  ASSERT_EQ(emu::BlitLog().size(), 1u);
  EXPECT_EQ(emu::BlitLog()[0].kind, emu::BlitKind::kFill);
  EXPECT_EQ(emu::BlitLog()[0].Reg(kSize), SizeWord(2, 2));

  // Keyed copy from a source whose stride is an odd number of pixels.
  uint16_t* src = emu::PhysToHost(kUpperMemoryPhysical);
  for (int i = 0; i < 10; ++i) src[i] = static_cast<uint16_t>(i == 6 ? 0xF810 : 100 + i);
  const uint32_t srcPixel = kUpperMemoryPhysical + 1 * 6 + 2 * 2;  // (2, 1) of a 3-pixel-wide image
  m.blit.Wr(kDestinationControl, kPixelDestinationControl);
  m.blit.Wr(kDestinationAddress, kFrameBufferB);
  m.blit.Wr(kDestinationStride, hw::kFrameStride);
  m.blit.Wr(kSourceControl, kCopySourceControl | ((srcPixel & 2) != 0 ? kHalfWordBit : 0));
  m.blit.Wr(kSourceAddress, srcPixel & ~3u);
  m.blit.Wr(kSourceStride, 6);
  m.blit.Wr(kPatternControl, kNoPattern);
  m.blit.Wr(kSize, SizeWord(2, 2));
  m.blit.Wr(kOperationControl, kControlKeyedCopy | 0xF810u << kKeyShift);
  m.blit.Wr(kStart, kStartOperation);
  EXPECT_EQ(b[0], 105);
  EXPECT_EQ(b[1], 0);  // the key
  EXPECT_EQ(b[320], 108);
  EXPECT_EQ(b[321], 109);
  EXPECT_EQ(emu::BlitLog().back().kind, emu::BlitKind::kKeyedCopy);
  EXPECT_TRUE(emu::Errors().empty());
}

// A keyed copy with the engine's values from a source pixel to a destination pixel.
void KeyedCopy(const Machine& m, uint32_t dst, uint32_t src, uint32_t srcStride, uint32_t w,
               uint32_t h, uint16_t key) {
  m.blit.Wr(kDestinationControl, kPixelDestinationControl | ((dst & 2) != 0 ? kHalfWordBit : 0));
  m.blit.Wr(kDestinationAddress, dst & ~3u);
  m.blit.Wr(kDestinationStride, hw::kFrameStride);
  m.blit.Wr(kSourceControl, kCopySourceControl | ((src & 2) != 0 ? kHalfWordBit : 0));
  m.blit.Wr(kSourceAddress, src & ~3u);
  m.blit.Wr(kSourceStride, srcStride);
  m.blit.Wr(kPatternControl, kNoPattern);
  m.blit.Wr(kSize, SizeWord(w, h));
  m.blit.Wr(kOperationControl, kControlKeyedCopy | uint32_t{key} << kKeyShift);
  m.blit.Wr(kStart, kStartOperation);
}

// Fills and keyed copies of every width and parity on `m`, each against its pixel-by-pixel
// reference.
void BlitEveryWidth(const Machine& m) {
  constexpr uint16_t kKey = 0xF81F;
  constexpr uint32_t kImageStride = 51 * 2;  // rows alternate between word and half-word starts
  uint16_t* const b = emu::PhysToHost(kFrameBufferB);
  uint16_t* const image = emu::PhysToHost(kUpperMemoryPhysical);
  for (uint32_t i = 0; i < 51 * 8; ++i)
    image[i] = i % 5 == 0 ? kKey : static_cast<uint16_t>(0x1000 + i);
  const auto pixel = [](int x, int y) { return kFrameBufferB + y * hw::kFrameStride + x * 2; };
  for (uint32_t w : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47}) {
    for (int dx : {10, 11}) {
      const struct {
        const char* what;
        uint32_t src, srcStride;  // no source: a fill
      } cases[] = {{"fill", 0, 0},
                   {"keyed copy", kUpperMemoryPhysical + 2, kImageStride},
                   {"keyed copy from the right", pixel(dx + 1, 5), hw::kFrameStride},
                   {"keyed copy from the left", pixel(dx - 1, 5), hw::kFrameStride}};
      for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ", width " << w << ", x " << dx);
        for (uint32_t i = 0; i < 320 * 240; ++i)
          b[i] = i % 7 == 0 ? kKey : static_cast<uint16_t>(i * 13);
        std::vector<uint16_t> want(b, b + 320 * 240);
        std::vector<uint16_t> source(image, image + 51 * 8);
        auto at = [&](uint32_t phys) -> uint16_t& {
          return phys >= kFrameBufferB ? want[(phys - kFrameBufferB) / 2]
                                       : source[(phys - kUpperMemoryPhysical) / 2];
        };
        for (uint32_t j = 0; j < 3; ++j)
          for (uint32_t i = 0; i < w; ++i) {
            uint16_t& d = at(pixel(dx, 5) + j * hw::kFrameStride + i * 2);
            if (c.src == 0) {
              d = 0x5A5A;
            } else if (const uint16_t v = at(c.src + j * c.srcStride + i * 2); v != kKey) {
              d = v;
            }
          }
        if (c.src == 0) {
          Fill(m, pixel(dx, 5), w, 3, 0x5A5A);
        } else {
          KeyedCopy(m, pixel(dx, 5), c.src, c.srcStride, w, 3, kKey);
        }
        EXPECT_TRUE(std::equal(want.begin(), want.end(), b));
      }
    }
  }
  EXPECT_TRUE(emu::Errors().empty());
}

// Fills and keyed copies of every width and parity land as the blitter's pixel-by-pixel reference
// says: row by row, each row from its first pixel, so that a source overlapping the destination
// reads the pixels already written. So do the plain rows where the processor has AVX2.
TEST(EmulatedBlitter, EveryWidthLandsPixelByPixel) {
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain rows" : "the processor's widest rows");
    emu::Config config;
    config.plainBlitRows = plain;
    BlitEveryWidth(Start(config));
  }
}

TEST(EmulatedBlitter, StrictModeRejectsForeignValues) {
  Machine m = Start(Lenient());
  m.blit.Wr(kOperationControl, 0x0766);  // a raster operation the engine never uses
  m.blit.Wr(kStart, kStartOperation);
  ASSERT_EQ(emu::Errors().size(), 1u);
  EXPECT_EQ(emu::BlitLog().back().kind, emu::BlitKind::kOther);
  // A fill with a stride other than the screen's.
  Fill(m, kFrameBufferB, 1, 1, 1);
  m.blit.Wr(kDestinationStride, 1280);
  m.blit.Wr(kStart, kStartOperation);
  EXPECT_EQ(emu::Errors().size(), 2u);
  // Outside the emulated memory, even when not strict.
  emu::Config lax = Lenient();
  lax.strict = false;
  m = Start(lax);
  Fill(m, 0x03FFFF00, 320, 1, 1);
  EXPECT_EQ(emu::Errors().size(), 1u);
}

TEST(EmulatedBlitter, LogsKeepTheLatestEntries) {
  emu::Config config;
  config.logLimit = 10;
  Machine m = Start(config);
  for (uint32_t i = 0; i < 25; ++i) m.blit.Wr(kColour0, i);
  // The latest writes in order, at least half the limit of them.
  const auto writes = emu::RegisterWrites();
  ASSERT_GE(writes.size(), 5u);
  ASSERT_LE(writes.size(), 10u);
  for (size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i].value, 25 - writes.size() + i);
  config.logLimit = 0;
  m = Start(config);
  Fill(m, kFrameBufferB, 1, 1, 1);
  EXPECT_TRUE(emu::RegisterWrites().empty());
  EXPECT_TRUE(emu::BlitLog().empty());
}

TEST(EmulatedBlitter, DelayedBusyLandsWhenBusyDrops) {
  emu::Config config = Lenient();
  config.busyReads = 3;
  Machine m = Start(config);
  uint16_t* b = emu::PhysToHost(kFrameBufferB);
  Fill(m, kFrameBufferB, 1, 1, 0x5555);
  EXPECT_EQ(m.blit.Rd(kStart), 1u);
  EXPECT_EQ(b[0], 0);                  // not yet
  m.blit.Wr(kStart, kStartOperation);  // a start while busy
  EXPECT_EQ(emu::Errors().size(), 1u);
  EXPECT_EQ(m.blit.Rd(kStart), 1u);
  EXPECT_EQ(m.blit.Rd(kStart), 1u);
  EXPECT_EQ(m.blit.Rd(kStart), 0u);
  EXPECT_EQ(b[0], 0x5555);
}

TEST(EmulatedBlitter, ErrorsAbortByDefault) {
  EXPECT_DEATH(
      {
        Machine m = Start(emu::Config{});
        m.blit.Wr(kOperationControl, 0x0766);
        m.blit.Wr(kStart, kStartOperation);
      },
      "blitter operation with values the engine never uses");
}

TEST(EmulatedDisplay, TheHighHalfLatchesAndShowsAFrame) {
  Machine m = Start(emu::Config{});
  emu::PhysToHost(kFrameBufferB)[320 * 240 - 1] = 0x0F0F;
  m.sys.Wr(kDisplayStartLow, kALow);
  EXPECT_EQ(emu::FrameCount(), 0u);
  m.sys.Wr(kDisplayStartHigh, kFrameBufferB >> 16);
  EXPECT_EQ(emu::FrameCount(), 1u);
  EXPECT_EQ(emu::DisplayedAddress(), kFrameBufferB);
  ASSERT_EQ(emu::DisplayedFrame().size(), 320u * 240);
  EXPECT_EQ(emu::DisplayedFrame().back(), 0x0F0F);
  EXPECT_EQ(m.sys.Rd(kCpuClock), kCpuClockClose);  // the CPU clock the console starts with
}

TEST(EmulatedDisplay, VsyncModes) {
  Machine m = Start(emu::Config{});
  uint16_t levels = 0;
  for (int i = 0; i < 4; ++i)
    levels = static_cast<uint16_t>(levels << 1 | ((m.sys.Rd(kStatus) & kVsyncBit) != 0));
  EXPECT_EQ(levels, 0b1010);

  emu::Config config = Lenient();
  config.vsync = emu::VsyncMode::kStuck;
  config.vsyncWatchdogReads = 1000;
  m = Start(config);
  for (int i = 0; i < 1000 && emu::Errors().empty(); ++i) m.sys.Rd(kStatus);
  EXPECT_TRUE(emu::Errors().empty());
  m.sys.Rd(kStatus);
  ASSERT_EQ(emu::Errors().size(), 1u);
  EXPECT_EQ(emu::Errors()[0], "Flip waiting for vsync forever");

  // Real-time vertical sync on the virtual clock: edges come round as the clock moves on.
  config = emu::Config{};
  config.vsync = emu::VsyncMode::kRealtime;
  config.virtualClock = true;
  config.clockStartMicros = 0;
  config.clockStepMicros = 100;
  m = Start(config);
  int edges = 0;
  bool last = false;
  for (int i = 0; i < 1000; ++i) {
    const bool level = (m.sys.Rd(kStatus) & kVsyncBit) != 0;
    edges += level && !last;
    last = level;
  }
  EXPECT_EQ(edges, 6);  // 100 ms of virtual time
}

// The real-time vertical sync on a virtual clock whose readings can miss its pulse for good (their
// spacing modulo the sync's period wider than the pulse) is refused before the run, in one line and
// with status 1, where it used to pass and then stop the first flip with an emulator error; every
// other step brings rising edges, wherever the clock starts.
TEST(EmulatedDisplay, RealtimeVsyncOnAVirtualClockThatMissesItIsRefused) {
  const std::string refusal =
      "QUIBBLETON_VSYNC=realtime cannot run on a virtual clock that moves on";
  struct Case {
    int64_t step;
    bool refused;
  };
  const Case cases[] = {
      {16667, true},         {33334, true}, {2381, true},   {4762, true},
      {100, false},          {7, false},    {1, false},     {16666, false},
      {1000000000, false},   {2380, false}, {16668, false}, {7 * 2381 + 1, false},
      {2381 * 3 + 7, false},
  };
  for (const Case& c : cases) {
    for (const int64_t start : {int64_t{0}, int64_t{1500}, int64_t{15000}, int64_t{16600}}) {
      SCOPED_TRACE(testing::Message() << "step " << c.step << ", start " << start);
      emu::Config config = Lenient();
      config.vsync = emu::VsyncMode::kRealtime;
      config.virtualClock = true;
      config.clockStartMicros = start;
      config.clockStepMicros = c.step;
      config.vsyncWatchdogReads = 100000;
      std::string err;
      Machine m;
      err = test_support::StderrOf([&] { m = Start(config); });
      if (c.refused) {
        ASSERT_EQ(emu::Errors().size(), 1u);
        EXPECT_EQ(emu::Errors()[0].rfind(refusal, 0), 0u) << emu::Errors()[0];
        EXPECT_EQ(err, "emulator: " + emu::Errors()[0] + "\n");
        continue;
      }
      EXPECT_TRUE(emu::Errors().empty());
      int edges = 0;
      bool last = (m.sys.Rd(kStatus) & kVsyncBit) != 0;
      for (int i = 0; i < 100000 && edges < 3; ++i) {
        const bool level = (m.sys.Rd(kStatus) & kVsyncBit) != 0;
        edges += level && !last;
        last = level;
      }
      EXPECT_EQ(edges, 3);
    }
  }
  // The setting that cannot run ends the program before its first frame.
  const ChildResult r = RunInChild([] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    emu::Config config;
    config.vsync = emu::VsyncMode::kRealtime;
    config.virtualClock = true;
    config.clockStartMicros = 0;
    config.clockStepMicros = 16667;
    emu::Configure(config);
    std::puts("[went on]");
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, emu::kConfigurationFailure);
  EXPECT_EQ(r.out.rfind("emulator: " + refusal + " by 16667 us at every reading", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("[went on]"), std::string::npos) << r.out;
}

TEST(EmulatedClock, VirtualClockMovesByItself) {
  emu::Config config;
  config.virtualClock = true;
  config.clockStartMicros = 5000000123;
  config.clockStepMicros = 250;
  emu::Configure(config);
  timeval tv;
  hw::GetTimeOfDay(&tv);
  EXPECT_EQ(tv.tv_sec, 5000);
  EXPECT_EQ(tv.tv_usec, 123);
  hw::GetTimeOfDay(&tv);
  EXPECT_EQ(tv.tv_usec, 373);
  const timespec pause{1, 5000};
  hw::NanoSleep(&pause);
  hw::GetTimeOfDay(&tv);
  EXPECT_EQ(tv.tv_sec, 5001);
  EXPECT_EQ(tv.tv_usec, 628);
}

// A virtual clock driven past its 64 bits stops with an emulator error instead of wrapping round;
// a sleep that nanosleep would refuse leaves it where it is.
TEST(EmulatedClock, TheVirtualClockNeverOverflows) {
  emu::Config config = Lenient();
  config.virtualClock = true;
  config.clockStartMicros = INT64_MAX - 150;
  config.clockStepMicros = 100;
  emu::Configure(config);
  // A reading, as a timeval holds it (where time_t has 32 bits, the seconds wrap).
  const auto reads = [](int64_t micros) {
    timeval tv;
    hw::GetTimeOfDay(&tv);
    return tv.tv_sec == static_cast<time_t>(micros / 1000000) &&
           tv.tv_usec == static_cast<suseconds_t>(micros % 1000000);
  };
  EXPECT_TRUE(reads(INT64_MAX - 150));
  EXPECT_TRUE(emu::Errors().empty());
  EXPECT_TRUE(reads(INT64_MAX - 50));
  ASSERT_EQ(emu::Errors().size(), 1u);
  EXPECT_EQ(emu::Errors()[0], "the virtual clock ran past its 64 bits");
  EXPECT_TRUE(reads(INT64_MAX - 50));

  config.clockStartMicros = INT64_MAX - 1500000;
  emu::Configure(config);
  const timespec refused[] = {{-1, 0}, {0, -1}, {0, 1000000000}};
  for (const timespec& pause : refused) {
    errno = 0;
    EXPECT_EQ(hw::NanoSleep(&pause), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  const timespec second{1, 0};
  EXPECT_EQ(hw::NanoSleep(&second), 0);
  EXPECT_TRUE(emu::Errors().empty());
  EXPECT_EQ(hw::NanoSleep(&second), 0);
  ASSERT_EQ(emu::Errors().size(), 1u);
  EXPECT_TRUE(reads(INT64_MAX - 500000));
}

// The time of a reading of the stand-in's clock, in microseconds.
int64_t ReadClock() {
  timeval tv;
  hw::GetTimeOfDay(&tv);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// The engine paces its frames by reading the clock until a deadline passes. On the real clock such
// a wait (the third of readings back to back, and every one after it) sleeps until the clock's next
// millisecond first. Readings with anything between them (a register written, a device read, work
// that takes a while: a game timing its own work on the console's free clock) never sleep, and the
// virtual clock never does. (The real clock here is the test's own: every reading takes a
// microsecond, every sleep ends at once where it was asked to.)
TEST(EmulatedClock, AWaitOnTheRealClockSleepsToEachTick) {
  auto clock = std::make_shared<int64_t>(int64_t{1700000000} * 1000000 + 123);
  emu::Config config;
  config.realClock = [clock] { return ++*clock; };
  config.realSleepUntil = [clock](int64_t until) { *clock = std::max(*clock, until); };
  Machine m = Start(config);
  const int gpio = hw::OpenDev("/dev/GPIO", O_RDWR);
  struct Case {
    const char* between;
    std::function<void()> act;
    uint64_t sleeps;  // of twelve readings
  };
  const Case cases[] = {
      {"nothing", [] {}, 10},
      {"a system register written", [&] { m.sys.Wr(kCpuClock, kCpuClockClose); }, 0},
      {"a blitter register written", [&] { m.blit.Wr(kColour0, 0); }, 0},
      {"a button read",
       [&] {
         uint32_t mask;
         hw::ReadDev(gpio, &mask, 4);
       },
       0},
      {"a step of a game's simulation", [&] { *clock += 250; }, 0},
      {"a frame drawn into memory", [&] { *clock += 8000; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    m.sys.Wr(kCpuClock, kCpuClockClose);  // no row of readings begun before
    const uint64_t before = emu::ClockSleepCount();
    std::vector<int64_t> readings;
    for (int i = 0; i < 12; ++i) {
      if (i > 0) c.act();
      readings.push_back(ReadClock());
    }
    EXPECT_EQ(emu::ClockSleepCount() - before, c.sleeps);
    if (c.sleeps != 0) {
      for (size_t i = 2; i < readings.size(); ++i)
        EXPECT_EQ(readings[i] / 1000, readings[i - 1] / 1000 + 1) << i;  // the next millisecond
    }
    // Then a wait, begun by the last of those readings: its third reading sleeps (in a row that
    // goes on, every one does).
    const uint64_t waitBefore = emu::ClockSleepCount();
    ReadClock();
    ReadClock();
    EXPECT_EQ(emu::ClockSleepCount() - waitBefore, c.sleeps != 0 ? 2u : 1u);
  }

  // The machine's own clock and sleep: a reading that slept lies in a later millisecond than the
  // one before it. (A busy machine may break a row between two readings: the loop reads on.)
  Start(emu::Config{});
  int slept = 0;
  int64_t last = ReadClock();
  for (int i = 0; i < 1000000 && slept < 5; ++i) {
    const uint64_t before = emu::ClockSleepCount();
    const int64_t reading = ReadClock();
    if (emu::ClockSleepCount() != before) {
      EXPECT_GT(reading / 1000, last / 1000) << i;
      ++slept;
    }
    last = reading;
  }
  EXPECT_EQ(slept, 5);

  config = emu::Config{};
  config.virtualClock = true;
  config.clockStartMicros = 0;
  config.clockStepMicros = 100;
  Start(config);
  for (int64_t i = 0; i < 12; ++i) EXPECT_EQ(ReadClock(), i * 100);
  EXPECT_EQ(emu::ClockSleepCount(), 0u);
}

// The engine's frame waits begin right after a frame is shown and poll the clock until a deadline,
// the deadlines a frame period apart. Once three waits have kept such a rhythm the next one sleeps
// most of its way in one go, then to a margin before its deadline, and reads on without sleeping:
// it ends right at its deadline, as a spinning wait does, where a sleep to the clock's next tick
// would end it up to a tick late, and later still by a wake-up that comes late. The margin follows
// how late those wake-ups came: on a busier machine the waits soon end on time again. Waits out of
// rhythm go tick by tick. A frame period that shortens makes one wait late, by less than the
// change. A wall clock stepped back (by hand, NTP, a resumed machine) leaves the rhythm's deadline
// far ahead; the wait after it, whose deadline the engine then puts a frame away, sleeps no longer
// than a frame. (The real clock here is the test's own: every reading takes a microsecond, every
// sleep wakes late by the delay set.)
TEST(EmulatedClock, FrameWaitsInARhythmEndOnTime) {
  // The stand-in reads the test's clock twice for each reading of the engine's.
  constexpr int64_t kFrameWork = 3000, kReading = 2;
  auto clock = std::make_shared<int64_t>(int64_t{1700000000} * 1000000);
  auto wakeDelay = std::make_shared<int64_t>(80);
  emu::Config config;
  config.realClock = [clock] { return ++*clock; };
  config.realSleepUntil = [clock, wakeDelay](int64_t until) {
    *clock = std::max(*clock, until) + *wakeDelay;
  };
  Machine m = Start(config);
  const auto now = [] {
    timeval tv;
    hw::GetTimeOfDay(&tv);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
  };
  struct Wait {
    uint64_t sleeps;
    int64_t late;  // how long after its deadline the wait ended
  };
  int64_t deadline = now();
  // Frames as the engine's: drawn, the clock read, shown; then the wait for the frame's deadline,
  // the deadlines `periods` apart in turn.
  const auto frames = [&](int count, std::vector<int64_t> periods) {
    std::vector<Wait> waits;
    for (int i = 0; i < count; ++i) {
      *clock += kFrameWork;
      m.blit.Wr(kColour0, 0);
      now();
      m.sys.Wr(kDisplayStartHigh, kAHigh);
      const int64_t period = periods[static_cast<size_t>(i) % periods.size()];
      deadline += period;
      const uint64_t before = emu::ClockSleepCount();
      int64_t reading;
      for (;;) {
        reading = now();
        // The engine's guard: a deadline further ahead than a frame means the clock went back.
        if (deadline - reading > period) deadline = reading + period;
        if (reading > deadline) break;
      }
      waits.push_back({emu::ClockSleepCount() - before, reading - deadline});
    }
    return waits;
  };
  // Waits first to end: their sleeps within [fewest, most], each ending within `late` of its
  // deadline.
  const auto within = [](const std::vector<Wait>& waits, size_t first, size_t end, uint64_t fewest,
                         uint64_t most, int64_t late) {
    for (size_t i = first; i < end; ++i) {
      SCOPED_TRACE(testing::Message() << "wait " << i);
      EXPECT_GE(waits[i].sleeps, fewest);
      EXPECT_LE(waits[i].sleeps, most);
      EXPECT_LE(waits[i].late, late);
    }
  };
  const std::vector<Wait> even = frames(12, {16667});
  within(even, 0, 3, 12, 14, 1000 + 80);  // tick by tick
  within(even, 3, 12, 2, 2, kReading);    // in the rhythm: on time

  *wakeDelay = 250;  // a busier machine
  const std::vector<Wait> busy = frames(12, {16667});
  EXPECT_GT(busy[0].late, kReading);  // the sleep to the margin woke after it ...
  within(busy, 0, 1, 2, 2, 250);      // ... by less than the delay
  within(busy, 1, 12, 2, 2, kReading);
  *wakeDelay = 80;

  const std::vector<Wait> faster = frames(12, {10000});
  EXPECT_GT(faster[0].late, 1000 + 80);      // the old rhythm put its end too late ...
  EXPECT_LT(faster[0].late, 16667 - 10000);  // ... by less than the change
  within(faster, 1, 4, 1, 14, 1000 + 80);
  within(faster, 4, 12, 2, 2, kReading);  // a rhythm again

  const std::vector<Wait> uneven = frames(12, {16667, 25000});
  within(uneven, 3, 12, 12, 22, 1000 + 80);

  frames(4, {16667});
  *clock -= int64_t{3600} * 1000000;
  const std::vector<Wait> back = frames(6, {16667});
  for (const Wait& w : back) EXPECT_LE(w.late, 1000 + 80);
}

TEST(EmulatedSerialBus, AnswersWithTheIdentifier) {
  emu::Config config;
  const std::string id = "QUIBBLETON-TEST-ID-01234";
  config.serialId.assign(id.begin(), id.end());
  Machine m = Start(config);
  m.sys.Wr(kSerialStatus, kSerialStatusTransmit);
  m.sys.Wr(kSerialStatus, kSerialStatusReceive);
  std::string got;
  for (size_t i = 0; i < 24; ++i) {
    m.sys.Wr(kSerialControl, kSerialControlStep);
    EXPECT_NE(m.sys.Rd(kSerialControl) & kSerialReady, 0);
    EXPECT_EQ(m.sys.Rd(kSerialControl) & kSerialReady, 0);  // one acknowledgement per command
    got += static_cast<char>(m.sys.Rd(kSerialData) & 0xFF);
  }
  EXPECT_EQ(got, id);
  m = Start(emu::Config{});
  m.sys.Wr(kSerialControl, kSerialControlStep);
  EXPECT_EQ(m.sys.Rd(kSerialControl) & kSerialReady, 0);  // no identifier: no answer
}

std::vector<uint16_t> ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) || image.width != 320 ||
      image.height != 240) {
    return {};
  }
  std::vector<uint16_t> out(320 * 240);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint16_t>((rgb[i * 3] >> 3) << 11 | (rgb[i * 3 + 1] >> 2) << 5 |
                                   rgb[i * 3 + 2] >> 3);
  }
  return out;
}

TEST(InputScript, TriggersOnFramesAndReads) {
  TempDir dir;
  emu::Config config;
  config.script =
      "# comment\n"
      "frame 2 buttons +6   # right\n"
      "frame 3 buttons -6\n"
      "frame 3 buttons =0x100\n"
      "read 4 quit\n"
      "frame 1 touch 160 120\n"
      "frame 2 touch up\n"
      "frame 2 screenshot " +
      dir.path() +
      "/shot.png\n"
      "frame 4 raw 9 8 7\n"
      "frame 4 queue 1 2 3\n";
  Machine m = Start(config);
  const int gpio = hw::OpenDev("/dev/GPIO", O_RDWR);
  uint32_t mask = 0;
  auto frame = [&](uint16_t high) { m.sys.Wr(kDisplayStartHigh, high); };
  EXPECT_EQ(emu::Buttons(), 0u);
  emu::PhysToHost(kFrameBufferA)[0] = 0xF800;
  m.sys.Wr(kDisplayStartLow, kALow);
  frame(kAHigh);
  EXPECT_EQ(emu::Buttons(), 0u);
  uint16_t rx, ry;
  emu::ScreenToRaw(160, 120, &rx, &ry);
  const int touch = hw::OpenDev("/dev/touchscreen/wm97xx", O_RDONLY);
  uint8_t event[16];
  hw::ReadDev(touch, event, 16);
  EXPECT_EQ(event[0], 200);
  EXPECT_EQ(event[2] | event[3] << 8, rx);
  EXPECT_EQ(event[4] | event[5] << 8, ry);
  frame(kAHigh);
  EXPECT_EQ(emu::Buttons(), 1u << 6);
  hw::ReadDev(touch, event, 16);
  EXPECT_EQ(event[0] | event[1] << 8, 0);
  const std::vector<uint16_t> shot = ReadPng(dir.path() + "/shot.png");
  ASSERT_EQ(shot.size(), 320u * 240);
  EXPECT_EQ(shot[0], 0xF800);
  frame(kAHigh);
  EXPECT_EQ(emu::Buttons(), 0x100u);
  for (int i = 1; i <= 3; ++i) {
    hw::ReadDev(gpio, &mask, 4);
    EXPECT_EQ(mask, 0x100u) << i;
  }
  hw::ReadDev(gpio, &mask, 4);  // the fourth read: the quit combination
  EXPECT_EQ(mask, 0x30100u);
  frame(kAHigh);
  hw::ReadDev(touch, event, 16);
  EXPECT_EQ(event[0], 1);
  hw::ReadDev(touch, event, 16);
  EXPECT_EQ(event[0], 9);
}

TEST(InputScript, BadLinesAreReportedWithTheirNumberAndText) {
  const std::pair<const char*, const char*> bad[] = {
      {"frame x buttons +1", "the count after frame or read is a number from 0 up"},
      {"frame -1 quit", "the count after frame or read is a number from 0 up"},
      {"frame 99999999999999999999 quit", "the count after frame or read is a number from 0 up"},
      {"frame 5", "no action"},
      {"later 1 quit", "expected 'frame N ACTION' or 'read N ACTION'"},
      {"frame 1 buttons +40", "button bits are 0 to 31"},
      {"frame 1 buttons =0x100000000", "a button mask has 32 bits"},
      {"read 1 buttons 3", "buttons takes +BIT, -BIT or =MASK"},
      {"frame 1 buttons +", "buttons takes +BIT, -BIT or =MASK"},
      {"frame 1 touch 320 0", "touch needs a screen pixel: X 0 to 319, Y 0 to 239"},
      {"frame 1 touch 10 -1", "touch needs a screen pixel: X 0 to 319, Y 0 to 239"},
      {"frame 1 touch down", "touch takes X Y or up"},
      {"frame 1 raw 1 2", "raw samples are three 16-bit numbers"},
      {"frame 1 queue 1 2 65536", "raw samples are three 16-bit numbers"},
      {"frame 1 screenshot", "screenshot takes one file name"},
      {"frame 1 quit now", "quit takes nothing"},
      {"frame 1 jump", "unknown action"},
  };
  for (auto [line, fault] : bad) {
    emu::Config config = Lenient();
    // The faulty line comes after good ones and a comment; it is quoted as written.
    config.script =
        std::string("frame 1 quit\n# comment\n\t") + line + "   # why\r\nframe 2 quit\n";
    emu::Configure(config);
    ASSERT_EQ(emu::Errors().size(), 1u) << line;
    EXPECT_EQ(emu::Errors()[0],
              std::string("input script: line 3 \"") + line + "   # why\": " + fault);
  }
}

// In the program the stand-in is configured at the engine's first use of the machine: a bad script
// ends it there, with one line and status 1, before any frame.
TEST(InputScript, ABadScriptEndsTheRunBeforeItStarts) {
  TempDir dir;
  const std::string file = dir.path() + "/input.txt";
  std::ofstream(file) << "frame 3 quit\nframe 4 screenshot\n";
  const ChildResult r = RunInChild([&] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    emu::Config config;
    config.scriptFile = file;
    emu::Configure(config);
    std::puts("configured");
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, emu::kConfigurationFailure);
  EXPECT_EQ(r.out, "emulator: input script " + file +
                       ": line 2 \"frame 4 screenshot\": screenshot takes one file name\n");
  // Files it cannot take end it too, and never keep it waiting: a named pipe that nothing writes to,
  // a device that never ends.
  const std::string pipe = dir.path() + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::pair<std::string, std::string> unusable[] = {
      {dir.path() + "/none.txt", "cannot read the input script " + dir.path() + "/none.txt"},
      {dir.path(), "cannot read the input script " + dir.path()},
      {pipe,
       "the input script " + pipe + " sent nothing for 200 ms (a pipe that nothing writes to?)"},
      {"/dev/zero", "the input script /dev/zero is longer than 16777216 bytes"},
  };
  for (const auto& [path, fault] : unusable) {
    // Captured under a name of its own: the names check's parser (clang 14) refuses a lambda's
    // capture of a structured binding.
    const std::string& script = path;
    const ChildResult refused = RunInChild([&] {
      alarm(60);  // a run that waits fails rather than hangs
      dup2(STDOUT_FILENO, STDERR_FILENO);
      emu::Config config;
      config.scriptFile = script;
      config.scriptWaitMs = 200;
      emu::Configure(config);
    });
    EXPECT_EQ(refused.signal, 0) << path;
    EXPECT_EQ(refused.exitCode, emu::kConfigurationFailure) << path;
    EXPECT_EQ(refused.out, "emulator: " + fault + "\n");
  }
}

// A pipe that a program writes to is read to its end, however the writing and the opening meet.
TEST(InputScript, APipeIsReadToItsEnd) {
  TempDir dir;
  const std::string pipe = dir.path() + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const ChildResult r = RunInChild([&] {
    alarm(60);
    if (fork() == 0) {
      // The writer opens (waiting for the reader) and writes in two parts.
      alarm(60);
      const int fd = open(pipe.c_str(), O_WRONLY);
      const std::string first = "frame 2 buttons +4\n", second = "frame 3 quit\n";
      bool ok = write(fd, first.data(), first.size()) == static_cast<ssize_t>(first.size());
      usleep(20000);
      ok = ok && write(fd, second.data(), second.size()) == static_cast<ssize_t>(second.size());
      _exit(ok ? 0 : 1);
    }
    emu::Config config;
    config.scriptFile = pipe;
    Machine m = Start(config);
    for (int i = 0; i < 3; ++i) m.sys.Wr(kDisplayStartHigh, kAHigh);
    std::printf("%x\n", emu::Buttons());
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "30010\n");
}

// Numbers are decimal unless they begin with 0x: a leading zero is no octal.
TEST(InputScript, LeadingZerosAreDecimal) {
  emu::Config config;
  config.script = "frame 010 buttons =0x0F\n";
  Machine m = Start(config);
  for (int i = 1; i <= 9; ++i) m.sys.Wr(kDisplayStartHigh, kAHigh);
  EXPECT_EQ(emu::Buttons(), 0u);
  m.sys.Wr(kDisplayStartHigh, kAHigh);
  EXPECT_EQ(emu::Buttons(), 0x0Fu);
}

TEST(PngSink, WritesTheChosenFrames) {
  TempDir dir;
  emu::Config config;
  config.sink = emu::SinkKind::kPng;
  config.pngDirectory = dir.path();
  config.pngFrames = {2, 3};
  Machine m = Start(config);
  for (int i = 1; i <= 4; ++i) {
    emu::PhysToHost(kFrameBufferA)[i] = static_cast<uint16_t>(0x1111 * i);
    m.sys.Wr(kDisplayStartLow, kALow);
    m.sys.Wr(kDisplayStartHigh, kAHigh);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/frame-000001.png"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/frame-000004.png"));
  const std::vector<uint16_t> f3 = ReadPng(dir.path() + "/frame-000003.png");
  ASSERT_EQ(f3.size(), 320u * 240);
  EXPECT_EQ(f3[3], 0x3333);
  EXPECT_EQ(f3[4], 0);
  EXPECT_EQ(f3[2], 0x2222);
  EXPECT_EQ(ReadPng(dir.path() + "/frame-000002.png")[2], 0x2222);

  config.pngFrames.clear();
  config.pngEvery = 2;
  m = Start(config);
  for (int i = 1; i <= 4; ++i) m.sys.Wr(kDisplayStartHigh, kAHigh);
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/frame-000004.png"));
}

TEST(PngSink, CreatesItsFolderWithItsParents) {
  TempDir dir;
  emu::Config config;
  config.sink = emu::SinkKind::kPng;
  config.pngDirectory = dir.path() + "/runs/today";
  Machine m = Start(config);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/runs/today"));
  m.sys.Wr(kDisplayStartHigh, kAHigh);
  EXPECT_EQ(ReadPng(dir.path() + "/runs/today/frame-000001.png").size(), 320u * 240);

  // A folder that cannot be made is a configuration the run cannot start with.
  std::ofstream(dir.path() + "/file") << "x";
  config = Lenient();
  config.sink = emu::SinkKind::kPng;
  config.pngDirectory = dir.path() + "/file/frames";
  const std::string err = test_support::StderrOf([&] { emu::Configure(config); });
  ASSERT_EQ(emu::Errors().size(), 1u);
  EXPECT_EQ(
      emu::Errors()[0].rfind("cannot create the frame folder " + dir.path() + "/file/frames", 0),
      0u)
      << emu::Errors()[0];
  EXPECT_NE(err.find(emu::Errors()[0]), std::string::npos) << err;
}

// A frame that cannot be written whole (here: past a file size limit, as on a full disk) leaves no
// file under its name and an older file of that name as it was, and ends the run, saying why.
TEST(PngSink, AFrameIsWrittenWholeOrNotAtAll) {
  TempDir dir;
  std::ofstream(dir.path() + "/frame-000002.png") << "older run";
  const ChildResult r = RunInChild([&] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    emu::Config config;
    config.sink = emu::SinkKind::kPng;
    config.pngDirectory = dir.path();
    Machine m = Start(config);
    m.sys.Wr(kDisplayStartHigh, kAHigh);  // black: a small file
    uint16_t* a = emu::PhysToHost(kFrameBufferA);
    uint32_t noise = 12345;
    for (int i = 0; i < 320 * 240; ++i)
      a[i] = static_cast<uint16_t>((noise = noise * 1103515245u + 12345u) >> 16);
    test_support::ScopedFileSizeLimit limit(4096);
    if (!limit.ok()) std::puts("no limit");
    m.sys.Wr(kDisplayStartHigh, kAHigh);  // noise: far beyond the limit
    std::puts("[went on]");
    m.sys.Wr(kDisplayStartHigh, kAHigh);
  });
  EXPECT_EQ(r.exitCode, emu::kFrameWriteFailure) << r.out;
  EXPECT_EQ(r.out.find("[went on]"), std::string::npos) << r.out;
  EXPECT_EQ(ReadPng(dir.path() + "/frame-000001.png").size(), 320u * 240);
  std::ifstream older(dir.path() + "/frame-000002.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older run");
  EXPECT_EQ(r.out, "emulator: cannot write " + dir.path() +
                       "/frame-000002.png (File too large); the run ends\n");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u);  // no temporary file left behind
}

// A frame file that cannot be written is said once, with its reason, and none is written after it
// (the run goes on here only because the configuration asks it to). What stands under the name
// when it is no regular file is said as such: the system's "File exists" would blame a file.
TEST(PngSink, AFrameThatCannotBeWrittenIsSaidOnceWithItsReason) {
  struct Case {
    const char* what;
    const char* folderInTheWay;  // made inside the sink's folder
    const char* pipeInTheWay;    // made inside the sink's folder
    std::string script;          // in which DIR stands for the sink's folder
    std::string failed;          // the file that cannot be written (DIR too)
    const char* reason;
  };
  const Case cases[] = {
      {"a folder under a frame's name", "frame-000002.png", nullptr,
       "frame 3 screenshot DIR/shot.png", "DIR/frame-000002.png", "Is a directory"},
      {"a device under a screenshot's name", nullptr, nullptr,
       "frame 2 screenshot /dev/full\nframe 3 screenshot DIR/shot.png", "/dev/full",
       "a device stands under the name, not a regular file"},
      {"a pipe under a screenshot's name", nullptr, "pipe.png",
       "frame 2 screenshot DIR/pipe.png\nframe 3 screenshot DIR/shot.png", "DIR/pipe.png",
       "a pipe stands under the name, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto inDir = [&dir](std::string text) {
      for (size_t at; (at = text.find("DIR")) != std::string::npos;)
        text.replace(at, 3, dir.path());
      return text;
    };
    if (c.folderInTheWay != nullptr) std::filesystem::create_directory(dir / c.folderInTheWay);
    if (c.pipeInTheWay != nullptr) {
      ASSERT_EQ(mkfifo((dir / c.pipeInTheWay).c_str(), 0600), 0);
    }
    emu::Config config = Lenient();
    config.sink = emu::SinkKind::kPng;
    config.pngDirectory = dir.path();
    config.pngFrames = {1, 2, 4};
    config.script = inDir(c.script);
    Machine m = Start(config);
    const std::string err = test_support::StderrOf([&] {
      for (int i = 0; i < 4; ++i) m.sys.Wr(kDisplayStartHigh, kAHigh);
    });
    const std::string what = "cannot write " + inDir(c.failed) + " (" + c.reason + ")";
    EXPECT_EQ(emu::Errors(), std::vector<std::string>{what});
    EXPECT_EQ(err, "emulator: " + what + "\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "frame-000001.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "shot.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "frame-000004.png"));
  }
}

// A screenshot's folders are made with their parents before the run, as the PNG sink's are; one
// that cannot be made is a configuration the run cannot start with.
TEST(PngSink, ScreenshotsMakeTheirFolders) {
  TempDir dir;
  emu::Config config = Lenient();
  config.script = "frame 2 screenshot " + dir.path() + "/shots/today/two.png\n";
  Machine m = Start(config);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "shots/today"));
  emu::PhysToHost(kFrameBufferA)[5] = 0x1234;
  m.sys.Wr(kDisplayStartLow, kALow);
  for (int i = 0; i < 2; ++i) m.sys.Wr(kDisplayStartHigh, kAHigh);
  EXPECT_TRUE(emu::Errors().empty());
  EXPECT_EQ(ReadPng(dir.path() + "/shots/today/two.png")[5], 0x1234);

  std::ofstream(dir.path() + "/file") << "x";
  config = Lenient();
  config.script = "frame 2 screenshot " + dir.path() + "/file/shots/two.png\n";
  const std::string err = test_support::StderrOf([&] { emu::Configure(config); });
  ASSERT_EQ(emu::Errors().size(), 1u);
  EXPECT_EQ(emu::Errors()[0].rfind(
                "cannot create the screenshot folder " + dir.path() + "/file/shots (", 0),
            0u)
      << emu::Errors()[0];
  EXPECT_EQ(err, "emulator: " + emu::Errors()[0] + "\n");
}

bool WriteTestFrame(const std::string& path) {
  std::vector<uint16_t> frame(320 * 240);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>(i * 37);
  return emu::WriteFramePng(path, frame);
}

TEST(PngSink, FrameFilesKeepTheRulesOfEveryReplacement) {
  test_support::ExpectReplacementRules(WriteTestFrame);
}

TEST(PngSink, FrameFilesRewriteAnotherUsersFileInASharedStickyFolder) {
  test_support::ExpectStickyFolderFallback(WriteTestFrame);
}

TEST(PngSink, AFrameFileRewrittenInPlaceKeepsTheOldOneWhenStoppedByALimit) {
  test_support::ExpectRewriteInPlaceStoppedByALimitKeepsTheOldFile(WriteTestFrame);
}

TEST(ConfigFiles, LieUnderTheHostRoot) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/etc");
  std::ofstream(dir.path() + "/etc/pointercal") << "1 2 3 4 5 6 7";
  emu::Config config;
  config.hostRoot = dir.path();
  emu::Configure(config);
  FILE* f = hw::OpenConfig("/etc/pointercal", "r");
  ASSERT_NE(f, nullptr);
  char text[32] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text - 1, f), 13u);
  std::fclose(f);
  EXPECT_STREQ(text, "1 2 3 4 5 6 7");
}

using test_support::ScopedEnv;

TEST(Environment, Variables) {
  TempDir dir;
  const std::string script = dir.path() + "/input.txt";
  std::ofstream(script) << "frame 1 quit\n";
  {
    ScopedEnv display("DISPLAY", nullptr);
    const emu::Config defaults = emu::ConfigFromEnvironment();
    EXPECT_EQ(defaults.sink, emu::SinkKind::kNone);
    EXPECT_FALSE(defaults.virtualClock);
    EXPECT_TRUE(defaults.strict);
  }
  {
    ScopedEnv d("QUIBBLETON_DISPLAY", ("png:" + dir.path() + ":frames=3,5").c_str());
    ScopedEnv s("QUIBBLETON_SCRIPT", script.c_str());
    ScopedEnv c("QUIBBLETON_CLOCK", "virtual:1000:50");
    ScopedEnv a("QUIBBLETON_ABSENT", "touch,mmuhack");
    ScopedEnv b("QUIBBLETON_BLIT_BUSY", "4");
    ScopedEnv t("QUIBBLETON_STRICT", "0");
    ScopedEnv v("QUIBBLETON_VSYNC", "realtime");
    ScopedEnv i("QUIBBLETON_DEVICE_ID", "ABC");
    const emu::Config c2 = emu::ConfigFromEnvironment();
    EXPECT_EQ(c2.sink, emu::SinkKind::kPng);
    EXPECT_EQ(c2.pngDirectory, dir.path());
    EXPECT_EQ(c2.pngFrames, (std::vector<uint64_t>{3, 5}));
    EXPECT_EQ(c2.scriptFile, script);
    EXPECT_TRUE(c2.virtualClock);
    EXPECT_EQ(c2.clockStartMicros, 1000000);
    EXPECT_EQ(c2.clockStepMicros, 50);
    EXPECT_FALSE(c2.touchPresent);
    EXPECT_FALSE(c2.mmuhackPresent);
    EXPECT_TRUE(c2.gpioPresent);
    EXPECT_EQ(c2.busyReads, 4u);
    EXPECT_FALSE(c2.strict);
    EXPECT_EQ(c2.vsync, emu::VsyncMode::kRealtime);
    ASSERT_EQ(c2.serialId.size(), 24u);
    EXPECT_EQ(c2.serialId[2], 'C');
    EXPECT_EQ(c2.serialId[3], 0);
  }
  {
    ScopedEnv d("QUIBBLETON_DISPLAY", "window:scale=3");
    EXPECT_EQ(emu::ConfigFromEnvironment().sink, emu::SinkKind::kWindow);
    EXPECT_EQ(emu::ConfigFromEnvironment().windowScale, 3);
  }
  // Values not understood leave the defaults.
  ScopedEnv display("DISPLAY", nullptr);
  for (const char* v : {"png", "window:scale=0", "screen", "png:/x:every=0"}) {
    ScopedEnv d("QUIBBLETON_DISPLAY", v);
    const std::string err = test_support::StderrOf(
        [&] { EXPECT_EQ(emu::ConfigFromEnvironment().sink, emu::SinkKind::kNone) << v; });
    EXPECT_NE(err.find("not understood"), std::string::npos) << v;
  }
}

// A clock that cannot run is refused as any value not understood: one that never moves on would hold
// the engine in its first wait for good, and one that starts beyond half its range could run out.
TEST(Environment, ClockSettings) {
  struct Case {
    const char* value;
    bool virtualClock;
    int64_t startMicros, stepMicros;  // when virtual
  };
  const Case cases[] = {
      {"real", false, 0, 0},
      {"virtual", true, 1700000000LL * 1000000, 100},
      {"virtual:0:1", true, 0, 1},
      {"virtual:4611686018427387:1000000000", true, 4611686018427387000, 1000000000},
      {"virtual:soon", false, 0, 0},
      {"virtual:0:0", false, 0, 0},
      {"virtual:1000:0", false, 0, 0},
      {"virtual:4611686018427388:100", false, 0, 0},
      {"virtual:9223372036854775:100", false, 0, 0},
      {"virtual:0:1000000001", false, 0, 0},
  };
  for (const Case& c : cases) {
    ScopedEnv clock("QUIBBLETON_CLOCK", c.value);
    ScopedEnv display("QUIBBLETON_DISPLAY", "none");
    emu::Config config;
    const std::string err = test_support::StderrOf([&] { config = emu::ConfigFromEnvironment(); });
    EXPECT_EQ(config.virtualClock, c.virtualClock) << c.value;
    const bool refused = !c.virtualClock && std::string(c.value) != "real";
    EXPECT_EQ(err, refused ? "emulator: QUIBBLETON_CLOCK=\"" + std::string(c.value) +
                                 "\" not understood; the default holds\n"
                           : "")
        << c.value;
    if (c.virtualClock) {
      EXPECT_EQ(config.clockStartMicros, c.startMicros) << c.value;
      EXPECT_EQ(config.clockStepMicros, c.stepMicros) << c.value;
    }
  }
}

// A run that shows its frames nowhere without being asked to says so once, at its start, and how to
// see them; one that chose a sink, or nowhere, says nothing.
TEST(Environment, FramesThatGoNowhereAreNamed) {
  const std::string said =
      "emulator: no DISPLAY, so the frames go nowhere (a window needs DISPLAY; "
      "QUIBBLETON_DISPLAY=png:DIR writes them as PNG files, =none without this line)\n";
  struct Case {
    const char* display;
    const char* sink;
    std::string err;
  };
  const Case cases[] = {
      {nullptr, nullptr, said},
      {nullptr, "none", ""},
      {nullptr, "window", ""},
      {":0", nullptr, ""},
      {nullptr, "png:/tmp/x", ""},
      {nullptr, "screen",
       "emulator: QUIBBLETON_DISPLAY=\"screen\" not understood; the default holds\n" + said},
  };
  for (const Case& c : cases) {
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv sink("QUIBBLETON_DISPLAY", c.sink);
    EXPECT_EQ(test_support::StderrOf([] { emu::ConfigFromEnvironment(); }), c.err)
        << (c.display != nullptr ? c.display : "-") << " " << (c.sink != nullptr ? c.sink : "-");
  }
}

}  // namespace

}  // namespace emulator_test
