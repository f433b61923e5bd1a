// The peak memory of this process: what a piece of work cost shows as the growth of the peaks
// across it, best measured in a child process of its own (tests/runtime/child_process.h).
#pragma once

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace test_support {

// The sanitizer build keeps freed blocks in quarantine and pads every block, so its peaks tell
// little of what the code itself keeps: a bound tight enough to catch a fault holds only without it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeaksShowTheCode = false;
#else
inline constexpr bool kPeaksShowTheCode = true;
#endif

// Peak resident and peak mapped size in kB: a buffer that is allocated but never touched shows
// only in the second.
struct MemoryPeaks {
  long residentKb = 0;
  long mappedKb = 0;
};

inline MemoryPeaks Peaks() {
  MemoryPeaks p;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) p.residentKb = usage.ru_maxrss;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmPeak:", 0) == 0) p.mappedKb = std::stol(line.substr(7));
  }
  return p;
}

}  // namespace test_support
