// The engine's life cycle: start-up builds every device in a fixed order before the game runs;
// shutdown releases them again at the start of the end-of-program sequence.
//
// The devices live in globals of their own subsystems (the 2D device, the input device, the sound
// system and its slots, the network state, the 3D device, the packed-media slots); this unit is the
// one place that creates and releases them, and the only one that knows all of them. Every release
// is guarded and nulls its global, so shutdown may run again (the end-of-program sequence runs once
// more as an at-exit handler) and then only prints "shutdown".
//
// A screen that cannot be opened ends the program at start-up: "Cannot open the screen", then exit
// with kScreenFailureStatus (console/console_screen.h), which runs the end-of-program sequence.
#pragma once

#include <cstdint>

void EngineStartup();
void EngineShutdown();

// Installs the life cycle's hooks below it: the runtime's end of program runs EngineShutdown, and
// PresentFrame runs the per-frame step. Start-up and the static initialisation both call it.
void InstallEngineHooks();

// The random seed: the clock's low 32 bits taken as a signed number (a saturated clock would give
// the same seed, and so the same hidden code, on every run).
int32_t SeedFromClock(double milliseconds);
