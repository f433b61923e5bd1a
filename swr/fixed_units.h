// The fixed-point units of the 3D pipeline: signed 32-bit two's-complement numbers with 16, 4 and
// 24 fraction bits. 16.16 carries matrices, positions, colours, texture coordinates and w; 28.4 the
// projected screen x and y (pixel = value >> 4); 8.24 the clippers' interpolation parameter.
#pragma once

#include <cstdint>

using Fixed16_16 = int32_t;
using Fixed28_4 = int32_t;
using Fixed8_24 = int32_t;
