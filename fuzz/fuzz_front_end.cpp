// The GL front end driven by arbitrary calls: clip windows of any size, projections and cameras
// with any floats (NaN and infinities among them), model matrices, vertex lists with any numbers,
// and DrawArrays with any mode, count and vertex data, into a small screen with guard rows above
// and below. Nothing may crash, trap or write outside the screen.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixgl/front_end.h"

namespace {

// A 48 x 32 screen. Each guard is four rows of the screen's width, placed before and after the
// screen in both buffers.
constexpr int kWidth = 48;
constexpr int kHeight = 32;
constexpr int kGuard = 4 * kWidth;
// Fill value for the guards, compared after the run to catch any write outside the screen.
constexpr uint16_t kGuardValue = 0x5A5A;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Byte returns 0 past the end, so short inputs read as zeros and never read beyond the data.
  bool Empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int32_t Int() {
    uint32_t v = 0;
    // Bytes are read little-endian: 01 02 03 04 give 0x04030201.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  // Small values most of the time, any bit pattern (NaN, infinities, huge) otherwise.
  float Float() {
    const uint8_t kind = Byte();
    // 200 of the 256 kind values take this path, giving a signed byte over 4, from -32.0 to 31.75.
    if (kind < 200) return static_cast<float>(static_cast<int8_t>(Byte())) / 4.0f;
    const uint32_t bits = static_cast<uint32_t>(Int());
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The buffers are static, so they persist across inputs; each holds the screen plus a guard on
  // each side.
  static std::vector<uint16_t> color(kWidth * kHeight + 2 * kGuard);
  static std::vector<uint16_t> depth(color.size());
  static const std::vector<uint16_t> texels = {0xF800, 0x07E0, 0x001F, 0xF810};
  // Both buffers are filled with the guard pattern, then the screen part of depth is set to 0xFFFF
  // while its guards keep the pattern.
  std::fill(color.begin(), color.end(), kGuardValue);
  std::fill(depth.begin(), depth.end(), kGuardValue);
  std::fill_n(depth.begin() + kGuard, kWidth * kHeight, 0xFFFF);
  // The pointers skip the leading guard, so the front end sees only the screen.
  fixgl::Reset(color.data() + kGuard, depth.data() + kGuard, kWidth, kHeight);
  fixgl::LoadIdentity();

  Reader in(data, size);
  std::vector<float> vertices;
  // At most 64 operations, each picked by one byte modulo 14.
  for (int op = 0; op < 64 && !in.Empty(); ++op) {
    switch (in.Byte() % 14) {
      case 0: {
        const int32_t x = in.Int(), y = in.Int(), w = in.Int(), h = in.Int();
        fixgl::CullFace(fixgl::kFaceFront);
        fixgl::LoadIdentity();
        fixgl::SetDepthTest(0);
        fixgl::Viewport(x, y, w, h);
        // Top 0 and bottom h flip y. A zero w or h makes the builder fail, and projection stays as
        // it was.
        fixgl::Ortho(0, w, h, 0, -1.0f, 1.0f);
        break;
      }
      case 1: {
        const float fovy = in.Float(), aspect = in.Float(), n = in.Float(), f = in.Float();
        fixgl::Perspective(fovy, aspect, n, f);
        break;
      }
      case 2: {
        float v[9];
        for (float& x : v) x = in.Float();
        fixgl::LookAt(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
        break;
      }
      case 3: {
        float m[16];
        for (float& x : m) x = in.Float();
        fixgl::MultMatrix(m);
        break;
      }
      case 4: fixgl::PushMatrix(); break;
      case 5: fixgl::PopMatrix(); break;
      case 6: fixgl::SetDepthTest(in.Byte() & 1); break;
      case 7: fixgl::CullFace(0x403 + in.Byte() % 4); break;
      case 8:
        if (in.Byte() & 1) {
          fixgl::BindTexture(texels.data(), 2, 2);
          fixgl::SetColorKey(fixgl::kResetColorKey, in.Byte() & 1);
        } else {
          fixgl::BindTexture(nullptr, 0, 0);
        }
        break;
      case 9: fixgl::GenLists(in.Byte() % 5); break;
      // The signed cast gives list numbers from -128 to 127, which reaches numbers that no list
      // has.
      case 10: fixgl::BeginList(static_cast<int8_t>(in.Byte())); break;
      case 11: fixgl::EndList(); break;
      case 12:
        fixgl::CallLists(static_cast<int8_t>(in.Byte()), static_cast<int8_t>(in.Byte()));
        break;
      case 13: {
        // Modes 3 to 7 are drawn. DrawArrays forms triangles only for 4, 5 and 6, so 3 and 7 give
        // no indices.
        const int32_t mode = 3 + in.Byte() % 5;
        const uint8_t flags = in.Byte();
        const int32_t count = in.Byte() % 24;
        const int hasZ = flags & 1, hasNormal = (flags >> 1) & 1, hasTexture = (flags >> 2) & 1,
                  hasColor = (flags >> 3) & 1, colorSlots = (flags >> 4) & 1;
        // The floats DrawArrays reads per vertex: x and y; z if present; normals (2, plus 1 with
        // z); two texture slots always; and four colour slots when hasColor or colorSlots is set.
        // Flags 0x1F give 2 + 1 + 3 + 2 + 4 = 12.
        const int perVertex =
            2 + hasZ + (hasNormal ? 2 + hasZ : 0) + 2 + ((hasColor || colorSlots) ? 4 : 0);
        // Sized to exactly count vertices of that layout, then filled from the input.
        vertices.assign(static_cast<size_t>(count) * perVertex, 0.0f);
        for (float& v : vertices) v = in.Float();
        fixgl::DrawArrays(mode, count, vertices.data(), hasZ, hasNormal, hasTexture, hasColor,
                          colorSlots);
        break;
      }
    }
  }
  // Closes any recording left open, so the next input does not record into a list.
  fixgl::EndList();
  for (int i = 0; i < 16; ++i) fixgl::PopMatrix();  // the stack at its bottom for the next input
  // Checks every guard value at both ends of both buffers.
  for (int i = 0; i < kGuard; ++i) {
    if (color[i] != kGuardValue || color[color.size() - 1 - i] != kGuardValue) std::abort();
    if (depth[i] != kGuardValue || depth[depth.size() - 1 - i] != kGuardValue) std::abort();
  }
  return 0;
}
