/*
 * Gives tests an off-screen desktop GL context on Mesa's software rasterizers, plus helpers that
 * configure, fill and read it. Open sets the driver's environment variables, then builds a
 * surfaceless EGL display, an RGBA8-plus-depth pbuffer and a context, makes them current, and
 * rejects a context whose renderer does not name the requested driver. Close undoes the same steps
 * in reverse and runs from Open and the destructor. SetUpPixelProjection, ReadRgba, UploadTexture
 * and MultLookAt all act on whichever context is current, so they need a successful Open first.
 */
#include "mesa_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>

#include "tests/test_support/look_at.h"

namespace mesa_ref {

namespace {

// Mesa reads its driver choice from the environment when a display is initialised.
void SetDriverEnvironment(const std::string& driver, int threads) {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("GALLIUM_DRIVER", driver.c_str(), 1);
  // A negative count unsets the variable, so a value left by an earlier Open cannot carry over
  // into this one.
  if (threads >= 0) {
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  } else {
    unsetenv("LP_NUM_THREADS");
  }
}

// Keeps every library loaded now loaded to the end of the process. Terminating the display
// unloads Mesa's driver, whose globals hold its long-lived allocations: unloaded, they would be
// reported as leaks.
void KeepLoadedLibraries() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        // The main program's entry has an empty name and is skipped. RTLD_NOLOAD loads nothing
        // new; RTLD_NODELETE pins what is already mapped.
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

}  // namespace

MesaGl::~MesaGl() { Close(); }

bool MesaGl::Open(int width, int height, const std::string& driver, int threads, std::string* why) {
  // Releases any context from an earlier Open before the environment changes.
  Close();
  SetDriverEnvironment(driver, threads);
  // The surfaceless platform is reachable only through this extension entry point, which is
  // fetched at run time.
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) {
    *why = "EGL has no eglGetPlatformDisplayEXT";
    return false;
  }
  EGLDisplay display =
      getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    *why = "no surfaceless EGL display";
    return false;
  }
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT,
                                     EGL_RED_SIZE,
                                     8,
                                     EGL_GREEN_SIZE,
                                     8,
                                     EGL_BLUE_SIZE,
                                     8,
                                     EGL_ALPHA_SIZE,
                                     8,
                                     EGL_DEPTH_SIZE,
                                     24,
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT,
                                     EGL_NONE};
  EGLConfig config;
  EGLint configs = 0;
  // Only one configuration is asked for; a count below 1 means none matched.
  if (!eglChooseConfig(display, configAttributes, &config, 1, &configs) || configs < 1) {
    eglTerminate(display);
    *why = "no RGBA8 + depth pbuffer configuration";
    return false;
  }
  const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
  // Must come before eglCreateContext, since the bound API decides which kind of context gets
  // created.
  eglBindAPI(EGL_OPENGL_API);
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  // Any partial success is unwound here, so a failed Open leaves nothing allocated.
  if (surface == EGL_NO_SURFACE || context == EGL_NO_CONTEXT ||
      !eglMakeCurrent(display, surface, surface, context)) {
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    eglTerminate(display);
    *why = "no desktop GL context on a pbuffer";
    return false;
  }
  display_ = display;
  surface_ = surface;
  context_ = context;
  width_ = width;
  height_ = height;
  // The members are set first so that Close can tear everything down on a mismatch. For example,
  // asking for "softpipe" but getting an llvmpipe renderer string fails here.
  const std::string renderer = Renderer();
  if (renderer.find(driver) == std::string::npos) {
    *why = "asked for " + driver + ", got " + renderer;
    Close();
    return false;
  }
  return true;
}

void MesaGl::Close() {
  // Returns early when nothing is open, so repeated calls from Open and the destructor do nothing.
  if (display_ == nullptr) return;
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_ != nullptr) eglDestroyContext(display_, context_);
  if (surface_ != nullptr) eglDestroySurface(display_, surface_);
  // Must precede eglTerminate, the call that unloads the driver.
  KeepLoadedLibraries();
  eglTerminate(display_);
  display_ = surface_ = context_ = nullptr;
}

std::string MesaGl::Renderer() const {
  const GLubyte* renderer = glGetString(GL_RENDERER);
  // glGetString gives null when no context is current; the empty result then fails Open's renderer
  // check.
  return renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "";
}

void MesaGl::SetUpPixelProjection() {
  auto clipControl = reinterpret_cast<PFNGLCLIPCONTROLPROC>(eglGetProcAddress("glClipControl"));
  // GL_UPPER_LEFT flips the window origin. When the entry point is absent, the origin stays at the
  // lower left.
  if (clipControl != nullptr) clipControl(GL_UPPER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  glViewport(0, 0, width_, height_);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // near 1, far -1: z passes through unchanged to NDC, so window depth = (z + 1) / 2.
  glOrtho(0, width_, 0, height_, 1, -1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DITHER);
  glDisable(GL_CULL_FACE);
  glDisable(GL_LIGHTING);
  glDisable(GL_BLEND);
  glShadeModel(GL_SMOOTH);
  // Rows are tightly packed, which matches the buffer sizes computed in ReadRgba and UploadTexture
  // for any width.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

std::vector<uint8_t> MesaGl::ReadRgba(int x, int y, int w, int h) const {
  std::vector<uint8_t> bottomUp(static_cast<size_t>(w) * h * 4);
  // With the upper-left origin, our row y is read-back row height - 1 - y.
  glReadPixels(x, height_ - y - h, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  std::vector<uint8_t> rows(bottomUp.size());
  const size_t stride = static_cast<size_t>(w) * 4;
  for (int r = 0; r < h; ++r) {
    // Output row r takes input row h - 1 - r, putting the topmost row first.
    std::memcpy(rows.data() + r * stride, bottomUp.data() + (h - 1 - r) * stride, stride);
  }
  return rows;
}

void MesaGl::UploadTexture(const uint16_t* texels, int width, int height, const uint16_t* key,
                           unsigned internalFormat) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      // Reads source rows from the bottom up, so GL's first row is the rasterizer's last.
      const uint16_t t = texels[(height - 1 - r) * width + c];
      uint8_t* p = &rgba[(static_cast<size_t>(r) * width + c) * 4];
      // Widening shifts left and leaves the low bits zero, so 0xFFFF gives 248, 252, 248, not 255.
      p[0] = static_cast<uint8_t>((t >> 11) << 3);
      p[1] = static_cast<uint8_t>(((t >> 5) & 63) << 2);
      p[2] = static_cast<uint8_t>((t & 31) << 3);
      // Only an exact match with *key turns transparent; without a key every texel is opaque.
      p[3] = key != nullptr && t == *key ? 0 : 255;
    }
  }
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, rgba.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  // The sampled texel is multiplied by the interpolated vertex colour.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

void MultLookAt(const double eye[3], const double centre[3], const double up[3]) {
  const test_support::LookAtAxes axes = test_support::LookAtAxesOf(eye, centre, up);
  const double *s = axes.side, *u = axes.up, *f = axes.forward;
  // Column-major: the rows side, up and -forward.
  const double m[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0,
                        s[2], u[2], -f[2], 0, 0,    0,    0,     1};
  // glMultMatrixd and glTranslated both post-multiply, so a point is first shifted by -eye and
  // then rotated into the camera axes.
  glMultMatrixd(m);
  glTranslated(-eye[0], -eye[1], -eye[2]);
}

}  // namespace mesa_ref
