// The touch calibration file on arbitrary text: read by the input device's opening, then used for
// new presses and for averaged held presses at the raw range's extremes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "console/console_input.h"
#include "fuzz/fuzz_util.h"
#include "platform/emulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool prepared = [] {
    std::filesystem::create_directories(FuzzScratchDir() + "/etc");
    emu::Config config;
    config.hostRoot = FuzzScratchDir();
    emu::Configure(config);
    return true;
  }();
  (void)prepared;
  FuzzWriteFile(FuzzScratchDir() + "/etc/pointercal", data, size);

  const int32_t defaults[7] = {6203, 0, -1501397, 0, -4200, 16132680, 65536};
  for (int i = 0; i < 7; ++i) ConsoleInput::calibration[i] = defaults[i];
  ConsoleInput input;
  input.Open();
  // A file is taken whole or not at all, and never with a divisor of 0.
  int32_t parsed[7];
  const bool taken =
      ParseCalibration(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), parsed);
  for (int i = 0; i < 7; ++i) {
    if (ConsoleInput::calibration[i] != (taken ? parsed[i] : defaults[i])) std::abort();
  }
  if (ConsoleInput::calibration[6] == 0) std::abort();

  const uint16_t raws[3] = {0, 0x8000, 0xFFFF};
  ConsoleInput::penDown = 0;
  for (uint16_t rx : raws) {
    for (uint16_t ry : raws) {
      TouchState state;
      emu::TouchRaw(1, rx, ry);
      input.freshFrame = 1;
      input.ReadTouch(state);  // a new press, then a held one averaged over nine samples
      for (int i = 0; i < 9; ++i) emu::QueueTouchRaw(0xFFFF, raws[i % 3], raws[(i + 1) % 3]);
      input.freshFrame = 1;
      input.ReadTouch(state);
      if (input.lastX < 0 || input.lastX > 319 || input.lastY < 0 || input.lastY > 239)
        std::abort();
    }
  }
  input.Close();
  return 0;
}
