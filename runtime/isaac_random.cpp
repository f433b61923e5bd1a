/*
 * Runs ISAAC on the single RandomState: IsaacSeed fills memory through seed-salted mixing and a
 * first round, IsaacRound regenerates all 256 results, and RandomUpTo keeps only the first word of
 * one round per draw.
 */
#include "runtime/isaac_random.h"

#include "runtime/numeric.h"

IsaacState RandomState;

void IsaacMix(uint32_t h[8]) {
  h[0] ^= h[1] << 11;
  h[3] += h[0];
  h[1] += h[2];
  h[1] ^= h[2] >> 2;
  h[4] += h[1];
  h[2] += h[3];
  h[2] ^= h[3] << 8;
  h[5] += h[2];
  h[3] += h[4];
  h[3] ^= h[4] >> 16;
  h[6] += h[3];
  h[4] += h[5];
  h[4] ^= h[5] << 10;
  h[7] += h[4];
  h[5] += h[6];
  h[5] ^= h[6] >> 4;
  h[0] += h[5];
  h[6] += h[7];
  h[6] ^= h[7] << 8;
  h[1] += h[6];
  h[7] += h[0];
  h[7] ^= h[0] >> 9;
  h[2] += h[7];
  h[0] += h[1];
}

void IsaacRound(IsaacState& s) {
  s.c += 1;
  s.b += s.c;
  uint32_t a = s.a;
  uint32_t b = s.b;
  for (uint32_t i = 0; i < 256; ++i) {
    // Shifts cycle every four words: left 13, right 6, left 2, right 16.
    switch (i % 4) {
      case 0: a ^= a << 13; break;
      case 1: a ^= a >> 6; break;
      case 2: a ^= a << 2; break;
      default: a ^= a >> 16; break;
    }
    const uint32_t x = s.memory[i];
    a = s.memory[(i + 128) % 256] + a;
    // Bits 2..9 of x pick a memory word here; bits 10..17 of y pick the word that feeds the
    // result.
    const uint32_t y = s.memory[(x >> 2) % 256] + a + b;
    s.memory[i] = y;
    b = s.memory[(y >> 10) % 256] + x;
    s.results[i] = b;
  }
  s.a = a;
  s.b = b;
}

uint32_t IsaacRound() {
  IsaacRound(RandomState);
  return RandomState.results[0];
}

void IsaacSeed(int32_t seed) {
  IsaacState& s = RandomState;
  s.a = s.b = s.c = 0;
  uint32_t h[8];
  for (uint32_t& w : h) w = 0x9e3779b9u;
  for (int i = 0; i < 256; i += 8) {
    // The seed is added before each of the 32 block mixes.
    h[0] += static_cast<uint32_t>(seed);
    IsaacMix(h);
    for (int j = 0; j < 8; ++j) s.memory[i + j] = h[j];
  }
  IsaacInitPasses(s, h);
  s.resultCount = 256;
}

void IsaacInitPasses(IsaacState& s, uint32_t h[8]) {
  for (int k = 0; k < 4; ++k) IsaacMix(h);
  for (int i = 0; i < 256; i += 8) {
    for (int j = 0; j < 8; ++j) h[j] += s.results[i + j];
    IsaacMix(h);
    for (int j = 0; j < 8; ++j) s.memory[i + j] = h[j];
  }
  for (int i = 0; i < 256; i += 8) {
    for (int j = 0; j < 8; ++j) h[j] += s.memory[i + j];
    IsaacMix(h);
    for (int j = 0; j < 8; ++j) s.memory[i + j] = h[j];
  }
  IsaacRound(s);
}

double RandomUpTo(double n) {
  // Also catches NaN, returning before a round so the sequence does not advance.
  if (!(n > 0.0)) return 0.0;
  const uint32_t r = IsaacRound();
  // In 64 bits: for n from 2^32 - 1 up, n + 1 would wrap to 0 in 32.
  const uint64_t m = static_cast<uint64_t>(ToUInt32(n)) + 1;
  // For n = 5, m is 6 and the draw lies in 0..5.
  return static_cast<double>(r % m);
}
