// The seam on the console itself: the real calls and volatile register pointers, and its own
// paths as they are (platform/host_paths.h).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/host_paths.h"
#include "platform/hw.h"

// Gives the hardware seam its console meaning. Each device, clock, shell and configuration call
// passes straight to the matching system or C library call. The register accessors read and write
// through volatile pointers at byte offsets into a block that MapPhys mapped. The host root is
// "/", so every console path maps to itself.
std::string HostRoot() { return "/"; }

namespace hw {

int OpenDev(const char* path, int flags) { return open(path, flags); }
ssize_t ReadDev(int fd, void* buffer, size_t size) { return read(fd, buffer, size); }
int CloseDev(int fd) { return close(fd); }
int IoctlDev(int fd, unsigned long request, void* argument) { return ioctl(fd, request, argument); }

// The physical address is passed as the offset into the /dev/mem descriptor. mmap's MAP_FAILED
// becomes null, so callers need only a null check.
void* MapPhys(int memFd, uint32_t phys, uint32_t length) {
  void* p =
      mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, memFd, static_cast<off_t>(phys));
  return p == MAP_FAILED ? nullptr : p;
}

int Shell(const char* command) { return std::system(command); }
// Under the root "/", the console path is the file's real path.
FILE* OpenConfig(const char* consolePath, const char* mode) {
  return std::fopen(consolePath, mode);
}
int GetTimeOfDay(timeval* now) { return gettimeofday(now, nullptr); }
int NanoSleep(const timespec* duration) { return nanosleep(duration, nullptr); }

// Volatile makes every call one real load or store at the address, so the compiler cannot merge or
// drop register polling.
uint16_t Read16(void* block, uint32_t offset) {
  return *reinterpret_cast<volatile uint16_t*>(static_cast<char*>(block) + offset);
}
void Write16(void* block, uint32_t offset, uint16_t value) {
  *reinterpret_cast<volatile uint16_t*>(static_cast<char*>(block) + offset) = value;
}
uint32_t Read32(void* block, uint32_t offset) {
  return *reinterpret_cast<volatile uint32_t*>(static_cast<char*>(block) + offset);
}
void Write32(void* block, uint32_t offset, uint32_t value) {
  *reinterpret_cast<volatile uint32_t*>(static_cast<char*>(block) + offset) = value;
}

}  // namespace hw
