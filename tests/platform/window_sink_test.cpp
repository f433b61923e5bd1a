// The window sink on a real X server (CI runs this under Xvfb): frames reach the window, and the
// window's keyboard and mouse reach the emulated devices.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/emulator.h"
#include "platform/hw.h"
#include "tests/test_support/captured_output.h"
#include "tests/test_support/scoped_env.h"
#include "tests/test_support/x_display.h"

namespace {

class WindowSinkTest : public testing::Test {
 protected:
  void SetUp() override {
    QB_SKIP_WITHOUT_X_DISPLAY();
    emu::Config config;
    config.sink = emu::SinkKind::kWindow;
    config.windowScale = 2;
    emu::Configure(config);
    mem = hw::OpenDev("/dev/mem", O_RDWR);
    sys.base = hw::MapPhys(mem, hw::kSysRegPhysical, hw::kSysRegSize);
    gpio = hw::OpenDev("/dev/GPIO", O_RDWR);
    touch = hw::OpenDev("/dev/touchscreen/wm97xx", O_RDONLY);
  }
  void TearDown() override { emu::Configure(emu::Config{}); }  // closes the window
  void ShowFrame() {
    sys.Wr(hw::sysreg::kDisplayStartLow, hw::kFrameBufferA & 0xFFFF);
    sys.Wr(hw::sysreg::kDisplayStartHigh, hw::kFrameBufferA >> 16);
  }
  uint32_t ReadButtons() {
    uint32_t mask = 0;
    for (int i = 0; i < 16; ++i)
      hw::ReadDev(gpio, &mask, 4);  // events are looked at every few reads
    return mask;
  }
  uint32_t ReadButtonsOnce() {
    uint32_t mask = 0;
    hw::ReadDev(gpio, &mask, 4);
    return mask;
  }
  uint16_t ReadPressure() {
    uint8_t event[16] = {};
    hw::ReadDev(touch, event, 16);
    return static_cast<uint16_t>(event[0] | event[1] << 8);
  }
  int mem = -1, gpio = -1, touch = -1;
  hw::Regs16 sys{nullptr};
};

void PushKey(SDLKey k, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = k;
  SDL_PushEvent(&e);
}

void PushMouseButton(bool down, int x, int y) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = static_cast<Uint16>(x);
  e.button.y = static_cast<Uint16>(y);
  SDL_PushEvent(&e);
}

TEST_F(WindowSinkTest, ShowsTheFrameScaled) {
  uint16_t* a = emu::PhysToHost(hw::kFrameBufferA);
  a[0] = 0xF800;
  a[320 * 10 + 20] = 0x07E0;
  ShowFrame();
  ASSERT_TRUE(emu::WindowOpen());
  SDL_Surface* s = SDL_GetVideoSurface();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->w, 640);
  EXPECT_EQ(s->h, 480);
  auto pixel = [&](int x, int y) {
    Uint32 v = 0;
    std::memcpy(&v, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel,
                s->format->BytesPerPixel);
    Uint8 r, g, b;
    SDL_GetRGB(v, s->format, &r, &g, &b);
    return std::array<int, 3>{r >> 3, g >> 2, b >> 3};
  };
  EXPECT_EQ(pixel(1, 1), (std::array<int, 3>{31, 0, 0}));
  EXPECT_EQ(pixel(41, 21), (std::array<int, 3>{0, 63, 0}));
  EXPECT_EQ(pixel(42, 21), (std::array<int, 3>{0, 0, 0}));
}

// On a display of 24 or 32 bits the window shows each RGB565 colour as the 16-bit window it once
// was had SDL show it: every channel shifted up with its low bits zero, so white is 248, 252, 248
// (the frame files widen their channels otherwise; the window's colours stay as they were).
TEST_F(WindowSinkTest, ColoursAsA16BitWindowShowedThem) {
  struct Case {
    uint16_t colour;
    std::array<int, 3> rgb;
  };
  const Case cases[] = {
      {0xFFFF, {248, 252, 248}}, {0x0000, {0, 0, 0}},       {0xF800, {248, 0, 0}},
      {0x07E0, {0, 252, 0}},     {0x001F, {0, 0, 248}},     {0x8410, {128, 128, 128}},
      {0x0821, {8, 4, 8}},       {0x7BEF, {120, 124, 120}},
  };
  uint16_t* a = emu::PhysToHost(hw::kFrameBufferA);
  for (size_t i = 0; i < std::size(cases); ++i) a[i] = cases[i].colour;
  ShowFrame();
  ASSERT_TRUE(emu::WindowOpen());
  SDL_Surface* s = SDL_GetVideoSurface();
  ASSERT_NE(s, nullptr);
  if (s->format->BytesPerPixel < 3) GTEST_SKIP() << "the display has fewer than 24 bits a pixel";
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (int dx = 0; dx < 2; ++dx) {  // both pixels of the scaled one
      const int x = static_cast<int>(i) * 2 + dx;
      Uint32 v = 0;
      std::memcpy(&v, static_cast<uint8_t*>(s->pixels) + x * s->format->BytesPerPixel,
                  s->format->BytesPerPixel);
      const SDL_PixelFormat& f = *s->format;
      const std::array<int, 3> rgb = {static_cast<int>((v & f.Rmask) >> f.Rshift),
                                      static_cast<int>((v & f.Gmask) >> f.Gshift),
                                      static_cast<int>((v & f.Bmask) >> f.Bshift)};
      EXPECT_EQ(rgb, cases[i].rgb) << std::hex << cases[i].colour;
    }
  }
}

TEST_F(WindowSinkTest, KeysMouseAndClosing) {
  ShowFrame();
  ASSERT_TRUE(emu::WindowOpen());
  // Frames pass between the presses and the releases: a press is seen through a whole frame.
  auto twoFrames = [&] {
    ShowFrame();
    ShowFrame();
  };
  PushKey(SDLK_UP, true);
  PushKey(SDLK_LEFT, true);
  PushKey(SDLK_z, true);
  EXPECT_EQ(ReadButtons(), (1u << 1) | (1u << 12));  // two arrows: the diagonal bit alone
  twoFrames();
  PushKey(SDLK_LEFT, false);
  PushKey(SDLK_z, false);
  PushKey(SDLK_RETURN, true);
  EXPECT_EQ(ReadButtons(), (1u << 0) | (1u << 8));
  twoFrames();
  PushKey(SDLK_UP, false);
  PushKey(SDLK_RETURN, false);
  EXPECT_EQ(ReadButtons(), 0u);

  PushMouseButton(true, 200, 100);
  ReadButtons();
  uint8_t event[16];
  ASSERT_EQ(hw::ReadDev(touch, event, 16), 16);
  uint16_t rx, ry;
  emu::ScreenToRaw(100, 50, &rx, &ry);
  EXPECT_EQ(event[0] | event[1] << 8, 200);
  EXPECT_EQ(event[2] | event[3] << 8, rx);
  EXPECT_EQ(event[4] | event[5] << 8, ry);

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_EQ(ReadButtons() & (3u << 16), 3u << 16);  // closing the window is the quit combination
}

// A game reads the buttons at many points of each frame and asks for a key at one of them. A tap
// shorter than a frame (its press and its release taken from the window together) is seen down
// through one whole frame wherever in the frame it comes, and up after that frame; so is a click.
TEST_F(WindowSinkTest, ATapShorterThanAFrameIsSeenThroughAWholeFrame) {
  ShowFrame();
  ASSERT_TRUE(emu::WindowOpen());
  constexpr int kReadsPerFrame = 24;  // past the reads between two looks at the window's events
  struct Case {
    const char* what;
    std::function<void(bool)> press;
    std::function<bool()> down;  // one read of the device
  };
  const Case cases[] = {
      {"Up", [](bool d) { PushKey(SDLK_UP, d); }, [&] { return ReadButtonsOnce() == 1u; }},
      {"Escape", [](bool d) { PushKey(SDLK_ESCAPE, d); },
       [&] { return ReadButtonsOnce() == 3u << 16; }},
      {"click", [](bool d) { PushMouseButton(d, 100, 80); }, [&] { return ReadPressure() != 0; }},
  };
  for (const Case& c : cases) {
    for (int at = 0; at <= kReadsPerFrame; ++at) {  // the read before which it comes; last: a flip
      SCOPED_TRACE(testing::Message() << c.what << " before read " << at);
      std::vector<int> seen;  // per frame, the reads that saw it down
      for (int frame = 0; frame < 4; ++frame) {
        int count = 0;
        for (int r = 0; r < kReadsPerFrame; ++r) {
          if (frame == 0 && r == at) {
            c.press(true);
            c.press(false);
          }
          count += c.down() ? 1 : 0;
        }
        if (frame == 0 && at == kReadsPerFrame) {
          c.press(true);
          c.press(false);
        }
        ShowFrame();
        seen.push_back(count);
      }
      const auto whole = std::find(seen.begin(), seen.end(), kReadsPerFrame);
      ASSERT_TRUE(whole != seen.end()) << testing::PrintToString(seen);
      EXPECT_TRUE(std::all_of(whole + 1, seen.end(), [](int n) { return n == 0; }));
    }
  }
  // A loop that waits for the release without showing frames ends all the same.
  PushKey(SDLK_z, true);
  PushKey(SDLK_z, false);
  int reads = 0;
  while (ReadButtonsOnce() != 0 || reads < 16) ASSERT_LT(++reads, 100000);
  // A press longer than a frame ends with its release.
  PushKey(SDLK_z, true);
  ReadButtons();
  ShowFrame();
  ShowFrame();
  PushKey(SDLK_z, false);
  ShowFrame();
  EXPECT_EQ(ReadButtonsOnce(), 0u);
}

// On the virtual clock the frames would follow each other as fast as they are drawn: a recording
// played back in the window flashed by. The window shows them at the console's pace instead, each
// a 60th of a second of the machine's time after the one before it (a frame drawn more than a
// frame late starts that count afresh), while the virtual clock reads as in any other run, so
// the run repeats frame for frame. Runs that keep their frames elsewhere are not paced. (The
// machine's clock here is the test's own: each frame takes 2 ms to draw, the sixth 40 ms.)
TEST_F(WindowSinkTest, OnTheVirtualClockTheWindowShowsTheConsolesPace) {
  struct Run {
    std::vector<int64_t> readings;  // of the virtual clock, one a frame
    std::vector<int64_t> sleeps;    // the machine's clock at the end of each sleep
  };
  static constexpr int64_t kStart = 5000000;
  const auto run = [this](emu::SinkKind sink) {
    auto machine = std::make_shared<int64_t>(kStart);
    auto result = std::make_shared<Run>();
    emu::Config config;
    config.sink = sink;
    config.virtualClock = true;
    config.realClock = [machine] { return *machine; };
    config.realSleepUntil = [machine, result](int64_t until) {
      result->sleeps.push_back(until);
      *machine = std::max(*machine, until);
    };
    emu::Configure(config);
    mem = hw::OpenDev("/dev/mem", O_RDWR);
    sys.base = hw::MapPhys(mem, hw::kSysRegPhysical, hw::kSysRegSize);
    for (int i = 0; i < 10; ++i) {
      *machine += i == 5 ? 40000 : 2000;
      timeval now;
      hw::GetTimeOfDay(&now);
      result->readings.push_back(static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec);
      ShowFrame();
    }
    return *result;
  };
  const Run none = run(emu::SinkKind::kNone);
  const Run window = run(emu::SinkKind::kWindow);
  ASSERT_TRUE(emu::WindowOpen());
  EXPECT_EQ(window.readings, none.readings);
  EXPECT_TRUE(none.sleeps.empty());
  // Frames 2 to 5 a 60th of a second apart from the first, shown 2 ms after its start; the sixth,
  // late, at once; the rest from it.
  const int64_t first = kStart + 2000, sixth = first + 4 * 1000000 / 60 + 40000;
  std::vector<int64_t> paced;
  for (int64_t i = 1; i <= 4; ++i) paced.push_back(first + i * 1000000 / 60);
  for (int64_t i = 1; i <= 4; ++i) paced.push_back(sixth + i * 1000000 / 60);
  EXPECT_EQ(window.sleeps, paced);
}

// Without a display, or with an SDL driver that draws into the terminal or nowhere, there is no
// window: the display registers cannot be mapped (the engine then cannot open its screen), and
// nothing is written to the terminal.
TEST(WindowSink, NoWindowNoDisplayRegisters) {
  using test_support::ScopedEnv;
  const char* display = getenv("DISPLAY");
  struct Case {
    const char* display;
    const char* driver;
    const char* why;
  };
  const Case cases[] = {
      {nullptr, nullptr, "cannot open the window ("},
      {display, "caca", "cannot open the window (SDL's video driver \"caca\" shows no window)"},
      {display, "dummy", "cannot open the window (SDL's video driver \"dummy\" shows no window)"},
  };
  for (const Case& c : cases) {
    ScopedEnv d("DISPLAY", c.display);
    ScopedEnv v("SDL_VIDEODRIVER", c.driver);
    emu::Config config;
    config.sink = emu::SinkKind::kWindow;
    emu::Configure(config);
    const int mem = hw::OpenDev("/dev/mem", O_RDWR);
    test_support::CapturedOutput capturedOut(test_support::Stream::kOut);
    test_support::CapturedOutput capturedErr(test_support::Stream::kErr);
    void* sys = hw::MapPhys(mem, hw::kSysRegPhysical, hw::kSysRegSize);
    const int error = errno;
    void* again = hw::MapPhys(mem, hw::kSysRegPhysical, hw::kSysRegSize);
    const std::string out = capturedOut.Take();
    const std::string err = capturedErr.Take();
    EXPECT_EQ(sys, nullptr) << c.driver;
    EXPECT_EQ(error, ENODEV) << c.driver;
    EXPECT_EQ(again, nullptr) << c.driver;
    EXPECT_FALSE(emu::WindowOpen()) << c.driver;
    EXPECT_EQ(out, "") << c.driver;
    EXPECT_EQ(err.rfind(std::string("emulator: ") + c.why, 0), 0u) << err;
    EXPECT_EQ(err.find("emulator:", 1), std::string::npos) << err;  // said once
    EXPECT_NE(hw::MapPhys(mem, hw::kBlitterPhysical, hw::kBlitterSize), nullptr);
  }
  emu::Configure(emu::Config{});
}

}  // namespace
