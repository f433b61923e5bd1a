// The per-frame step, the frame timers and the time built-ins of the language.
//
// Times are engine-clock readings in milliseconds (doubles). The step is installed below as the
// runtime's PresentFrame; the game and the command layers call it there.
#pragma once

#include <cstdint>

extern double FrameTimeNow;
extern double FrameTimeBefore;
extern double StartTime;

// The engine clock: milliseconds since the epoch, with a fraction.
double EngineClockNow();

// The per-frame step: timers, buttons, the quit combination, the presentation and the reset of the
// drawing state for the next frame.
void RunFrameStep();
// All three frame timers := one clock reading (start-up does this twice).
void ResetFrameTimers();

// FrameTimeNow - FrameTimeBefore, or 1.0 when that is not above 0 (a NaN included).
double QueryFrameTime();
// The engine clock now - StartTime.
double QueryElapsedTime();
// Sleeps ms / 1000 seconds and (ms mod 1000) milliseconds; an interruption ends the sleep.
void SleepMilliseconds(uint32_t milliseconds);
// The language's sleep: the number of milliseconds converted without wrapping (negative gives 0).
void SleepMillisecondsValue(double milliseconds);
// Spins until QueryElapsedTime reaches its value at the call plus ms; polls the quit combination.
void BusyWaitMilliseconds(double milliseconds);
// QuitComboEnabled := 1 when the number is not 0.0 (a NaN counts as not 0).
void SetQuitCombo(double enabled);
