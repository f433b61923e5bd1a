#include "runtime/engine_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace engine_string_test {

namespace {

TEST(EngineString, DefaultValueHasNoStorage) {
  EngineString s;
  EXPECT_STREQ(s.Text(), "");
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_EQ(s.Capacity(), 0u);
}

TEST(EngineString, EmptyStoreAllocatesOneStep) {
  EngineString empty;
  EngineString copy(empty);
  EXPECT_EQ(copy.Capacity(), 512u);
  EXPECT_STREQ(copy.Text(), "");
  EngineString assigned;
  assigned.AssignText("");
  EXPECT_EQ(assigned.Capacity(), 512u);
}

TEST(EngineString, ReserveGrowthRule) {
  struct Case {
    uint32_t n;
    uint32_t capacity;
  };
  for (Case c :
       {Case{0, 512}, Case{511, 512}, Case{512, 1024}, Case{1023, 1024}, Case{1024, 1536}}) {
    EngineString s;
    s.Reserve(c.n);
    EXPECT_EQ(s.Capacity(), c.capacity) << c.n;
  }
  EngineString s;
  s.Reserve(100);
  const char* before = s.Bytes();
  s.Reserve(511);  // capacity 512 > 511: kept
  EXPECT_EQ(s.Bytes(), before);
  s.AssignText("keep");
  s.Reserve(512);  // capacity equal to n: renewed, text kept
  EXPECT_EQ(s.Capacity(), 1024u);
  EXPECT_STREQ(s.Text(), "keep");
}

TEST(EngineString, AppendAcrossRenewalKeepsEveryCharacter) {
  std::string expected(510, 'x');
  EngineString s = EngineString::FromText(expected.c_str());
  EXPECT_EQ(s.Capacity(), 512u);
  s.AppendText("abc");
  expected += "abc";
  EXPECT_EQ(s.Capacity(), 1024u);
  EXPECT_EQ(s.Length(), 513u);
  EXPECT_EQ(std::string(s.Text()), expected);
}

TEST(EngineString, SelfAppendAndSelfAssign) {
  std::string base(300, 'q');
  base[0] = 'a';
  EngineString s = EngineString::FromText(base.c_str());
  s.Append(s);
  EXPECT_EQ(s.Length(), 600u);
  EXPECT_EQ(std::string(s.Text()), base + base);
  s.Assign(s);
  EXPECT_EQ(std::string(s.Text()), base + base);
  // A text taken from the value's own buffer survives the renewal it causes.
  EngineString t = EngineString::FromText(base.c_str());
  t.AppendText(t.Text());
  EXPECT_EQ(std::string(t.Text()), base + base);
  // Assigning a tail of the value's own text overlaps the source.
  t.AssignText(t.Text() + 1);
  EXPECT_EQ(std::string(t.Text()), (base + base).substr(1));
}

TEST(EngineString, TruncateAndRecount) {
  EngineString s = EngineString::FromText("hello");
  s.Truncate(0);
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_STREQ(s.Text(), "");
  char* buf = s.WritableBuffer(20);
  std::memcpy(buf, "abc\0zzz", 8);
  s.RecountLength();
  EXPECT_EQ(s.Length(), 3u);
  EXPECT_STREQ(s.Text(), "abc");
  s.Truncate(100000);  // beyond the storage: nothing written
  EXPECT_EQ(s.Length(), 3u);
}

TEST(EngineString, AssignTextExactSizesExactly) {
  EngineString s;
  s.AssignTextExact("abc");
  EXPECT_EQ(s.Capacity(), 4u);
  s.Reserve(3);
  EXPECT_EQ(s.Capacity(), 4u);
  s.Reserve(4);
  EXPECT_EQ(s.Capacity(), 512u);
  EXPECT_STREQ(s.Text(), "abc");
}

TEST(EngineString, InnerNulCountedAgainstCString) {
  EngineString s = EngineString::FromText("abcd");
  s.SetByte(1, 0);
  EngineString counted = EngineString::FromText("x");
  counted.Append(s);  // counted: every byte
  EXPECT_EQ(counted.Length(), 5u);
  EXPECT_EQ(std::memcmp(counted.Bytes(), "xa\0cd", 5), 0);
  EngineString cstr = EngineString::FromText("x");
  cstr.AppendText(s.Bytes());  // C string: stops at the NUL
  EXPECT_EQ(cstr.Length(), 2u);
  EXPECT_STREQ(cstr.Text(), "xa");
  // Appending a C string to the text with the inner NUL lands behind that NUL.
  s.AppendText("Z");
  EXPECT_EQ(s.Length(), 5u);
  EXPECT_STREQ(s.Text(), "aZ");
}

// The language's `s += s` on a text with a NUL inside, when the append renews the buffer
// (512 -> 1024): every byte of both halves, and a renewal alone keeps the counted bytes too.
TEST(EngineString, RenewalKeepsBytesBehindAnInnerNul) {
  std::string base(300, 'q');
  base[1] = 0;
  EngineString s = EngineString::FromText(std::string(300, 'q').c_str());
  s.SetByte(1, 0);
  ASSERT_EQ(s.Capacity(), 512u);
  s.Append(s);
  EXPECT_EQ(s.Capacity(), 1024u);
  ASSERT_EQ(s.Length(), 600u);
  EXPECT_EQ(std::string(s.Bytes(), 600), base + base);
  EngineString r = EngineString::FromText("ab");
  r.SetByte(0, 0);
  r.Reserve(2000);
  EXPECT_EQ(r.Length(), 2u);
  EXPECT_EQ(std::string(r.Bytes(), 2), std::string("\0b", 2));
}

TEST(EngineString, MovedFromValueIsEmpty) {
  EngineString a = EngineString::FromText("moved");
  EngineString b(std::move(a));
  EXPECT_STREQ(b.Text(), "moved");
  EXPECT_EQ(a.Capacity(), 0u);
  EXPECT_STREQ(a.Text(), "");
}

}  // namespace

}  // namespace engine_string_test
