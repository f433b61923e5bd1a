/*
 * Tests the engine's system builtins: key lookups for device properties, time text, running shell
 * commands, printed text, screen-mode changes, copying the command line, and reading the device
 * identifier over a serial bus. A recording bus logs every register write and pause and scripts
 * its replies, so the whole transfer can be compared write by write against a built expected list.
 * The last test runs the same read against the emulator through an opened console screen. Tests
 * that install a graphics device or frame hook remove it again afterwards.
 */
#include "engine/system_builtins.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/console_screen.h"
#include "graphics2d/graphics_device.h"
#include "platform/emulator.h"
#include "runtime/frame_hook.h"
#include "runtime/program.h"
#include "tests/test_support/captured_output.h"
#include "tests/test_support/scoped_env.h"

namespace system_builtins_test {

namespace {

using namespace hw::sysreg;

// Keys match without regard to case, and the caller's key is left upper-cased, so "DeViCe" answers
// "GP2X" and becomes "DEVICE"; any key starting with "GLEXT:" answers "0", the empty key answers
// "LINUX", and non-ASCII letters are left as they are.
TEST(DeviceProperty, KeyTable) {
  struct Case {
    const char* key;
    const char* answer;
    const char* keyAfter;
  };
  const Case cases[] = {
      {"device", "GP2X", "DEVICE"}, {"DeViCe", "GP2X", "DEVICE"}, {"glext:x", "0", "GLEXT:X"},
      {"GLEXT:", "0", "GLEXT:"},    {"GLEX", "NO_DATA", "GLEX"},  {"", "LINUX", ""},
      {"id", "FA17ED", "ID"},       {"idx", "NO_DATA", "IDX"},    {"time2", "NO_DATA", "TIME2"},
      {"ä1", "NO_DATA", "ä1"},
  };
  for (const Case& c : cases) {
    EngineString key = EngineString::FromText(c.key);
    EXPECT_STREQ(QueryDeviceProperty(key).Text(), c.answer) << c.key;
    EXPECT_STREQ(key.Text(), c.keyAfter) << c.key;
  }
}

TEST(DeviceProperty, TimeText) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 108 and 11 mean 2008-12-31.
  t.tm_year = 108;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 12;
  t.tm_min = 30;
  t.tm_sec = 45;
  EXPECT_STREQ(FormatDeviceTime(t).Text(), "2008-12-31 12:30:45");
  t.tm_mon = 4;
  t.tm_mday = 3;
  t.tm_hour = 7;
  t.tm_min = 9;
  t.tm_sec = 5;
  // Month and day are not padded, while hour, minute and second are padded to two places with
  // spaces.
  EXPECT_STREQ(FormatDeviceTime(t).Text(), "2008-5-3  7: 9: 5");

  // The key reads the local time of the moment: one of the texts of the seconds around the call.
  std::time_t before, after;
  std::string answer;
  {
    // With TZ at UTC, local time equals gmtime, so the answer can be checked with gmtime_r; tzset
    // must run after each change of TZ, including the restore when the scope ends.
    const test_support::ScopedEnv utc("TZ", "UTC");
    tzset();
    before = std::time(nullptr);
    EngineString key = EngineString::FromText("time");
    answer = QueryDeviceProperty(key).Text();
    after = std::time(nullptr);
  }
  tzset();
  bool matched = false;
  // Every second between the two readings is tried, since the clock may tick during the call.
  for (std::time_t s = before; s <= after; ++s) {
    std::tm u{};
    gmtime_r(&s, &u);
    matched = matched || answer == FormatDeviceTime(u).Text();
  }
  EXPECT_TRUE(matched) << answer;
}

TEST(SystemCommand, StatusIsTheRawWaitStatusAndTheCallersTextStays) {
  double status = -5;
  const EngineString command = EngineString::FromText("exit 3");
  EXPECT_EQ(RunSystemCommand(command, 1, status), 1.0);
  // The raw wait status holds the exit code 3 in its second byte: 3 × 256 = 768.
  EXPECT_EQ(status, 768.0);
  // Without waiting the command runs in the background: the shell itself succeeds at once.
  EXPECT_EQ(RunSystemCommand(command, 0, status), 1.0);
  EXPECT_EQ(status, 0.0);
  EXPECT_STREQ(command.Text(), "exit 3");
  // A wait flag of 0.5 counts as waiting, like 1.
  EXPECT_EQ(RunSystemCommand(command, 0.5, status), 1.0);
  EXPECT_EQ(status, 768.0);
}

TEST(SystemCommand, FullScreenIsLeftForTheCommandAndRestored) {
  GraphicsDevice = new OpenGLRainbows;
  for (uint8_t full : {0, 1}) {
    GraphicsDevice->fullScreen = full;
    double status = 0;
    RunSystemCommand(EngineString::FromText("true"), 1, status);
    // The command runs with any full-screen mode left, and the previous flag is back afterwards.
    EXPECT_EQ(GraphicsDevice->fullScreen, full);
  }
  delete GraphicsDevice;
  GraphicsDevice = nullptr;
}

TEST(TextOutput, ExactlyOneNewline) {
  // DebugPrintLine adds one newline whether or not debug reporting is on; PrintRawText adds none.
  for (int debug : {0, 1}) {
    DebugReportFlag = debug;
    EXPECT_EQ(test_support::StdoutOf([] {
                DebugPrintLine("hello");
                PrintRawText(EngineString::FromText("raw"));
              }),
              "hello\nraw")
        << debug;
  }
  DebugReportFlag = 0;
}

TEST(ScreenMode, StoresTheSettingsAndRunsFiveFrames) {
  // Static so the captureless lambda can count frame-step calls.
  static int frames = 0;
  SetFrameStepHook([] { ++frames; });
  ChangeScreenMode(640.9, -1e12, 0);
  EXPECT_EQ(frames, 5);
  EXPECT_EQ(ProjectScreenWidth, 640);
  // 640.9 is truncated to 640; -1e12 lies below the int32 range and comes out as INT32_MIN.
  EXPECT_EQ(ProjectScreenHeight, INT32_MIN);
  EXPECT_EQ(ProjectFullScreen, 0);
  SetFrameStepHook(nullptr);
}

TEST(CommandLineQuery, IsACopy) {
  CommandLine.AssignText("prog a ");
  EngineString copy = QueryCommandLine();
  // Appending to the returned copy must leave CommandLine unchanged.
  copy.AppendText("x");
  EXPECT_STREQ(CommandLine.Text(), "prog a ");
  EXPECT_STREQ(copy.Text(), "prog a x");
}

// A serial-bus controller that records the register writes and answers every wait at once.
struct RecordingBus {
  std::vector<std::pair<uint32_t, uint16_t>> writes;
  int32_t readyAfter = 0;  // control reads before the ready bit shows; -1: never
  int32_t controlReads = 0;
  int32_t dataReads = 0;
  int32_t failAtByte = -1;  // the wait before this byte never ends
  uint16_t Rd(uint32_t offset) {
    // Each data read gives the next letter in the low byte and 0x11 in the high byte, so the
    // reader must keep only the low byte.
    if (offset == kSerialData) return static_cast<uint16_t>(0x1100 | ('A' + dataReads++));
    if (offset != kSerialControl) return 0;
    ++controlReads;
    // The counter still rises when the bus never reports ready, which lets the timeout's poll
    // count be checked.
    if (readyAfter < 0 || dataReads == failAtByte) return 0;
    return controlReads > readyAfter ? kSerialReady : 0;
  }
  void Wr(uint32_t offset, uint16_t value) { writes.emplace_back(offset, value); }
  // Pauses are logged at the pseudo-offset 0xFFFF, so delays appear in their place in the write
  // sequence.
  void Pause(uint32_t microseconds) {
    writes.emplace_back(0xFFFF, static_cast<uint16_t>(microseconds));
  }
};

std::vector<std::pair<uint32_t, uint16_t>> ExpectedWrites(int bytes, bool allWaits) {
  std::vector<std::pair<uint32_t, uint16_t>> w = {
      {kSerialControl, kSerialControlStep},   {kSerialOwnAddress, 0xA0},
      {kSerialStatus, kSerialStatusSetUp},    {kSerialData, 0xA0},
      {kSerialStatus, kSerialStatusTransmit}, {kSerialData, 0x00},
      {kSerialControl, kSerialControlStep},   {kSerialData, 0x20},
      {kSerialControl, kSerialControlStep},   {kSerialData, 0xA0},
      {kSerialStatus, kSerialStatusReceive},  {kSerialControl, kSerialControlStep},
  };
  // After a timed-out wait, one more control step is written than bytes were read.
  for (int i = 0; i < bytes + (allWaits ? 0 : 1); ++i)
    w.push_back({kSerialControl, kSerialControlStep});
  const std::pair<uint32_t, uint16_t> stop[] = {{kSerialStatus, kSerialStatusStop},
                                                {kSerialControl, kSerialControlStep},
                                                {0xFFFF, 10000},
                                                {kSerialControl, kSerialControlEnd},
                                                {kSerialStatus, kSerialStatusIdle}};
  w.insert(w.end(), std::begin(stop), std::end(stop));
  return w;
}

TEST(DeviceIdentifier, SerialBusRegisterSequence) {
  RecordingBus bus;
  bus.readyAfter = 3;
  char buffer[32];
  std::memset(buffer, 'x', sizeof buffer);
  // readyAfter 3 makes the first three control reads report not ready; the 24 letters A to X
  // follow, and the terminator overwrites the 'x' filler.
  ASSERT_TRUE(ReadDeviceIdentifier(bus, buffer));
  EXPECT_STREQ(buffer, "ABCDEFGHIJKLMNOPQRSTUVWX");
  EXPECT_EQ(bus.writes, ExpectedWrites(24, true));

  // A wait that runs out stops the transfer with the bytes read so far, and the bus is released.
  RecordingBus stuck;
  stuck.failAtByte = 5;
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_FALSE(ReadDeviceIdentifier(stuck, buffer));
  EXPECT_STREQ(buffer, "ABCDE");
  EXPECT_EQ(stuck.writes, ExpectedWrites(5, false));
  // One control read for each wait that ended (four before the bytes, five for the bytes), plus
  // 10,000,000 polls of the wait that never ends.
  EXPECT_EQ(stuck.controlReads, 4 + 5 + 10000000);
}

// The identifier through the opened console screen: the emulated serial bus answers with the
// configured identifier; without one the read fails and the answer is the fallback.
TEST(DeviceIdentifier, ThroughTheEmulatedSerialBus) {
  // An empty identifier makes the emulated read fail, so "id" answers the fallback "FA17ED".
  for (const std::string id : {"QUIBBLETON-TEST-ID-01234", ""}) {
    emu::Config config;
    config.serialId.assign(id.begin(), id.end());
    emu::Configure(config);
    test_support::StdoutOf([] {
      GraphicsDevice = new OpenGLRainbows;
      GraphicsDevice->OpenScreen(0, 320, 240, 0, 60, 0, 1);
    });
    EngineString key = EngineString::FromText("id");
    EXPECT_STREQ(QueryDeviceProperty(key).Text(), id.empty() ? "FA17ED" : id.c_str());
    // The device is deleted and the screen closed each time round, so the next iteration opens
    // with its own configuration.
    test_support::StdoutOf([] {
      delete GraphicsDevice;
      GraphicsDevice = nullptr;
      ConsoleScreen::Close();
    });
  }
}

}  // namespace

}  // namespace system_builtins_test
