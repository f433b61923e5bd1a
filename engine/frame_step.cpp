#include "engine/frame_step.h"

#include <sys/time.h>

#include <ctime>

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
  if (Device3D != nullptr) Device3D->SetActiveFlag(0);
  // The presentation, the blend and backdrop reset and the clip window reset join here with the 2D
  // device; the 3D texture selection's mode is reset after them.
  SetTextureSelectionMode(0);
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
