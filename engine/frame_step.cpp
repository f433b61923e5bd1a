/*
 * Advances the frame timers, reads the buttons, ends the program on the quit combination or a
 * failed presentation, and resets the drawing state once per frame. FrameTimeNow, FrameTimeBefore
 * and StartTime are shared with the time queries. ResetFrameTimers sets all three to one reading,
 * so the first QueryFrameTime afterwards falls back to 1.0.
 */
#include "engine/frame_step.h"

#include <sys/time.h>

#include <ctime>

#include "console/console_screen.h"
#include "graphics2d/graphics_device.h"
#include "input/input_commands.h"
#include "platform/hw.h"
#include "runtime/frame_hook.h"
#include "runtime/numeric.h"
#include "runtime/program.h"
#include "scene3d/commands3d.h"
#include "scene3d/device3d.h"

double FrameTimeNow = 0.0;
double FrameTimeBefore = 0.0;
double StartTime = 0.0;

double EngineClockNow() { return ReadEngineClock(); }

void ResetFrameTimers() {
  const double now = EngineClockNow();
  StartTime = now;
  FrameTimeNow = now;
  FrameTimeBefore = now;
}

void RunFrameStep() {
  // The old reading moves down before the new one is taken. Readings 1000 then 1016 make
  // QueryFrameTime give 16.
  FrameTimeBefore = FrameTimeNow;
  FrameTimeNow = EngineClockNow();
  if (InputDevice != nullptr) {
    InputDevice->ReadButtons();
    InputDevice->freshFrame = 1;
  }
  // The orderly-end code and the current line are recorded before EndProgram, as for a failed
  // presentation below.
  if (QuitCombinationHeld()) {
    ErrorCode = kErrorOrderlyEnd;
    ErrorLine = CurrentLine;
    EndProgram();
  }
  if (Device3D != nullptr) Device3D->SetActiveFlag(0);
  if (GraphicsDevice != nullptr) {
    // Presents, and paces the loop to the frame rate; the result is never 0.
    if (GraphicsDevice->PresentScreen() == 0.0) {
      ErrorCode = kErrorOrderlyEnd;
      ErrorLine = CurrentLine;
      EndProgram();
    }
    // The drawing state for the next frame.
    ConsoleScreen::SetBlendMode(0);
    GraphicsDevice->alphaFactor = 1.0f;
    GraphicsDevice->DrawScreenSurface(0);
    GraphicsDevice->SetClipWindow(0, 0, 0, 0);
  }
  SetTextureSelectionMode(0);
}

double QueryFrameTime() {
  const double d = FrameTimeNow - FrameTimeBefore;
  // A zero or NaN gap gives 1.0, so a caller dividing by the frame time never divides by 0.
  return d > 0.0 ? d : 1.0;
}

double QueryElapsedTime() { return EngineClockNow() - StartTime; }

void SleepMilliseconds(uint32_t milliseconds) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(milliseconds / 1000u);
  // For example, 2500 gives 2 seconds and 500000000 nanoseconds.
  ts.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
  hw::NanoSleep(&ts);
}

void SleepMillisecondsValue(double milliseconds) { SleepMilliseconds(ToUInt32(milliseconds)); }

void BusyWaitMilliseconds(double milliseconds) {
  double reading = QueryElapsedTime();
  double target = reading + milliseconds;
  for (;;) {
    const double next = QueryElapsedTime();
    // A clock stepped backwards moves the target with it, so the wait never grows by the step.
    if (next < reading) target -= reading - next;
    reading = next;
    // Written negated so that a NaN target or reading also ends the wait.
    if (!(target > reading)) return;
    PollQuitCombination();
  }
}

void SetQuitCombo(double enabled) { QuitComboEnabled = enabled != 0.0 ? 1 : 0; }
