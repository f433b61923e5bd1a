#include "engine/frame_step.h"

#include <sys/time.h>

#include <ctime>

#include "input/input_commands.h"
#include "platform/hw.h"
#include "runtime/frame_hook.h"
#include "runtime/numeric.h"
#include "runtime/program.h"

double FrameTimeNow = 0.0;
double FrameTimeBefore = 0.0;
double StartTime = 0.0;

double EngineClockNow() {
  timeval tv;
  hw::GetTimeOfDay(&tv);
  return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
}

void ResetFrameTimers() {
  const double now = EngineClockNow();
  StartTime = now;
  FrameTimeNow = now;
  FrameTimeBefore = now;
}

void RunFrameStep() {
  FrameTimeBefore = FrameTimeNow;
  FrameTimeNow = EngineClockNow();
  if (InputDevice != nullptr) {
    InputDevice->ReadButtons();
    InputDevice->freshFrame = 1;
  }
  if (QuitCombinationHeld()) {
    ErrorCode = 0.0;
    ErrorLine = CurrentLine;
    EndProgram();
  }
  // The 3D device's per-frame flag := 0.
  // The presentation through the 2D device, and the reset of the drawing state for the next frame.
}

double QueryFrameTime() {
  const double d = FrameTimeNow - FrameTimeBefore;
  return d > 0.0 ? d : 1.0;
}

double QueryElapsedTime() { return EngineClockNow() - StartTime; }

void SleepMilliseconds(uint32_t milliseconds) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(milliseconds / 1000u);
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
    if (!(target > reading)) return;
    PollQuitCombination();
  }
}

void SetQuitCombo(double enabled) { QuitComboEnabled = enabled != 0.0 ? 1 : 0; }
