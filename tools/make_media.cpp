// make_media: draws Quibbleton's pictures, fonts and sounds and writes them as the game loads them.
//
//   make_media OUTPUT_FOLDER
//
// Writes OUTPUT_FOLDER/Media/<each file the game loads> and OUTPUT_FOLDER/smalfont.bmp, the font
// engine start-up reads beside the program. Everything is drawn here in code, so a build always
// makes the same files and the game carries no outside art.
//
// Rules the files follow, because the engine's loaders depend on them:
//  - BMPs are 24-bit with the 40-byte info header, rows bottom first, padded to 4 bytes.
//  - Sprites are loaded with the key colour red 255, green 0, blue 128: that colour marks every
//    transparent pixel and appears nowhere else. Opaque pictures never contain it.
//  - Fonts are loaded with the key colour black: the background is pure black, ink and outline
//    never are (nor so dark that the 16-bit screen colour would become 0). 16 glyphs a row, glyph i
//    is character code i; font 1 has 10 x 16 cells (the countdown relies on the 10-pixel advance),
//    font 2 has 9 x 12 cells.
//  - The two sounds are 16-bit PCM WAV files whose names keep their exact letter case.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "graphics2d/bmp_writer.h"
#include "platform/png_writer.h"
#include "runtime/byte_order.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

constexpr Rgb kKey{255, 0, 128};
constexpr Rgb kBlack{0, 0, 0};

uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

Rgb Mix(Rgb a, Rgb b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {Clamp8(a.r + (b.r - a.r) * t), Clamp8(a.g + (b.g - a.g) * t),
          Clamp8(a.b + (b.b - a.b) * t)};
}

Rgb Scale(Rgb a, double f) { return {Clamp8(a.r * f), Clamp8(a.g * f), Clamp8(a.b * f)}; }

struct Canvas {
  int w, h;
  std::vector<Rgb> px;
  Canvas(int width, int height, Rgb fill)
      : w(width), h(height), px(static_cast<size_t>(width * height), fill) {}
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
  void Set(int x, int y, Rgb c) {
    if (Inside(x, y)) px[static_cast<size_t>(y * w + x)] = c;
  }
  Rgb Get(int x, int y) const { return px[static_cast<size_t>(y * w + x)]; }
};

using Paint = std::function<Rgb(int x, int y)>;

void FillRect(Canvas& c, int x, int y, int w, int h, const Paint& paint) {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) c.Set(i, j, paint(i, j));
}

// Pixel centres inside a rectangle with corners rounded to radius r.
bool InRoundRect(int px, int py, double x, double y, double w, double h, double r) {
  const double cx = px + 0.5, cy = py + 0.5;
  if (cx < x || cy < y || cx > x + w || cy > y + h) return false;
  const double nx = std::clamp(cx, x + r, x + w - r), ny = std::clamp(cy, y + r, y + h - r);
  return (cx - nx) * (cx - nx) + (cy - ny) * (cy - ny) <= r * r;
}

void FillRoundRect(Canvas& c, int x, int y, int w, int h, double r, const Paint& paint) {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i)
      if (InRoundRect(i, j, x, y, w, h, r)) c.Set(i, j, paint(i, j));
}

// A rounded frame `t` pixels thick.
void RoundFrame(Canvas& c, int x, int y, int w, int h, double r, int t, const Paint& paint) {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i)
      if (InRoundRect(i, j, x, y, w, h, r) &&
          !InRoundRect(i, j, x + t, y + t, w - 2 * t, h - 2 * t, std::max(0.0, r - t)))
        c.Set(i, j, paint(i, j));
}

Paint Solid(Rgb c) {
  return [c](int, int) { return c; };
}

Paint VerticalGradient(Rgb top, Rgb bottom, int y0, int y1) {
  return [=](int, int y) { return Mix(top, bottom, double(y - y0) / std::max(1, y1 - y0)); };
}

// A lit ball: light from the upper left, a white highlight, a dark rim.
void Ball(Canvas& c, double cx, double cy, double r, Rgb base) {
  const double lx = -0.45, ly = -0.55, lz = 0.70;
  for (int y = int(cy - r - 2); y <= int(cy + r + 2); ++y) {
    for (int x = int(cx - r - 2); x <= int(cx + r + 2); ++x) {
      const double dx = (x + 0.5 - cx) / r, dy = (y + 0.5 - cy) / r, d2 = dx * dx + dy * dy;
      if (d2 > 1.0) {
        if (d2 <= (1.0 + 1.2 / r) * (1.0 + 1.2 / r)) c.Set(x, y, Scale(base, 0.22));
        continue;
      }
      const double nz = std::sqrt(1.0 - d2), lambert = std::max(0.0, dx * lx + dy * ly + nz * lz);
      const double specular = std::pow(lambert, 18.0);
      c.Set(x, y, Mix(Scale(base, 0.35 + 0.8 * lambert), Rgb{255, 255, 255}, specular * 0.85));
    }
  }
}

// A lit ring: the same light on a tube bent round the centre.
void Ring(Canvas& c, double cx, double cy, double outer, double inner, Rgb base) {
  const double lx = -0.45, ly = -0.55, lz = 0.70, mid = (outer + inner) / 2,
               half = (outer - inner) / 2;
  for (int y = int(cy - outer - 2); y <= int(cy + outer + 2); ++y) {
    for (int x = int(cx - outer - 2); x <= int(cx + outer + 2); ++x) {
      const double ox = x + 0.5 - cx, oy = y + 0.5 - cy, d = std::sqrt(ox * ox + oy * oy);
      const double t = (d - mid) / half;
      if (std::fabs(t) > 1.0) {
        if (std::fabs(t) <= 1.0 + 1.2 / half) c.Set(x, y, Scale(base, 0.22));
        continue;
      }
      const double ux = d > 0 ? ox / d : 0, uy = d > 0 ? oy / d : 0, nz = std::sqrt(1.0 - t * t);
      const double lambert = std::max(0.0, ux * t * lx + uy * t * ly + nz * lz);
      c.Set(x, y,
            Mix(Scale(base, 0.35 + 0.8 * lambert), Rgb{255, 255, 255},
                std::pow(lambert, 18.0) * 0.85));
    }
  }
}

// ---- Letters ----

struct GlyphSource {
  char code;
  const char* rows;
};
const GlyphSource kGlyphs[] = {
#include "tools/media_glyphs.inc"
};
constexpr int kGlyphRows = 10;
constexpr int kCapRows = 8;

// Ink of design cell (gx, gy) of a character.
bool GlyphInk(char code, int gx, int gy) {
  for (const GlyphSource& g : kGlyphs) {
    if (g.code != code) continue;
    const std::string rows = g.rows;
    const size_t at = static_cast<size_t>(gy) * 6 + static_cast<size_t>(gx);
    return at < rows.size() && rows[at] == '#';
  }
  return false;
}

struct TextStyle {
  int scale = 1;
  int bold = 0;                                   // pixels added to the right of every ink block
  int advance = 10;                               // pixels from one character to the next
  int outline = 1;                                // outline width in pixels
  Rgb top{255, 255, 255}, bottom{255, 255, 255};  // ink from the cap line to the baseline
  Rgb outlineColor{24, 16, 12};
};

int TextWidth(const std::string& text, const TextStyle& s) {
  return text.empty() ? 0 : int(text.size() - 1) * s.advance + 5 * s.scale + s.bold;
}

// Draws text with its top-left design cell at (x, y): outline first, ink over it.
void DrawText(Canvas& c, int x, int y, const std::string& text, const TextStyle& s) {
  const int spanW = TextWidth(text, s) + 2 * s.outline + 2,
            spanH = kGlyphRows * s.scale + 2 * s.outline + 2;
  const int ox = x - s.outline - 1, oy = y - s.outline - 1;
  std::vector<uint8_t> ink(static_cast<size_t>(spanW * spanH), 0);
  for (size_t i = 0; i < text.size(); ++i) {
    for (int gy = 0; gy < kGlyphRows; ++gy) {
      for (int gx = 0; gx < 5; ++gx) {
        if (!GlyphInk(text[i], gx, gy)) continue;
        const int bx = x + int(i) * s.advance + gx * s.scale, by = y + gy * s.scale;
        for (int j = 0; j < s.scale; ++j)
          for (int k = 0; k < s.scale + s.bold; ++k)
            ink[static_cast<size_t>((by + j - oy) * spanW + (bx + k - ox))] = 1;
      }
    }
  }
  auto inkAt = [&](int i, int j) {
    return i >= 0 && j >= 0 && i < spanW && j < spanH && ink[static_cast<size_t>(j * spanW + i)];
  };
  for (int j = 0; j < spanH; ++j) {
    for (int i = 0; i < spanW; ++i) {
      if (inkAt(i, j)) {
        const double t = double(j + oy - y) / (kCapRows * s.scale - 1);
        c.Set(i + ox, j + oy, Mix(s.top, s.bottom, t));
        continue;
      }
      bool near = false;
      for (int dj = -s.outline; dj <= s.outline && !near; ++dj)
        for (int di = -s.outline; di <= s.outline && !near; ++di) near = inkAt(i + di, j + dj);
      if (near) c.Set(i + ox, j + oy, s.outlineColor);
    }
  }
}

void DrawCentered(Canvas& c, int cx, int y, const std::string& text, const TextStyle& s) {
  DrawText(c, cx - TextWidth(text, s) / 2, y, text, s);
}

// Font 1 (and the start-up font): warm gold, bold, in 10 x 16 cells.
TextStyle GoldStyle() {
  TextStyle s;
  s.bold = 1;
  s.advance = 7;
  s.top = {255, 247, 214};
  s.bottom = {255, 170, 40};
  s.outlineColor = {26, 16, 10};
  return s;
}

// Font 2: cool pale blue, regular weight, in 9 x 12 cells.
TextStyle IceStyle() {
  TextStyle s;
  s.advance = 6;
  s.top = {236, 246, 255};
  s.bottom = {128, 190, 255};
  s.outlineColor = {14, 18, 40};
  return s;
}

Canvas MakeFont(int cellW, int cellH, int offX, int offY, const TextStyle& style) {
  Canvas c(cellW * 16, cellH * 8, kBlack);
  for (int code = 33; code < 127; ++code) {
    DrawText(c, (code % 16) * cellW + offX, (code / 16) * cellH + offY, std::string(1, char(code)),
             style);
  }
  return c;
}

// ---- Files ----

void PutU16(std::vector<uint8_t>& b, uint32_t v) {
  uint8_t bytes[2];
  StoreLe16(bytes, uint16_t(v));
  b.insert(b.end(), bytes, bytes + 2);
}
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  uint8_t bytes[4];
  StoreLe32(bytes, v);
  b.insert(b.end(), bytes, bytes + 4);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "make_media: cannot write %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::FILE* OpenForWriting(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::fprintf(stderr, "make_media: cannot write %s\n", path.c_str());
  return f;
}

// A canvas handed to the picture writers a row at a time, as red, green, blue triples or as blue,
// green, red ones.
struct CanvasRows {
  const Canvas& canvas;
  bool bgr;
  std::vector<uint8_t> row;
};

const uint8_t* CanvasRow(void* context, int32_t y) {
  auto& rows = *static_cast<CanvasRows*>(context);
  for (int x = 0; x < rows.canvas.w; ++x) {
    const Rgb p = rows.canvas.Get(x, y);
    uint8_t* out = &rows.row[static_cast<size_t>(x) * 3];
    out[0] = rows.bgr ? p.b : p.r;
    out[1] = p.g;
    out[2] = rows.bgr ? p.r : p.b;
  }
  return rows.row.data();
}

bool WriteBmp(const std::string& path, const Canvas& c) {
  std::FILE* f = OpenForWriting(path);
  if (!f) return false;
  CanvasRows rows{c, true, std::vector<uint8_t>(static_cast<size_t>(c.w) * 3)};
  Bmp24Layout layout;
  layout.width = c.w;
  layout.height = c.h;
  layout.pixelsPerMetre = 2835;
  layout.recordImageSize = true;
  const bool ok = WriteBmp24Stream(f, layout, CanvasRow, &rows);
  return std::fclose(f) == 0 && ok;
}

bool WritePng(const std::string& path, const Canvas& c) {
  std::FILE* f = OpenForWriting(path);
  if (!f) return false;
  CanvasRows rows{c, false, std::vector<uint8_t>(static_cast<size_t>(c.w) * 3)};
  PngStreamLayout layout;
  layout.width = c.w;
  layout.height = c.h;
  layout.compressionLevel = 9;
  const bool ok = WritePngStream(f, layout, CanvasRow, &rows);
  return std::fclose(f) == 0 && ok;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate) {
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
  const uint32_t dataBytes = uint32_t(samples.size() * 2);
  PutU32(b, 36 + dataBytes);
  for (char ch : std::string("WAVEfmt ")) b.push_back(uint8_t(ch));
  PutU32(b, 16);
  PutU16(b, 1);  // PCM
  PutU16(b, 1);  // mono
  PutU32(b, rate);
  PutU32(b, rate * 2);
  PutU16(b, 2);
  PutU16(b, 16);
  for (char ch : std::string("data")) b.push_back(uint8_t(ch));
  PutU32(b, dataBytes);
  for (int16_t s : samples) PutU16(b, uint16_t(s));
  return WriteFile(path, b);
}

// Sprites mark transparency with the key; an opaque picture must not hold it by accident.
void AvoidKey(Canvas& c) {
  for (Rgb& p : c.px)
    if (p == kKey) p.b = 129;
}

// ---- The pictures ----

Canvas Backdrop() {
  Canvas c(320, 240, kBlack);
  // Deep violet to night blue, with faint diagonal bands.
  FillRect(c, 0, 0, 320, 240, [](int x, int y) {
    const Rgb base = Mix(Rgb{30, 20, 58}, Rgb{10, 28, 60}, y / 239.0);
    return ((x + y) / 6) % 2 ? Scale(base, 1.12) : base;
  });
  const Rgb trayTop{40, 44, 86}, trayBottom{26, 30, 62}, trayRim{88, 100, 170};
  auto tray = [&](int x, int y, int w, int h) {
    FillRoundRect(c, x - 2, y - 2, w + 4, h + 4, 9, Solid(Rgb{6, 6, 18}));
    FillRoundRect(c, x, y, w, h, 7, VerticalGradient(trayTop, trayBottom, y, y + h));
    RoundFrame(c, x, y, w, h, 7, 1, Solid(trayRim));
  };
  tray(3, 4, 82, 120);     // button column
  tray(103, 4, 112, 231);  // code box and board
  tray(219, 4, 96, 231);   // scores
  tray(3, 174, 82, 52);    // CHECK
  // Column heads above the scores: a ring for misplaced, a ball for exact.
  Ring(c, 248, 15, 6.5, 3.2, Rgb{255, 178, 40});
  Ball(c, 298, 15, 6.0, Rgb{70, 225, 100});
  TextStyle small = IceStyle();
  DrawText(c, 226, 11, "?", small);
  DrawText(c, 276, 11, "!", small);
  // The name, between the button column and CHECK.
  TextStyle gold = GoldStyle();
  gold.advance = 8;
  DrawCentered(c, 44, 131, "QUIBBLE", gold);
  DrawCentered(c, 44, 145, "TON", gold);
  const Rgb pegs[5] = {
      {235, 70, 70}, {255, 178, 40}, {70, 225, 100}, {60, 190, 255}, {190, 110, 255}};
  for (int i = 0; i < 5; ++i) Ball(c, 16 + 14 * i, 164, 4.5, pegs[i]);
  AvoidKey(c);
  return c;
}

Canvas Splash() {
  Canvas c(320, 240, kBlack);
  FillRect(c, 0, 0, 320, 240, [](int x, int y) {
    const double dx = (x - 160) / 190.0, dy = (y - 100) / 150.0;
    return Mix(Rgb{78, 52, 150}, Rgb{10, 8, 32}, std::sqrt(dx * dx + dy * dy));
  });
  uint32_t seed = 12345;
  for (int i = 0; i < 90; ++i) {  // a fixed sky of small stars
    seed = seed * 1103515245u + 12345u;
    const int x = int((seed >> 8) % 320);
    seed = seed * 1103515245u + 12345u;
    const int y = int((seed >> 8) % 240);
    const uint8_t v = uint8_t(120 + (seed >> 24) % 120);
    c.Set(x, y, Rgb{v, v, uint8_t(std::min(255, v + 30))});
  }
  TextStyle title = GoldStyle();
  title.scale = 3;
  title.bold = 2;
  title.advance = 20;
  title.outline = 2;
  TextStyle shadow = title;
  shadow.top = shadow.bottom = Rgb{12, 6, 28};
  shadow.outlineColor = Rgb{12, 6, 28};
  DrawCentered(c, 163, 45, "QUIBBLETON", shadow);
  DrawCentered(c, 160, 42, "QUIBBLETON", title);
  TextStyle sub = IceStyle();
  sub.scale = 2;
  sub.advance = 12;
  sub.outline = 1;
  DrawCentered(c, 160, 86, "crack the code", sub);
  const Rgb pegs[5] = {
      {235, 70, 70}, {255, 178, 40}, {70, 225, 100}, {60, 190, 255}, {190, 110, 255}};
  FillRoundRect(c, 62, 122, 196, 44, 12,
                VerticalGradient(Rgb{44, 40, 92}, Rgb{22, 20, 52}, 122, 166));
  RoundFrame(c, 62, 122, 196, 44, 12, 2, Solid(Rgb{120, 110, 220}));
  for (int i = 0; i < 5; ++i) Ball(c, 96 + 32 * i, 144, 12, pegs[i]);
  TextStyle foot = IceStyle();
  DrawCentered(c, 160, 192, "five digits - ten guesses", foot);
  DrawCentered(c, 160, 212, "for the GP2X F200", foot);
  AvoidKey(c);
  return c;
}

// One button face with its label; the key around it lets the green highlight show.
void ButtonFace(Canvas& c, int x, int y, int w, int h, Rgb hue, const std::string& label) {
  FillRoundRect(c, x, y, w, h, 6, Solid(Rgb{12, 8, 24}));
  FillRoundRect(c, x + 1, y + 1, w - 2, h - 2, 5, [&](int, int py) {
    const double t = double(py - y) / h;
    const Rgb body = Mix(Scale(hue, 1.25), Scale(hue, 0.55), t);
    return t < 0.45 ? Mix(body, Rgb{255, 255, 255}, 0.18) : body;
  });
  for (int i = x + 5; i < x + w - 5; ++i) c.Set(i, y + 2, Mix(hue, Rgb{255, 255, 255}, 0.6));
  TextStyle s;
  s.bold = 1;
  s.advance = 8;
  s.top = {255, 255, 255};
  s.bottom = {220, 228, 255};
  s.outlineColor = Scale(hue, 0.25);
  DrawCentered(c, x + w / 2, y + (h - 8) / 2, label, s);
}

Canvas Buttons() {
  Canvas c(72, 110, kKey);
  ButtonFace(c, 2, 4, 68, 27, Rgb{40, 170, 160}, "NEW");
  ButtonFace(c, 2, 44, 68, 27, Rgb{112, 92, 210}, "OPTIONS");
  ButtonFace(c, 2, 82, 68, 27, Rgb{205, 60, 72}, "EXIT");
  return c;
}

Canvas CheckButton(bool active) {
  Canvas c(68, 42, kKey);
  const Rgb hue = active ? Rgb{50, 190, 80} : Rgb{84, 86, 100};
  FillRoundRect(c, 0, 0, 68, 42, 9, Solid(active ? Rgb{150, 255, 150} : Rgb{20, 20, 28}));
  FillRoundRect(c, 1, 1, 66, 40, 8, Solid(Rgb{10, 12, 20}));
  FillRoundRect(c, 2, 2, 64, 38, 7, [&](int, int y) {
    const double t = (y - 2) / 37.0;
    const Rgb body = Mix(Scale(hue, 1.3), Scale(hue, 0.5), t);
    return t < 0.4 ? Mix(body, Rgb{255, 255, 255}, 0.15) : body;
  });
  for (int i = 8; i < 60; ++i) c.Set(i, 3, Mix(hue, Rgb{255, 255, 255}, active ? 0.7 : 0.35));
  return c;
}

Canvas Cell() {
  // 21 pixels: neighbouring cells share their border lines.
  Canvas c(21, 21, Rgb{78, 90, 156});
  FillRect(c, 1, 1, 19, 19, VerticalGradient(Rgb{34, 38, 74}, Rgb{22, 26, 54}, 1, 19));
  for (int i = 1; i < 20; ++i) {
    c.Set(i, 1, Rgb{50, 56, 100});
    c.Set(1, i, Rgb{50, 56, 100});
    c.Set(i, 19, Rgb{14, 16, 36});
    c.Set(19, i, Rgb{14, 16, 36});
  }
  return c;
}

Canvas Outline(int w, int h, double r, Rgb color) {
  Canvas c(w, h, kKey);
  RoundFrame(c, 0, 0, w, h, r, 2,
             [&](int, int y) { return Mix(Scale(color, 1.1), Scale(color, 0.8), double(y) / h); });
  return c;
}

Canvas Symbol(bool exact) {
  Canvas c(16, 16, kKey);
  if (exact) {
    Ball(c, 8, 8, 6.2, Rgb{70, 225, 100});
  } else {
    Ring(c, 8, 8, 6.8, 3.4, Rgb{255, 178, 40});
  }
  return c;
}

Canvas Panel() {
  Canvas c(164, 128, kKey);
  FillRoundRect(c, 0, 0, 164, 128, 8, Solid(Rgb{170, 180, 255}));
  FillRoundRect(c, 1, 1, 162, 126, 7, Solid(Rgb{8, 8, 22}));
  FillRoundRect(c, 2, 2, 160, 124, 6, VerticalGradient(Rgb{48, 36, 96}, Rgb{18, 14, 44}, 2, 126));
  for (int i = 10; i < 154; ++i) {
    c.Set(i, 76, Rgb{14, 10, 32});
    c.Set(i, 77, Rgb{98, 86, 180});
  }
  const Rgb pegs[5] = {
      {235, 70, 70}, {255, 178, 40}, {70, 225, 100}, {60, 190, 255}, {190, 110, 255}};
  for (int i = 0; i < 5; ++i) Ball(c, 50 + 16 * i, 62, 5, pegs[i]);
  return c;
}

Canvas OptionFrame() {
  Canvas c(160, 20, kKey);
  FillRoundRect(c, 0, 0, 160, 20, 6, Solid(Rgb{120, 140, 230}));
  FillRoundRect(c, 1, 1, 158, 18, 5, VerticalGradient(Rgb{40, 46, 96}, Rgb{20, 24, 58}, 1, 18));
  return c;
}

Canvas Smile() {
  Canvas c(16, 16, kKey);
  Ball(c, 8, 8, 7, Rgb{255, 210, 40});
  for (int x : {5, 10}) {
    c.Set(x, 6, Rgb{40, 20, 0});
    c.Set(x, 7, Rgb{40, 20, 0});
  }
  for (int x = 5; x <= 10; ++x) c.Set(x, x == 5 || x == 10 ? 10 : 11, Rgb{40, 20, 0});
  return c;
}

// ---- The sounds ----

constexpr uint32_t kRate = 22050;

struct Note {
  double start, length, freq, decay;
};

std::vector<int16_t> Render(const std::vector<Note>& notes, double total, double vibrato) {
  std::vector<double> mix(static_cast<size_t>(total * kRate), 0.0);
  for (const Note& n : notes) {
    double phase = 0;
    const size_t first = static_cast<size_t>(n.start * kRate);
    for (size_t i = 0; i < static_cast<size_t>(n.length * kRate) && first + i < mix.size(); ++i) {
      const double t = double(i) / kRate;
      const double f =
          n.freq * (1.0 + vibrato * std::sin(2 * M_PI * 6.0 * t) * std::min(1.0, t * 4));
      phase += 2 * M_PI * f / kRate;
      const double env =
          std::min(1.0, t / 0.006) * std::exp(-t * n.decay) * std::min(1.0, (n.length - t) / 0.02);
      mix[first + i] +=
          env * (std::sin(phase) + 0.3 * std::sin(2 * phase) + 0.15 * std::sin(3 * phase));
    }
  }
  double peak = 1e-9;
  for (double v : mix) peak = std::max(peak, std::fabs(v));
  std::vector<int16_t> out;
  out.reserve(mix.size());
  for (double v : mix) out.push_back(int16_t(std::lround(v / peak * 0.7 * 32767)));
  return out;
}

std::vector<int16_t> WinSound() {
  // A rising major arpeggio ending on a held octave.
  return Render({{0.00, 0.16, 523.25, 9},
                 {0.09, 0.16, 659.26, 9},
                 {0.18, 0.16, 783.99, 9},
                 {0.27, 0.70, 1046.5, 3.5}},
                1.0, 0.0);
}

std::vector<int16_t> LossSound() {
  // Three falling steps and a long sagging note.
  return Render({{0.00, 0.20, 392.0, 4},
                 {0.20, 0.20, 369.99, 4},
                 {0.40, 0.20, 349.23, 4},
                 {0.60, 0.35, 329.63, 2.5}},
                0.95, 0.02);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_media OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string out = argv[1], media = out + "/Media/";
  const Canvas font1 = MakeFont(10, 16, 3, 4, GoldStyle());
  const Canvas font2 = MakeFont(9, 12, 1, 1, IceStyle());
  bool ok = true;
  ok &= WriteBmp(out + "/smalfont.bmp", font1);
  ok &= WriteBmp(media + "smalfont.bmp", font1);
  ok &= WriteBmp(media + "smalfont1.bmp", font2);
  ok &= WriteWav(media + "win.wav", WinSound(), kRate);
  ok &= WriteWav(media + "Loose.wav", LossSound(), kRate);
  ok &= WritePng(media + "gp2x-f200-zembril-compo.png", Splash());
  ok &= WriteBmp(media + "Buttons2.bmp", Buttons());
  ok &= WriteBmp(media + "check.bmp", CheckButton(false));
  ok &= WriteBmp(media + "check1.bmp", CheckButton(true));
  ok &= WriteBmp(media + "Frame.bmp", Cell());
  ok &= WriteBmp(media + "Wrong.bmp", Symbol(false));
  ok &= WriteBmp(media + "Right.bmp", Symbol(true));
  ok &= WriteBmp(media + "InfoBox1.bmp", Panel());
  ok &= WriteBmp(media + "ModeRect.bmp", OptionFrame());
  ok &= WriteBmp(media + "smile.bmp", Smile());
  ok &= WriteBmp(media + "Square1.bmp", Outline(21, 21, 3, Rgb{255, 214, 50}));
  ok &= WriteBmp(media + "Rect.bmp", Outline(160, 20, 6, Rgb{255, 214, 50}));
  ok &= WriteBmp(media + "back.bmp", Backdrop());
  return ok ? 0 : 1;
}
