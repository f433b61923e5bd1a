// The emulator's configuration from the QUIBBLETON_* environment variables (the README's table),
// and the stand-in's host root (platform/host_paths.h).
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/emu_state.h"
#include "platform/emulator.h"
#include "platform/host_paths.h"

namespace emu {

namespace {

// The virtual clock counts microseconds in 64 bits: a start at most half way leaves the other half
// for the run, however long it is.
constexpr int64_t kLatestClockStartMs = INT64_MAX / 2 / 1000;
constexpr int64_t kLongestClockStepMicros = 1000000000;

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != 0 ? v : nullptr;
}

void Bad(const char* name, const std::string& value) {
  std::fprintf(stderr, "emulator: %s=\"%s\" not understood; the default holds\n", name,
               value.c_str());
}

bool Number(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
  *out = v;
  return true;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!text.empty() && text.back() == sep) parts.push_back("");
  return parts;
}

// "none", "png:DIR[:every=N|:frames=A,B,...]", "window[:scale=N]".
void Display(Config& c, const std::string& v) {
  const std::vector<std::string> parts = Split(v, ':');
  Config d;
  if (parts.empty()) return Bad("QUIBBLETON_DISPLAY", v);
  if (parts[0] == "none" && parts.size() == 1) {
    c.sink = SinkKind::kNone;
    return;
  }
  if (parts[0] == "window") {
    d.sink = SinkKind::kWindow;
    for (size_t i = 1; i < parts.size(); ++i) {
      int64_t n;
      if (parts[i].rfind("scale=", 0) != 0 || !Number(parts[i].substr(6), 1, 8, &n))
        return Bad("QUIBBLETON_DISPLAY", v);
      d.windowScale = static_cast<int>(n);
    }
    c.sink = d.sink;
    c.windowScale = d.windowScale;
    return;
  }
  if (parts[0] == "png" && parts.size() >= 2 && !parts[1].empty()) {
    d.pngDirectory = parts[1];
    for (size_t i = 2; i < parts.size(); ++i) {
      int64_t n;
      if (parts[i].rfind("every=", 0) == 0 && Number(parts[i].substr(6), 1, 1000000000, &n)) {
        d.pngEvery = static_cast<uint32_t>(n);
      } else if (parts[i].rfind("frames=", 0) == 0) {
        for (const std::string& f : Split(parts[i].substr(7), ',')) {
          if (!Number(f, 1, INT64_MAX, &n)) return Bad("QUIBBLETON_DISPLAY", v);
          d.pngFrames.push_back(static_cast<uint64_t>(n));
        }
      } else {
        return Bad("QUIBBLETON_DISPLAY", v);
      }
    }
    c.sink = SinkKind::kPng;
    c.pngDirectory = d.pngDirectory;
    c.pngEvery = d.pngEvery;
    c.pngFrames = d.pngFrames;
    return;
  }
  Bad("QUIBBLETON_DISPLAY", v);
}

}  // namespace

Config ConfigFromEnvironment() {
  Config c;
  // A window where there is a display, else nothing shown.
  if (Env("DISPLAY") != nullptr) c.sink = SinkKind::kWindow;
  const char* display = Env("QUIBBLETON_DISPLAY");
  if (display != nullptr) Display(c, display);
  // A run that shows nothing unasked would look like one that hangs.
  if (c.sink == SinkKind::kNone && (display == nullptr || std::string(display) != "none")) {
    std::fputs(
        "emulator: no DISPLAY, so the frames go nowhere (a window needs DISPLAY; "
        "QUIBBLETON_DISPLAY=png:DIR writes them as PNG files, =none without this line)\n",
        stderr);
  }
  if (const char* v = Env("QUIBBLETON_SCRIPT")) c.scriptFile = v;
  if (const char* v = Env("QUIBBLETON_VSYNC")) {
    const std::string s = v;
    if (s == "toggle") c.vsync = VsyncMode::kToggle;
    else if (s == "realtime") c.vsync = VsyncMode::kRealtime;
    else Bad("QUIBBLETON_VSYNC", s);
  }
  if (const char* v = Env("QUIBBLETON_STRICT")) {
    const std::string s = v;
    if (s == "0" || s == "1") c.strict = s == "1";
    else Bad("QUIBBLETON_STRICT", s);
  }
  if (const char* v = Env("QUIBBLETON_BLIT_BUSY")) {
    int64_t n;
    if (Number(v, 0, 1000000, &n)) c.busyReads = static_cast<uint32_t>(n);
    else Bad("QUIBBLETON_BLIT_BUSY", v);
  }
  if (const char* v = Env("QUIBBLETON_CLOCK")) {
    // "real", or "virtual[:START_MS[:STEP_US]]".
    const std::vector<std::string> parts = Split(v, ':');
    Config d;
    bool ok = !parts.empty() &&
              (parts[0] == "real" ? parts.size() == 1 : parts[0] == "virtual" && parts.size() <= 3);
    int64_t n;
    if (ok && parts.size() >= 2) {
      ok = Number(parts[1], 0, kLatestClockStartMs, &n);
      d.clockStartMicros = n * 1000;
    }
    // A clock that never moves on would hold the engine in its first wait for good.
    if (ok && parts.size() >= 3) {
      ok = Number(parts[2], 1, kLongestClockStepMicros, &n);
      d.clockStepMicros = n;
    }
    if (!ok) {
      Bad("QUIBBLETON_CLOCK", v);
    } else if (parts[0] == "virtual") {
      c.virtualClock = true;
      c.clockStartMicros = d.clockStartMicros;
      c.clockStepMicros = d.clockStepMicros;
    }
  }
  if (const char* v = Env("QUIBBLETON_ABSENT")) {
    for (const std::string& name : Split(v, ',')) {
      if (name == "mmuhack") c.mmuhackPresent = false;
      else if (name == "mem") c.memDenied = true;
      else if (name == "gpio") c.gpioPresent = false;
      else if (name == "touch") c.touchPresent = false;
      else Bad("QUIBBLETON_ABSENT", name);
    }
  }
  if (const char* v = Env("QUIBBLETON_DEVICE_ID")) {
    const std::string id = v;
    c.serialId.assign(24, 0);
    for (size_t i = 0; i < id.size() && i < 24; ++i) c.serialId[i] = static_cast<uint8_t>(id[i]);
  }
  // The configuration files' root follows QUIBBLETON_HOST_ROOT through HostRoot().
  return c;
}

}  // namespace emu

// Read at each use: tests change the variables between runs.
std::string HostRoot() {
  std::string root;
  struct stat st;
  if (const char* v = emu::Env("QUIBBLETON_HOST_ROOT")) {
    root = emu::detail::FromStartFolder(v);
  } else if (const char* home = emu::Env("HOME");
             home != nullptr && stat(home, &st) == 0 && S_ISDIR(st.st_mode)) {
    // A home that does not exist is passed over: the folders under the root are made on demand,
    // and would build that whole path.
    root = std::string(home) + "/.quibbleton";
  } else {
    root = "/tmp/quibbleton";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}
