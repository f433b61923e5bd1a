// Loading scene files whose names are missing, in a folder of many files: every missing key reads
// as the same name, and each name the case-insensitive open misses sends it to the folder's
// listing. The scene files are a few lines with a large count (cut to the reader's cap of 4096),
// plus one that lists 4096 different missing names. Each load is timed with the media container
// present (a lookup that misses the plain file fails in the container) and without one (the
// lookup gives up at once and the readers try the name themselves). Then the missing name is
// there: a 2048 x 2048 picture named NO_DATA beside the scene, read by each of the 4096 picture
// and mesh reads a few lines ask for; and the same picture as the entry NO_DATA of the container
// only, so that each of those names is looked up in the container (one name, then 4096). What the
// loads print goes to /dev/null. Arguments: the number of files in the folder (5000), of
// repetitions (3) and the length of the files' names (12; 200 makes 25,000 files hold 5 MB of
// names).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics2d/graphics_device.h"
#include "platform/emulator.h"
#include "platform/png_writer.h"
#include "scene3d/device3d.h"
#include "storage/media_container.h"
#include "tools/container_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One load of `scene` into object 1, standard output sent to /dev/null; its time in seconds.
double TimedLoad(Rainbows3D& device, const std::string& scene) {
  std::fflush(stdout);
  const int saved = dup(fileno(stdout));
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, fileno(stdout));
  close(null);
  const auto start = Clock::now();
  device.LoadModelFile(scene.c_str(), 1);
  std::fflush(stdout);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  dup2(saved, fileno(stdout));
  close(saved);
  return seconds;
}

// A 2048 x 2048 RGB picture that compresses little, as a photograph does.
void WriteNoDataPicture(const std::string& path) {
  std::vector<uint8_t> row(2048 * 3);
  std::FILE* png = std::fopen(path.c_str(), "wb");
  if (png == nullptr) return;
  PngStreamLayout layout;
  layout.width = layout.height = 2048;
  WritePngStream(
      png, layout,
      [](void* context, int32_t y) -> const uint8_t* {
        auto& r = *static_cast<std::vector<uint8_t>*>(context);
        for (size_t i = 0; i < r.size(); ++i)
          r[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(y) * 13) ^ (i >> 3));
        return r.data();
      },
      &row);
  std::fclose(png);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const size_t nameLength = argc > 3 ? static_cast<size_t>(std::max(12, std::atoi(argv[3]))) : 12;
  const std::string dir = (std::filesystem::temp_directory_path() / "qb-scene-file-bench").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/card");
  for (int i = 0; i < files; ++i) {
    std::string name = "file-" + std::to_string(i);
    name += std::string(nameLength - std::min(nameLength, name.size() + 4), 'x') + ".dat";
    WriteText(dir + "/" + name, "");
  }
  // An empty container: its directory is only the record that ends it.
  WriteText(dir + "/Media.tkb", std::string("\0tkB\0\0\0\0", 8));

  // The container whose one entry NO_DATA is that picture.
  WriteNoDataPicture(dir + "/NO_DATA");
  {
    std::ifstream in(dir + "/NO_DATA", std::ios::binary);
    ContainerEntry entry{"NO_DATA", std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})};
    std::vector<uint8_t> bytes;
    std::string error;
    if (!BuildContainer({entry}, false, &bytes, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::printf("NO_DATA: %zu bytes, %zu in the container\n", entry.data.size(), bytes.size());
    WriteText(dir + "/NoData.tkb", std::string(bytes.begin(), bytes.end()));
  }

  enum class NoData { kNone, kBeside, kInContainer };
  struct Scene {
    const char* label;
    std::string text;
    NoData noData;  // where a 2048 x 2048 picture named NO_DATA lies
  };
  std::string distinct = ";QMW\n[objects]\ncount=4096\n";
  for (int i = 1; i <= 4096; ++i)
    distinct += std::to_string(i) + "=missing-" + std::to_string(i) + ".qmd\n";
  const Scene scenes[] = {
      {"[textures] count=2147483647", ";QMW\n[textures]\ncount=2147483647\n\n", NoData::kNone},
      {"[objects] count=1e9", ";QMW\n[objects]\ncount=1e9\n\n", NoData::kNone},
      {"[objects] 4096 different missing names", distinct, NoData::kNone},
      {"[textures] count=4096 beside NO_DATA", ";QMW\n[textures]\ncount=4096\n\n", NoData::kBeside},
      {"[objects] count=4096 beside NO_DATA", ";QMW\n[objects]\ncount=4096\n\n", NoData::kBeside},
      {"[textures] count=1, NO_DATA packed", ";QMW\n[textures]\ncount=1\n\n", NoData::kInContainer},
      {"[textures] count=4096, NO_DATA packed", ";QMW\n[textures]\ncount=4096\n\n",
       NoData::kInContainer},
      {"[objects] count=4096, NO_DATA packed", ";QMW\n[objects]\ncount=4096\n\n",
       NoData::kInContainer},
  };

  emu::Config config;
  config.virtualClock = true;
  emu::Configure(config);
  auto* screen = new OpenGLRainbows();
  GraphicsDevice = screen;
  screen->OpenScreen(0, 320, 240, 0, 60, 0, 1);
  Rainbows3D device(screen);
  Device3D = &device;
  CreatePackSlots(EngineString::FromText(dir.c_str()));
  SetExtractDirectory((dir + "/card").c_str());

  std::printf("scene files loaded from a folder of %d files, median of %d loads\n", files,
              repetitions);
  for (const Scene& scene : scenes) {
    const std::string path = dir + "/scene.txt";
    WriteText(path, scene.text);
    std::filesystem::remove(dir + "/NO_DATA");
    if (scene.noData == NoData::kBeside) WriteNoDataPicture(dir + "/NO_DATA");
    const std::string containerPath =
        dir + (scene.noData == NoData::kInContainer ? "/NoData.tkb" : "/Media.tkb");
    for (const bool container : {true, false}) {
      // Without the container the packed NO_DATA is just missing, as timed above.
      if (!container && scene.noData == NoData::kInContainer) continue;
      std::vector<double> times;
      for (int r = 0; r < repetitions; ++r) {
        // Without a container the slot points at the folder, as at start-up.
        SetPackContainers(EngineString::FromText((container ? containerPath : dir).c_str()),
                          EngineString());
        times.push_back(TimedLoad(device, path));
      }
      std::sort(times.begin(), times.end());
      std::printf("  %-40s %-18s %9.1f ms\n", scene.label,
                  container ? "container present" : "no container", times[times.size() / 2] * 1e3);
    }
  }
  Device3D = nullptr;
  ReleasePackSlots();
  std::filesystem::remove_all(dir);
  return 0;
}
