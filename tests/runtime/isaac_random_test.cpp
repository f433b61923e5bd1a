#include "runtime/isaac_random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace isaac_random_test {

namespace {

// The generator's standard initialisation (no seed pass) from zeroed results, built on the
// production mix and round: the set-up of the published reference output.
void StandardInit(IsaacState& s) {
  s = IsaacState{};
  uint32_t h[8];
  for (uint32_t& w : h) w = 0x9e3779b9u;
  IsaacInitPasses(s, h);
}

TEST(Isaac, RoundMatchesThePublishedReferenceOutput) {
  IsaacState s;
  StandardInit(s);
  IsaacRound(s);
  const uint32_t first[8] = {0xf650e4c8, 0xe448e96d, 0x98db2fb4, 0xf5fad54f,
                             0x433f1afb, 0xedec154a, 0xd8370487, 0x46ca4f9a};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.results[i], first[i]) << i;
  EXPECT_EQ(s.results[255], 0x7a68710fu);
}

TEST(Isaac, SeededSequenceOfTheGame) {
  RandomState = IsaacState{};  // as before start-up
  IsaacSeed(2147483647);
  EXPECT_EQ(RandomState.resultCount, 256u);
  std::vector<double> draws;
  for (int i = 0; i < 12; ++i) draws.push_back(RandomUpTo(9));
  EXPECT_EQ(draws, (std::vector<double>{1, 3, 1, 7, 0, 8, 5, 0, 8, 4, 5, 7}));
}

// Seeding mixes in the results of the latest round, which are zero only before the first.
TEST(Isaac, SeedingStartsFromTheLatestResults) {
  RandomState = IsaacState{};
  IsaacSeed(1);
  const uint32_t one = IsaacRound();
  RandomState = IsaacState{};
  IsaacSeed(2);
  EXPECT_NE(IsaacRound(), one);
  IsaacSeed(1);
  EXPECT_NE(IsaacRound(), one);
  RandomState = IsaacState{};
  IsaacSeed(1);
  EXPECT_EQ(IsaacRound(), one);
}

TEST(Isaac, RandomUpToWithoutRangeLeavesTheGeneratorAlone) {
  IsaacSeed(12345);
  IsaacState before = RandomState;
  for (double n : {0.0, -1.0, -1e300, std::numeric_limits<double>::quiet_NaN(),
                   -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(RandomUpTo(n), 0.0) << n;
  }
  EXPECT_EQ(std::memcmp(&before, &RandomState, sizeof before), 0);
}

TEST(Isaac, RandomUpToRanges) {
  IsaacSeed(777);
  bool seen[10] = {};
  for (int i = 0; i < 400; ++i) {
    const double r = RandomUpTo(9.9);  // truncated to 9
    ASSERT_GE(r, 0.0);
    ASSERT_LE(r, 9.0);
    ASSERT_EQ(r, static_cast<int>(r));
    seen[static_cast<int>(r)] = true;
  }
  for (int v = 0; v < 10; ++v) EXPECT_TRUE(seen[v]) << v;
  // Below 1 the range is 0 alone, but a round is still used.
  const uint32_t counter = RandomState.c;
  EXPECT_EQ(RandomUpTo(0.5), 0.0);
  EXPECT_EQ(RandomState.c, counter + 1);
}

// From 2^32 - 1 up, n + 1 no longer fits 32 bits: the whole word comes back instead of a
// division by zero.
TEST(Isaac, RandomUpToTheWholeWordRange) {
  IsaacSeed(99);
  const IsaacState seeded = RandomState;
  for (double n : {4294967295.0, 4294967296.0, 1e12, std::numeric_limits<double>::infinity()}) {
    RandomState = seeded;
    const double r = RandomUpTo(n);
    RandomState = seeded;
    EXPECT_EQ(r, static_cast<double>(IsaacRound())) << n;
  }
  RandomState = seeded;
  const uint32_t word = IsaacRound();
  RandomState = seeded;
  EXPECT_EQ(RandomUpTo(4294967294.0), static_cast<double>(word % 4294967295u));
}

}  // namespace

}  // namespace isaac_random_test
