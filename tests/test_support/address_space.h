// Limits the process's address space to what it holds now plus some room, as `prlimit --as` does to
// a program: for the faults only a memory limit shows. Meant for a child process.
#pragma once

#include <sys/resource.h>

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

}  // namespace test_support
