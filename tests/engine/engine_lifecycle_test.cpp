#include "engine/engine_lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console_screen.h"
#include "engine/frame_step.h"
#include "graphics2d/graphics_commands.h"
#include "graphics2d/graphics_device.h"
#include "input/input_commands.h"
#include "platform/emulator.h"
#include "runtime/frame_hook.h"
#include "runtime/isaac_random.h"
#include "runtime/program.h"
#include "sound/sound_system.h"
#include "tests/runtime/child_process.h"
#include "tests/test_support/captured_output.h"

namespace engine_lifecycle_test {

namespace {

TEST(EngineStartup, SeedIsTheClocksLowWordAsASignedNumber) {
  const std::pair<double, int32_t> cases[] = {
      {1000.0, 1000},
      {2147483647.0, 2147483647},
      {2147483648.0, INT32_MIN},
      {4294967296.0 + 5.0, 5},
      {1765000000123.75, static_cast<int32_t>(static_cast<uint32_t>(1765000000123ULL))},
      {NAN, 0},
  };
  for (auto [clock, seed] : cases) EXPECT_EQ(SeedFromClock(clock), seed) << clock;
}

TEST(EngineStartup, ClockAt2147483647GivesTheKnownSequence) {
  IsaacSeed(SeedFromClock(2147483647.0));
  const int expected[] = {1, 3, 1, 7, 0, 8, 5, 0, 8, 4, 5, 7};
  for (int e : expected) EXPECT_EQ(RandomUpTo(9), e);
}

TEST(FrameStep, QuitComboSwitchTable) {
  const std::pair<double, uint8_t> cases[] = {{0.5, 1}, {0.0, 0}, {NAN, 1}, {-0.0, 0}, {-3, 1}};
  for (auto [x, on] : cases) {
    SetQuitCombo(x);
    EXPECT_EQ(QuitComboEnabled, on) << x;
  }
  SetQuitCombo(1);
}

TEST(FrameStep, FrameTimeIsOneWhenNoTimePassedOrTheClockWentBack) {
  ResetFrameTimers();
  EXPECT_EQ(QueryFrameTime(), 1.0);
  const std::pair<double, double> cases[] = {{100.0, 116.5}, {100.0, 50.0}, {100.0, NAN}};
  const double results[] = {16.5, 1.0, 1.0};
  for (int i = 0; i < 3; ++i) {
    FrameTimeBefore = cases[i].first;
    FrameTimeNow = cases[i].second;
    EXPECT_EQ(QueryFrameTime(), results[i]) << i;
  }
}

TEST(FrameStep, BusyWaitWithNothingToWaitForReturns) {
  ResetFrameTimers();
  for (double ms : {0.0, -5.0, double(NAN), -1e300}) BusyWaitMilliseconds(ms);
  BusyWaitMilliseconds(1.0);
  EXPECT_GE(QueryElapsedTime(), 1.0);
}

// Start-up in a child: the devices exist between start-up and shutdown, and a second shutdown finds
// nothing left and prints only its first line.
TEST(EngineLifeCycle, StartupThenShutdownTwice) {
  const ChildResult r = RunInChild([] {
    emu::Configure(emu::Config{});  // no display, whatever the environment says
    ProjectScreenWidth = 320;
    ProjectScreenHeight = 240;
    ProjectFrameRate = 60;
    ProjectFullScreen = 1;
    EngineStartup();
    std::printf("devices %d %d %d\n", SoundDevice != nullptr, SoundSlots != nullptr,
                Mix_QuerySpec(nullptr, nullptr, nullptr));
    EngineShutdown();
    std::printf("devices %d %d %d\n", SoundDevice != nullptr, SoundSlots != nullptr,
                Mix_QuerySpec(nullptr, nullptr, nullptr));
    EngineShutdown();
    std::fflush(stdout);
    _exit(0);  // the end-of-program sequence registered by start-up is not wanted here
  });
  const std::string init = "Init OK\n";
  const size_t at = r.out.find(init);
  ASSERT_NE(at, std::string::npos) << r.out;
  // The screen's opening lines come first, then the directory search, then the font's lookup.
  const size_t screen = r.out.find("BackBuffer is ");
  const size_t directory = r.out.find("get pid\nread link\nexepath via /proc/ = ");
  const size_t font = r.out.find("smalfont.bmp");
  EXPECT_LT(screen, directory) << r.out;
  EXPECT_LT(directory, font) << r.out;
  EXPECT_LT(font, at) << r.out;
  EXPECT_EQ(r.out.substr(at), init + "devices 1 1 1\nshutdown\ndevices 0 0 0\nshutdown\n");
}

// Without a screen the game would run unseen for ever: start-up ends the program instead, through
// the end-of-program sequence, with the status of a console that cannot show anything.
TEST(EngineLifeCycle, AScreenThatCannotOpenEndsTheProgram) {
  const ChildResult r = RunInChild([] {
    emu::Config config;
    config.memDenied = true;  // as on the console without rights to /dev/mem
    emu::Configure(config);
    ProjectScreenWidth = 320;
    ProjectScreenHeight = 240;
    ProjectFrameRate = 60;
    EngineStartup();
    std::puts("start-up returned");
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 42) << r.out;
  EXPECT_EQ(r.out.rfind("Cannot open /dev/mem\nCannot open the screen\nshutdown\n", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("\nexit\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("start-up returned"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Init OK"), std::string::npos) << r.out;
}

// The per-frame step with the stand-in's buttons and virtual clock.
class FrameStepOnTheStandIn : public testing::Test {
 protected:
  void SetUp() override {
    emu::Config config;
    config.virtualClock = true;
    config.clockStartMicros = 2147483647LL * 1000;
    config.clockStepMicros = 250;
    emu::Configure(config);
    InputDevice = new ConsoleInput;
    test_support::StdoutOf([] { InputDevice->Open(); });
    SetQuitCombo(1);
    InstallEngineHooks();
  }
  void TearDown() override {
    InputDevice->Close();
    delete InputDevice;
    InputDevice = nullptr;
    SetQuitCombo(1);
  }
};

TEST_F(FrameStepOnTheStandIn, TimersFollowTheClock) {
  EXPECT_EQ(SeedFromClock(EngineClockNow()), 2147483647);
  ResetFrameTimers();
  EXPECT_EQ(QueryFrameTime(), 1.0);
  const uint64_t reads = emu::ButtonReadCount();
  PresentFrame();
  EXPECT_EQ(emu::ButtonReadCount(), reads + 1);
  EXPECT_EQ(InputDevice->freshFrame, 1);
  // Each clock reading moves the virtual clock on by 0.25 ms.
  EXPECT_EQ(QueryFrameTime(), 0.25);
  const double elapsed = QueryElapsedTime();
  EXPECT_EQ(elapsed, 0.5);
  BusyWaitMilliseconds(10);
  EXPECT_GE(QueryElapsedTime(), elapsed + 10.0);
  EXPECT_LE(QueryElapsedTime(), elapsed + 11.0);
}

TEST_F(FrameStepOnTheStandIn, QuitCombinationEndsTheProgramWithStatusZero) {
  struct Case {
    uint32_t mask;
    double enabled;
    bool ends;
  } cases[] = {{(1u << 16) | (1u << 17), 1, true},
               {1u << 16, 1, false},
               {1u << 17, 1, false},
               {(1u << 16) | (1u << 17), 0, false}};
  for (const Case& c : cases) {
    const ChildResult r = RunInChild([&c] {
      SetEngineShutdownHook([] { std::puts("shutdown"); });
      SetQuitCombo(c.enabled);
      RecordError(9);  // the combination ends the program as an orderly end
      emu::SetButtons(c.mask);
      PresentFrame();
      std::puts("frame done");
      std::fflush(stdout);
      _exit(3);
    });
    EXPECT_EQ(r.exitCode, c.ends ? 0 : 3) << c.mask << " " << c.enabled;
    EXPECT_EQ(r.out.rfind(c.ends ? "shutdown\n" : "frame done\n", 0), 0u) << r.out;
  }
}

// A busy wait polls the quit combination, so even an endless one can be left.
TEST_F(FrameStepOnTheStandIn, BusyWaitEndsOnTheQuitCombination) {
  const ChildResult r = RunInChild([] {
    SetEngineShutdownHook([] { std::puts("shutdown"); });
    emu::Configure([] {
      emu::Config c = emu::CurrentConfig();
      c.script = "read 50 quit\n";
      return c;
    }());
    ResetFrameTimers();
    BusyWaitMilliseconds(1e300);
    std::puts("wait returned");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("shutdown\n", 0), 0u) << r.out;
}


// Sleeps on the virtual clock: each reading moves it on by 0.25 ms, each sleep by its duration.
TEST_F(FrameStepOnTheStandIn, SleepsConvertWithoutWrapping) {
  const struct {
    double ms;
    double slept;
  } cases[] = {{2500, 2500}, {0.9, 0}, {-5, 0}, {NAN, 0}, {1e12, 4294967295.0}};
  for (const auto& c : cases) {
    const double before = EngineClockNow();
    SleepMillisecondsValue(c.ms);
    EXPECT_EQ(EngineClockNow() - before, c.slept + 0.25) << c.ms;
  }
}

// Without the button device there is nothing to poll: the busy wait reads no buttons (each failed
// read would print a line, thousands of times a millisecond).
TEST_F(FrameStepOnTheStandIn, BusyWaitWithoutTheButtonDevicePrintsNothing) {
  InputDevice->Close();
  emu::Config config = emu::CurrentConfig();
  config.gpioPresent = false;
  emu::Configure(config);
  test_support::StdoutOf([] { InputDevice->Open(); });
  ResetFrameTimers();
  EXPECT_EQ(test_support::StdoutOf([] { BusyWaitMilliseconds(10); }), "");
  EXPECT_GE(QueryElapsedTime(), 10.0);
}

// The "Loading..." screen: the text lies inside its box, centred for the current font's glyph size.
TEST(EngineLifeCycle, LoadingScreenIsCentred) {
  const ChildResult r = RunInChild([] {
    emu::Config config;
    config.virtualClock = true;
    emu::Configure(config);
    ProjectScreenWidth = 320;
    ProjectScreenHeight = 240;
    ProjectFrameRate = 60;
    ProjectFullScreen = 1;
    EngineStartup();
    double gw = 0, gh = 0;
    QueryFontSize(gw, gh);
    const std::vector<uint16_t>& frame = emu::DisplayedFrame();
    int minX = 320, minY = 240, maxX = -1, maxY = -1;
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        if (frame[static_cast<size_t>(y) * 320 + static_cast<size_t>(x)] == frame[0]) continue;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
    const double x0 = (320 - 10 * gw) * 0.5, y0 = (240 - gh) * 0.5;
    std::printf("\nRESULT %d %d %d %d %d\n", gw > 0 && gh > 0, minX >= static_cast<int>(x0),
                maxX < static_cast<int>(x0 + 10 * gw), minY >= static_cast<int>(y0),
                maxY < static_cast<int>(y0 + gh));
    std::printf("box %d..%d x %d..%d, glyph %gx%g\n", minX, maxX, minY, maxY, gw, gh);
    std::fflush(stdout);
    _exit(0);
  });
  EXPECT_NE(r.out.find("\nRESULT 1 1 1 1 1\n"), std::string::npos) << r.out;
}


// With the 2D device at 60 frames a second, sixty per-frame steps take one second of the clock.
TEST_F(FrameStepOnTheStandIn, SixtyFramesASecond) {
  test_support::StdoutOf([] {
    GraphicsDevice = new OpenGLRainbows;
    GraphicsDevice->OpenScreen(0, 320, 240, 0, 60, 0, 1);
  });
  PresentFrame();  // the first deadline is set from here on
  ResetFrameTimers();
  const uint64_t frames = emu::FrameCount();
  for (int i = 0; i < 60; ++i) PresentFrame();
  EXPECT_EQ(emu::FrameCount(), frames + 60);
  EXPECT_NEAR(QueryElapsedTime(), 1000.0, 1000.0 / 60.0);
  EXPECT_NEAR(QueryFrameTime(), 1000.0 / 60.0, 1.0);
  test_support::StdoutOf([] {
    delete GraphicsDevice;
    GraphicsDevice = nullptr;
    ConsoleScreen::Close();
  });
}

}  // namespace

}  // namespace engine_lifecycle_test
