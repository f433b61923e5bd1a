// PackCodec: the packed-data codec of the media container.
//
// Two stream forms, chosen by `mode` before each call:
// - LZO mode (mode 1): int32 little-endian uncompressed length, then an LZO1X stream as liblzo2's
//   LZO1X-1 compressor writes it (end-of-stream code included). The container's entries use it.
// - LZSS form (any other mode): groups of one flag byte and up to eight items, flag bits from bit 7
//   down; a 0 bit is a literal byte, a 1 bit a match "d e" with length (d & 15) + 2 and distance
//   (d >> 4) * 128 + e, copied byte by byte from a 2048-byte ring; d == 0 ends the stream.
//
// The output grows by doubling (the first buffer holds 1032 bytes), so decoding and encoding stay
// linear in the output size.
//
// Layout: the encoder's hash table (4096 buckets of 16 source positions, newest first, -1 empty),
// the output buffer the codec owns, its size, the ring of the last 2048 output bytes and its write
// position, and the mode. The object is over 256 KB: keep it on the heap.
#pragma once

#include <cstdint>

class PackCodec {
 public:
  static constexpr int32_t kLzoMode = 1;

  PackCodec();
  ~PackCodec();
  PackCodec(const PackCodec&) = delete;
  PackCodec& operator=(const PackCodec&) = delete;

  // Frees the output; output size and ring position become 0.
  void Reset();
  // Appends one byte to the output and to the ring. False only when the output cannot grow
  // further within its 32-bit size.
  bool PutByte(uint8_t byte);
  // Adds `position` as the newest entry of the bucket of the two bytes; the oldest entry drops out.
  void InsertPosition(uint8_t b0, uint8_t b1, int32_t position);

  // Both replace the output. Decode returns the decoded length, or 0 on failure (a damaged LZO
  // stream keeps the bytes decoded before the damage); Encode the encoded length, or 0.
  int32_t Decode(const uint8_t* source, int32_t count);
  int32_t Encode(const uint8_t* source, int32_t count);

  // True when the last Decode read a whole, undamaged stream that delivered exactly the length it
  // announced. An empty result is complete or not by this flag alone: its length is 0 either way.
  bool Complete() const { return complete; }

  const uint8_t* Output() const { return output; }
  int32_t OutputSize() const { return outputSize; }

  int32_t mode = kLzoMode;

  // The largest uncompressed length an LZO entry may announce. The console has 64 MB of memory, so
  // no entry it could unpack is larger; a longer announced length marks a damaged entry, and so does
  // one beyond 256 times the stored bytes behind the length field.
  static constexpr int32_t kMaxLzoLength = 64 * 1024 * 1024;

 private:
  int32_t DecodeLzo(const uint8_t* source, int32_t count);
  int32_t DecodeLzss(const uint8_t* source, int32_t count);
  int32_t EncodeLzo(const uint8_t* source, int32_t count);
  int32_t EncodeLzss(const uint8_t* source, int32_t count);
  int32_t LongestMatch(const uint8_t* source, int32_t count, int32_t p, int32_t* best) const;

  int32_t hash[4096][16];
  uint8_t* output = nullptr;
  int32_t outputSize = 0;
  int32_t outputCapacity = 0;  // bytes allocated behind `output`
  uint8_t ring[2048];
  uint16_t ringPos = 0;
  bool complete = false;
};
