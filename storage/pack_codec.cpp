#include "storage/pack_codec.h"

#include <lzo/lzo1x.h>

#include <cstring>

#include "runtime/allocation.h"

#include "runtime/byte_order.h"

namespace {

// liblzo2 wants lzo_init() once before any other call. The codec runs on the main thread only,
// so plain flags do (a guarded static would cost a library call at every use on ARMv5 and older).
bool lzoTried = false;
bool lzoReady = false;

bool LzoReady() {
  if (!lzoTried) {
    lzoTried = true;
    lzoReady = lzo_init() == LZO_E_OK;
  }
  return lzoReady;
}

constexpr int64_t kLzoMaxExpansion = 256;
constexpr int32_t kMaxMatch = 17;
constexpr int32_t kMinMatch = 3;
constexpr int32_t kWindow = 2047;
constexpr int32_t kBucketSlots = 16;

int32_t BucketOf(uint8_t b0, uint8_t b1) { return ((b0 & 63) << 6) | (b1 & 63); }

}  // namespace

PackCodec::PackCodec() {
  // A malformed LZSS match may reach ring bytes no stream wrote; zeroed, they read the same every
  // time.
  std::memset(ring, 0, sizeof ring);
  std::memset(hash, 0xFF, sizeof hash);
}

PackCodec::~PackCodec() { Reset(); }

void PackCodec::Reset() {
  delete[] output;
  output = nullptr;
  outputSize = 0;
  outputCapacity = 0;
  ringPos = 0;
}

bool PackCodec::PutByte(uint8_t byte) {
  if (outputSize >= outputCapacity) {
    // Doubling keeps long outputs linear; the bytes produced are the same as with any other step.
    const int64_t grown = outputCapacity < 1032 ? 1032 : static_cast<int64_t>(outputCapacity) * 2;
    const int64_t capped = grown > INT32_MAX ? INT32_MAX : grown;
    if (capped <= outputSize) return false;
    uint8_t* fresh = NewArray<uint8_t>(static_cast<size_t>(capped));
    if (outputSize > 0) std::memcpy(fresh, output, static_cast<size_t>(outputSize));
    delete[] output;
    output = fresh;
    outputCapacity = static_cast<int32_t>(capped);
  }
  output[outputSize++] = byte;
  ring[ringPos] = byte;
  ringPos = static_cast<uint16_t>((ringPos + 1) & 2047);
  return true;
}

void PackCodec::InsertPosition(uint8_t b0, uint8_t b1, int32_t position) {
  int32_t* bucket = hash[BucketOf(b0, b1)];
  std::memmove(bucket + 1, bucket, sizeof(int32_t) * (kBucketSlots - 1));
  bucket[0] = position;
}

int32_t PackCodec::Decode(const uint8_t* source, int32_t count) {
  Reset();
  complete = false;
  if (source == nullptr || count < 0) return 0;
  return mode == kLzoMode ? DecodeLzo(source, count) : DecodeLzss(source, count);
}

int32_t PackCodec::Encode(const uint8_t* source, int32_t count) {
  Reset();
  complete = false;
  if (count < 0 || (source == nullptr && count > 0)) return 0;
  return mode == kLzoMode ? EncodeLzo(source, count) : EncodeLzss(source, count);
}

int32_t PackCodec::DecodeLzo(const uint8_t* source, int32_t count) {
  // Without its 4-byte length the stream is damaged; so is a length no entry can have.
  if (count < 4) return 0;
  const int32_t length = static_cast<int32_t>(LoadLe32(source));
  if (length < 0 || length > kMaxLzoLength) return 0;
  // No LZO1X stream expands a stored byte to more than 255 (a run's length grows by 255 per
  // further byte), so a larger announcement is damage and gets no buffer of its size.
  if (length > static_cast<int64_t>(count - 4) * kLzoMaxExpansion) return 0;
  output = NewArray<uint8_t>(static_cast<size_t>(length));
  outputCapacity = length;
  if (length == 0 && count == 4) {
    // Nothing announced and nothing stored: an empty entry.
    complete = true;
    return 0;
  }
  if (!LzoReady()) return 0;
  lzo_uint produced = static_cast<lzo_uint>(length);
  const int status = lzo1x_decompress_safe(source + 4, static_cast<lzo_uint>(count - 4), output,
                                           &produced, nullptr);
  // On failure `produced` counts the bytes decoded before the damage; they stay as the output.
  outputSize = produced <= static_cast<lzo_uint>(length) ? static_cast<int32_t>(produced) : 0;
  if (status != LZO_E_OK) return 0;
  complete = outputSize == length;
  return outputSize;
}

int32_t PackCodec::DecodeLzss(const uint8_t* source, int32_t count) {
  int32_t at = 0;
  for (;;) {
    if (at >= count) return 0;
    const uint8_t flags = source[at++];
    for (int bit = 7; bit >= 0; --bit) {
      if ((flags >> bit & 1) == 0) {
        if (at >= count) return 0;
        if (!PutByte(source[at++])) return 0;
        continue;
      }
      if (at >= count) return 0;
      const uint8_t d = source[at++];
      if (d == 0) {
        complete = true;
        return outputSize;
      }
      if (at >= count) return 0;
      const uint8_t e = source[at++];
      const int32_t length = (d & 15) + 2;
      const int32_t distance = (d >> 4) * 128 + e;
      for (int32_t k = 0; k < length; ++k) {
        if (!PutByte(ring[(ringPos - distance) & 2047])) return 0;
      }
    }
  }
}

int32_t PackCodec::EncodeLzo(const uint8_t* source, int32_t count) {
  if (!LzoReady()) return 0;
  // LZO1X-1's worst case for incompressible input, plus the length field.
  const int64_t room = 4 + static_cast<int64_t>(count) + count / 16 + 64 + 3;
  if (room > INT32_MAX) return 0;
  static lzo_align_t work[(LZO1X_1_MEM_COMPRESS + sizeof(lzo_align_t) - 1) / sizeof(lzo_align_t)];
  output = NewArray<uint8_t>(static_cast<size_t>(room));
  outputCapacity = static_cast<int32_t>(room);
  StoreLe32(output, static_cast<uint32_t>(count));
  lzo_uint packed = static_cast<lzo_uint>(room - 4);
  static const uint8_t kNothing[1] = {0};
  if (lzo1x_1_compress(count > 0 ? source : kNothing, static_cast<lzo_uint>(count), output + 4,
                       &packed, work) != LZO_E_OK) {
    Reset();
    return 0;
  }
  outputSize = 4 + static_cast<int32_t>(packed);
  return outputSize;
}

// The longest match for position p among earlier positions within the window: the bucket's
// positions newest first, then, when all sixteen lie inside the window, every older position one
// by one. Returns its length (0 when none) and stores its position in *best.
int32_t PackCodec::LongestMatch(const uint8_t* source, int32_t count, int32_t p,
                                int32_t* best) const {
  const int32_t windowStart = p > kWindow ? p - kWindow : 0;
  const int32_t limit = count - p < kMaxMatch ? count - p : kMaxMatch;
  int32_t bestLength = 0;
  auto tryCandidate = [&](int32_t c) {
    int32_t k = 0;
    while (k < limit && source[c + k] == source[p + k]) ++k;
    if (k > bestLength) {
      bestLength = k;
      *best = c;
    }
    return bestLength >= kMaxMatch;
  };
  const int32_t* bucket = hash[BucketOf(source[p], source[p + 1])];
  for (int32_t slot = 0; slot < kBucketSlots; ++slot) {
    if (bucket[slot] < windowStart) return bestLength;
    if (tryCandidate(bucket[slot])) return bestLength;
  }
  for (int32_t c = bucket[kBucketSlots - 1] - 1; c >= windowStart; --c) {
    if (tryCandidate(c)) break;
  }
  return bestLength;
}

int32_t PackCodec::EncodeLzss(const uint8_t* source, int32_t count) {
  if (count < 2) return 0;
  std::memset(hash, 0xFF, sizeof hash);

  // One group at a time: its flag byte and up to eight items of at most 2 bytes. A full group is
  // appended only when the next item begins, so a source ending on a full group is followed by a
  // group of its own for the end item.
  uint8_t group[1 + 8 * 2];
  int32_t groupLength = 1;
  int32_t items = 0;
  group[0] = 0;
  bool ok = true;
  auto flushGroup = [&] {
    for (int32_t i = 0; i < groupLength; ++i) ok = ok && PutByte(group[i]);
    group[0] = 0;
    groupLength = 1;
    items = 0;
  };
  auto beginItem = [&](bool match) {
    if (items == 8) flushGroup();
    if (match) group[0] = static_cast<uint8_t>(group[0] | 0x80 >> items);
    ++items;
  };
  // The byte after `position`, or 0 past the end: the last byte's bucket is never searched again.
  auto insert = [&](int32_t position) {
    InsertPosition(source[position], position + 1 < count ? source[position + 1] : 0, position);
  };

  insert(0);
  beginItem(false);
  group[groupLength++] = source[0];
  int32_t p = 1;
  while (p < count) {
    int32_t candidate = 0;
    // The last byte has no pair to look up and could not start a match of 3 anyway.
    const int32_t length = p + 1 < count ? LongestMatch(source, count, p, &candidate) : 0;
    if (length >= kMinMatch) {
      const int32_t distance = p - candidate;
      beginItem(true);
      group[groupLength++] = static_cast<uint8_t>(((distance >> 7) << 4) | (length - 2));
      group[groupLength++] = static_cast<uint8_t>(distance & 127);
      for (int32_t k = 0; k < length; ++k) insert(p + k);
      p += length;
    } else {
      beginItem(false);
      group[groupLength++] = source[p];
      insert(p);
      ++p;
    }
  }
  if (items == 8) {
    flushGroup();
    group[0] = 0xFF;
  } else {
    group[0] = static_cast<uint8_t>(group[0] | 0x80 >> items);
  }
  group[groupLength++] = 0;
  flushGroup();
  if (!ok) {
    Reset();
    return 0;
  }
  return outputSize;
}
