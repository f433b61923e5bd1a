// The HTTP response scanner on arbitrary bytes, fed in chunks whose sizes the input's first byte
// picks: the header and body parts of every chunk add up, and the header's fields read sanely.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "net/http_download.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = static_cast<size_t>(data[0]) + 1;
  auto scanner = std::make_unique<HttpResponseScanner>();
  size_t headerBytes = 0;
  for (size_t at = 1; at < size; at += step) {
    const size_t n = at + step <= size ? step : size - at;
    const bool before = scanner->HeaderDone();
    const size_t header = scanner->Feed(data + at, n);
    if (header > n || (before && header != 0)) std::abort();
    if (!scanner->HeaderDone() && header != n) std::abort();
    headerBytes += header;
  }
  const int status = scanner->Status();
  if (status < -1 || status > 999) std::abort();
  if (scanner->ContentLength() < -2) std::abort();
  if (scanner->HeaderTooLong() && headerBytes <= HttpResponseScanner::kMaxHeader) std::abort();
  return 0;
}
