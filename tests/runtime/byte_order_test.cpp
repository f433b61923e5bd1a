/*
 * Tests little-endian loads and stores of 16- and 32-bit integers and of doubles in both word
 * orders. Every access goes through a pointer one byte past the buffer's start, so unaligned
 * addresses are exercised.
 */
#include "runtime/byte_order.h"

#include <gtest/gtest.h>

#include <cstring>

namespace byte_order_test {

namespace {

// Every field is read and written one byte past an aligned address, as packed files place them.
TEST(ByteOrder, IntegersAtUnalignedAddresses) {
  uint8_t buffer[9] = {};
  uint8_t* at = buffer + 1;

  const uint8_t le16[] = {0x34, 0x12};
  std::memcpy(at, le16, 2);
  EXPECT_EQ(LoadLe16(at), 0x1234);
  StoreLe16(at, 0xBEEF);
  EXPECT_EQ(at[0], 0xEF);
  EXPECT_EQ(at[1], 0xBE);

  const uint8_t le32[] = {0x78, 0x56, 0x34, 0xF2};
  std::memcpy(at, le32, 4);
  EXPECT_EQ(LoadLe32(at), 0xF2345678u);
  StoreLe32(at, 0x80FF0102u);
  const uint8_t stored[] = {0x02, 0x01, 0xFF, 0x80};
  EXPECT_EQ(std::memcmp(at, stored, 4), 0);
  // The bytes on either side stay zero, so the store wrote exactly four bytes.
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[5], 0);
}

TEST(ByteOrder, DoublesInBothWordOrders) {
  struct Case {
    double value;
    bool highWordFirst;
    uint8_t bytes[8];
  };
  // Each half of the double is stored little-endian. High word first places the upper 32 bits
  // first: 1.0 is 0x3FF0000000000000, so its upper half 0x3FF00000 comes out as 00 00 F0 3F
  // followed by four zero bytes.
  const Case cases[] = {
      {1.0, true, {0x00, 0x00, 0xF0, 0x3F, 0x00, 0x00, 0x00, 0x00}},
      {1.0, false, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
      {1.02, false, {0x52, 0xB8, 0x1E, 0x85, 0xEB, 0x51, 0xF0, 0x3F}},
      {1.02, true, {0xEB, 0x51, 0xF0, 0x3F, 0x52, 0xB8, 0x1E, 0x85}},
      {-2.5, true, {0x00, 0x00, 0x04, 0xC0, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.value << (c.highWordFirst ? " high word first" : " low word first"));
    uint8_t buffer[9] = {};
    uint8_t* at = buffer + 1;
    if (c.highWordFirst) {
      StoreDoubleHighWordFirst(at, c.value);
    } else {
      StoreDoubleLowWordFirst(at, c.value);
    }
    EXPECT_EQ(std::memcmp(at, c.bytes, 8), 0);
    // Loading from the expected bytes must return the exact value, so stores and loads agree in
    // both orders.
    EXPECT_EQ(c.highWordFirst ? LoadDoubleHighWordFirst(c.bytes) : LoadDoubleLowWordFirst(c.bytes),
              c.value);
  }
}

}  // namespace

}  // namespace byte_order_test
