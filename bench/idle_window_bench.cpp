// What an idle game costs on the PC stand-in at the console's pace, and how exactly its frames keep
// their deadlines, on a quiet machine and beside a load: the 2D device presents a frame of a
// backdrop and a few sprites 60 times a second on the real clock, in the window sink when there is
// an X display (run it under tests/platform/with_xvfb.sh), else in none. LOAD processes that never
// stop computing run beside it (0: none), so that the machine has more runnable work than cores.
// Printed: the frames a second and the deadlines skipped (a frame that came more than a period
// late), the processor time taken by the game (user and system, all its threads, the load not
// counted) as a share of one core, and how late each frame's wait ended after its deadline. With
// "spin" the stand-in never sleeps: the waits spin as the engine's do on the console, the peer the
// sleeping waits are measured against.
// The times are taken beside the stand-in, never through it: a reading of the stand-in's clock
// would join the waits it watches.
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_pictures.h"
#include "graphics2d/graphics_device.h"
#include "graphics2d/picture_files.h"
#include "platform/emulator.h"

namespace {

using bench_pictures::MakePicture;

constexpr int kWarmUpFrames = 120;

double ProcessorSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The engine's clock (milliseconds since its base) read straight from the system.
double EngineMilliseconds(const OpenGLRainbows& device) {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<double>(static_cast<int64_t>(now.tv_sec) - device.clockBaseSeconds) * 1000.0 +
         static_cast<double>(static_cast<int64_t>(now.tv_usec) - device.clockBaseMicros) / 1000.0;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// Processes that compute until they are killed, started before anything else of the benchmark so
// that they share none of its state.
std::vector<pid_t> StartLoad(int processes) {
  std::vector<pid_t> load;
  for (int i = 0; i < processes; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      // A session of its own, as a program started elsewhere has: where the scheduler groups a
      // session's processes, the load would otherwise share the game's group.
      setsid();
      volatile uint64_t spin = 0;
      for (;;) spin = spin + 1;
    }
    if (child > 0) load.push_back(child);
  }
  return load;
}

void StopLoad(const std::vector<pid_t>& load) {
  for (const pid_t child : load) kill(child, SIGKILL);
  for (const pid_t child : load) waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
  const int loadProcesses = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
  const bool spin = argc > 3 && std::string(argv[3]) == "spin";
  const std::vector<pid_t> load = StartLoad(loadProcesses);
  emu::Config config;
  config.sink = std::getenv("DISPLAY") != nullptr ? emu::SinkKind::kWindow : emu::SinkKind::kNone;
  if (spin) config.realSleepUntil = [](int64_t) {};
  emu::Configure(config);
  auto* device = new OpenGLRainbows();
  GraphicsDevice = device;
  if (device->OpenScreen(0, 320, 240, 0, 60, 0, 1) == 0) {
    std::fprintf(stderr, "idle_window_bench: cannot open the screen\n");
    StopLoad(load);
    return 1;
  }
  RgbaImage image;
  MakePicture(image, 320, 240);
  device->screenSurfaces[0].FromRgba(image, static_cast<uint32_t>(kNoKey), nullptr);
  MakePicture(image, 32, 32);
  device->sprites[1].FromRgba(image, kDefaultKeyColour, nullptr);

  std::vector<double> late;  // milliseconds after each frame's deadline
  double processorStart = 0.0, wallStart = 0.0;
  long skipped = 0;  // deadlines passed over: frames the console would not have shown
  for (int i = 0; i < kWarmUpFrames + frames; ++i) {
    if (i == kWarmUpFrames) {
      processorStart = ProcessorSeconds();
      wallStart = EngineMilliseconds(*device);
    }
    for (int s = 0; s < 8; ++s) device->PlaceSprite(1, 20 + 36 * s, 100);
    const double deadline = device->frameDeadline;
    device->PresentScreen();
    const double now = EngineMilliseconds(*device);
    if (i < kWarmUpFrames) continue;
    // The deadline this frame waited for, one period before the next.
    late.push_back(now - (device->frameDeadline - device->framePeriod));
    skipped += std::lround((device->frameDeadline - deadline) / device->framePeriod) - 1;
  }
  const double processor = ProcessorSeconds() - processorStart;
  const double wall = (EngineMilliseconds(*device) - wallStart) / 1000.0;
  StopLoad(load);
  std::printf("%s sink, %s waits, %d processes of load beside it on %ld cores\n",
              config.sink == emu::SinkKind::kWindow ? "window" : "none",
              spin ? "spinning" : "the stand-in's", loadProcesses, sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%d frames in %.2f s (%.3f a second), %ld deadlines skipped\n", frames, wall,
              frames / wall, skipped);
  std::printf("processor: %.3f s, %.3f of a core\n", processor, processor / wall);
  std::printf(
      "waits ended after their deadlines by (ms): median %.3f, 90%% %.3f, 99%% %.3f, most %.3f\n",
      Percentile(late, 0.5), Percentile(late, 0.9), Percentile(late, 0.99), Percentile(late, 1.0));
  delete device;
  return 0;
}
