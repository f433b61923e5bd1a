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
  const uint32_t wanted = ((size - 1) >> 10) + 1;
  uint32_t b = firstFree;
  while (b < kUpperBlockCount) {
    if (blockTable[b] != 0) {
      b += static_cast<uint32_t>(blockTable[b]);
      continue;
    }
    uint32_t k = 1;
    for (; k < wanted; ++k) {
      if (b + k >= kUpperBlockCount) {
        b = kUpperBlockCount;
        break;
      }
      if (blockTable[b + k] != 0) break;
    }
    if (b >= kUpperBlockCount) break;
    if (k < wanted) {
      b += k;
      continue;
    }
    blockTable[b] = static_cast<int32_t>(wanted);
    if (b == firstFree) {
      firstFree = b + wanted;
      while (firstFree < kUpperBlockCount && blockTable[firstFree] != 0) {
        firstFree += static_cast<uint32_t>(blockTable[firstFree]);
      }
    }
    return poolBase + static_cast<size_t>(b) * kUpperBlockSize;
  }
  return nullptr;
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
