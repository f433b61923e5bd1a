// Upper memory: the console's top 32 MB of RAM (physical 0x02000000..0x03FFFFFF), which the kernel
// keeps out of the processes' reach and the blitter reads by physical address. Every pixel buffer the
// blitter copies from lives here.
//
// OpenUpperMemory applies the MMU hack (opens and closes "/dev/mmuhack", loading the module once
// when it is missing; without it the program ends with "MMU hack failed", status 42), maps the 32 MB
// through "/dev/mem" and sets up the block table. The pool is handed out in 1 KB blocks, first fit;
// the table holds, at the first block of each run, the run's length in blocks. Four runs are reserved
// for good: 512 blocks at block 16384, the frame buffers (150 blocks at 17412 and at 19972) and 32
// blocks at 22528. The /dev/mem descriptor stays open for the video device's mappings.
#pragma once

#include <cstdint>

#include "platform/hw_registers.h"

// The exit status of the program when the MMU hack cannot be applied.
constexpr int kMmuHackFailureStatus = 42;

constexpr uint32_t kUpperBlockSize = 1024;
constexpr uint32_t kUpperBlockCount = hw::kUpperMemorySize / kUpperBlockSize;

// Maps the pool and sets up the table; does nothing while the pool is open.
void OpenUpperMemory();
// Closes the /dev/mem descriptor and forgets the pool (the mapping itself stays).
void CloseUpperMemory();
// At least `size` bytes aligned to 1 KB, or null ("UpperMalloc out of mem!" when no run fits; null
// without a message while the pool is closed).
void* UpperMalloc(uint32_t size);
// UpperMalloc without the message, for a caller that has another way when no run fits.
void* UpperTryMalloc(uint32_t size);
// Whether UpperMalloc(first) and then UpperMalloc(second) would both return storage, were the runs
// that begin at `releasedA` and `releasedB` given back first (null: none). For a caller that knows
// what it will ask for before it must commit to it: changes nothing, prints nothing; false while
// the pool is closed.
bool UpperWouldFit(uint32_t first, uint32_t second, const void* releasedA, const void* releasedB);
// UpperMalloc, the bytes set to 0.
void* UpperCalloc(uint32_t size);
// Frees the run that begins at the pointer's block; null does nothing, a pointer outside the pool
// is reported on standard error.
void UpperFree(void* pointer);
// The size in bytes of the run that begins at the pointer's block (0 where none begins), or -1 with
// a message on standard error for a pointer outside the pool.
int32_t GetUpperSize(const void* pointer);
// The physical address of a pool pointer (not checked).
uint32_t UpperToPhysical(const void* pointer);

// The /dev/mem descriptor while the pool is open, else -1.
int UpperMemoryDescriptor();
