// Fill rate (pixels per second on screen-sized triangles) and set-up rate (triangles per second on
// small ones, of about 6 and about 1 pixel) of the rasterizer, for the variants the engine reaches,
// and the same scenes drawn by Mesa's software GL in the same run: llvmpipe rasterizing in the
// calling thread (LP_NUM_THREADS=0) and with one worker thread, and softpipe. Every benchmark is
// repeated and its median kept; a table of the medians' ratios follows the usual report, each
// against the faster llvmpipe.
//
// The rasterizer is timed alone, on projected vertices; Mesa runs its whole pipeline (transform,
// clipping, set-up, shading) on client arrays. One iteration is a frame of kBatches draws of the
// scene, which Mesa finishes once, as an application would.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "swr/raster_records.h"
#include "swr/rasterizer.h"

#ifdef SWR_BENCH_WITH_MESA
#include <GL/gl.h>

#include "mesa_gl.h"
#endif

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int32_t kOne = 0x10000;
constexpr int kTexSize = 64;

struct Variant {
  const char* name;
  swr::ShaderVariant key;
  bool perspective;
};
const Variant kVariants[] = {
    {"Plain", 0, false},     {"Color", 4, false},          {"Tex", 8, false},
    {"TexColor", 12, false}, {"TexColorDepth", 13, false}, {"TexColorPerspective", 12, true},
};

// One vertex in both forms: the rasterizer's and GL's (x, y, z, w already multiplied by w).
struct GlVertex {
  float x, y, z, w, r, g, b, a, u, v;
};

struct Scene {
  std::vector<swr::RasterVertex> vertices;  // triangles, three at a time
  std::vector<GlVertex> gl;
  int64_t pixels = 0;  // pixels shaded per pass
};

// Draws of the scene per frame (per glFinish on Mesa), and repetitions of each benchmark.
constexpr int kBatches = 8;
constexpr int kRepetitions = 5;

swr::RasterVertex MakeVertex(double px, double py, double u, double v, double r, double g, double b,
                             double w, const Variant& variant) {
  swr::RasterVertex out{static_cast<int32_t>(px * 16),
                        static_cast<int32_t>(py * 16),
                        0x20000000,
                        static_cast<int32_t>(w * kOne),
                        {}};
  int n = 0;
  if (variant.key & 8) {
    out.varyings[n++] = static_cast<int32_t>(u * kOne);
    out.varyings[n++] = static_cast<int32_t>(v * kOne);
  }
  if (variant.key & 4) {
    out.varyings[n++] = static_cast<int32_t>(r * kOne);
    out.varyings[n++] = static_cast<int32_t>(g * kOne);
    out.varyings[n++] = static_cast<int32_t>(b * kOne);
  }
  return out;
}

GlVertex MakeGlVertex(const swr::RasterVertex& s, double u, double v, double r, double g,
                      double b) {
  const float w = s.w / 65536.0f;
  const float x = s.x / 16.0f + 0.5f, y = s.y / 16.0f + 0.5f;
  return {x * w,
          y * w,
          0.0f,
          w,
          float(r),
          float(g),
          float(b),
          1.0f,
          float(u * (kTexSize - 1) / kTexSize),
          float(v * (kTexSize - 1) / kTexSize)};
}

// w of a floor receding toward the top of the screen (perspective variants), else 1.
double SceneW(const Variant& variant, double py) {
  return variant.perspective ? 1.0 / (2.0 - 1.75 * (1.0 - py / kHeight)) : 1.0;
}

void AddTriangle(Scene& s, const Variant& variant, const double (*p)[2], std::mt19937& rng) {
  for (int i = 0; i < 3; ++i) {
    const double u = p[i][0] / kWidth, v = p[i][1] / kHeight;
    const double r = (rng() % 256) / 255.0, g = (rng() % 256) / 255.0, b = (rng() % 256) / 255.0;
    const swr::RasterVertex rv =
        MakeVertex(p[i][0], p[i][1], u, v, r, g, b, SceneW(variant, p[i][1]), variant);
    s.vertices.push_back(rv);
    s.gl.push_back(MakeGlVertex(rv, u, v, r, g, b));
  }
}

// Two triangles covering the whole screen.
Scene FillScene(const Variant& variant) {
  Scene s;
  std::mt19937 rng(1);
  const double a[3][2] = {{0, 0}, {0, kHeight}, {kWidth, 0}};
  const double b[3][2] = {{kWidth, 0}, {0, kHeight}, {kWidth, kHeight}};
  AddTriangle(s, variant, a, rng);
  AddTriangle(s, variant, b, rng);
  return s;
}

// Small triangles of about `area` pixels each (legs of sqrt(2 area), their far ends moved by up to a
// tenth of a leg), spread over the screen.
Scene SmallScene(const Variant& variant, double area) {
  Scene s;
  std::mt19937 rng(2);
  const double leg = std::sqrt(2 * area), shift = leg / 10;
  for (int t = 0; t < 4000; ++t) {
    const double x = 4 + (rng() % 3000) / 10.0, y = 4 + (rng() % 2200) / 10.0;
    const double dx = shift * (rng() % 1000) / 1000.0, dy = shift * (rng() % 1000) / 1000.0;
    double p[3][2] = {{x, y}, {x + dx, y + leg}, {x + leg, y + dy}};
    AddTriangle(s, variant, p, rng);
  }
  return s;
}

struct Target {
  std::vector<uint16_t> color = std::vector<uint16_t>(kWidth * kHeight, 0);
  std::vector<uint16_t> depth = std::vector<uint16_t>(kWidth * kHeight, 0xFFFF);
  std::vector<uint16_t> texels = std::vector<uint16_t>(kTexSize * kTexSize);
  swr::RasterTarget target{depth.data(), color.data(), kWidth, kHeight};
  TextureBinding texture{texels.data(), 0xF810, 1, kTexSize, kTexSize};
  swr::RasterizerSubdivAffine rasterizer{&target, &texture};

  Target() {
    std::mt19937 rng(3);
    for (uint16_t& t : texels) t = static_cast<uint16_t>(rng() | 0x20);  // never the key colour
    rasterizer.SetClipRect(0, 0, kWidth, kHeight);
    rasterizer.perspectiveCorrect = 0;
  }
};

// Pixels the scene shades, counted triangle by triangle: each is drawn alone and its pixels
// counted and cleared again.
int64_t CountPixels(Scene& s) {
  Target t;
  t.rasterizer.SetShader<swr::Plain>();
  int64_t pixels = 0;
  for (size_t i = 0; i < s.vertices.size(); i += 3) {
    t.rasterizer.DrawTriangle(s.vertices[i], s.vertices[i + 1], s.vertices[i + 2]);
    int32_t x0 = kWidth, y0 = kHeight, x1 = 0, y1 = 0;
    for (size_t k = i; k < i + 3; ++k) {
      x0 = std::min(x0, s.vertices[k].x >> 4);
      y0 = std::min(y0, s.vertices[k].y >> 4);
      x1 = std::max(x1, (s.vertices[k].x >> 4) + 2);
      y1 = std::max(y1, (s.vertices[k].y >> 4) + 2);
    }
    for (int32_t y = std::max(y0, 0); y < std::min(y1, kHeight); ++y) {
      for (int32_t x = std::max(x0, 0); x < std::min(x1, kWidth); ++x) {
        pixels += t.color[y * kWidth + x] != 0;
        t.color[y * kWidth + x] = 0;
      }
    }
  }
  return pixels;
}

void SetCounters(benchmark::State& state, const Scene& scene) {
  const double passes = static_cast<double>(state.iterations()) * kBatches;
  state.counters["px/s"] = benchmark::Counter(passes * scene.pixels, benchmark::Counter::kIsRate);
  state.counters["tri/s"] =
      benchmark::Counter(passes * scene.vertices.size() / 3, benchmark::Counter::kIsRate);
}

void RunSwr(benchmark::State& state, const Variant& variant, Scene scene) {
  Target t;
  swr::InstallShader(t.rasterizer, variant.key);
  t.rasterizer.perspectiveCorrect = variant.perspective ? 1 : 0;
  swr::IRasterizer& rasterizer = t.rasterizer;
  const std::vector<swr::RasterVertex>& v = scene.vertices;
  for (auto _ : state) {
    for (int batch = 0; batch < kBatches; ++batch) {
      for (size_t i = 0; i < v.size(); i += 3) rasterizer.DrawTriangle(v[i], v[i + 1], v[i + 2]);
    }
    benchmark::DoNotOptimize(t.color.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, scene);
}

#ifdef SWR_BENCH_WITH_MESA
mesa_ref::MesaGl& Gl() {
  static mesa_ref::MesaGl gl;
  return gl;
}
// A Mesa configuration: the driver and llvmpipe's LP_NUM_THREADS (negative for softpipe).
struct MesaSetting {
  std::string driver;
  int threads;
  bool operator==(const MesaSetting&) const = default;
};
MesaSetting openSetting{"", -1};

bool UseDriver(const MesaSetting& setting, benchmark::State& state) {
  if (openSetting == setting && Gl().IsOpen()) return true;
  std::string why;
  openSetting = setting;
  if (!Gl().Open(kWidth, kHeight, setting.driver, setting.threads, &why)) {
    state.SkipWithError(why.c_str());
    return false;
  }
  Gl().SetUpPixelProjection();
  Target t;  // the same texels
  Gl().UploadTexture(t.texels.data(), kTexSize, kTexSize, nullptr, GL_RGB565);
  return true;
}

void RunMesa(benchmark::State& state, const MesaSetting& setting, const Variant& variant,
             Scene scene) {
  if (!UseDriver(setting, state)) return;
  const bool tex = variant.key & 8, color = variant.key & 4, depth = variant.key & 1;
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(4, GL_FLOAT, sizeof(GlVertex), &scene.gl[0].x);
  if (color) {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_FLOAT, sizeof(GlVertex), &scene.gl[0].r);
  } else {
    glDisableClientState(GL_COLOR_ARRAY);
    glColor4f(1, 1, 1, 1);
  }
  if (tex) {
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, sizeof(GlVertex), &scene.gl[0].u);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, color ? GL_MODULATE : GL_REPLACE);
  } else {
    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  if (depth) {
    // Every pass draws at the same depth over a cleared buffer, so every fragment passes, as in
    // the rasterizer's run.
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, variant.perspective ? GL_NICEST : GL_FASTEST);
  const GLsizei count = static_cast<GLsizei>(scene.gl.size());
  for (auto _ : state) {
    for (int batch = 0; batch < kBatches; ++batch) glDrawArrays(GL_TRIANGLES, 0, count);
    glFinish();
  }
  SetCounters(state, scene);
}
#endif

// The median rates, by scene and renderer, for the ratio table; pixels per triangle by scene.
struct Rates {
  std::map<std::string, std::map<std::string, double>> rate;  // scene -> renderer -> rate
  std::map<std::string, double> pixelsPerTriangle;
};
Rates& CollectedRates() {
  static Rates rates;
  return rates;
}

class RatioReporter : public bench_util::MedianReporter {
 public:
  // Names are "<Fill|Setup6|Setup1>/<variant>/<renderer>".
  void Median(const Run& run, const std::string& scene, const std::string& renderer) override {
    const bool fill = scene.rfind("Fill", 0) == 0;
    const auto counter = run.counters.find(fill ? "px/s" : "tri/s");
    if (counter != run.counters.end()) CollectedRates().rate[scene][renderer] = counter->second;
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nMedians of %d repetitions; %d draws of the scene per frame (per glFinish).\n",
                kRepetitions, kBatches);
    std::printf("llvmpipe x0: LP_NUM_THREADS=0 (in the calling thread); x1: one worker thread.\n");
    std::printf("Ratios: swr against the faster llvmpipe, and against softpipe.\n\n");
    std::printf("%-28s %7s %12s %12s %12s %7s %12s %7s\n", "scene (fill px/s, setup tri/s)",
                "px/tri", "swr", "llvmpipe x0", "llvmpipe x1", "ratio", "softpipe", "ratio");
    for (const auto& [scene, byRenderer] : CollectedRates().rate) {
      auto get = [&](const char* r) { return bench_util::FigureOr0(byRenderer, r); };
      const double swr = get("swr"), llvm0 = get("llvmpipe0"), llvm1 = get("llvmpipe1"),
                   soft = get("softpipe");
      const double llvm = std::max(llvm0, llvm1);
      std::printf("%-28s %7.1f %12.4g %12.4g %12.4g %7.2f %12.4g %7.2f\n", scene.c_str(),
                  CollectedRates().pixelsPerTriangle[scene], swr, llvm0, llvm1,
                  llvm > 0 ? swr / llvm : 0.0, soft, soft > 0 ? swr / soft : 0.0);
    }
  }
};

benchmark::internal::Benchmark* Configure(benchmark::internal::Benchmark* b) {
  // Wall-clock time: llvmpipe with a worker thread rasterizes outside the calling thread.
  return bench_util::MedianOfRepetitions(b, kRepetitions)->MinTime(0.2);
}

void RegisterAll() {
  struct SceneKind {
    const char* name;
    double area;  // 0: the screen-filling pair
  };
  const SceneKind kScenes[] = {{"Fill", 0}, {"Setup6", 6}, {"Setup1", 1}};
  for (const Variant& variant : kVariants) {
    for (const SceneKind& kind : kScenes) {
      Scene scene = kind.area == 0 ? FillScene(variant) : SmallScene(variant, kind.area);
      scene.pixels = CountPixels(scene);
      const std::string base = std::string(kind.name) + "/" + variant.name;
      CollectedRates().pixelsPerTriangle[base] =
          static_cast<double>(scene.pixels) / static_cast<double>(scene.vertices.size() / 3);
      Configure(benchmark::RegisterBenchmark((base + "/swr").c_str(), RunSwr, variant, scene));
#ifdef SWR_BENCH_WITH_MESA
      const std::pair<const char*, MesaSetting> mesa[] = {{"llvmpipe0", {"llvmpipe", 0}},
                                                          {"llvmpipe1", {"llvmpipe", 1}},
                                                          {"softpipe", {"softpipe", -1}}};
      for (const auto& [renderer, setting] : mesa) {
        Configure(benchmark::RegisterBenchmark((base + "/" + renderer).c_str(), RunMesa, setting,
                                               variant, scene));
      }
#endif
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench_util::RunBenchmarks<RatioReporter>(argc, argv, RegisterAll);
}
