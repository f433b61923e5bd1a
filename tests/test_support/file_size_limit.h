// A full disk without root: for the length of a scope no file may grow beyond a number of bytes
// (RLIMIT_FSIZE), with SIGXFSZ ignored so that a write past the limit fails with EFBIG instead of
// killing the process. Both are put back when the scope ends.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>

namespace test_support {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    // Output printed before the limit goes out before it (standard output may be a captured file).
    std::fflush(stdout);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &oldAction_);
    getrlimit(RLIMIT_FSIZE, &oldLimit_);
    struct rlimit limit = oldLimit_;
    limit.rlim_cur = bytes < oldLimit_.rlim_max ? bytes : oldLimit_.rlim_max;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &oldLimit_);
    sigaction(SIGXFSZ, &oldAction_, nullptr);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  // False when the limit could not be set; a test should then stop rather than pass by accident.
  bool ok() const { return ok_; }

 private:
  struct rlimit oldLimit_ {};
  struct sigaction oldAction_ {};
  bool ok_ = false;
};

}  // namespace test_support
