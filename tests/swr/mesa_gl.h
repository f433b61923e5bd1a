// An off-screen OpenGL context on Mesa's software drivers (EGL surfaceless with a pbuffer), the
// independent reference the rasterizer is compared with in tests and benchmarks.
//
// Set up so that Mesa samples where this rasterizer does: the window origin is the upper-left
// corner (so the two tie rules agree), an orthographic projection maps one unit to one pixel, and
// callers shift vertices by half a pixel, since GL samples pixel centres at half-integers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mesa_ref {

class MesaGl {
 public:
  MesaGl() = default;
  MesaGl(const MesaGl&) = delete;
  MesaGl& operator=(const MesaGl&) = delete;
  ~MesaGl();

  // A width x height RGBA8 pbuffer with a 24-bit depth buffer on `driver` ("llvmpipe" or
  // "softpipe"); `threads` rasterizer threads for llvmpipe (0: it rasterizes in the calling
  // thread), negative for its default. False, with the reason in *why, when no such context can be
  // made here.
  bool Open(int width, int height, const std::string& driver, int threads, std::string* why);
  // Ends the context and the display, and with them the driver's threads (a program should, before
  // it exits: LeakSanitizer's check at exit stops and scans every thread still running). The
  // driver's library stays loaded.
  void Close();
  bool IsOpen() const { return context_ != nullptr; }
  std::string Renderer() const;

  // Orthographic pixel projection with the upper-left origin; window depth = z for z in 0..1.
  // Dithering and everything else that would alter a fragment is off.
  void SetUpPixelProjection();
  // Rows of RGBA bytes for pixels [x, x + w) x [y, y + h), in this rasterizer's row order
  // (y growing downward).
  std::vector<uint8_t> ReadRgba(int x, int y, int w, int h) const;
  // Binds a new texture holding the rasterizer's RGB565 texels (width x height, rows as the
  // rasterizer stores them): channels widened as the rasterizer widens them, rows reversed (GL's
  // first row is v = 0, the rasterizer's last), texels equal to *key transparent when key is given.
  // Nearest sampling, repeat, modulated by the vertex colour. `internalFormat` is GL's.
  void UploadTexture(const uint16_t* texels, int width, int height, const uint16_t* key,
                     unsigned internalFormat);

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void* display_ = nullptr;
  void* surface_ = nullptr;
  void* context_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// gluLookAt: multiplies the current GL matrix by the view of a camera at `eye` looking at `centre`,
// computed in double precision.
void MultLookAt(const double eye[3], const double centre[3], const double up[3]);

}  // namespace mesa_ref
