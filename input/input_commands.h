// The language's input commands: joysticks, keys, the touch screen, input waits and text entry, all
// over the engine's one ConsoleInput. Numbers are doubles (truth values 1.0 and 0.0) and become
// integers by truncation toward zero.
//
// The decoding of the buttons writes only some fields of a joystick record; every other field reads
// as at rest here: axes and sliders 0, point-of-view values -1 (no direction), buttons 0.
#pragma once

#include "console/console_input.h"
#include "runtime/engine_string.h"

// The engine's one input device: created and opened by start-up, closed and deleted by shutdown.
extern ConsoleInput* InputDevice;

// Joysticks (the number is ignored: the console has one). Axes are -1..1.
double JoystickAxisX(double joystick);
double JoystickAxisY(double joystick);
double JoystickAxisZ(double joystick);
double JoystickAxisRX(double joystick);
double JoystickAxisRY(double joystick);
double JoystickAxisRZ(double joystick);
// 0 for a button outside 0..31, else that button's byte.
double JoystickButtonValue(double joystick, double button);
double JoystickPadX(double joystick);
double JoystickPadY(double joystick);
// x and y axis / 30000, truncated; buttons 0 and 1.
void ReadFirstJoystick(double& x, double& y, double& button1, double& button2);
EngineString JoystickNameText(double joystick);
double JoystickCount();
void JoystickRumble(double joystick, double a, double b, double c);

// Keys: a scan code of the keyboard emulation (low 8 bits of the code taken as unsigned).
double IsKeyHeld(double code);
// The character the held buttons type, once per change; the empty text when none.
EngineString TypedCharacter();

// Touch. The touch position is clamped into the screen and stored back.
void ReadTouchState(double& x, double& y, double& button1, double& button2);
// 0..2 the x, y and wheel deltas, 3..5 buttons 1..3; 0 for others or when nothing was read.
double TouchAxisValue(double n);
void SetPointerShown(double flag);
void PlaceTouchPointer(double x, double y);

// Waits. The poll ends at the first input or after 15 passes; the waits keep polling the quit
// combination and return at once when the device they wait for is missing.
void PollAnyInput();
void WaitForKeyPress();
void WaitForTouch();

// Text entry: edits the text in place at (x, y) over the saved screen, presenting a frame per
// character or idle step (the cursor "_" blinks every 21 idle frames); a newline ends it.
void ReadTextLine(EngineString& text, double x, double y);
// "File:" followed by what was typed, at (0, 100).
EngineString AskFileName();
// A typed line read as a number.
double ReadNumberLine(double x, double y);

// The quit combination: enabled, and both volume keys (buttons 7 and 8) held in the last button read.
bool QuitCombinationHeld();
// Reads the buttons and ends the program (error code 0) on the quit combination; nothing without
// the button device. The waits and the life cycle's busy wait poll it.
void PollQuitCombination();
