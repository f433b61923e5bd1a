/*
 * Forwards each input command to the shared InputDevice, and every path copes with a null device
 * or graphics device. Axis, pad and button reads go through Decoded, which starts from a default
 * JoystickState and lets the device fill the fields it decodes. Key and quit checks call
 * ReadButtons first. PollAnyInput is the common wait step: it returns on a held scan code, on a
 * touch position or button change against the remembered Poll values, on a pressed joystick
 * button, on an axis beyond 0.2 or on a pad direction, and otherwise sleeps 5 microseconds per
 * pass. WaitForKeyPress and WaitForTouch loop on it; ReadTextLine reads typed characters straight
 * from the device.
 */
#include "input/input_commands.h"

#include <ctime>
#include <initializer_list>

#include "graphics2d/graphics_commands.h"
#include "graphics2d/graphics_device.h"
#include "platform/hw.h"
#include "runtime/frame_hook.h"
#include "runtime/numeric.h"
#include "runtime/program.h"

ConsoleInput* InputDevice = nullptr;

namespace {

// The decoded buttons, with every field the decoding leaves alone at rest.
JoystickState Decoded() {
  JoystickState s;
  if (InputDevice != nullptr) InputDevice->DecodeButtons(s);
  return s;
}

// Scales a raw axis by 32767 and clamps it, so -32768 gives about -1.00003, which becomes -1.0.
double Axis(int32_t v) {
  const double a = static_cast<double>(v) / 32767.0;
  return a > 1.0 ? 1.0 : (a < -1.0 ? -1.0 : a);
}

void ReadButtons() {
  if (InputDevice != nullptr) InputDevice->ReadButtons();
}

// The stored touch position clamped into the screen (upper bound first, then 0) and stored back.
void ClampTouchPosition() {
  if (InputDevice == nullptr) return;
  if (GraphicsDevice == nullptr) return;
  const int32_t w = GraphicsDevice->screenWidth;
  const int32_t h = GraphicsDevice->screenHeight;
  // On a 320-wide screen a stored touchX of 500 becomes 319. Because the upper bound comes first,
  // a zero-width screen ends at 0, not at -1.
  if (InputDevice->touchX > w - 1) InputDevice->touchX = w - 1;
  if (InputDevice->touchX < 0) InputDevice->touchX = 0;
  if (InputDevice->touchY > h - 1) InputDevice->touchY = h - 1;
  if (InputDevice->touchY < 0) InputDevice->touchY = 0;
}

TouchState ReadTouch(bool* result = nullptr) {
  TouchState r{};
  const bool got = InputDevice != nullptr && InputDevice->ReadTouch(r);
  if (result != nullptr) *result = got;
  return r;
}

void EndIfWindowClosed() {
  if (GraphicsDevice != nullptr && GraphicsDevice->IsWindowOpen() == 0) EndProgram();
}

bool ButtonDeviceMissing() { return InputDevice == nullptr || InputDevice->gpioDescriptor < 0; }
bool TouchDeviceMissing() { return InputDevice == nullptr || InputDevice->touchDescriptor < 0; }

// The poll's remembered touch values.
double PollX = 0, PollY = 0, PollButton1 = 0, PollButton2 = 0;

}  // namespace

double JoystickAxisX(double) { return Axis(Decoded().x); }
double JoystickAxisY(double) { return Axis(Decoded().y); }
double JoystickAxisZ(double) { return Axis(Decoded().z); }
double JoystickAxisRX(double) { return Axis(Decoded().rx); }
double JoystickAxisRY(double) { return Axis(Decoded().ry); }
double JoystickAxisRZ(double) { return Axis(Decoded().rz); }

double JoystickButtonValue(double, double button) {
  // The range check runs before ToInt32, so the index stays 0..31; 31.9 truncates to 31.
  if (button < 0.0 || button >= 32.0) return 0.0;
  return static_cast<double>(Decoded().buttons[ToInt32(button)]);
}

double JoystickPadX(double) {
  // Only the exact values 9000 and 27000 count; any other value, including the at-rest -1 read as
  // unsigned, gives 0.
  const uint32_t pov = Decoded().pointsOfView[0];
  return pov == 9000 ? 1.0 : (pov == 27000 ? -1.0 : 0.0);
}

double JoystickPadY(double) {
  const uint32_t pov = Decoded().pointsOfView[0];
  return pov == 0 ? -1.0 : (pov == 18000 ? 1.0 : 0.0);
}

void ReadFirstJoystick(double& x, double& y, double& button1, double& button2) {
  const JoystickState s = Decoded();
  // The division is integer division, done before the conversion: 29999 gives 0 and 30000 gives 1.
  x = static_cast<double>(s.x / 30000);
  y = static_cast<double>(s.y / 30000);
  button1 = static_cast<double>(s.buttons[0]);
  button2 = static_cast<double>(s.buttons[1]);
}

EngineString JoystickNameText(double joystick) {
  // The buffer is zeroed, so with no device the returned text is empty.
  char name[8] = {};
  if (InputDevice != nullptr) InputDevice->JoystickName(name, ToInt32(joystick));
  return EngineString::FromText(name);
}

double JoystickCount() {
  return InputDevice != nullptr ? static_cast<double>(InputDevice->JoystickCount()) : 0.0;
}

void JoystickRumble(double joystick, double a, double, double) {
  if (InputDevice != nullptr) InputDevice->Rumble(ToInt32(joystick), ToInt32(a));
}

double IsKeyHeld(double code) {
  ReadButtons();
  // The buttons are read first so the decode sees the current state. Only the low 8 bits of the
  // code are used, so 257 tests scan code 1.
  return ScanCodeHeld(Decoded(), ToUInt32(code) & 0xFFu) ? 1.0 : 0.0;
}

EngineString TypedCharacter() {
  const int32_t c = InputDevice != nullptr ? InputDevice->TypedCharacter() : 0;
  if (c == 0) return EngineString();
  const char text[2] = {static_cast<char>(c), 0};
  return EngineString::FromText(text);
}

void ReadTouchState(double& x, double& y, double& button1, double& button2) {
  const TouchState r = ReadTouch();
  // The reported position is the device's stored touchX/touchY after clamping, not a field of r.
  ClampTouchPosition();
  x = InputDevice != nullptr ? static_cast<double>(InputDevice->touchX) : 0.0;
  y = InputDevice != nullptr ? static_cast<double>(InputDevice->touchY) : 0.0;
  button1 = r.button1 != 0 ? 1.0 : 0.0;
  button2 = r.button2 != 0 ? 1.0 : 0.0;
}

double TouchAxisValue(double n) {
  bool got = false;
  const TouchState r = ReadTouch(&got);
  // When nothing was read, every n gives 0, the button numbers included.
  if (!got) return 0.0;
  switch (ToInt32(n)) {
    case 0: return r.xDelta;
    case 1: return r.yDelta;
    case 2: return r.wheelDelta;
    case 3: return r.button1 != 0 ? 1.0 : 0.0;
    case 4: return r.button2 != 0 ? 1.0 : 0.0;
    case 5: return r.button3 != 0 ? 1.0 : 0.0;
    default: return 0.0;
  }
}

void SetPointerShown(double flag) {
  if (InputDevice != nullptr) InputDevice->pointerFlag = flag != 0.0 ? 1 : 0;
}

void PlaceTouchPointer(double x, double y) {
  if (InputDevice == nullptr) return;
  InputDevice->touchX = ToInt32(x);
  InputDevice->touchY = ToInt32(y);
}

bool QuitCombinationHeld() {
  // This does not read the buttons itself; it decodes whatever the last ReadButtons left.
  if (QuitComboEnabled == 0) return false;
  const JoystickState s = Decoded();
  return s.buttons[7] != 0 && s.buttons[8] != 0;
}

namespace {

// The quit combination is an orderly end: error code 0, whatever was recorded before.
void EndForQuitCombination() {
  // Overwrites any error recorded earlier, so the end counts as orderly.
  ErrorCode = kErrorOrderlyEnd;
  ErrorLine = CurrentLine;
  EndProgram();
}

}  // namespace

void PollQuitCombination() {
  // Without the button device the combination cannot be held, and every read would print an error.
  if (ButtonDeviceMissing()) return;
  ReadButtons();
  if (QuitCombinationHeld()) EndForQuitCombination();
}

void PollAnyInput() {
  for (int pass = 0; pass < 15; ++pass) {
    EndIfWindowClosed();
    ReadButtons();
    if (InputDevice != nullptr) InputDevice->freshFrame = 1;
    if (QuitCombinationHeld()) EndForQuitCombination();
    // Tests scan codes 0..254 and reads the buttons again before each one.
    for (uint32_t code = 0; code < 255; ++code) {
      ReadButtons();
      if (ScanCodeHeld(Decoded(), code)) return;
    }
    const TouchState r = ReadTouch();
    ClampTouchPosition();
    const double x = InputDevice != nullptr ? InputDevice->touchX : 0;
    const double y = InputDevice != nullptr ? InputDevice->touchY : 0;
    const double b1 = r.button1 != 0 ? 1.0 : 0.0;
    const double b2 = r.button2 != 0 ? 1.0 : 0.0;
    // The first change is stored before returning, so the next poll waits for a further change.
    // The first poll returns at once if the touch position is anywhere but (0, 0).
    if (x != PollX || y != PollY || b1 != PollButton1 || b2 != PollButton2) {
      PollX = x;
      PollY = y;
      PollButton1 = b1;
      PollButton2 = b2;
      return;
    }
    const int32_t joysticks = InputDevice != nullptr ? InputDevice->JoystickCount() : 0;
    // With a joystick count of 0 these checks are skipped. Every pass examines the same single
    // decoded state.
    for (int32_t j = joysticks - 1; j >= 0; --j) {
      JoystickState s = Decoded();
      for (uint8_t b : s.buttons) {
        if (b != 0) return;
      }
      s = Decoded();
      for (int32_t v : {s.x, s.y, s.z}) {
        const double a = Axis(v);
        // The 0.2 dead zone means a raw value of 6554 or more in magnitude counts as input.
        if (a > 0.2 || a < -0.2) return;
      }
      s = Decoded();
      const uint32_t pov = s.pointsOfView[0];
      if (pov == 9000 || pov == 27000 || pov == 0 || pov == 18000) return;
    }
    const timespec pause = {0, 5000};
    hw::NanoSleep(&pause);
  }
}

void WaitForKeyPress() {
  // Without the button device nothing could ever be typed, nor the program quit.
  if (ButtonDeviceMissing()) return;
  while (!InputDevice->AnyKeyTyped()) {
    EndIfWindowClosed();
    PollAnyInput();
  }
  while (InputDevice->AnyKeyTyped()) {
  }
}

void WaitForTouch() {
  if (TouchDeviceMissing()) return;
  // A pen already down is waited out first; the quit combination still ends the program.
  while (InputDevice->IsTouched()) PollQuitCombination();
  while (!InputDevice->IsTouched()) PollAnyInput();
}


void ReadTextLine(EngineString& text, double x, double y) {
  if (GraphicsDevice == nullptr) return;
  // Surface 3 keeps the screen as it was before the text, and each frame redraws over it. Every
  // return path frees the surface.
  GraphicsDevice->CaptureScreenSurface(3);
  GraphicsDevice->DrawScreenSurface(3);
  DrawText(text, x, y);
  PresentFrame();
  // Without the button device nothing could ever be typed, nor the line ended.
  if (ButtonDeviceMissing()) {
    GraphicsDevice->FreeScreenSurface(3);
    return;
  }
  int blink = 0;
  int idle = 0;
  for (;;) {
    const uint8_t c = InputDevice->TypedCharacter();
    // A newline (10) ends the line. Backspace (8) drops the last character, if there is one. A 0
    // means nothing was typed and counts as an idle frame; the 21st idle frame toggles the cursor
    // and resets the count.
    if (c == 10) {
      GraphicsDevice->FreeScreenSurface(3);
      return;
    }
    if (c == 8) {
      if (text.Length() > 0) text.Truncate(text.Length() - 1);
    } else if (c == 0) {
      if (++idle > 20) {
        idle = 0;
        blink ^= 1;
      }
    } else {
      const char one[2] = {static_cast<char>(c), 0};
      text.AppendText(one);
    }
    GraphicsDevice->DrawScreenSurface(3);
    // The cursor is drawn on a copy, so it never enters the caller's text.
    EngineString shown = text;
    if (blink == 1) shown.AppendText("_");
    // Only the first draw uses x and y as given; the later draws use them truncated.
    DrawText(shown, static_cast<double>(ToInt32(x)), static_cast<double>(ToInt32(y)));
    PresentFrame();
  }
}

EngineString AskFileName() {
  // The "File:" prefix stays part of the returned text, and backspace can delete it.
  EngineString text = EngineString::FromText("File:");
  ReadTextLine(text, 0, 100);
  return text;
}

double ReadNumberLine(double x, double y) {
  EngineString text;
  ReadTextLine(text, x, y);
  return text.ToNumber();
}
