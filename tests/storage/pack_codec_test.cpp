#include "storage/pack_codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

// The codec's buffers come from new[]: counted here, so that a test can see how often and how much a
// call allocates.
namespace {
std::atomic<size_t> arrayAllocations{0};
std::atomic<size_t> largestArray{0};

void* CountedArray(size_t n) {
  arrayAllocations.fetch_add(1);
  size_t seen = largestArray.load();
  while (n > seen && !largestArray.compare_exchange_weak(seen, n)) {
  }
  return std::malloc(n != 0 ? n : 1);
}
}  // namespace

void* operator new[](size_t n) {
  if (void* p = CountedArray(n)) return p;
  throw std::bad_alloc();
}
// The codec asks for its buffers without exceptions; a sanitizer's allocator serves that form
// itself unless it is replaced too.
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return CountedArray(n); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using Bytes = std::vector<uint8_t>;

void ResetAllocationCounts() {
  arrayAllocations = 0;
  largestArray = 0;
}

Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes OutputOf(const PackCodec& c) { return Bytes(c.Output(), c.Output() + c.OutputSize()); }

std::unique_ptr<PackCodec> Codec(int32_t mode) {
  auto c = std::make_unique<PackCodec>();
  c->mode = mode;
  return c;
}

constexpr int32_t kLzss = 0;

TEST(PackCodecLzss, EncodesToTheExactBytes) {
  struct Case {
    const char* what;
    Bytes source;
    Bytes encoded;
  };
  const std::vector<Case> cases = {
      // a literal, a match of 17 at distance 1, two literals (a match needs 3), the end item
      {"run of 20", Bytes(20, 'a'), B({0x48, 'a', 0x0F, 0x01, 'a', 'a', 0x00})},
      // a source ending on a full group gets a group of its own for the end item
      {"eight literals", FromText("abcdefgh"),
       B({0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xFF, 0x00})},
      {"two bytes", FromText("xy"), B({0x20, 'x', 'y', 0x00})},
  };
  for (const Case& c : cases) {
    auto codec = Codec(kLzss);
    const int32_t n = codec->Encode(c.source.data(), static_cast<int32_t>(c.source.size()));
    EXPECT_EQ(n, codec->OutputSize()) << c.what;
    EXPECT_EQ(OutputOf(*codec), c.encoded) << c.what;
  }
}

TEST(PackCodecLzss, ShortSourcesEncodeToNothing) {
  for (int32_t count : {0, 1}) {
    auto codec = Codec(kLzss);
    const uint8_t one = 'z';
    EXPECT_EQ(codec->Encode(&one, count), 0);
    EXPECT_EQ(codec->OutputSize(), 0);
  }
}

TEST(PackCodecLzss, DecodesAndRejectsTruncatedStreams) {
  auto codec = Codec(kLzss);
  const Bytes ab = B({0x20, 0x41, 0x42, 0x00});
  EXPECT_EQ(codec->Decode(ab.data(), 4), 2);
  EXPECT_EQ(OutputOf(*codec), B({0x41, 0x42}));
  EXPECT_TRUE(codec->Complete());
  // Every cut before the end item fails.
  const Bytes full = B({0x48, 'a', 0x0F, 0x01, 'a', 'a', 0x00});
  for (int32_t cut = 0; cut < static_cast<int32_t>(full.size()); ++cut) {
    EXPECT_EQ(codec->Decode(full.data(), cut), 0) << cut;
    EXPECT_FALSE(codec->Complete()) << cut;
  }
  EXPECT_EQ(codec->Decode(full.data(), static_cast<int32_t>(full.size())), 20);
  EXPECT_EQ(OutputOf(*codec), Bytes(20, 'a'));
}

TEST(PackCodecLzss, FarMatchUsesBothDistanceParts) {
  // 300 literals in full groups, then a group holding four literals, a match of 3 at distance 300
  // (d = (300 >> 7) << 4 | 1, e = 300 & 127) and the end item.
  Bytes stream;
  Bytes expected;
  for (int i = 0; i < 296; ++i) {
    if (i % 8 == 0) stream.push_back(0x00);
    stream.push_back(static_cast<uint8_t>(i * 7 + 3));
    expected.push_back(static_cast<uint8_t>(i * 7 + 3));
  }
  stream.push_back(0x0C);  // literal x4, match, end
  for (int i = 296; i < 300; ++i) {
    stream.push_back(static_cast<uint8_t>(i));
    expected.push_back(static_cast<uint8_t>(i));
  }
  stream.push_back(0x21);
  stream.push_back(44);
  stream.push_back(0x00);
  for (int i = 0; i < 3; ++i) expected.push_back(expected[static_cast<size_t>(i)]);
  auto codec = Codec(kLzss);
  EXPECT_EQ(codec->Decode(stream.data(), static_cast<int32_t>(stream.size())), 303);
  EXPECT_EQ(OutputOf(*codec), expected);
}

TEST(PackCodecLzss, RoundTripsRandomAndRepetitiveSources) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    const size_t n = rng() % 5000;
    Bytes source(n);
    const int kind = round % 4;
    for (size_t i = 0; i < n; ++i) {
      if (kind == 0) source[i] = static_cast<uint8_t>(rng());
      else if (kind == 1) source[i] = static_cast<uint8_t>("abcab"[rng() % 5]);
      else if (kind == 2)
        source[i] =
            i >= 40 && rng() % 8 != 0 ? source[i - 1 - rng() % 40] : static_cast<uint8_t>(rng());
      else
        source[i] =
            i >= 1500 ? source[i - 1500 + rng() % 3] : static_cast<uint8_t>(rng());  // far matches
    }
    auto enc = Codec(kLzss);
    const int32_t packed = enc->Encode(source.data(), static_cast<int32_t>(n));
    if (n < 2) {
      EXPECT_EQ(packed, 0);
      continue;
    }
    ASSERT_GT(packed, 0);
    auto dec = Codec(kLzss);
    ASSERT_EQ(dec->Decode(enc->Output(), packed), static_cast<int32_t>(n)) << round;
    ASSERT_EQ(OutputOf(*dec), source) << round;
  }
}

TEST(PackCodecLzo, TinyStreamsAreTheLibrarysOwn) {
  auto codec = Codec(PackCodec::kLzoMode);
  const Bytes abc = FromText("abc");
  ASSERT_EQ(codec->Encode(abc.data(), 3), 11);
  EXPECT_EQ(OutputOf(*codec), B({3, 0, 0, 0, 0x14, 'a', 'b', 'c', 0x11, 0x00, 0x00}));
  ASSERT_EQ(codec->Encode(nullptr, 0), 7);
  EXPECT_EQ(OutputOf(*codec), B({0, 0, 0, 0, 0x11, 0x00, 0x00}));
}

TEST(PackCodecLzo, RoundTrips) {
  std::mt19937 rng(7);
  for (size_t n : {size_t{0}, size_t{1}, size_t{100}, size_t{4096}, size_t{70000}}) {
    for (bool repetitive : {false, true}) {
      Bytes source(n);
      for (size_t i = 0; i < n; ++i)
        source[i] = static_cast<uint8_t>(repetitive ? i / 13 % 3 : rng());
      auto enc = Codec(PackCodec::kLzoMode);
      const int32_t packed = enc->Encode(source.data(), static_cast<int32_t>(n));
      ASSERT_GE(packed, 7);
      auto dec = Codec(PackCodec::kLzoMode);
      EXPECT_EQ(dec->Decode(enc->Output(), packed), static_cast<int32_t>(n));
      EXPECT_TRUE(dec->Complete());
      EXPECT_EQ(OutputOf(*dec), source);
    }
  }
}

TEST(PackCodecLzo, DamagedStreamsFailWithoutReadingOutOfBounds) {
  // A 300-byte run: its stream is short, so every cut lands inside it.
  Bytes run(300, 'r');
  auto enc = Codec(PackCodec::kLzoMode);
  const int32_t packed = enc->Encode(run.data(), 300);
  const Bytes good = OutputOf(*enc);
  auto dec = Codec(PackCodec::kLzoMode);
  for (int32_t cut = 0; cut < packed; ++cut) {
    // Copied into a buffer of exactly `cut` bytes, so that a read past it shows under ASan.
    std::unique_ptr<uint8_t[]> piece(new uint8_t[static_cast<size_t>(cut) + 1]);
    std::copy(good.begin(), good.begin() + cut, piece.get());
    EXPECT_EQ(dec->Decode(piece.get(), cut), 0) << cut;
    EXPECT_FALSE(dec->Complete()) << cut;
    // Whatever came out before the cut is a prefix of the original.
    ASSERT_LE(dec->OutputSize(), 300);
    EXPECT_EQ(OutputOf(*dec), Bytes(run.begin(), run.begin() + dec->OutputSize())) << cut;
  }

  struct Case {
    const char* what;
    Bytes stream;
  };
  const std::vector<Case> bad = {
      {"negative length", B({0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0, 0})},
      {"length beyond any entry", B({0x00, 0x00, 0x00, 0x7F, 0x11, 0, 0})},
      {"length larger than the stream", B({4, 0, 0, 0, 0x14, 'a', 'b', 'c', 0x11, 0, 0})},
      {"length smaller than the stream", B({2, 0, 0, 0, 0x14, 'a', 'b', 'c', 0x11, 0, 0})},
      {"garbage", B({3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const Case& c : bad) {
    const int32_t n = dec->Decode(c.stream.data(), static_cast<int32_t>(c.stream.size()));
    EXPECT_FALSE(dec->Complete()) << c.what;
    // A well-formed stream shorter than announced still reports what it produced.
    EXPECT_EQ(n, dec->OutputSize() == 3 ? 3 : 0) << c.what;
  }
}

TEST(PackCodecLzo, AnEmptyEntryNeedsNoStream) {
  auto dec = Codec(PackCodec::kLzoMode);
  const Bytes empty = B({0, 0, 0, 0});
  EXPECT_EQ(dec->Decode(empty.data(), 4), 0);
  EXPECT_TRUE(dec->Complete());
  EXPECT_EQ(dec->OutputSize(), 0);
}

TEST(PackCodec, PutByteKeepsEveryByteAcrossRenewals) {
  auto c = Codec(kLzss);
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(c->PutByte(static_cast<uint8_t>(i)));
  ASSERT_EQ(c->OutputSize(), 3000);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(c->Output()[i], static_cast<uint8_t>(i));
  c->Reset();
  EXPECT_EQ(c->OutputSize(), 0);
  EXPECT_EQ(c->Output(), nullptr);
}

// A damaged 7-byte entry may announce up to 64 MiB; what 3 stored bytes can expand to is far less,
// and the decoder must not allocate the announced size before finding that out. A stream that
// really expands that far (a long run) still decodes.
TEST(PackCodecLzo, AnnouncedLengthIsBoundedByTheStoredBytes) {
  auto dec = Codec(PackCodec::kLzoMode);
  const Bytes liar = B({0, 0, 0, 4, 0x11, 0, 0});  // 64 MiB announced
  ResetAllocationCounts();
  EXPECT_EQ(dec->Decode(liar.data(), static_cast<int32_t>(liar.size())), 0);
  EXPECT_FALSE(dec->Complete());
  EXPECT_LT(largestArray.load(), size_t{4096});

  const Bytes run(4 << 20, 0);
  auto enc = Codec(PackCodec::kLzoMode);
  const int32_t packed = enc->Encode(run.data(), static_cast<int32_t>(run.size()));
  ASSERT_GT(packed, 0);
  ASSERT_EQ(dec->Decode(enc->Output(), packed), static_cast<int32_t>(run.size()));
  EXPECT_TRUE(dec->Complete());
  EXPECT_EQ(OutputOf(*dec), run);
}

// Long outputs grow geometrically: a few dozen buffers for megabytes, not one per kilobyte (which
// made 8 MB take minutes). The bytes are those of the stepwise growth.
TEST(PackCodecLzss, LongOutputsTakeFewRenewals) {
  Bytes source(3 << 20);
  std::mt19937 rng(7);
  for (size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<uint8_t>(i % 251 < 200 ? 'a' : rng());
  auto enc = Codec(kLzss);
  ResetAllocationCounts();
  const int32_t packed = enc->Encode(source.data(), static_cast<int32_t>(source.size()));
  ASSERT_GT(packed, 0);
  EXPECT_LT(arrayAllocations.load(), size_t{64});
  auto dec = Codec(kLzss);
  ResetAllocationCounts();
  ASSERT_EQ(dec->Decode(enc->Output(), packed), static_cast<int32_t>(source.size()));
  EXPECT_LT(arrayAllocations.load(), size_t{64});
  EXPECT_TRUE(dec->Complete());
  EXPECT_EQ(OutputOf(*dec), source);
}

}  // namespace
