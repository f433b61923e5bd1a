// The sixteen fragment-shader variants. A variant's key is Tex*8 + Color*4 + Lit*2 + Depth; its tag
// is the template argument of every drawer family, so each drawer is compiled with exactly its
// variant's work and no feature is tested per pixel.
//
// Varyings stand in RasterVertex::varyings from index 0 without gaps, in the order u, v, red,
// green, blue, intensity, each only where the variant has the feature. Depth comes from z, not a
// varying.
#pragma once

#include <cstdint>

namespace swr {

using ShaderVariant = int32_t;

template <ShaderVariant Key>
struct Variant {
  static constexpr ShaderVariant key = Key;
  static constexpr bool tex = (Key & 8) != 0;
  static constexpr bool color = (Key & 4) != 0;
  static constexpr bool lit = (Key & 2) != 0;
  static constexpr bool depth = (Key & 1) != 0;
  static constexpr int varyingCount = (tex ? 2 : 0) + (color ? 3 : 0) + (lit ? 1 : 0);
  // Index of each varying in the vertex's array (meaningful only where the feature is present).
  static constexpr int uIndex = 0;
  static constexpr int colorIndex = tex ? 2 : 0;
  static constexpr int intensityIndex = (tex ? 2 : 0) + (color ? 3 : 0);
};

using Plain = Variant<0>;
using Depth = Variant<1>;
using Lit = Variant<2>;
using LitDepth = Variant<3>;
using Color = Variant<4>;
using ColorDepth = Variant<5>;
using ColorLit = Variant<6>;
using ColorLitDepth = Variant<7>;
using Tex = Variant<8>;
using TexDepth = Variant<9>;
using TexLit = Variant<10>;
using TexLitDepth = Variant<11>;
using TexColor = Variant<12>;
using TexColorDepth = Variant<13>;
using TexColorLit = Variant<14>;
using TexColorLitDepth = Variant<15>;

inline constexpr int kShaderVariantCount = 16;

}  // namespace swr
