/*
 * Builds the constant table of each variant's three drawers and varying count, which SetShader and
 * InstallShader copy from.
 */
#include "swr/rasterizer.h"

namespace swr {

namespace {

template <ShaderVariant Key>
constexpr ShaderEntry EntryFor() {
  using V = Variant<Key>;
  return {&RasterizerSubdivAffine::RasterizeTriangle<V>,
          &RasterizerTemplateShaderBase::RasterizeLine<V>,
          &RasterizerTemplateShaderBase::RasterizePoint<V>, V::varyingCount};
}

}  // namespace

// constinit makes the compiler fill the table before any code runs. Entry k comes from
// EntryFor<k>, so its position matches the variant key.
constinit const ShaderEntry kShaderTable[kShaderVariantCount] = {
    EntryFor<0>(),  EntryFor<1>(),  EntryFor<2>(),  EntryFor<3>(),  EntryFor<4>(),  EntryFor<5>(),
    EntryFor<6>(),  EntryFor<7>(),  EntryFor<8>(),  EntryFor<9>(),  EntryFor<10>(), EntryFor<11>(),
    EntryFor<12>(), EntryFor<13>(), EntryFor<14>(), EntryFor<15>(),
};

}  // namespace swr
