/*
 * Keeps the quit-combination flag and the per-frame step PresentFrame runs.
 */
#include "runtime/frame_hook.h"

uint8_t QuitComboEnabled = 1;

namespace {
void (*FrameStep)() = nullptr;
}  // namespace

void SetFrameStepHook(void (*step)()) { FrameStep = step; }

void PresentFrame() {
  if (FrameStep != nullptr) FrameStep();
}
