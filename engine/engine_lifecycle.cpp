#include "engine/engine_lifecycle.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "console/console_screen.h"
#include "engine/frame_step.h"
#include "graphics2d/graphics_commands.h"
#include "graphics2d/graphics_device.h"
#include "input/input_commands.h"
#include "net/net_state.h"
#include "runtime/frame_hook.h"
#include "runtime/isaac_random.h"
#include "runtime/program.h"
#include "graphics2d/graphics_device.h"
#include "scene3d/device3d.h"
#include "sound/sound_system.h"
#include "storage/media_container.h"
#include "storage/storage_state.h"

void InstallEngineHooks() {
  SetEngineShutdownHook(EngineShutdown);
  SetFrameStepHook(RunFrameStep);
}

int32_t SeedFromClock(double milliseconds) {
  if (!std::isfinite(milliseconds)) return 0;
  const double low = std::fmod(std::trunc(milliseconds), 4294967296.0);
  const uint32_t bits = static_cast<uint32_t>(static_cast<int64_t>(low));
  return static_cast<int32_t>(bits);
}

// Each step below is the place of one device; the order is binding.
void EngineStartup() {
  InstallEngineHooks();
  // 1. At exit the end-of-program sequence runs first: it is the last handler registered.
  std::atexit(EndProgramAtExit);
  // 2. The 2D device, which opens the screen. Without a screen the game would run unseen for ever:
  // the program ends here, through the end-of-program sequence of step 1, as when the MMU hack
  // fails inside the opening.
  GraphicsDevice = new OpenGLRainbows;
  if (GraphicsDevice->OpenScreen(0, ProjectScreenWidth, ProjectScreenHeight, 0, ProjectFrameRate,
                                 ProjectScreenOption, ProjectFullScreen != 0 ? 1 : 0) == 0) {
    std::puts("Cannot open the screen");
    std::exit(kScreenFailureStatus);
  }
  // 3. The input device.
  InputDevice = new ConsoleInput;
  // 4. The sound system.
  SoundDevice = new SoundSystem;
  // 5. Its 256 sound slots.
  SoundSlots = new SoundSlot[kSoundSlotCount];
  // 6. The network state, with its mutex; no game runs until one is hosted or joined.
  NetworkState = CreateNetState();
  // 7. The 3D device, bound to the 2D device.
  Device3D = new Rainbows3D(GraphicsDevice);
  // 8. The random seed.
  IsaacSeed(SeedFromClock(EngineClockNow()));
  // 9. Full screen entered or left.
  if (ProjectFullScreen != 0) {
    GraphicsDevice->EnterFullScreen();
  } else {
    GraphicsDevice->LeaveFullScreen();
  }
  // 10. The buttons and the touch screen opened.
  InputDevice->Open();
  // 11.
  CurrentFontIndex = 0;
  // 12. The program's directory becomes the working directory.
  const EngineString programDirectory = FindProgramDirectory(1024);
  // 13. Media are looked up beside the program until the game names its container.
  CreatePackSlots(programDirectory);
  // 14. The backdrop released and the back buffer cleared.
  BlankDisplay();
  // 15. The frame timers.
  ResetFrameTimers();
  // 16. One presentation, then the clip window on the whole screen.
  GraphicsDevice->PresentScreen();
  GraphicsDevice->SetClipWindow(0, 0, 0, 0);
  // 17.
  double w = 0.0, h = 0.0;
  QueryScreenSize(w, h);
  // 18. The built-in font, then "smalfont.bmp" over it (the built-in one stays when it is missing).
  FontFromFile(EngineString(), 0);
  FontFromFile(EngineString::FromText("smalfont.bmp"), 0);
  // 19. "Loading..." (10 characters) centred, fractions kept.
  double gw = 0.0, gh = 0.0;
  QueryFontSize(gw, gh);
  DrawText(EngineString::FromText("Loading..."), (w - 10.0 * gw) * 0.5, (h - gh) * 0.5);
  // 20. One per-frame step shows the "Loading..." screen.
  PresentFrame();
  // 21. The timers again, and the input device's pointer flag (1 when the setting is 0).
  ResetFrameTimers();
  InputDevice->pointerFlag = ProjectPointerFlag == 0 ? 1 : 0;
  // 22.
  std::puts("Init OK");
}

void EngineShutdown() {
  // 1.
  std::puts("shutdown");
  std::fflush(stdout);
  // Before anything that may replace the process: at-exit handlers do not run after an exec.
  FlushStorageAtEnd();
  // 2. The current music.
  if (CurrentMusic != nullptr) Mix_FreeMusic(CurrentMusic);
  CurrentMusic = nullptr;
  // 3. The 2D device, through its virtual destructor.
  delete GraphicsDevice;
  GraphicsDevice = nullptr;
  // 4. The input device, closed and deleted.
  if (InputDevice != nullptr) {
    InputDevice->Close();
    delete InputDevice;
    InputDevice = nullptr;
  }
  // 5. The sound slots, the last first. 6. The sound system, which closes the audio output.
  delete[] SoundSlots;
  SoundSlots = nullptr;
  delete SoundDevice;
  SoundDevice = nullptr;
  // 7. The network state: leave packets, the worker stopped, sockets and library closed.
  ReleaseNetState(NetworkState);
  NetworkState = nullptr;
  // 8. The secondary, then the primary packed-media slot.
  ReleasePackSlots();
  // The 3D device is never released; the console video device closes in its own at-exit handler.
}
