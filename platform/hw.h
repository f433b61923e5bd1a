// The hardware seam: everything the engine's console code needs from the machine, and nothing more.
//
// On the console these are the real system calls and volatile register pointers (hw_console.cpp,
// built with QB_CONSOLE=ON). On a PC they reach the emulator (emulator.cpp), which stands in for
// /dev/mem, the system registers, the blitter, /dev/GPIO, /dev/touchscreen/wm97xx, /dev/mmuhack and
// the clock; it never reaches the PC's own /dev/mem, /dev/hda or a module load. The engine's register
// offsets, values and polling loops are the same on both sides; they stand once, named, in
// platform/hw_registers.h.
//
// Register blocks: MapPhys of the system-register block (kSysRegPhysical) or the blitter
// (kBlitterPhysical) returns the block's base; Regs16 and Regs32 read and write it at byte offsets.
// Memory: MapPhys of a range of the upper 32 MB (kUpperMemoryPhysical..) returns an ordinary pointer
// to it; two mappings of the same range alias the same memory.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace hw {

// open(2), read(2), close(2), ioctl(2) of a device file. Failures return -1 with errno set.
int OpenDev(const char* path, int flags);
ssize_t ReadDev(int fd, void* buffer, size_t size);
int CloseDev(int fd);
int IoctlDev(int fd, unsigned long request, void* argument);

// mmap(2) of `length` bytes of the /dev/mem descriptor `memFd` at physical address `phys`, shared,
// readable and writable. Null when the mapping fails (never MAP_FAILED).
void* MapPhys(int memFd, uint32_t phys, uint32_t length);

// system(3). The PC side never runs the command; it records it and returns 127.
int Shell(const char* command);

// fopen(3) of a configuration file given by its console path ("/etc/pointercal"); the PC side
// opens the file of that path under the host root (platform/host_paths.h).
FILE* OpenConfig(const char* consolePath, const char* mode);

// gettimeofday(2) and nanosleep(2) through the machine's clock, which on a PC may be virtual: it
// then starts at a chosen time and moves on by itself at every reading and by every sleep.
int GetTimeOfDay(timeval* now);
int NanoSleep(const timespec* duration);

// The register accessors of a mapped block.
uint16_t Read16(void* block, uint32_t offset);
void Write16(void* block, uint32_t offset, uint16_t value);
uint32_t Read32(void* block, uint32_t offset);
void Write32(void* block, uint32_t offset, uint32_t value);

struct Regs16 {
  void* base;
  uint16_t Rd(uint32_t offset) const { return Read16(base, offset); }
  void Wr(uint32_t offset, uint16_t value) const { Write16(base, offset, value); }
};

struct Regs32 {
  void* base;
  uint32_t Rd(uint32_t offset) const { return Read32(base, offset); }
  void Wr(uint32_t offset, uint32_t value) const { Write32(base, offset, value); }
};

}  // namespace hw
