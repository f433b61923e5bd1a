// Limits the process's address space to what it holds now plus some room, as `prlimit --as` does to
// a program: for the faults only a memory limit shows. Meant for a child process.
#pragma once

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace test_support {

// False when the current size cannot be read or the limit cannot be set.
inline bool LimitAddressSpace(size_t room) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return false;
  char line[256];
  unsigned long long kb = 0;
  while (kb == 0 && std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmSize: %llu kB", &kb) != 1) kb = 0;
  }
  std::fclose(f);
  if (kb == 0) return false;
  const rlim_t bytes = static_cast<rlim_t>(kb) * 1024 + room;
  const rlimit limit{bytes, bytes};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

// True when a limit set by LimitAddressSpace holds here. A user-mode emulator such as qemu-arm
// accepts the limit but keeps it to itself, so a test of a memory fault has nothing to show there.
inline bool AddressSpaceLimitHolds() {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!LimitAddressSpace(1 << 20)) _exit(2);
    void* p = mmap(nullptr, 64 << 20, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    _exit(p == MAP_FAILED ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

inline constexpr const char* kNoAddressSpaceLimit =
    "address-space limits do not hold here (a user-mode emulator keeps them to itself)";

}  // namespace test_support
