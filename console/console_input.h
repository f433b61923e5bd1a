// The console's input device: the buttons ("/dev/GPIO", a 32-bit mask per 4-byte read, little
// endian) decoded into a joystick record, the touch screen ("/dev/touchscreen/wm97xx", 16-byte
// samples: pressure, raw x, raw y as little-endian 16-bit values) averaged and calibrated into screen
// pixels with the seven integers of "/etc/pointercal", and keyboard scan codes and typed characters
// emulated from the buttons.
//
// Mask bits: 0..7 the directions (0 up, 1 up-left, 2 left, 3 down-left, 4 down, 5 down-right,
// 6 right, 7 up-right); buttons 0..10 are bits 12, 13, 14, 15, 18, 8, 9, 17, 16, 10, 11. Bits 16
// and 17 are the volume keys; buttons 7 and 8 held together are the quit combination.
// Calibration: cx = (a0 * raw x + a2) >> 16 and cy = (a4 * raw y + a5) >> 16 when a6 is 65536, else
// both divided by a6; the default is 6203 0 -1501397 0 -4200 16132680 65536. A file with fewer than
// seven fields or a divisor of 0 keeps the default.
//
// A closed descriptor is -1. The engine's start-up makes one ConsoleInput and opens it.
#pragma once

#include <cstdint>

// What a decoding writes: x, y, rx, rz and buttons 0..10. The other fields rest at these values:
// 0, and -1 (no direction) for the points of view.
struct JoystickState {
  int32_t x = 0, y = 0, z = 0, rx = 0, ry = 0, rz = 0;
  int32_t sliders[2] = {0, 0};
  uint32_t pointsOfView[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  uint8_t buttons[32] = {};
};
static_assert(sizeof(JoystickState) == 80);

struct TouchState {
  int16_t button1 = 0;  // pen down
  int16_t button2 = 0;
  int16_t button3 = 0;
  int16_t xDelta = 0;
  int16_t yDelta = 0;
  int16_t wheelDelta = 0;
};

class ConsoleInput {
 public:
  ConsoleInput() = default;

  // Opens both devices ("GPIO device not present", "wm97xx device not present\n" when missing) and,
  // with the touch device there, reads the calibration.
  void Open();
  void Close();
  // The mask from the button device; "GPIO READ ERROR" when a read does not deliver 4 bytes.
  void ReadButtons();
  // Fills the joystick record from the mask without reading; always 1.
  int DecodeButtons(JoystickState& state) const;
  // One touch reading: on the first sampling read after a button read (fresh frame) a press is
  // sampled (one sample for a new press, up to nine averaged for a held one); false when nothing
  // could be read.
  bool ReadTouch(TouchState& state);
  bool IsTouched();
  // The character the held buttons type, once per change; 0 when none or unchanged.
  uint8_t TypedCharacter();
  bool AnyKeyTyped();
  int JoystickCount() const { return joystickCount; }
  // "GP2X" (5 bytes with its terminator) for a valid index, else the empty text.
  void JoystickName(char* out, int index) const;
  void Rumble(int joystick, int strength) const;

  int32_t touchX = 100;
  int32_t touchY = 100;
  uint32_t buttonMask = 0;
  int32_t gpioDescriptor = -1;
  int32_t touchDescriptor = -1;
  uint8_t pointerFlag = 0;
  int32_t joystickCount = 0;
  uint8_t freshFrame = 1;
  int16_t lastX = 0;
  int16_t lastY = 0;
  int16_t lastWheel = 0;

  // One device, so this state is the module's, shared by every instance.
  static int16_t penDown;
  static uint8_t lastTyped;
  static int32_t calibration[7];
};

// Keyboard scan codes, named after the PC keys they stand for. The emulation table holds 20 of them,
// each under the console control noted; the rest matter only to the typed-character rule.
constexpr uint32_t kScanEscape = 1;  // buttons 7 and 8 together (both volume keys)
constexpr uint32_t kScanBackspace = 14;
constexpr uint32_t kScanTab = 15;          // button 6
constexpr uint32_t kScanW = 17;            // button 3
constexpr uint32_t kScanReturn = 28;       // button 5
constexpr uint32_t kScanLeftControl = 29;  // button 2
constexpr uint32_t kScanA = 30;            // button 0
constexpr uint32_t kScanS = 31;            // button 2
constexpr uint32_t kScanD = 32;            // button 1
constexpr uint32_t kScanLeftShift = 42;    // button 9
constexpr uint32_t kScanZ = 44;            // button 0
constexpr uint32_t kScanX = 45;            // button 1
constexpr uint32_t kScanRightShift = 54;   // button 10
constexpr uint32_t kScanLeftAlt = 56;
constexpr uint32_t kScanSpace = 57;     // button 4
constexpr uint32_t kScanCapsLock = 58;  // button 3
constexpr uint32_t kScanNumLock = 69;
constexpr uint32_t kScanNumpadEnter = 156;
constexpr uint32_t kScanUp = 200;        // stick up
constexpr uint32_t kScanPageUp = 201;    // button 8
constexpr uint32_t kScanLeft = 203;      // stick left
constexpr uint32_t kScanRight = 205;     // stick right
constexpr uint32_t kScanDown = 208;      // stick down
constexpr uint32_t kScanPageDown = 209;  // button 7
constexpr uint32_t kScanApps = 221;

// Whether a keyboard scan code is held under the emulation table (20 codes; others never are).
bool ScanCodeHeld(const JoystickState& state, uint32_t code);
// The character a scan code types (0 for none).
uint8_t ScanCodeToChar(uint32_t code);
// Parses calibration text (at most 200 bytes are looked at) into seven values; false, leaving `out`
// alone, when it has fewer than seven fields or a divisor of 0.
bool ParseCalibration(const char* text, uint32_t length, int32_t out[7]);
