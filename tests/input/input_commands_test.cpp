// The input commands through the emulated button and touch devices.
#include "input/input_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "console/console_screen.h"
#include "graphics2d/graphics_device.h"
#include "platform/emulator.h"
#include "runtime/frame_hook.h"
#include "runtime/program.h"
#include "tests/runtime/child_process.h"
#include "tests/test_support/captured_output.h"
#include "tests/test_support/temp_files.h"

namespace {

using test_support::StdoutOf;

constexpr uint32_t Bit(int n) { return 1u << n; }
constexpr int32_t kDefaultCalibration[7] = {6203, 0, -1501397, 0, -4200, 16132680, 65536};

// A fresh emulator (a host root of its own, so the default calibration), an open 320 x 240 screen and
// the engine's input device, opened.
class InputCommands : public testing::Test {
 protected:
  void SetUp() override {
    config.hostRoot = root;
    std::memcpy(ConsoleInput::calibration, kDefaultCalibration, sizeof kDefaultCalibration);
    ConsoleInput::penDown = 0;
    ConsoleInput::lastTyped = 0;
    QuitComboEnabled = 1;
  }
  void Start() {
    Stop();
    emu::Configure(config);
    StdoutOf([] {
      GraphicsDevice = new OpenGLRainbows;
      GraphicsDevice->OpenScreen(0, 320, 240, 0, 60, 0, 1);
      InputDevice = new ConsoleInput;
      InputDevice->Open();
    });
  }
  void TearDown() override { Stop(); }
  void Stop() {
    if (GraphicsDevice == nullptr && InputDevice == nullptr) return;
    StdoutOf([] {
      if (InputDevice != nullptr) InputDevice->Close();
      delete InputDevice;
      InputDevice = nullptr;
      delete GraphicsDevice;
      GraphicsDevice = nullptr;
      ConsoleScreen::Close();
    });
  }

  test_support::TempDir tmp{"qb-input-commands-"};
  const std::string root = tmp.path();
  emu::Config config;
};

TEST_F(InputCommands, JoystickTable) {
  Start();
  struct Case {
    uint32_t mask;
    double x, y, rx, rz;
  } cases[] = {
      {0, 0, 0, 0, 0},
      {Bit(6), 1, 0, 0, 0},
      {Bit(2), -1, 0, 0, 0},
      {Bit(0), 0, -1, 0, 0},
      {Bit(5), 1, 1, 0, 0},
      {Bit(11), 0, 0, 1, 0},
      {Bit(10) | Bit(17), 0, 0, -1, 1},
      {Bit(16), 0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    emu::SetButtons(c.mask);
    InputDevice->ReadButtons();
    EXPECT_EQ(JoystickAxisX(0), c.x) << c.mask;
    EXPECT_EQ(JoystickAxisY(7), c.y) << c.mask;
    EXPECT_EQ(JoystickAxisRX(0), c.rx) << c.mask;
    EXPECT_EQ(JoystickAxisRZ(0), c.rz) << c.mask;
    // Fields the decoding never writes rest: no axis, no point of view.
    EXPECT_EQ(JoystickAxisZ(0), 0.0);
    EXPECT_EQ(JoystickAxisRY(0), 0.0);
    EXPECT_EQ(JoystickPadX(0), 0.0);
    EXPECT_EQ(JoystickPadY(0), 0.0);
  }

  emu::SetButtons(Bit(2) | Bit(12) | Bit(18));
  InputDevice->ReadButtons();
  double x = 9, y = 9, b1 = 9, b2 = 9;
  ReadFirstJoystick(x, y, b1, b2);
  EXPECT_EQ(x, -1.0);  // -32767 / 30000 truncates to -1
  EXPECT_EQ(y, 0.0);
  EXPECT_EQ(b1, 1.0);
  EXPECT_EQ(b2, 0.0);
  EXPECT_EQ(JoystickButtonValue(0, 4), 1.0);
  EXPECT_EQ(JoystickButtonValue(0, 4.9), 1.0);
  EXPECT_EQ(JoystickButtonValue(0, 0), 1.0);
  EXPECT_EQ(JoystickButtonValue(0, 32), 0.0);
  EXPECT_EQ(JoystickButtonValue(0, -1), 0.0);
  EXPECT_EQ(JoystickButtonValue(0, 31), 0.0);

  EXPECT_STREQ(JoystickNameText(0).Text(), "GP2X");
  EXPECT_STREQ(JoystickNameText(1).Text(), "");
  EXPECT_STREQ(JoystickNameText(-1).Text(), "");
  EXPECT_EQ(JoystickCount(), 1.0);
  JoystickRumble(0, 1, 2, 3);
}

TEST_F(InputCommands, KeysReadTheButtonsThemselves) {
  Start();
  struct Case {
    uint32_t mask;
    double code;
    double held;
  } cases[] = {
      {Bit(16) | Bit(17), 1, 1}, {Bit(16), 1, 0},    {Bit(17), 1, 0},    {Bit(12), 30, 1},
      {Bit(12), 286, 1},         {Bit(12), 30.9, 1}, {0, 30, 0},         {Bit(6), 205, 1},
      {Bit(2), 203, 1},          {Bit(0), 200, 1},   {Bit(4), 208, 1},   {Bit(17), 209, 1},
      {Bit(16), 201, 1},         {Bit(12), -5, 0},   {Bit(12), 1e10, 0}, {Bit(18), 57, 1},
      {Bit(18), 2, 0},
  };
  for (const Case& c : cases) {
    emu::SetButtons(c.mask);
    const uint64_t reads = emu::ButtonReadCount();
    EXPECT_EQ(IsKeyHeld(c.code), c.held) << c.mask << " " << c.code;
    EXPECT_EQ(emu::ButtonReadCount(), reads + 1);
  }

  emu::SetButtons(Bit(13));  // button 1: a blank, once per press
  EXPECT_STREQ(TypedCharacter().Text(), " ");
  EXPECT_STREQ(TypedCharacter().Text(), "");
  emu::SetButtons(0);
  EXPECT_STREQ(TypedCharacter().Text(), "");
  emu::SetButtons(Bit(18));
  EXPECT_STREQ(TypedCharacter().Text(), "9");
}

TEST_F(InputCommands, TouchStateIsClampedIntoTheScreenAndStoredBack) {
  Start();
  const struct {
    double px, py;
    double x, y;
  } cases[] = {
      {400, 100, 319, 100}, {-7, 239.9, 0, 239}, {10.9, 1e12, 10, 239}, {NAN, -1e12, 0, 0}};
  for (const auto& c : cases) {
    PlaceTouchPointer(c.px, c.py);
    double x = -1, y = -1, b1 = -1, b2 = -1;
    ReadTouchState(x, y, b1, b2);
    EXPECT_EQ(x, c.x) << c.px;
    EXPECT_EQ(y, c.y) << c.py;
    EXPECT_EQ(InputDevice->touchX, c.x);
    EXPECT_EQ(InputDevice->touchY, c.y);
    EXPECT_EQ(b1, 0.0);
    EXPECT_EQ(b2, 0.0);
  }

  // A press: the first touch read after a button read samples it.
  emu::TouchScreen(166, 117);
  InputDevice->ReadButtons();
  InputDevice->freshFrame = 1;
  double x = 0, y = 0, b1 = 0, b2 = 0;
  ReadTouchState(x, y, b1, b2);
  EXPECT_EQ(x, 166.0);
  EXPECT_EQ(y, 117.0);
  EXPECT_EQ(b1, 1.0);
  EXPECT_EQ(b2, 0.0);

  // The deltas count from the last reported position; a fresh read after another press.
  emu::TouchScreen(176, 107);
  InputDevice->freshFrame = 1;
  EXPECT_EQ(TouchAxisValue(0), 10.0);
  InputDevice->freshFrame = 1;
  EXPECT_EQ(TouchAxisValue(3), 1.0);
  for (double n : {4.0, 5.0, 6.0, -1.0}) EXPECT_EQ(TouchAxisValue(n), 0.0) << n;

  SetPointerShown(0.5);
  EXPECT_EQ(InputDevice->pointerFlag, 1);
  SetPointerShown(0);
  EXPECT_EQ(InputDevice->pointerFlag, 0);
}

TEST_F(InputCommands, PollEndsAfterFifteenQuietPassesOrAtTheFirstChange) {
  Start();
  // Settle the poll's remembered touch values on the resting position.
  PollAnyInput();
  uint64_t reads = emu::ButtonReadCount();
  PollAnyInput();
  // Each pass: one read for the pass, 255 for the key codes, none for the joystick (decoded only).
  EXPECT_EQ(emu::ButtonReadCount() - reads, 15u * 256u);

  // A touch moves the position: the poll ends in its first pass.
  emu::TouchScreen(50, 60);
  reads = emu::ButtonReadCount();
  PollAnyInput();
  EXPECT_EQ(emu::ButtonReadCount() - reads, 256u);

  // A held key ends the pass at its code: button 0 is code 30.
  emu::TouchUp();
  PollAnyInput();
  emu::SetButtons(Bit(12));
  reads = emu::ButtonReadCount();
  PollAnyInput();
  EXPECT_EQ(emu::ButtonReadCount() - reads, 1u + 31u);
}

TEST_F(InputCommands, WaitForTouchReturnsAtATouchInjectedAtAButtonRead) {
  config.script = "read 1000 touch 40 50\n";
  Start();
  WaitForTouch();
  EXPECT_GE(emu::ButtonReadCount(), 1000u);
  EXPECT_EQ(InputDevice->touchX, 40);
  EXPECT_EQ(InputDevice->touchY, 50);
}

TEST_F(InputCommands, WaitForKeyPressReturnsAfterTheKeyIsTypedOnce) {
  config.script = "read 600 buttons +13\n";
  Start();
  WaitForKeyPress();
  EXPECT_GE(emu::ButtonReadCount(), 600u);
  // The held button types nothing more.
  EXPECT_STREQ(TypedCharacter().Text(), "");
}

TEST_F(InputCommands, WaitsReturnAtOnceWithoutTheirDevice) {
  config.gpioPresent = false;
  config.touchPresent = false;
  Start();
  EXPECT_EQ(StdoutOf([] {
              WaitForTouch();
              WaitForKeyPress();
            }),
            "");
}

// The quit combination inside the touch wait ends the program through the end-of-program sequence.
// (In the key wait the volume keys type characters of their own, so that wait returns first.)
TEST_F(InputCommands, QuitCombinationInsideTheTouchWaitEndsTheProgram) {
  config.script = "read 300 quit\n";
  Start();
  const ChildResult r = RunInChild([] {
    SetEngineShutdownHook([] { std::puts("shutdown"); });
    RecordError(3);  // an error recorded earlier does not make the quit a failure
    WaitForTouch();
    std::puts("wait returned");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("shutdown\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("wait returned"), std::string::npos) << r.out;
  // Not with the combination disabled: the wait goes on to the touch.
  config.script = "read 300 quit\nread 5000 touch 1 1\n";
  Start();
  QuitComboEnabled = 0;
  WaitForTouch();
  EXPECT_GE(emu::ButtonReadCount(), 5000u);
}

TEST_F(InputCommands, QuitCombinationHeldOnlyWithBothVolumeKeys) {
  Start();
  const struct {
    uint32_t mask;
    uint8_t enabled;
    bool held;
  } cases[] = {{Bit(16) | Bit(17), 1, true},
               {Bit(16), 1, false},
               {Bit(17), 1, false},
               {Bit(16) | Bit(17), 0, false}};
  for (const auto& c : cases) {
    emu::SetButtons(c.mask);
    InputDevice->ReadButtons();
    QuitComboEnabled = c.enabled;
    EXPECT_EQ(QuitCombinationHeld(), c.held) << c.mask;
  }
  QuitComboEnabled = 1;
}


// Text entry runs by button reads here (no per-frame step is installed, so no frames are shown).
TEST_F(InputCommands, TextEntry) {
  config.script = "read 1 buttons =0x100\n";  // button 5 types a newline
  Start();
  EXPECT_STREQ(AskFileName().Text(), "File:");

  // Button 4 types '9', released, then the newline.
  config.script = "read 2 buttons =0x40000\nread 4 buttons =0\nread 6 buttons =0x100\n";
  Start();
  EXPECT_EQ(ReadNumberLine(10, 20), 9.0);

  // A held button types once; idle steps between do not change the text.
  config.script =
      "read 2 buttons =0x2000\nread 40 buttons =0x1000\nread 41 buttons =0x3000\nread 80 buttons =0x100\n";
  Start();
  EngineString text = EngineString::FromText("a");
  ReadTextLine(text, 0, 0);
  EXPECT_STREQ(text.Text(), "a , ");  // button 1 a blank, button 0 a comma, both a blank
}

TEST_F(InputCommands, TextEntryWithoutTheButtonDeviceEndsAtOnce) {
  config.gpioPresent = false;
  Start();
  StdoutOf([] { EXPECT_STREQ(AskFileName().Text(), "File:"); });
}

}  // namespace
