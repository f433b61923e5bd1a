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
  // nor spoils the file of an earlier run.
  FileReplacement out;
  std::FILE* f = out.Begin(path.c_str(), FileReplacement::Durability::kUnsynced);
  if (f == nullptr) return false;
  errno = 0;
  if (!EncodeFramePng(f, frame)) {
    const int error = errno != 0 ? errno : EIO;  // libpng's own failures leave none
    out.Abandon();
    errno = error;
    return false;
  }
  return out.Commit();
}

}  // namespace emu

namespace emu::detail {

namespace {

SDL_Surface* window = nullptr;
bool windowFailed = false;
unsigned pumpCounter = 0;
// Keys held in the window.
bool up = false, down = false, left = false, right = false;
uint32_t otherKeys = 0;
bool penDown = false;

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
  } else if ((window = SDL_SetVideoMode(kScreenWidth * scale, kScreenHeight * scale, 16,
                                        SDL_SWSURFACE)) == nullptr) {
    why = SDL_GetError();
    SDL_VideoQuit();
  }
  if (window == nullptr) {
    std::fprintf(stderr, "emulator: cannot open the window (%s)\n", why.c_str());
    windowFailed = true;
    return false;
  }
  SDL_WM_SetCaption("Quibbleton", "Quibbleton");
  return true;
}

void PresentInWindow(State& s) {
  if (!OpenWindow(s)) return;
  const int scale = std::max(1, s.config.windowScale);
  if (SDL_MUSTLOCK(window) && SDL_LockSurface(window) != 0) return;
  const SDL_PixelFormat* f = window->format;
  const bool native =
      f->BytesPerPixel == 2 && f->Rmask == 0xF800 && f->Gmask == 0x07E0 && f->Bmask == 0x001F;
  for (int y = 0; y < kScreenHeight * scale; ++y) {
    const uint16_t* src = s.frame.data() + static_cast<size_t>(y / scale) * kScreenWidth;
    uint8_t* dstRow =
        static_cast<uint8_t*>(window->pixels) + static_cast<size_t>(y) * window->pitch;
    for (int x = 0; x < kScreenWidth * scale; ++x) {
      const uint16_t v = src[x / scale];
      if (native) {
        reinterpret_cast<uint16_t*>(dstRow)[x] = v;
        continue;
      }
      const Uint32 c = SDL_MapRGB(window->format, static_cast<Uint8>((v >> 11) << 3),
                                  static_cast<Uint8>(((v >> 5) & 0x3F) << 2),
                                  static_cast<Uint8>((v & 0x1F) << 3));
      std::memcpy(dstRow + static_cast<size_t>(x) * f->BytesPerPixel, &c, f->BytesPerPixel);
    }
  }
  if (SDL_MUSTLOCK(window)) SDL_UnlockSurface(window);
  SDL_Flip(window);
}

// Two arrows held give the diagonal bit alone: beside a straight bit it would decode as straight.
uint32_t ArrowBits() {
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

uint32_t KeyBit(SDLKey key) {
  switch (key) {
    case SDLK_RETURN: return 1u << 8;
    case SDLK_TAB: return 1u << 9;
    case SDLK_q: return 1u << 10;
    case SDLK_w: return 1u << 11;
    case SDLK_z: return 1u << 12;
    case SDLK_x: return 1u << 13;
    case SDLK_a: return 1u << 14;
    case SDLK_s: return 1u << 15;
    case SDLK_PAGEUP: return 1u << 16;
    case SDLK_PAGEDOWN: return 1u << 17;
    case SDLK_ESCAPE: return 3u << 16;
    case SDLK_SPACE: return 1u << 18;
    default: return 0;
  }
}

void Key(SDLKey key, bool held) {
  switch (key) {
    case SDLK_UP: up = held; break;
    case SDLK_DOWN: down = held; break;
    case SDLK_LEFT: left = held; break;
    case SDLK_RIGHT: right = held; break;
    default:
      if (held) otherKeys |= KeyBit(key);
      else otherKeys &= ~KeyBit(key);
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

std::string MakeFrameFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (std::filesystem::is_directory(folder)) return "";
  return "cannot create the frame folder " + folder + (ec ? " (" + ec.message() + ")" : "");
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
  up = down = left = right = penDown = false;
  otherKeys = 0;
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
      PresentInWindow(s);
      PumpWindow(true);
      break;
    case SinkKind::kNone:
    default: break;
  }
  RunFrameTriggers();
}

void PumpWindow(bool everyTime) {
  State& s = S();
  if (window == nullptr) return;
  // Input waits read the devices thousands of times without showing a frame; asking X at every
  // read would cost more than the wait itself. Every frame asks.
  if (!everyTime && (++pumpCounter & 15) != 0) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT: s.quit = true; break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: Key(e.key.keysym.sym, e.type == SDL_KEYDOWN); break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
          penDown = true;
          Pen(s, e.button.x, e.button.y);
        }
        break;
      case SDL_MOUSEMOTION:
        if (penDown) Pen(s, e.motion.x, e.motion.y);
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) {
          penDown = false;
          s.touch.pressure = 0;
        }
        break;
      default: break;
    }
  }
  s.windowButtons = ArrowBits() | otherKeys;
}

}  // namespace emu::detail

namespace emu {
bool WindowOpen() { return detail::window != nullptr; }

}  // namespace emu
