/*
 * Turns the console's button device and touch screen into joystick, pointer and keyboard input.
 * ReadButtons fills buttonMask from the GPIO descriptor. DecodeButtons, ScanCodeHeld and
 * TypedCharacter only interpret that mask, so a read must come first; TypedCharacter does both
 * itself. ReadTouch reads 16-byte touch events, calibrates them with the shared calibration array
 * (Open may replace it from the pointercal file) and averages them into touchX and touchY. penDown
 * and lastTyped are static, so all instances share one pen state and one last character, and
 * freshFrame decides whether a ReadTouch call samples a position or only reports the pen.
 */
#include "console/console_input.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "platform/hw.h"
#include "runtime/byte_order.h"

int16_t ConsoleInput::penDown = 0;
uint8_t ConsoleInput::lastTyped = 0;
int32_t ConsoleInput::calibration[7] = {6203, 0, -1501397, 0, -4200, 16132680, 65536};

namespace {

// Both the size of Open's read buffer and the parse limit, so all the text Open reads is parsed.
constexpr uint32_t kCalibrationBytes = 200;
// Magnitude of a held direction: each axis ends up as -32767, 0 or 32767.
constexpr int32_t kFullScale = 32767;
// Mask bit of each joystick button 0..10.
constexpr int kButtonBits[11] = {12, 13, 14, 15, 18, 8, 9, 17, 16, 10, 11};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A decimal integer with an optional sign after leading white space; stops at the first other
// character; saturates to 32 bits.
int32_t ParseField(const char* p, const char* end) {
  while (p < end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    // Digits stop counting once v passes 2^32, so v stays far inside 64 bits while any such value
    // already saturates. "99999999999" stops at 9999999999 and returns INT32_MAX, "-2147483648"
    // returns INT32_MIN exactly, and a field with no digits, such as "-", gives 0.
    if (v <= int64_t{1} << 32) v = v * 10 + (*p - '0');
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool ReadTouchEvent(int fd, uint16_t* pressure, uint16_t* rawX, uint16_t* rawY) {
  uint8_t event[16];
  // Anything short of a whole event is a failed read.
  if (hw::ReadDev(fd, event, sizeof event) != static_cast<ssize_t>(sizeof event)) return false;
  *pressure = LoadLe16(event);
  *rawX = LoadLe16(event + 2);
  *rawY = LoadLe16(event + 4);
  return true;
}

// Calibrated in 64 bits: wide coefficients or raw values would wrap in 32 and land on the screen.
void Calibrate(uint16_t rawX, uint16_t rawY, int64_t* cx, int64_t* cy) {
  const int32_t* a = ConsoleInput::calibration;
  const int64_t nx = int64_t{a[0]} * rawX + a[2];
  const int64_t ny = int64_t{a[4]} * rawY + a[5];
  // The shift rounds a negative result toward minus infinity, the division toward zero. With the
  // default coefficients, raw (1000, 1000) gives x = 4701603 >> 16 = 71 and y = 11932680 >> 16 =
  // 182; a1 and a3 are not used.
  if (a[6] == 65536) {
    *cx = nx >> 16;
    *cy = ny >> 16;
  } else {
    *cx = nx / a[6];
    *cy = ny / a[6];
  }
}

// ((sum x 65536) / count) >> 16 with the division truncating: for at most nine samples that is the
// sum divided by the count rounded down, which needs no product that could overflow.
int64_t AverageOf(int64_t sum, int64_t count) {
  int64_t q = sum / count;
  // Truncation rounds a negative quotient up, so one is taken off: -7 over 2 gives -3 from the
  // division and -4 here.
  if (sum % count != 0 && sum < 0) --q;
  return q;
}

}  // namespace

// strlen stops at any zero byte in the copied text, so what follows one is ignored, as are fields
// past the seventh.
bool ParseCalibration(const char* text, uint32_t length, int32_t out[7]) {
  char buffer[kCalibrationBytes + 1];
  const uint32_t n = length < kCalibrationBytes ? length : kCalibrationBytes;
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  const char* end = buffer + std::strlen(buffer);
  int32_t values[7];
  // Example: "1 2 3\n4 5 6 7" splits into "1", "2", "3\n4", "5", "6", "7", six fields, so the
  // parse fails; "3\n4" reads as 3.
  int fields = 0;
  // Runs of blanks separate fields; a line end does not.
  for (const char* p = buffer; p < end && fields < 7;) {
    while (p < end && IsBlank(*p)) ++p;
    if (p == end) break;
    const char* fieldEnd = p;
    while (fieldEnd < end && !IsBlank(*fieldEnd)) ++fieldEnd;
    values[fields++] = ParseField(p, fieldEnd);
    p = fieldEnd;
  }
  // A divisor of 0 is refused because Calibrate divides by it.
  if (fields < 7 || values[6] == 0) return false;
  std::memcpy(out, values, sizeof values);
  return true;
}

void ConsoleInput::Open() {
  joystickCount = 1;
  gpioDescriptor = hw::OpenDev("/dev/GPIO", O_RDWR | O_NONBLOCK);
  touchDescriptor = hw::OpenDev("/dev/touchscreen/wm97xx", O_RDONLY | O_NOCTTY);
  if (gpioDescriptor < 0) std::puts("GPIO device not present");
  if (touchDescriptor < 0) {
    std::puts("wm97xx device not present\n");
  } else if (FILE* f = hw::OpenConfig("/etc/pointercal", "r")) {
    char text[kCalibrationBytes];
    const size_t n = std::fread(text, 1, sizeof text, f);
    std::fclose(f);
    // The result is not needed: a failed parse, like a missing file, leaves the current
    // calibration in place.
    ParseCalibration(text, static_cast<uint32_t>(n), calibration);
  }
  buttonMask = 0;
}

void ConsoleInput::Close() {
  pointerFlag = 1;
  if (gpioDescriptor >= 0) hw::CloseDev(gpioDescriptor);
  if (touchDescriptor >= 0) hw::CloseDev(touchDescriptor);
  // Marked closed, so a second Close closes nothing and ReadTouch returns false at once.
  gpioDescriptor = -1;
  touchDescriptor = -1;
}

void ConsoleInput::ReadButtons() {
  // Cleared first, so a failed read leaves 0 and a short one only the bytes delivered. Byte i
  // fills bits 8i up: bytes 01 10 00 00 give 0x1001, up with button 0.
  buttonMask = 0;
  uint8_t bytes[4] = {};
  const ssize_t n = hw::ReadDev(gpioDescriptor, bytes, sizeof bytes);
  for (ssize_t i = 0; i < n && i < 4; ++i) buttonMask |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  if (n != 4) std::puts("GPIO READ ERROR");
}

int ConsoleInput::DecodeButtons(JoystickState& state) const {
  auto bit = [&](int n) { return static_cast<int32_t>((buttonMask >> n) & 1); };
  // Each straight direction and its two neighbouring diagonals drive one axis: up-left (bit 1)
  // alone sets x and y both to -32767.
  const int32_t right = bit(5) | bit(6) | bit(7), left = bit(1) | bit(2) | bit(3);
  const int32_t down = bit(3) | bit(4) | bit(5), up = bit(0) | bit(1) | bit(7);
  state.x = kFullScale * (right - left);
  state.y = kFullScale * (down - up);
  // A diagonal bit beside the straight bit next to it gives the straight direction.
  if (state.x != 0 && state.y != 0) {
    // Up (bit 0) with up-left (bit 1) sets both axes; bit 0 then clears x, giving straight up.
    if (bit(0) || bit(4)) state.x = 0;
    if (bit(2) || bit(6)) state.y = 0;
  }
  // rx is button 10 minus button 9, rz button 7 minus button 8.
  state.rx = kFullScale * (bit(11) - bit(10));
  state.rz = kFullScale * (bit(17) - bit(16));
  for (int b = 0; b < 11; ++b) state.buttons[b] = static_cast<uint8_t>(bit(kButtonBits[b]));
  return 1;
}

bool ConsoleInput::ReadTouch(TouchState& state) {
  // On a frame already sampled, the deltas start from the stored lastX, lastY and lastWheel and
  // are not recomputed below.
  if (freshFrame == 0) {
    state.xDelta = lastX;
    state.yDelta = lastY;
    state.wheelDelta = lastWheel;
  }
  if (touchDescriptor < 0) {
    state = TouchState{};
    return false;
  }
  uint16_t pressure, rawX, rawY;
  if (!ReadTouchEvent(touchDescriptor, &pressure, &rawX, &rawY)) {
    penDown = 0;
    return false;
  }
  state.button1 = pressure != 0 ? 1 : 0;
  state.button2 = 0;
  state.button3 = 0;
  state.wheelDelta = 0;
  if (freshFrame == 0) {
    penDown = state.button1;
    return true;
  }
  // A lifted pen leaves freshFrame set, so the next pressed reading still samples.
  if (pressure == 0) {
    penDown = 0;
    return true;
  }
  freshFrame = 0;
  int64_t sumX = 0, sumY = 0, count = 0;
  // Eight further reads at most across the whole loop, failed ones included, so a held press
  // averages up to nine samples.
  int attemptsLeft = 8;
  for (;;) {
    // A lift among the extra samples discards the sums.
    if (pressure == 0) {
      penDown = 0;
      return false;
    }
    int64_t cx, cy;
    Calibrate(rawX, rawY, &cx, &cy);
    if (penDown == 0) {
      // A new press: its first sample alone, stored before the screen check.
      count = 1;
      sumX = cx;
      sumY = cy;
      touchX = static_cast<int32_t>(cx);
      touchY = static_cast<int32_t>(cy);
      break;
    }
    sumX += cx;
    sumY += cy;
    ++count;
    bool another = false;
    while (attemptsLeft > 0 && !another) {
      --attemptsLeft;
      another = ReadTouchEvent(touchDescriptor, &pressure, &rawX, &rawY);
    }
    if (!another) break;
  }
  const int64_t ax = AverageOf(sumX, count);
  const int64_t ay = AverageOf(sumY, count);
  // Only an average inside 320 by 240 moves the pointer; the deltas are the change from lastX and
  // lastY, and lastWheel takes the 0 set above.
  if (ax >= 0 && ax <= 319 && ay >= 0 && ay <= 239) {
    touchX = static_cast<int32_t>(ax);
    touchY = static_cast<int32_t>(ay);
    state.xDelta = static_cast<int16_t>(ax - lastX);
    state.yDelta = static_cast<int16_t>(ay - lastY);
    lastX = static_cast<int16_t>(ax);
    lastY = static_cast<int16_t>(ay);
    lastWheel = state.wheelDelta;
  }
  // Pen down from here on, so the next fresh frame averages instead of taking one sample.
  penDown = state.button1;
  return true;
}

bool ConsoleInput::IsTouched() {
  TouchState state;
  // Consumes a touch event and updates penDown and freshFrame like any ReadTouch call; the state
  // starts zeroed, so a failed read reports no touch.
  ReadTouch(state);
  return state.button1 != 0 || state.button2 != 0 || state.button3 != 0;
}

bool ScanCodeHeld(const JoystickState& s, uint32_t code) {
  const uint8_t* b = s.buttons;
  // A button can hold two codes (button 0 is A and Z), and a diagonal stick holds two arrows.
  switch (code) {
    case kScanEscape: return b[7] != 0 && b[8] != 0;
    case kScanTab: return b[6] != 0;
    case kScanW: return b[3] != 0;
    case kScanReturn: return b[5] != 0;
    case kScanLeftControl: return b[2] != 0;
    case kScanA: return b[0] != 0;
    case kScanS: return b[2] != 0;
    case kScanD: return b[1] != 0;
    case kScanLeftShift: return b[9] != 0;
    case kScanZ: return b[0] != 0;
    case kScanX: return b[1] != 0;
    case kScanRightShift: return b[10] != 0;
    case kScanSpace: return b[4] != 0;
    case kScanCapsLock: return b[3] != 0;
    case kScanUp: return s.y < 0;
    case kScanPageUp: return b[8] != 0;
    case kScanLeft: return s.x < 0;
    case kScanRight: return s.x > 0;
    case kScanDown: return s.y > 0;
    case kScanPageDown: return b[7] != 0;
    default: return false;
  }
}

uint8_t ScanCodeToChar(uint32_t code) {
  uint8_t ch;
  switch (code) {
    case kScanBackspace: ch = 8; break;
    case kScanReturn:
    case kScanNumpadEnter: ch = 10; break;
    case kScanLeftControl:
    case kScanLeftShift:
    case kScanRightShift:
    case kScanLeftAlt:
    case kScanCapsLock:
    case kScanNumLock:
    case kScanApps: ch = 0; break;
    default: ch = static_cast<uint8_t>(code);
  }
  // Unlisted codes map to themselves, and values below 32 other than 8 and 10 type nothing:
  // kScanTab (15) gives 0, kScanD (32) gives 32.
  return ch < 32 && ch != 8 && ch != 10 ? 0 : ch;
}

uint8_t ConsoleInput::TypedCharacter() {
  ReadButtons();
  JoystickState state;
  DecodeButtons(state);
  uint8_t ch = 0;
  // A held code that types nothing does not end the search, so the lowest code with a character
  // wins.
  for (uint32_t code = 0; code < 255 && ch == 0; ++code) {
    if (ScanCodeHeld(state, code)) ch = ScanCodeToChar(code);
  }
  if (ch != 0 && (state.buttons[9] != 0 || state.buttons[10] != 0) && ch >= 97 && ch <= 122)
    ch -= 32;
  // A character only when it differs from the last call's; a release stores 0, so holding Return
  // gives 10, 0, 0, and pressing again after a release gives 10 again.
  if (ch == lastTyped) return 0;
  lastTyped = ch;
  return ch;
}

// Consumes the change, so a TypedCharacter call right after returns 0 for the same hold.
bool ConsoleInput::AnyKeyTyped() { return TypedCharacter() != 0; }

void ConsoleInput::JoystickName(char* out, int index) const {
  if (index >= 0 && index < joystickCount) {
    std::memcpy(out, "GP2X", 5);
  } else {
    out[0] = 0;
  }
}

void ConsoleInput::Rumble(int, int) const {}
