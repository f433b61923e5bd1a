// The ISAAC random generator (Bob Jenkins' published algorithm) behind the language's RandomUpTo.
//
// One engine-wide state, seeded once by start-up and never reseeded. Every RandomUpTo runs one full
// round and uses only its first word: that fixes the sequence of numbers (and so the game's hidden
// codes) for a seed.
#pragma once

#include <cstdint>

struct IsaacState {
  uint32_t resultCount;
  uint32_t results[256];  // output of the latest round
  uint32_t memory[256];   // internal state
  uint32_t a, b, c;       // accumulator, last result, counter
};

extern IsaacState RandomState;

// Seeds RandomState: the standard initialisation with the seed added into the first word of every
// block in an extra first pass, then one round.
void IsaacSeed(int32_t seed);
// One round on RandomState; returns results[0].
uint32_t IsaacRound();
// A whole number 0..n (n truncated); 0 without touching the generator for n <= 0 or NaN. From
// n = 4294967295 up the range is the whole 32-bit word.
double RandomUpTo(double n);

// The generator's building blocks, on any state.
void IsaacRound(IsaacState& s);
void IsaacMix(uint32_t h[8]);
// The standard initialisation's closing work from the mixing words h: four mixes, a pass over the
// results, a pass over the memory, then one round.
void IsaacInitPasses(IsaacState& s, uint32_t h[8]);
