#include "console/upper_memory.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hw.h"
#include "platform/hw_registers.h"

namespace {

int memDescriptor = -1;
uint8_t* poolBase = nullptr;
int32_t blockTable[kUpperBlockCount];
// The lowest block that no run covers (kUpperBlockCount when there is none). Every block below it
// is taken, so the first-fit search starts there and finds what a search from block 0 would find.
uint32_t firstFree = 0;

struct ReservedRun {
  uint32_t first;
  int32_t blocks;
};
constexpr ReservedRun kReserved[] = {{16384, 512}, {17412, 150}, {19972, 150}, {22528, 32}};

// Offset of a pointer in the pool, in full width: a pointer outside it never lands on a block.
bool PoolOffset(const void* pointer, uint64_t* offset) {
  if (poolBase == nullptr) return false;
  const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
  const uintptr_t base = reinterpret_cast<uintptr_t>(poolBase);
  if (p < base || p - base >= hw::kUpperMemorySize) return false;
  *offset = p - base;
  return true;
}

// Blocks for a request of `size` bytes, in 32-bit arithmetic: 0 bytes wraps to more than the pool.
uint32_t BlocksFor(uint32_t size) { return ((size - 1) >> 10) + 1; }

// First fit: the first block at or after `start` that begins `wanted` free blocks, or
// kUpperBlockCount. entry(b) reads the table: non-zero where a run of that many blocks begins.
template <typename Entry>
uint32_t FirstFit(uint32_t start, uint32_t wanted, const Entry& entry) {
  uint32_t b = start;
  while (b < kUpperBlockCount) {
    const int32_t run = entry(b);
    if (run != 0) {
      b += static_cast<uint32_t>(run);
      continue;
    }
    uint32_t k = 1;
    for (; k < wanted; ++k) {
      if (b + k >= kUpperBlockCount) return kUpperBlockCount;
      if (entry(b + k) != 0) break;
    }
    if (k == wanted) return b;
    b += k;
  }
  return kUpperBlockCount;
}

void ApplyMmuHack() {
  int fd = hw::OpenDev("/dev/mmuhack", O_RDWR);
  if (fd < 0) {
    hw::Shell("/sbin/insmod mmuhack.o");
    fd = hw::OpenDev("/dev/mmuhack", O_RDWR);
    if (fd < 0) {
      std::puts("MMU hack failed");
      std::exit(kMmuHackFailureStatus);
    }
  }
  hw::CloseDev(fd);
}

}  // namespace

void OpenUpperMemory() {
  if (poolBase != nullptr) return;
  ApplyMmuHack();
  const int fd = hw::OpenDev("/dev/mem", O_RDWR);
  if (fd < 0) {
    std::puts("Cannot open /dev/mem");
    return;
  }
  void* pool = hw::MapPhys(fd, hw::kUpperMemoryPhysical, hw::kUpperMemorySize);
  if (pool == nullptr) {
    std::puts("Cannot map /dev/mem");
    hw::CloseDev(fd);
    return;
  }
  memDescriptor = fd;
  poolBase = static_cast<uint8_t*>(pool);
  std::printf("Got /dev/mem at %p\n", pool);
  std::memset(blockTable, 0, sizeof blockTable);
  for (const ReservedRun& r : kReserved) blockTable[r.first] = r.blocks;
  firstFree = 0;
}

void CloseUpperMemory() {
  if (poolBase == nullptr) return;
  hw::CloseDev(memDescriptor);
  memDescriptor = -1;
  poolBase = nullptr;
}

void* UpperTryMalloc(uint32_t size) {
  if (poolBase == nullptr) return nullptr;
  const uint32_t wanted = BlocksFor(size);
  const uint32_t b = FirstFit(firstFree, wanted, [](uint32_t at) { return blockTable[at]; });
  if (b >= kUpperBlockCount) return nullptr;
  blockTable[b] = static_cast<int32_t>(wanted);
  if (b == firstFree) {
    firstFree = b + wanted;
    while (firstFree < kUpperBlockCount && blockTable[firstFree] != 0) {
      firstFree += static_cast<uint32_t>(blockTable[firstFree]);
    }
  }
  return poolBase + static_cast<size_t>(b) * kUpperBlockSize;
}

bool UpperWouldFit(uint32_t first, uint32_t second, const void* releasedA, const void* releasedB) {
  if (poolBase == nullptr) return false;
  // The table as it would be: the released runs' entries read 0, the first run's entry its length.
  constexpr uint32_t kNone = kUpperBlockCount;
  uint32_t released[2] = {kNone, kNone};
  const void* pointers[2] = {releasedA, releasedB};
  for (int i = 0; i < 2; ++i) {
    uint64_t offset;
    if (pointers[i] != nullptr && PoolOffset(pointers[i], &offset))
      released[i] = static_cast<uint32_t>(offset / kUpperBlockSize);
  }
  uint32_t placed = kNone;
  uint32_t placedBlocks = 0;
  const auto entry = [&](uint32_t at) -> int32_t {
    if (at == placed) return static_cast<int32_t>(placedBlocks);
    if (at == released[0] || at == released[1]) return 0;
    return blockTable[at];
  };
  // A released run may lie below the first free block: search from the pool's start.
  placedBlocks = BlocksFor(first);
  placed = FirstFit(0, placedBlocks, entry);
  return placed < kUpperBlockCount && FirstFit(0, BlocksFor(second), entry) < kUpperBlockCount;
}

void* UpperMalloc(uint32_t size) {
  void* p = UpperTryMalloc(size);
  if (p == nullptr && poolBase != nullptr) std::printf("UpperMalloc out of mem!");
  return p;
}

void* UpperCalloc(uint32_t size) {
  void* p = UpperMalloc(size);
  if (p != nullptr) std::memset(p, 0, size);
  return p;
}

void UpperFree(void* pointer) {
  if (pointer == nullptr) return;
  uint64_t offset;
  if (!PoolOffset(pointer, &offset)) {
    std::fprintf(stderr, "UpperFree of not UpperMalloced mem: %p\n", pointer);
    return;
  }
  if (offset % kUpperBlockSize != 0) std::fprintf(stderr, "delete error: %p\n", pointer);
  const uint32_t b = static_cast<uint32_t>(offset / kUpperBlockSize);
  if (blockTable[b] != 0 && b < firstFree) firstFree = b;
  blockTable[b] = 0;
}

int32_t GetUpperSize(const void* pointer) {
  uint64_t offset;
  if (!PoolOffset(pointer, &offset)) {
    std::fprintf(stderr, "GetUpperSize of not UpperMalloced mem: %p\n", pointer);
    return -1;
  }
  return blockTable[offset / kUpperBlockSize] * static_cast<int32_t>(kUpperBlockSize);
}

uint32_t UpperToPhysical(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer) -
                               reinterpret_cast<uintptr_t>(poolBase)) +
         hw::kUpperMemoryPhysical;
}

int UpperMemoryDescriptor() { return memDescriptor; }
