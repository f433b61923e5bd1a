#include "console/console_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/emulator.h"
#include "tests/test_support/captured_output.h"
#include "tests/test_support/temp_files.h"

namespace console_input_test {

namespace {

using test_support::StdoutOf;

constexpr int32_t kDefault[7] = {6203, 0, -1501397, 0, -4200, 16132680, 65536};
constexpr uint32_t Bit(int n) { return 1u << n; }

// An emulator with a host root of its own (for "/etc/pointercal") and an opened input device.
class InputTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root + "/etc");
    config.hostRoot = root;
    std::memcpy(ConsoleInput::calibration, kDefault, sizeof kDefault);
    ConsoleInput::penDown = 0;
    ConsoleInput::lastTyped = 0;
  }
  void TearDown() override { input.Close(); }
  void WritePointercal(const std::string& text) { std::ofstream(root + "/etc/pointercal") << text; }
  std::string Open() {
    emu::Configure(config);
    return StdoutOf([&] { input.Open(); });
  }
  // A fresh frame's touch reading.
  int FreshTouch(TouchState& state) {
    input.freshFrame = 1;
    return input.ReadTouch(state);
  }

  test_support::TempDir tmp{"qb-input-"};
  const std::string root = tmp.path();
  emu::Config config;
  ConsoleInput input;
};

TEST(ButtonDecode, DirectionsAndAxes) {
  struct Case {
    uint32_t mask;
    int32_t x, y, rx, rz;
  } cases[] = {
      {0, 0, 0, 0, 0},
      {Bit(0) | Bit(7), 0, -32767, 0, 0},  // up beside up-right: up
      {Bit(7), 32767, -32767, 0, 0},       // the diagonal alone
      {Bit(0) | Bit(6), 0, 0, 0, 0},       // up and right without the diagonal cancel out
      {Bit(2) | Bit(6), 0, 0, 0, 0},       // left and right
      {Bit(1), -32767, -32767, 0, 0},
      {Bit(3), -32767, 32767, 0, 0},
      {Bit(5), 32767, 32767, 0, 0},
      {Bit(4) | Bit(5), 0, 32767, 0, 0},
      {Bit(6) | Bit(5), 32767, 0, 0, 0},
      {Bit(11), 0, 0, 32767, 0},
      {Bit(10), 0, 0, -32767, 0},
      {Bit(16), 0, 0, 0, -32767},
      {Bit(17), 0, 0, 0, 32767},
      {Bit(16) | Bit(17) | Bit(10) | Bit(11), 0, 0, 0, 0},
  };
  ConsoleInput input;
  for (const Case& c : cases) {
    input.buttonMask = c.mask;
    JoystickState s;
    EXPECT_EQ(input.DecodeButtons(s), 1);
    EXPECT_EQ(s.x, c.x) << std::hex << c.mask;
    EXPECT_EQ(s.y, c.y) << std::hex << c.mask;
    EXPECT_EQ(s.rx, c.rx) << std::hex << c.mask;
    EXPECT_EQ(s.rz, c.rz) << std::hex << c.mask;
    // Untouched fields keep their resting values.
    EXPECT_EQ(s.pointsOfView[0], 0xFFFFFFFFu);
    EXPECT_EQ(s.z, 0);
  }
  const int bits[11] = {12, 13, 14, 15, 18, 8, 9, 17, 16, 10, 11};
  for (int b = 0; b < 11; ++b) {
    input.buttonMask = Bit(bits[b]);
    JoystickState s;
    input.DecodeButtons(s);
    for (int other = 0; other < 32; ++other)
      EXPECT_EQ(s.buttons[other], other == b ? 1 : 0) << b << " " << other;
  }
}

TEST(ScanCodes, CharactersAndTheEmulationTable) {
  struct Case {
    uint32_t code;
    uint8_t ch;
  } cases[] = {{14, 8},   {28, 10},  {156, 10}, {29, 0},    {42, 0},   {54, 0},  {56, 0},
               {58, 0},   {69, 0},   {221, 0},  {1, 0},     {15, 0},   {31, 0},  {32, ' '},
               {44, ','}, {45, '-'}, {57, '9'}, {200, 200}, {65, 'A'}, {300, 44}};
  for (const Case& c : cases) EXPECT_EQ(ScanCodeToChar(c.code), c.ch) << c.code;

  ConsoleInput input;
  JoystickState s;
  input.buttonMask = Bit(16) | Bit(17);  // buttons 7 and 8
  input.DecodeButtons(s);
  EXPECT_TRUE(ScanCodeHeld(s, 1));
  EXPECT_TRUE(ScanCodeHeld(s, 201));
  EXPECT_TRUE(ScanCodeHeld(s, 209));
  EXPECT_FALSE(ScanCodeHeld(s, 30));
  input.buttonMask = Bit(2);  // left
  input.DecodeButtons(s);
  EXPECT_TRUE(ScanCodeHeld(s, 203));
  EXPECT_FALSE(ScanCodeHeld(s, 208));
  EXPECT_FALSE(ScanCodeHeld(s, 0));
  EXPECT_FALSE(ScanCodeHeld(s, 14));
}

TEST_F(InputTest, TypedCharacters) {
  Open();
  emu::SetButtons(Bit(13));  // button 1: code 32
  EXPECT_EQ(input.TypedCharacter(), ' ');
  EXPECT_EQ(input.TypedCharacter(), 0);
  EXPECT_EQ(input.AnyKeyTyped(), 0);
  emu::SetButtons(0);
  EXPECT_EQ(input.TypedCharacter(), 0);
  emu::SetButtons(Bit(13));
  EXPECT_EQ(input.TypedCharacter(), ' ');
  emu::SetButtons(Bit(12) | Bit(13));  // buttons 0 and 1: code 30 types nothing, 32 comes before 44
  EXPECT_EQ(input.TypedCharacter(), 0);  // still the blank: unchanged
  emu::SetButtons(Bit(12));
  EXPECT_EQ(input.TypedCharacter(), ',');
  emu::SetButtons(Bit(18));  // button 4
  EXPECT_EQ(input.AnyKeyTyped(), 1);
  emu::SetButtons(Bit(8));  // button 5: newline
  EXPECT_EQ(input.TypedCharacter(), 10);
  emu::SetButtons(Bit(0));  // up: code 200
  EXPECT_EQ(input.TypedCharacter(), 200);
}

TEST_F(InputTest, ButtonReadsAndFailures) {
  Open();
  emu::SetButtons(0x00050F01);
  input.ReadButtons();
  EXPECT_EQ(input.buttonMask, 0x00050F01u);

  config.gpioFailReads = 1;
  Open();
  emu::SetButtons(Bit(3));
  EXPECT_EQ(StdoutOf([&] { input.ReadButtons(); }), "GPIO READ ERROR\n");
  EXPECT_EQ(input.buttonMask, 0u);
  input.ReadButtons();
  EXPECT_EQ(input.buttonMask, Bit(3));

  config.gpioFailReads = 0;
  config.gpioShortReads = true;
  Open();
  emu::SetButtons(0x00040201);
  EXPECT_EQ(StdoutOf([&] { input.ReadButtons(); }), "GPIO READ ERROR\n");
  EXPECT_EQ(input.buttonMask, 0x0201u);  // what the read delivered
}

TEST_F(InputTest, MissingDevices) {
  WritePointercal("1 2 3 4 5 6 7");
  config.gpioPresent = false;
  config.touchPresent = false;
  EXPECT_EQ(Open(), "GPIO device not present\nwm97xx device not present\n\n");
  EXPECT_EQ(input.gpioDescriptor, -1);
  EXPECT_EQ(input.touchDescriptor, -1);
  EXPECT_EQ(input.joystickCount, 1);
  // Without the touch device the calibration is not read.
  EXPECT_EQ(std::memcmp(ConsoleInput::calibration, kDefault, sizeof kDefault), 0);
  EXPECT_EQ(StdoutOf([&] { input.ReadButtons(); }), "GPIO READ ERROR\n");
  TouchState s;
  s.button1 = 7;
  s.xDelta = 9;
  EXPECT_EQ(input.ReadTouch(s), 0);
  EXPECT_EQ(s.button1, 0);
  EXPECT_EQ(s.xDelta, 0);
  EXPECT_EQ(input.IsTouched(), 0);
}

TEST_F(InputTest, ClosedDescriptorsAreMinusOne) {
  ConsoleInput fresh;
  EXPECT_EQ(fresh.gpioDescriptor, -1);
  EXPECT_EQ(fresh.touchDescriptor, -1);
  Open();
  input.Close();
  EXPECT_EQ(input.pointerFlag, 1);
  EXPECT_EQ(input.gpioDescriptor, -1);
  input.Close();
  // A read after closing reads no descriptor at all (never standard input).
  const uint64_t reads = emu::ButtonReadCount();
  EXPECT_EQ(StdoutOf([&] { input.ReadButtons(); }), "GPIO READ ERROR\n");
  EXPECT_EQ(emu::ButtonReadCount(), reads);
}

TEST_F(InputTest, JoystickNameAndCount) {
  Open();
  char name[8] = "xxxxxxx";
  input.JoystickName(name, 0);
  EXPECT_STREQ(name, "GP2X");
  input.JoystickName(name, 1);
  EXPECT_STREQ(name, "");
  input.JoystickName(name, -1);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(input.JoystickCount(), 1);
}

TEST(Calibration, ParsingTheFile) {
  struct Case {
    const char* text;
    bool accepted;
    int32_t a[7];
  } cases[] = {
      {"6203 0 -1501397 0 -4200 16132680 65536\n",
       true,
       {6203, 0, -1501397, 0, -4200, 16132680, 65536}},
      {"1  2   3 +4 -5 6 7", true, {1, 2, 3, 4, -5, 6, 7}},  // runs of blanks, signs
      {"1 2 3 4 5 6 7 8 9", true, {1, 2, 3, 4, 5, 6, 7}},    // the first seven
      {"  1 2 3 4 5 6 7x", true, {1, 2, 3, 4, 5, 6, 7}},     // stops at a non-digit
      {"1 2 3 4 5 6", false, {}},                            // six fields
      {"1 2 3\n4 5 6 7", false, {}},                         // a line end is no separator
      {"1 2 3 4 5 6 0", false, {}},                          // divisor 0
      {"1 2 3 4 5 6 abc", false, {}},                        // ... also when not a number
      {"", false, {}},
      {"99999999999 2 3 4 5 6 7", true, {INT32_MAX, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    int32_t out[7] = {9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ParseCalibration(c.text, static_cast<uint32_t>(std::strlen(c.text)), out), c.accepted)
        << c.text;
    if (c.accepted) {
      for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], c.a[i]) << c.text << " field " << i;
    } else {
      for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], 9);
    }
  }
  // Only the first 200 bytes count.
  std::string longText(195, ' ');
  longText += "1 2 3 4 5 6 7";
  int32_t out[7];
  EXPECT_FALSE(ParseCalibration(longText.c_str(), static_cast<uint32_t>(longText.size()), out));
}

// The pen's first reading of a press; the raw values go in directly.
struct TouchCase {
  const char* pointercal;  // null: no file
  uint16_t rawX, rawY;
  int32_t x, y;
};

TEST_F(InputTest, CalibrationCases) {
  const TouchCase cases[] = {
      {nullptr, 2000, 2000, 166, 117},
      {nullptr, 1000, 3000, 71, 53},
      // Division path, negative fields: the default doubled, divided by 131072.
      {"12406 0 -3002794 0 -8400 32265360 131072", 2000, 2000, 166, 117},
      {"12406 0 -3002794 0 -8400 32265360 131072", 1000, 3000, 71, 53},
      {"65536 5 0 7 65536 0 65536", 10, 20, 10, 20},  // a1 and a3 take no part
      {"2 0 0 0 2 0 4", 11, 101, 5, 50},              // truncating division
      {"1 2 3 4 5 6 0", 2000, 2000, 166, 117},        // divisor 0: the default holds
      {"1 2 3 4 5 6", 2000, 2000, 166, 117},          // six fields: the default holds
  };
  for (const TouchCase& c : cases) {
    SCOPED_TRACE(c.pointercal != nullptr ? c.pointercal : "no file");
    std::filesystem::remove(root + "/etc/pointercal");
    if (c.pointercal != nullptr) WritePointercal(c.pointercal);
    std::memcpy(ConsoleInput::calibration, kDefault, sizeof kDefault);
    ConsoleInput::penDown = 0;
    input = ConsoleInput();
    Open();
    emu::TouchRaw(100, c.rawX, c.rawY);
    TouchState s;
    EXPECT_EQ(FreshTouch(s), 1);
    EXPECT_EQ(input.touchX, c.x);
    EXPECT_EQ(input.touchY, c.y);
    input.Close();
  }
}

TEST_F(InputTest, ScreenTouchesComeBackAsTheSamePixel) {
  for (const char* file :
       {static_cast<const char*>(nullptr), "12406 0 -3002794 0 -8400 32265360 131072",
        "-6203 0 21000000 0 4200 -100000 65536",
        // Fields beyond 32 bits saturate: x = raw x - 32768, y = 32767 - raw y.
        "65536 0 -99999999999 0 -65536 99999999999 65536"}) {
    std::filesystem::remove(root + "/etc/pointercal");
    if (file != nullptr) WritePointercal(file);
    input = ConsoleInput();
    Open();
    for (int x = 0; x < 320; ++x) {
      const int y = x * 239 / 319;
      emu::TouchScreen(x, y);
      TouchState s;
      ConsoleInput::penDown = 0;
      ASSERT_EQ(FreshTouch(s), 1);
      ASSERT_EQ(input.touchX, x) << (file ? file : "default");
      ASSERT_EQ(input.touchY, y) << (file ? file : "default");
    }
    input.Close();
  }
  uint16_t rx, ry;
  std::filesystem::remove(root + "/etc/pointercal");
  emu::ScreenToRaw(0, 0, &rx, &ry);
  EXPECT_EQ(rx, 243);
  EXPECT_EQ(ry, 3841);
  emu::ScreenToRaw(319, 239, &rx, &ry);
  EXPECT_EQ(rx, 3613);
  EXPECT_EQ(ry, 111);
}

TEST_F(InputTest, SamplingAndAveraging) {
  Open();
  uint16_t rx[9], ry[9];
  // Nine samples around (100, 60) whose mean is no single one of them.
  const int xs[9] = {96, 97, 98, 99, 103, 104, 105, 106, 107};
  const int ys[9] = {55, 56, 57, 58, 62, 63, 64, 65, 66};
  for (int i = 0; i < 9; ++i) emu::ScreenToRaw(xs[i], ys[i], &rx[i], &ry[i]);
  int sumX = 0, sumY = 0;
  for (int i = 0; i < 9; ++i) sumX += xs[i], sumY += ys[i];

  // A new press: one sample, deltas from the last reported position (0, 0).
  emu::TouchScreen(50, 40);
  TouchState s;
  uint64_t before = emu::TouchReadCount();
  EXPECT_EQ(FreshTouch(s), 1);
  EXPECT_EQ(emu::TouchReadCount() - before, 1u);
  EXPECT_EQ(s.button1, 1);
  EXPECT_EQ(input.touchX, 50);
  EXPECT_EQ(s.xDelta, 50);
  EXPECT_EQ(s.yDelta, 40);
  EXPECT_EQ(input.freshFrame, 0);

  // A second reading in the same frame reads the pen once and reports the last position.
  before = emu::TouchReadCount();
  TouchState again;
  EXPECT_EQ(input.ReadTouch(again), 1);
  EXPECT_EQ(emu::TouchReadCount() - before, 1u);
  EXPECT_EQ(again.button1, 1);
  EXPECT_EQ(again.xDelta, 50);
  EXPECT_EQ(again.yDelta, 40);

  // The next frame: the pen is held, nine queued samples are averaged.
  for (int i = 0; i < 9; ++i) emu::QueueTouchRaw(200, rx[i], ry[i]);
  before = emu::TouchReadCount();
  EXPECT_EQ(FreshTouch(s), 1);
  EXPECT_EQ(emu::TouchReadCount() - before, 9u);
  EXPECT_EQ(input.touchX, sumX / 9);
  EXPECT_EQ(input.touchY, sumY / 9);
  EXPECT_EQ(s.xDelta, sumX / 9 - 50);
  EXPECT_EQ(input.lastX, sumX / 9);

  // The pen lifted in the middle of the averaging: 0, no new position.
  emu::QueueTouchRaw(200, rx[0], ry[0]);
  emu::QueueTouchRaw(0, 0, 0);
  EXPECT_EQ(FreshTouch(s), 0);
  EXPECT_EQ(input.touchX, sumX / 9);
  EXPECT_EQ(ConsoleInput::penDown, 0);

  // Pen up: 1, nothing pressed.
  emu::TouchUp();
  EXPECT_EQ(FreshTouch(s), 1);
  EXPECT_EQ(s.button1, 0);
}

TEST_F(InputTest, OffScreenAveragesAndFailedReads) {
  Open();
  // A press whose first sample lies off the screen (raw 0 calibrates to x < 0): dropped.
  emu::TouchRaw(100, 0, 2000);
  TouchState s;
  EXPECT_EQ(FreshTouch(s), 1);
  EXPECT_EQ(input.lastX, 0);
  EXPECT_EQ(s.xDelta, 0);

  // A failed read: 0 and the pen counts as up.
  ConsoleInput::penDown = 1;
  config.touchFailReads = 1;
  Open();
  EXPECT_EQ(FreshTouch(s), 0);
  EXPECT_EQ(ConsoleInput::penDown, 0);
  // Failed reads during averaging use up attempts only.
  config.touchFailReads = 0;
  Open();
  emu::TouchScreen(10, 10);
  ConsoleInput::penDown = 1;
  config.touchFailReads = 0;
  EXPECT_EQ(FreshTouch(s), 1);
  EXPECT_EQ(input.touchX, 10);
}

// Coefficients whose products pass 2^31: in 32 bits they would wrap onto the screen.
TEST_F(InputTest, CalibrationArithmeticIsWide) {
  WritePointercal("1049376 0 0 0 -4200 16132680 65536");
  Open();
  emu::TouchRaw(100, 4096, 2000);
  TouchState s;
  EXPECT_EQ(FreshTouch(s), 1);
  EXPECT_EQ(input.touchX, 65586);  // the new press's first sample, stored unchecked
  EXPECT_EQ(input.lastX, 0);       // but not accepted
  EXPECT_EQ(s.xDelta, 0);
}

}  // namespace

}  // namespace console_input_test
