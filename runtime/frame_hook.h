// The per-frame step as the command layers and the game call it.
//
// The step presents the frame through the 2D device and reads the buttons, so it belongs to the life
// cycle (engine/), which stands above every command layer. The commands that present frames (text
// entry, the fade-in, the screen-mode change) and the game call PresentFrame here; the life cycle
// installs the real step at start-up.
#pragma once

#include <cstdint>

// The quit combination (both volume keys ends the program): 1 when the program starts, changed only
// by SetQuitCombo. The per-frame step and the input poll test it.
extern uint8_t QuitComboEnabled;

// Runs the installed per-frame step; nothing while none is installed.
void PresentFrame();
void SetFrameStepHook(void (*step)());
