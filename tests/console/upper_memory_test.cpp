#include "console/upper_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/emulator.h"
#include "tests/runtime/child_process.h"
#include "tests/test_support/captured_output.h"

namespace upper_memory_test {

namespace {

using test_support::StderrOf;
using test_support::StdoutOf;

// A fresh pool for every test: the emulator starts afresh and the table is set up again.
class UpperMemoryTest : public testing::Test {
 protected:
  void SetUp() override {
    emu::Configure(emu::Config{});
    CloseUpperMemory();
    opening = StdoutOf([&] { OpenUpperMemory(); });
    base = static_cast<uint8_t*>(UpperMalloc(1));
    UpperFree(base);
  }
  void TearDown() override { CloseUpperMemory(); }

  uint8_t* Block(uint32_t b) { return base + static_cast<size_t>(b) * kUpperBlockSize; }

  std::string opening;
  uint8_t* base = nullptr;
};

TEST_F(UpperMemoryTest, OpeningReportsThePoolAndMapsPhysicalMemory) {
  EXPECT_EQ(opening.rfind("Got /dev/mem at 0x", 0), 0u) << opening;
  EXPECT_EQ(UpperToPhysical(base), hw::kUpperMemoryPhysical);
  EXPECT_EQ(UpperToPhysical(Block(3) + 10), hw::kUpperMemoryPhysical + 3 * 1024 + 10);
  // The pool aliases the emulated physical memory.
  base[0] = 0x5A;
  EXPECT_EQ(*reinterpret_cast<uint8_t*>(emu::PhysToHost(hw::kUpperMemoryPhysical)), 0x5A);
}

TEST_F(UpperMemoryTest, FirstFitInWholeBlocks) {
  void* a = UpperMalloc(1);
  void* b = UpperMalloc(1);
  EXPECT_EQ(a, Block(0));
  EXPECT_EQ(b, Block(1));
  void* c = UpperMalloc(1024);
  void* d = UpperMalloc(1025);
  EXPECT_EQ(GetUpperSize(c), 1024);
  EXPECT_EQ(GetUpperSize(d), 2048);
  EXPECT_EQ(c, Block(2));
  EXPECT_EQ(d, Block(3));
  // Freed and asked again: the same place.
  UpperFree(d);
  EXPECT_EQ(GetUpperSize(d), 0);
  EXPECT_EQ(UpperMalloc(1500), d);
  // A block inside a run has no entry of its own.
  EXPECT_EQ(GetUpperSize(Block(4)), 0);
}

// The reference: a fresh pool's block table, and first fit searched in it from block 0 every time.
std::vector<int32_t> FreshTable() {
  std::vector<int32_t> table(kUpperBlockCount, 0);
  for (auto [first, blocks] : {std::pair{16384, 512}, {17412, 150}, {19972, 150}, {22528, 32}})
    table[first] = blocks;
  return table;
}

int64_t ReferenceFirstFit(const std::vector<int32_t>& table, uint32_t wanted) {
  for (uint32_t b = 0; b < kUpperBlockCount;) {
    if (table[b] != 0) {
      b += static_cast<uint32_t>(table[b]);
      continue;
    }
    uint32_t k = 1;
    while (k < wanted && b + k < kUpperBlockCount && table[b + k] == 0) ++k;
    if (k == wanted) return b;
    b += k;
  }
  return -1;
}

// The search for a free run starts above the blocks known to be taken; whatever was handed out and
// given back before, every run must land where a first-fit search from block 0 puts it.
TEST_F(UpperMemoryTest, FirstFitFromBlockZeroAfterAnyFrees) {
  std::vector<int32_t> table = FreshTable();
  const auto firstFit = [&table](uint32_t wanted) { return ReferenceFirstFit(table, wanted); };
  std::mt19937 random(3);
  std::vector<void*> held;
  for (int step = 0; step < 3000; ++step) {
    if (!held.empty() && random() % 3 == 0) {
      const size_t i = random() % held.size();
      table[(static_cast<uint8_t*>(held[i]) - base) / kUpperBlockSize] = 0;
      UpperFree(held[i]);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // Mostly small runs, now and then one that needs a wide gap.
    const uint32_t wanted = random() % 8 == 0 ? 1 + random() % 3000 : 1 + random() % 6;
    const int64_t expected = firstFit(wanted);
    void* p = UpperTryMalloc(wanted * kUpperBlockSize);
    ASSERT_EQ(p, expected < 0 ? nullptr : Block(static_cast<uint32_t>(expected))) << step;
    if (p == nullptr) continue;
    table[static_cast<size_t>(expected)] = static_cast<int32_t>(wanted);
    held.push_back(p);
  }
}

// Whatever the pool holds, the question "would these two runs fit once those are given back"
// gets the answer the reference gives on a copy of the table, and changes nothing: the
// allocations that follow land where the reference puts them.
TEST_F(UpperMemoryTest, WouldFitForetellsTwoAllocationsAfterTheFrees) {
  std::vector<int32_t> table = FreshTable();
  std::mt19937 random(5);
  std::vector<void*> held;
  const auto blockOf = [&](const void* p) {
    return static_cast<size_t>((static_cast<const uint8_t*>(p) - base) / kUpperBlockSize);
  };
  const auto someSize = [&random]() -> uint32_t {
    const uint32_t blocks = random() % 4 == 0 ? 1 + random() % 17000 : 1 + random() % 40;
    return blocks * kUpperBlockSize - random() % kUpperBlockSize;
  };
  int yes = 0, no = 0;
  for (int step = 0; step < 2000; ++step) {
    // The pool's contents: runs handed out (mostly small) and given back.
    if (!held.empty() && random() % 3 == 0) {
      const size_t i = random() % held.size();
      table[blockOf(held[i])] = 0;
      UpperFree(held[i]);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      const uint32_t wanted = random() % 8 == 0 ? 1 + random() % 3000 : 1 + random() % 6;
      const int64_t at = ReferenceFirstFit(table, wanted);
      void* p = UpperTryMalloc(wanted * kUpperBlockSize);
      ASSERT_EQ(p, at < 0 ? nullptr : Block(static_cast<uint32_t>(at))) << step;
      if (p != nullptr) {
        table[static_cast<size_t>(at)] = static_cast<int32_t>(wanted);
        held.push_back(p);
      }
    }
    // The question, with zero, one or two of the held runs given back.
    const uint32_t first = someSize();
    const uint32_t second = someSize();
    void* releasedA = !held.empty() && random() % 2 == 0 ? held[random() % held.size()] : nullptr;
    void* releasedB = !held.empty() && random() % 4 == 0 ? held[random() % held.size()] : nullptr;
    std::vector<int32_t> after = table;
    if (releasedA != nullptr) after[blockOf(releasedA)] = 0;
    if (releasedB != nullptr) after[blockOf(releasedB)] = 0;
    const uint32_t firstBlocks = (first - 1) / kUpperBlockSize + 1;
    const int64_t firstAt = ReferenceFirstFit(after, firstBlocks);
    if (firstAt >= 0) after[static_cast<size_t>(firstAt)] = static_cast<int32_t>(firstBlocks);
    const bool expected =
        firstAt >= 0 && ReferenceFirstFit(after, (second - 1) / kUpperBlockSize + 1) >= 0;
    bool answer = false;
    EXPECT_EQ(StdoutOf([&] { answer = UpperWouldFit(first, second, releasedA, releasedB); }), "");
    ASSERT_EQ(answer, expected) << step << ": " << first << ", " << second;
    (answer ? yes : no)++;
  }
  // Both answers came up often.
  EXPECT_GT(yes, 200);
  EXPECT_GT(no, 200);
}

TEST_F(UpperMemoryTest, WouldFitCases) {
  // The first stretch (blocks 0..16383) taken whole, the last one (22560..32767) too.
  void* first = UpperMalloc(16384 * kUpperBlockSize);
  void* last = UpperMalloc(10208 * kUpperBlockSize);
  ASSERT_EQ(first, Block(0));
  ASSERT_EQ(last, Block(22560));
  const struct {
    const char* what;
    uint32_t first, second;
    void* releasedA;
    void* releasedB;
    bool fits;
  } cases[] = {
      {"the free middle stretches", 2410 * kUpperBlockSize, 2406 * kUpperBlockSize, nullptr,
       nullptr, true},
      {"the second finds no room left", 2410 * kUpperBlockSize, 2407 * kUpperBlockSize, nullptr,
       nullptr, false},
      {"too large for any free stretch", 3000 * kUpperBlockSize, 1, nullptr, nullptr, false},
      // A run given back below the first free block counts as room.
      {"room of a released run", 16384 * kUpperBlockSize, 1, first, nullptr, true},
      {"two released runs", 16384 * kUpperBlockSize, 10208 * kUpperBlockSize, last, first, true},
      {"a released run is not room twice", 16384 * kUpperBlockSize, 16384 * kUpperBlockSize, first,
       nullptr, false},
      {"0 bytes asks for more than the pool", 0, 1, first, last, false},
      {"a pointer outside the pool releases nothing", 16384 * kUpperBlockSize, 1,
       Block(0) - kUpperBlockSize, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.fits, UpperWouldFit(c.first, c.second, c.releasedA, c.releasedB));
  }
  // Nothing was taken or given back by asking.
  EXPECT_EQ(GetUpperSize(first), 16384 * 1024);
  EXPECT_EQ(UpperMalloc(2410 * kUpperBlockSize), Block(17562));
  CloseUpperMemory();
  EXPECT_FALSE(UpperWouldFit(1, 1, nullptr, nullptr));
}

TEST_F(UpperMemoryTest, RunsNeverCrossTheReservedRuns) {
  EXPECT_EQ(GetUpperSize(Block(16384)), 512 * 1024);
  EXPECT_EQ(GetUpperSize(Block(17412)), 150 * 1024);
  EXPECT_EQ(GetUpperSize(Block(19972)), 150 * 1024);
  EXPECT_EQ(GetUpperSize(Block(22528)), 32 * 1024);
  EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(UpperMalloc(16385 * 1024), nullptr); }),
            "UpperMalloc out of mem!");
  // 10209 blocks fit only in the first stretch, 10208 also in the last one.
  EXPECT_EQ(UpperMalloc(10209 * 1024), Block(0));
  StdoutOf([&] { EXPECT_EQ(UpperMalloc(10209 * 1024), nullptr); });
  EXPECT_EQ(UpperMalloc(10208 * 1024), Block(22560));
  EXPECT_EQ(UpperMalloc(6175 * 1024), Block(10209));
  EXPECT_EQ(UpperMalloc(2410 * 1024), Block(17562));
  EXPECT_EQ(UpperMalloc(2406 * 1024), Block(20122));
  EXPECT_EQ(UpperMalloc(516 * 1024), Block(16896));
  // 31924 blocks, all handed out
  EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(UpperMalloc(1), nullptr); }), "UpperMalloc out of mem!");
}

TEST_F(UpperMemoryTest, SizeZeroAsksForMoreThanThePool) {
  EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(UpperMalloc(0), nullptr); }), "UpperMalloc out of mem!");
}

TEST_F(UpperMemoryTest, CallocClears) {
  uint8_t* p = static_cast<uint8_t*>(UpperMalloc(2048));
  p[0] = p[2047] = 0xFF;
  UpperFree(p);
  uint8_t* q = static_cast<uint8_t*>(UpperCalloc(2048));
  ASSERT_EQ(q, p);
  EXPECT_EQ(q[0], 0);
  EXPECT_EQ(q[2047], 0);
}

TEST_F(UpperMemoryTest, ForeignAndOddPointers) {
  void* kept = UpperMalloc(1);
  int onStack = 0;
  const uintptr_t at = reinterpret_cast<uintptr_t>(base);
  std::vector<void*> foreign = {&onStack, reinterpret_cast<void*>(at - 1024),
                                reinterpret_cast<void*>(at + hw::kUpperMemorySize)};
  // Four gigabytes past the pool, where pointers are wide enough: a 32-bit offset would land on
  // block 0.
  if constexpr (sizeof(uintptr_t) > 4) {
    foreign.push_back(reinterpret_cast<void*>(static_cast<uintptr_t>(at + (uint64_t{1} << 32))));
  }
  for (void* p : foreign) {
    const std::string err = StderrOf([&] {
      UpperFree(p);
      EXPECT_EQ(GetUpperSize(p), -1);
    });
    char expected[160];
    std::snprintf(
        expected, sizeof expected,
        "UpperFree of not UpperMalloced mem: %p\nGetUpperSize of not UpperMalloced mem: %p\n", p,
        p);
    EXPECT_EQ(err, expected);
  }
  EXPECT_EQ(GetUpperSize(kept), 1024);
  // Null is nothing to free.
  EXPECT_EQ(StderrOf([&] { UpperFree(nullptr); }), "");
  // A pointer inside a block frees the block that holds it, with a complaint.
  void* second = UpperMalloc(1);
  uint8_t* inside = static_cast<uint8_t*>(second) + 8;
  const std::string err = StderrOf([&] { UpperFree(inside); });
  char expected[80];
  std::snprintf(expected, sizeof expected, "delete error: %p\n", static_cast<void*>(inside));
  EXPECT_EQ(err, expected);
  EXPECT_EQ(GetUpperSize(second), 0);
}

TEST_F(UpperMemoryTest, OpeningAgainKeepsTheTable) {
  void* a = UpperMalloc(5000);
  OpenUpperMemory();
  EXPECT_EQ(GetUpperSize(a), 5 * 1024);
  EXPECT_EQ(UpperMalloc(1), Block(5));
}

TEST_F(UpperMemoryTest, NothingIsHandedOutWhileClosed) {
  CloseUpperMemory();
  EXPECT_EQ(UpperMemoryDescriptor(), -1);
  EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(UpperMalloc(1), nullptr); }), "");
  StderrOf([&] { EXPECT_EQ(GetUpperSize(base), -1); });
}

TEST(UpperMemoryMmuHack, LoadsTheModuleOnceThenEndsWithStatus42) {
  CloseUpperMemory();
  const ChildResult r = RunInChild([] {
    emu::Config config;
    config.mmuhackPresent = false;
    emu::Configure(config);
    std::atexit([] {
      for (const std::string& c : emu::ShellCommands()) std::printf("[%s]", c.c_str());
    });
    OpenUpperMemory();
    std::puts("not reached");
  });
  EXPECT_EQ(r.exitCode, 42);
  EXPECT_EQ(r.out, "MMU hack failed\n[/sbin/insmod mmuhack.o]");
}

TEST(UpperMemoryMmuHack, PresentModuleLoadsNothing) {
  CloseUpperMemory();
  emu::Configure(emu::Config{});
  StdoutOf([&] { OpenUpperMemory(); });
  EXPECT_TRUE(emu::ShellCommands().empty());
  EXPECT_GE(UpperMemoryDescriptor(), 0);
  CloseUpperMemory();
}

}  // namespace

}  // namespace upper_memory_test
