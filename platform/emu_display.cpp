// The display: each frame shown goes to the chosen sink (kept in memory, PNG files, an SDL window);
// the window's keyboard and mouse become buttons and touches.
#include <SDL.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/emu_state.h"
#include "platform/file_replace.h"
#include "platform/png_writer.h"

namespace emu {

namespace {

// One frame row after another as 8-bit RGB, each RGB565 channel widened by repeating its top bits.
struct FrameRows {
  const std::vector<uint16_t>& frame;
  uint8_t row[kScreenWidth * 3];
};

const uint8_t* FrameRow(void* context, int32_t y) {
  auto& rows = *static_cast<FrameRows*>(context);
  for (int x = 0; x < kScreenWidth; ++x) {
    const uint16_t v = rows.frame[static_cast<size_t>(y) * kScreenWidth + x];
    const unsigned r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
    rows.row[x * 3 + 0] = static_cast<uint8_t>(r << 3 | r >> 2);
    rows.row[x * 3 + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
    rows.row[x * 3 + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
  }
  return rows.row;
}

// The frame as an 8-bit RGB PNG stream; false when libpng or the stream reports a failure.
bool EncodeFramePng(FILE* f, const std::vector<uint16_t>& frame) {
  FrameRows rows{frame, {}};
  PngStreamLayout layout;
  layout.width = kScreenWidth;
  layout.height = kScreenHeight;
  return WritePngStream(f, layout, FrameRow, &rows) && std::fflush(f) == 0 && std::ferror(f) == 0;
}

}  // namespace

bool WriteFramePng(const std::string& path, const std::vector<uint16_t>& frame) {
  if (frame.size() != static_cast<size_t>(kScreenWidth) * kScreenHeight) {
    errno = EINVAL;
    return false;
  }
  // A whole frame or none under its name: a full disk or a kill never leaves a short file there,
  // nor spoils the file of an earlier run (but for a kill where an earlier file must be rewritten
  // in place, as platform/file_replace.h says).
  FileReplacement out;
  return out.Replace(
      path.c_str(), [&frame](std::FILE* f) { return EncodeFramePng(f, frame); },
      FileReplacement::Durability::kUnsynced);
}

}  // namespace emu

namespace emu::detail {

namespace {

SDL_Surface* window = nullptr;
// The window has the display's own pixel format, so that a flip converts nothing more (a 16-bit
// window on a 24-bit display had SDL convert every pixel again at each flip); this is the window's
// pixel of each RGB565 value, in the colours that conversion gave: each channel shifted up, its low
// bits zero (white is 248, 252, 248).
std::vector<Uint32> windowColours;
// The frame the window shows (empty: none yet).
std::vector<uint16_t> windowFrame;
bool windowFailed = false;
unsigned pumpCounter = 0;

// Reads of a kept press (below) without a frame shown, after which it ends all the same: a loop
// that waits for a release without showing frames ends too. A frame of a game reads far fewer.
constexpr uint32_t kKeptPressReads = 1000;

// A key or the mouse button (the pen) of the window. The engine looks at the buttons at many reads
// through a frame, and the window's events come in at each frame and every few reads: a tap
// shorter than a frame would fall between the reads of the one place that asks for it. So a press
// released before a whole frame of reads has seen it is kept down until one has: to the end of the
// first frame that began with it down.
struct Press {
  bool held = false;
  bool kept = false;
  uint64_t keepUntilFrame = 0;
  uint32_t keptReads = 0;

  bool Down() const { return held || kept; }
  // At a frame the next frame begins with it; between frames, the one after.
  void Begin(uint64_t frames, bool atFrame) {
    *this = Press{true, false, frames + (atFrame ? 1 : 2), 0};
  }
  void End(uint64_t frames) {
    held = false;
    kept = frames < keepUntilFrame;
  }
  // True when a kept press ends: at its frame, or after kKeptPressReads reads.
  bool EndsAtFrame(uint64_t frames) {
    const bool ends = kept && frames >= keepUntilFrame;
    if (ends) kept = false;
    return ends;
  }
  bool EndsAfterRead() {
    const bool ends = kept && ++keptReads >= kKeptPressReads;
    if (ends) kept = false;
    return ends;
  }
};

// The window's keys and the console buttons they stand for; the arrows (first) are combined by
// ArrowBits.
struct KeyButtons {
  SDLKey key;
  uint32_t bits;
};
constexpr KeyButtons kKeys[] = {
    {SDLK_UP, 0},
    {SDLK_LEFT, 0},
    {SDLK_DOWN, 0},
    {SDLK_RIGHT, 0},
    {SDLK_RETURN, 1u << 8},
    {SDLK_TAB, 1u << 9},
    {SDLK_q, 1u << 10},
    {SDLK_w, 1u << 11},
    {SDLK_z, 1u << 12},
    {SDLK_x, 1u << 13},
    {SDLK_a, 1u << 14},
    {SDLK_s, 1u << 15},
    {SDLK_PAGEUP, 1u << 16},
    {SDLK_PAGEDOWN, 1u << 17},
    {SDLK_ESCAPE, 3u << 16},
    {SDLK_SPACE, 1u << 18},
};
constexpr size_t kUp = 0, kLeft = 1, kDown = 2, kRight = 3;
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];
Press keys[kKeyCount];
Press pen;

// The SDL video drivers that put a window on a display. Left to itself SDL 1.2 falls back to
// drivers that draw into the terminal (aalib, caca: escape codes on standard output) or nowhere
// (dummy); those are no window.
bool IsWindowDriver(const std::string& driver) { return strcasecmp(driver.c_str(), "x11") == 0; }

bool OpenWindow(State& s) {
  if (window != nullptr) return true;
  if (windowFailed) return false;
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  const std::string driver = asked != nullptr && asked[0] != 0 ? asked : "x11";
  const int scale = std::max(1, s.config.windowScale);
  std::string why;
  if (!IsWindowDriver(driver)) {
    why = "SDL's video driver \"" + driver + "\" shows no window";
  } else if (SDL_VideoInit(driver.c_str(), 0) != 0) {
    why = SDL_GetError();
  } else if ((window = SDL_SetVideoMode(kScreenWidth * scale, kScreenHeight * scale, 0,
                                        SDL_SWSURFACE)) == nullptr) {
    why = SDL_GetError();
    SDL_VideoQuit();
  }
  if (window == nullptr) {
    // What to do about it, where X is what is missing.
    std::string hint;
    if (IsWindowDriver(driver)) {
      const char* display = std::getenv("DISPLAY");
      hint = display != nullptr && display[0] != 0
                 ? std::string("; a window needs an X server at DISPLAY=") + display
                 : std::string("; a window needs DISPLAY");
      hint += ", and QUIBBLETON_DISPLAY=png:DIR writes the frames as PNG files instead";
    }
    std::fprintf(stderr, "emulator: cannot open the window (%s)%s\n", why.c_str(), hint.c_str());
    windowFailed = true;
    return false;
  }
  SDL_WM_SetCaption("Quibbleton", "Quibbleton");
  windowFrame.clear();
  windowColours.resize(size_t{1} << 16);
  for (uint32_t v = 0; v < windowColours.size(); ++v) {
    const unsigned r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
    windowColours[v] = SDL_MapRGB(window->format, static_cast<Uint8>(r << 3),
                                  static_cast<Uint8>(g << 2), static_cast<Uint8>(b << 3));
  }
  return true;
}

// One row of the frame, each pixel `scale` times, as pixels of `bytes` bytes.
template <size_t bytes>
void WindowRow(const uint16_t* src, uint8_t* dst, int scale, size_t bytesPerPixel) {
  const size_t size = bytes != 0 ? bytes : bytesPerPixel;
  for (int x = 0; x < kScreenWidth; ++x) {
    const Uint32 c = windowColours[src[x]];
    for (int i = 0; i < scale; ++i, dst += size) std::memcpy(dst, &c, bytes != 0 ? bytes : size);
  }
}

// An idle game shows the same picture frame after frame: only the rows that changed are drawn and
// sent to the X server, which keeps the window's picture itself when the window is uncovered.
void PresentInWindow(State& s) {
  if (!OpenWindow(s)) return;
  const int scale = std::max(1, s.config.windowScale);
  if (SDL_MUSTLOCK(window) && SDL_LockSurface(window) != 0) return;
  const bool whole = windowFrame.size() != s.frame.size();
  windowFrame.resize(s.frame.size());
  const size_t bytesPerPixel = window->format->BytesPerPixel;
  const size_t rowBytes = static_cast<size_t>(kScreenWidth) * scale * bytesPerPixel;
  SDL_Rect bands[kScreenHeight];
  int bandCount = 0;
  for (int y = 0; y < kScreenHeight; ++y) {
    const uint16_t* src = s.frame.data() + static_cast<size_t>(y) * kScreenWidth;
    uint16_t* shown = windowFrame.data() + static_cast<size_t>(y) * kScreenWidth;
    if (!whole && std::memcmp(src, shown, kScreenWidth * sizeof *src) == 0) continue;
    std::memcpy(shown, src, kScreenWidth * sizeof *src);
    uint8_t* const first =
        static_cast<uint8_t*>(window->pixels) + static_cast<size_t>(y) * scale * window->pitch;
    switch (bytesPerPixel) {
      case 4: WindowRow<4>(src, first, scale, bytesPerPixel); break;
      case 2: WindowRow<2>(src, first, scale, bytesPerPixel); break;
      default: WindowRow<0>(src, first, scale, bytesPerPixel); break;
    }
    for (int i = 1; i < scale; ++i)
      std::memcpy(first + static_cast<size_t>(i) * window->pitch, first, rowBytes);
    if (bandCount > 0 && bands[bandCount - 1].y + bands[bandCount - 1].h == y * scale) {
      bands[bandCount - 1].h = static_cast<Uint16>(bands[bandCount - 1].h + scale);
    } else {
      bands[bandCount++] =
          SDL_Rect{0, static_cast<Sint16>(y * scale), static_cast<Uint16>(kScreenWidth * scale),
                   static_cast<Uint16>(scale)};
    }
  }
  if (SDL_MUSTLOCK(window)) SDL_UnlockSurface(window);
  if (bandCount > 0) SDL_UpdateRects(window, bandCount, bands);
}

// Two arrows held give the diagonal bit alone: beside a straight bit it would decode as straight.
uint32_t ArrowBits() {
  const bool up = keys[kUp].Down(), down = keys[kDown].Down();
  const bool left = keys[kLeft].Down(), right = keys[kRight].Down();
  const bool u = up && !down, d = down && !up, l = left && !right, r = right && !left;
  if (u && l) return 1u << 1;
  if (d && l) return 1u << 3;
  if (d && r) return 1u << 5;
  if (u && r) return 1u << 7;
  if (u) return 1u << 0;
  if (l) return 1u << 2;
  if (d) return 1u << 4;
  if (r) return 1u << 6;
  return 0;
}

uint32_t WindowButtons() {
  uint32_t bits = ArrowBits();
  for (size_t i = 0; i < kKeyCount; ++i)
    if (keys[i].Down()) bits |= kKeys[i].bits;
  return bits;
}

void Key(const State& s, SDLKey key, bool held, bool atFrame) {
  for (size_t i = 0; i < kKeyCount; ++i) {
    if (kKeys[i].key != key) continue;
    if (held) keys[i].Begin(s.frames, atFrame);
    else keys[i].End(s.frames);
  }
}

void Pen(State& s, int wx, int wy) {
  const int scale = std::max(1, s.config.windowScale);
  uint16_t rx, ry;
  ScreenToRaw(std::clamp(wx / scale, 0, kScreenWidth - 1),
              std::clamp(wy / scale, 0, kScreenHeight - 1), &rx, &ry);
  s.touch = TouchSample{200, rx, ry};
}

}  // namespace

std::string MakeFrameFolder(const std::string& folder, const std::string& what) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (std::filesystem::is_directory(folder)) return "";
  return "cannot create " + what + " " + folder + (ec ? " (" + ec.message() + ")" : "");
}

void ResetDisplay() {
  State& s = S();
  s.displayAddress = 0;
  s.frames = 0;
  s.frame.clear();
  s.framesFailed = false;
  if (window != nullptr && s.config.sink != SinkKind::kWindow) {
    SDL_VideoQuit();
    window = nullptr;
  }
  windowFailed = false;
  for (Press& k : keys) k = Press{};
  pen = Press{};
}

bool OpenDisplay() {
  State& s = S();
  return s.config.sink != SinkKind::kWindow || OpenWindow(s);
}

void ShowFrame() {
  State& s = S();
  ++s.frames;
  s.frame.assign(static_cast<size_t>(kScreenWidth) * kScreenHeight, 0);
  const uint64_t bytes = static_cast<uint64_t>(kScreenWidth) * kScreenHeight * 2;
  if (s.ram == nullptr || s.displayAddress < kUpperMemoryPhysical ||
      s.displayAddress - kUpperMemoryPhysical + bytes > kUpperMemorySize) {
    Fail("display address outside the emulated memory");
  } else {
    std::memcpy(s.frame.data(), s.ram + (s.displayAddress - kUpperMemoryPhysical), bytes);
  }
  switch (s.config.sink) {
    case SinkKind::kPng: {
      const auto& wanted = s.config.pngFrames;
      const bool chosen = wanted.empty()
                              ? s.frames % std::max<uint32_t>(1, s.config.pngEvery) == 0
                              : std::find(wanted.begin(), wanted.end(), s.frames) != wanted.end();
      if (chosen && !s.framesFailed) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06llu.png",
                      static_cast<unsigned long long>(s.frames));
        const std::string path = s.config.pngDirectory + name;
        if (!WriteFramePng(path, s.frame)) FrameWriteError(path, errno);
      }
      break;
    }
    case SinkKind::kWindow:
      // On the virtual clock the frames would follow each other as fast as they are drawn: a
      // recording played back in the window could not be watched.
      if (s.config.virtualClock) PaceWindowFrame(s);
      PresentInWindow(s);
      PumpWindow(true);
      break;
    case SinkKind::kNone:
    default: break;
  }
  RunFrameTriggers();
}

void PumpWindow(bool atFrame) {
  State& s = S();
  if (window == nullptr) return;
  // Input waits read the devices thousands of times without showing a frame; asking X at every
  // read would cost more than the wait itself. Every frame asks.
  if (!atFrame && (++pumpCounter & 15) != 0) return;
  if (atFrame) {
    for (Press& k : keys) k.EndsAtFrame(s.frames);
    if (pen.EndsAtFrame(s.frames)) s.touch.pressure = 0;
  }
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT: s.quit = true; break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: Key(s, e.key.keysym.sym, e.type == SDL_KEYDOWN, atFrame); break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
          pen.Begin(s.frames, atFrame);
          Pen(s, e.button.x, e.button.y);
        }
        break;
      case SDL_MOUSEMOTION:
        if (pen.held) Pen(s, e.motion.x, e.motion.y);
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) {
          pen.End(s.frames);
          if (!pen.kept) s.touch.pressure = 0;
        }
        break;
      default: break;
    }
  }
  s.windowButtons = WindowButtons();
}

void ButtonsRead() {
  if (window == nullptr) return;
  bool ended = false;
  for (Press& k : keys) ended = k.EndsAfterRead() || ended;
  if (ended) S().windowButtons = WindowButtons();
}

void TouchRead() {
  if (window != nullptr && pen.EndsAfterRead()) S().touch.pressure = 0;
}

}  // namespace emu::detail

namespace emu {
bool WindowOpen() { return detail::window != nullptr; }

}  // namespace emu
