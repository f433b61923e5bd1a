// The packed-data codec on arbitrary streams: both decoders must stay inside their input and
// output, and whatever either encoder writes must decode back to its source.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "storage/pack_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int32_t n = static_cast<int32_t>(size);
  static PackCodec* codec = new PackCodec;
  static PackCodec* check = new PackCodec;

  for (int32_t mode : {PackCodec::kLzoMode, 0}) {
    codec->mode = mode;
    codec->Decode(data, n);
    if (codec->OutputSize() < 0) std::abort();
  }

  if (size <= 8192) {
    for (int32_t mode : {PackCodec::kLzoMode, 0}) {
      codec->mode = mode;
      check->mode = mode;
      const int32_t packed = codec->Encode(data, n);
      if (packed == 0) {
        if (mode == PackCodec::kLzoMode || n >= 2) std::abort();
        continue;
      }
      if (check->Decode(codec->Output(), packed) != n || !check->Complete()) std::abort();
      if (n > 0 && std::memcmp(check->Output(), data, size) != 0) std::abort();
    }
  }
  return 0;
}
