// Geometry throughput of the GL front end (vertices per second through transform, clipping,
// projection and culling into a rasterizer that draws nothing) and small meshes drawn end to end
// into a 320 x 240 screen with the depth test, side by side with Mesa's software GL drawing the
// same vertex arrays in the same run: llvmpipe in the calling thread (LP_NUM_THREADS=0) and with
// one worker thread. Every benchmark is repeated and its median kept; a table of the medians'
// ratios follows the usual report.
//
// Scenes: three lat-long spheres of 2048 triangles each, seen from outside ("Inside": nothing
// crosses the view volume) or from close by ("Clipped": the near and side planes cut many
// triangles). The front end replays recorded vertex lists; Mesa draws client arrays with
// glDrawArrays. For the geometry figures Mesa discards every primitive before rasterization
// (GL_RASTERIZER_DISCARD), the nearest it has to the no-op drawer. One iteration is a frame: Mesa
// finishes it once, as an application would.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "fixgl/front_end.h"
#include "fixgl/front_end_state.h"

#ifdef FIXGL_BENCH_WITH_MESA
#include <GL/gl.h>
#include <GL/glext.h>

#include "mesa_gl.h"
#endif

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kRepetitions = 5;
constexpr int kStacks = 32;
constexpr int kSlices = 32;
constexpr int kFloatsPerVertex = 9;  // x, y, z, u, v, r, g, b, a

// Separate triangles of a unit sphere, counter-clockwise seen from outside, coloured by position.
std::vector<float> Sphere() {
  std::vector<float> v;
  auto point = [&](int stack, int slice) {
    const double theta = M_PI * stack / kStacks, phi = 2 * M_PI * slice / kSlices;
    const float x = static_cast<float>(std::sin(theta) * std::cos(phi));
    const float y = static_cast<float>(std::cos(theta));
    const float z = static_cast<float>(-std::sin(theta) * std::sin(phi));
    v.insert(v.end(), {x, y, z, 0, 0, 0.5f + x / 2, 0.5f + y / 2, 0.5f + z / 2, 1});
  };
  for (int i = 0; i < kStacks; ++i) {
    for (int j = 0; j < kSlices; ++j) {
      point(i, j), point(i + 1, j), point(i + 1, j + 1);
      point(i, j), point(i + 1, j + 1), point(i, j + 1);
    }
  }
  return v;
}

const std::vector<float>& SphereData() {
  static const std::vector<float> data = Sphere();
  return data;
}
int32_t SphereVertices() { return static_cast<int32_t>(SphereData().size() / kFloatsPerVertex); }

struct Object {
  float tx, ty, tz, angle;
};
const Object kObjects[3] = {{0, 0, 0, 0}, {1.4f, 0.3f, -0.8f, 30}, {-1.3f, -0.4f, -0.5f, 60}};

struct Camera {
  const char* name;
  float eye[3];
};
const Camera kCameras[] = {{"Inside", {0, 1, 6}}, {"Clipped", {0.3f, 0.2f, 1.7f}}};

void ModelMatrix(const Object& o, float m[16]) {
  const float c = std::cos(o.angle * static_cast<float>(M_PI) / 180);
  const float s = std::sin(o.angle * static_cast<float>(M_PI) / 180);
  const float model[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, o.tx, o.ty, o.tz, 1};
  std::copy(model, model + 16, m);
}

class NoDrawing : public swr::IRasterizer {
 public:
  int32_t GetVaryingCount() override { return 3; }
  void SetClipRect(int32_t, int32_t, int32_t, int32_t) override {}
  void DrawTriangle(const swr::RasterVertex& a, const swr::RasterVertex&,
                    const swr::RasterVertex&) override {
    benchmark::DoNotOptimize(a.x);
    ++triangles;
  }
  void DrawLine(const swr::RasterVertex&, const swr::RasterVertex&) override {}
  void DrawPoint(const swr::RasterVertex&) override {}
  int64_t triangles = 0;
};

struct Screen {
  std::vector<uint16_t> color = std::vector<uint16_t>(kWidth * kHeight);
  std::vector<uint16_t> depth = std::vector<uint16_t>(kWidth * kHeight);
};

void SetCounters(benchmark::State& state) {
  const double frames = static_cast<double>(state.iterations());
  state.counters["vtx/s"] =
      benchmark::Counter(frames * 3 * SphereVertices(), benchmark::Counter::kIsRate);
}

// The 3D device's frame: the 2D clip window, then perspective, depth test and camera; each object
// pushes its model matrix and replays its list.
void FrontEndFrame(const Camera& camera, int32_t list) {
  fixgl::CullFace(fixgl::kFaceFront);
  fixgl::LoadIdentity();
  fixgl::Viewport(0, 0, kWidth, kHeight);
  fixgl::Perspective(60.0f, 4.0f / 3.0f, 1.0f, 100.0f);
  fixgl::SetDepthTest(1);
  fixgl::LookAt(camera.eye[0], camera.eye[1], camera.eye[2], 0, 0, 0, 0, 1, 0);
  for (const Object& o : kObjects) {
    float m[16];
    ModelMatrix(o, m);
    fixgl::PushMatrix();
    fixgl::MultMatrix(m);
    fixgl::CallLists(list, 1);
    fixgl::PopMatrix();
  }
}

int32_t RecordSphere() {
  const int32_t list = fixgl::GenLists(1);
  fixgl::BeginList(list);
  fixgl::DrawArrays(4, SphereVertices(), SphereData().data(), 1, 0, 0, 1, 1);
  fixgl::EndList();
  return list;
}

void RunFrontEnd(benchmark::State& state, const Camera& camera, bool draw) {
  Screen screen;
  fixgl::Reset(screen.color.data(), screen.depth.data(), kWidth, kHeight);
  const int32_t list = RecordSphere();
  NoDrawing none;
  fixgl::FrontEndState& s = fixgl::State();
  swr::IRasterizer* real = s.geometry.rasterizer;
  if (!draw) s.geometry.rasterizer = &none;
  for (auto _ : state) {
    if (draw) {
      std::fill(screen.color.begin(), screen.color.end(), 0);
      std::fill(screen.depth.begin(), screen.depth.end(), 0xFFFF);
    }
    FrontEndFrame(camera, list);
    benchmark::DoNotOptimize(screen.color.data());
    benchmark::ClobberMemory();
  }
  s.geometry.rasterizer = real;
  SetCounters(state);
  if (!draw) state.counters["tri/frame"] = static_cast<double>(none.triangles) / state.iterations();
}

#ifdef FIXGL_BENCH_WITH_MESA
mesa_ref::MesaGl& Gl() {
  static mesa_ref::MesaGl gl;
  return gl;
}
int openThreads = -2;

bool UseLlvmpipe(int threads, benchmark::State& state) {
  if (openThreads == threads && Gl().IsOpen()) return true;
  std::string why;
  openThreads = threads;
  if (!Gl().Open(kWidth, kHeight, "llvmpipe", threads, &why)) {
    state.SkipWithError(why.c_str());
    return false;
  }
  Gl().SetUpPixelProjection();
  return true;
}

// The camera looking at the origin, y up.
void GlLookAt(const float eyeF[3]) {
  const double eye[3] = {eyeF[0], eyeF[1], eyeF[2]}, centre[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  mesa_ref::MultLookAt(eye, centre, up);
}

void RunMesa(benchmark::State& state, int threads, const Camera& camera, bool draw) {
  if (!UseLlvmpipe(threads, state)) return;
  const std::vector<float>& data = SphereData();
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, kFloatsPerVertex * sizeof(float), &data[0]);
  glEnableClientState(GL_COLOR_ARRAY);
  glColorPointer(4, GL_FLOAT, kFloatsPerVertex * sizeof(float), &data[5]);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CW);  // the context's upper-left origin mirrors the screen
  glCullFace(GL_BACK);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  if (draw) {
    glDisable(GL_RASTERIZER_DISCARD);
  } else {
    glEnable(GL_RASTERIZER_DISCARD);
  }
  const double top = std::tan(30 * M_PI / 180);
  for (auto _ : state) {
    if (draw) glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glScaled(1, -1, 1);
    glFrustum(-top * 4 / 3, top * 4 / 3, -top, top, 1, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    GlLookAt(camera.eye);
    for (const Object& o : kObjects) {
      float m[16];
      ModelMatrix(o, m);
      glPushMatrix();
      glMultMatrixf(m);
      glDrawArrays(GL_TRIANGLES, 0, SphereVertices());
      glPopMatrix();
    }
    glFinish();
  }
  glDisable(GL_RASTERIZER_DISCARD);
  SetCounters(state);
}
#endif

std::map<std::string, std::map<std::string, double>>& CollectedRates() {
  static std::map<std::string, std::map<std::string, double>> rates;  // scene -> renderer -> vtx/s
  return rates;
}

class RatioReporter : public bench_util::MedianReporter {
 public:
  // Names are "<kind>/<camera>/<renderer>".
  void Median(const Run& run, const std::string& scene, const std::string& renderer) override {
    const auto counter = run.counters.find("vtx/s");
    if (counter != run.counters.end()) CollectedRates()[scene][renderer] = counter->second;
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\nMedians of %d repetitions, vertices per second (3 spheres of %d triangles per frame).\n",
        kRepetitions, SphereVertices() / 3);
    std::printf("llvmpipe x0: LP_NUM_THREADS=0 (in the calling thread); x1: one worker thread.\n");
    std::printf("Ratio: fixgl against llvmpipe x0, the single-thread figure.\n\n");
    std::printf("%-20s %12s %12s %12s %7s\n", "scene", "fixgl", "llvmpipe x0", "llvmpipe x1",
                "ratio");
    for (const auto& [scene, by] : CollectedRates()) {
      auto get = [&](const char* r) { return bench_util::FigureOr0(by, r); };
      const double ours = get("fixgl"), llvm0 = get("llvmpipe0"), llvm1 = get("llvmpipe1");
      std::printf("%-20s %12.4g %12.4g %12.4g %7.2f\n", scene.c_str(), ours, llvm0, llvm1,
                  llvm0 > 0 ? ours / llvm0 : 0.0);
    }
  }
};

benchmark::internal::Benchmark* Configure(benchmark::internal::Benchmark* b) {
  return bench_util::MedianOfRepetitions(b, kRepetitions)->MinTime(0.2);
}

void RegisterAll() {
  for (const Camera& camera : kCameras) {
    for (const bool draw : {false, true}) {
      const std::string base = std::string(draw ? "Draw" : "Geometry") + "/" + camera.name;
      Configure(benchmark::RegisterBenchmark((base + "/fixgl").c_str(), RunFrontEnd, camera, draw));
#ifdef FIXGL_BENCH_WITH_MESA
      for (const int threads : {0, 1}) {
        Configure(
            benchmark::RegisterBenchmark((base + "/llvmpipe" + std::to_string(threads)).c_str(),
                                         RunMesa, threads, camera, draw));
      }
#endif
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench_util::RunBenchmarks<RatioReporter>(argc, argv, RegisterAll);
}
