/*
 * Tests building EngineStrings from every pairing of string, C text, int32_t, float and double,
 * through Concat, the + operators, StringPlusText, StringPlusString and the += forms. Numbers are
 * formatted with no leading zero before the point, floats with ten significant digits, large
 * doubles in exponent form and integral doubles without a point. Storage grows in 512-byte steps,
 * and texts with an inner NUL are counted in full except when a C text is appended.
 */
#include "runtime/concatenation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace concatenation_test {

namespace {

// Reads Length bytes, not up to the first NUL, so inner NUL bytes are compared too.
std::string Bytes(const EngineString& s) { return std::string(s.Bytes(), s.Length()); }

TEST(Concatenation, EveryOperandPair) {
  const EngineString str = EngineString::FromText("s");
  struct Case {
    EngineString result;
    const char* text;
  };
  const Case cases[] = {
      {Concat(int32_t{-3}, str), "-3s"},
      {Concat(int32_t{-3}, "px"), "-3px"},
      {Concat(0.1f, str), ".1000000015s"},
      {Concat(0.1f, "s"), ".1000000015s"},
      {Concat(0.5, str), ".5s"},
      {Concat(0.5, "px"), ".5px"},
      {Concat("t", str), "ts"},
      {Concat("t", "u"), "tu"},
      {Concat(str, str), "ss"},
      {Concat(str, "u"), "su"},
      {Concat(str, int32_t{7}), "s7"},
      {Concat(str, 0.25f), "s.25"},
      {Concat(str, 1e20), "s1.000000000e+20"},
      {Concat("x=", int32_t{-2147483647 - 1}), "x=-2147483648"},
      {Concat("x=", 0.1f), "x=.1000000015"},
      {Concat("x=", 1e20), "x=1.000000000e+20"},
      {Concat(2.0, "px"), "2px"},
      {Concat(0.1, "s"), ".1s"},
      {StringPlusText(str, "t"), "st"},
      {StringPlusString(str, str), "ss"},
      // Operators on the pairs with a string.
      {int32_t{1} + str, "1s"},
      {1.5f + str, "1.5s"},
      {0.5 + str, ".5s"},
      {"a" + str, "as"},
      {str + str, "ss"},
      {str + "b", "sb"},
      {str + int32_t{0}, "s0"},
      {str + 2.5f, "s2.5"},
      {str + -0.5, "s-.5"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.result.Text(), c.text);
    EXPECT_EQ(c.result.Length(), std::strlen(c.text)) << c.text;
  }
}

TEST(Concatenation, InPlaceForms) {
  EngineString s = EngineString::FromText("a");
  s += EngineString::FromText("b");
  s += "c";
  s += int32_t{-1};
  s += 0.5f;
  s += 1e10;
  EXPECT_STREQ(s.Text(), "abc-1.51.000000000e+10");
  // Appending the string to itself must copy its whole old text before the append changes it.
  s += s;
  EXPECT_STREQ(s.Text(), "abc-1.51.000000000e+10abc-1.51.000000000e+10");
}

TEST(Concatenation, EmptyOperandsAndGrowth) {
  const EngineString empty;
  EngineString both = Concat(empty, empty);
  EXPECT_STREQ(both.Text(), "");
  // Even an empty result allocates one 512-byte step.
  EXPECT_EQ(both.Capacity(), 512u);
  EXPECT_EQ(Concat("", "").Capacity(), 512u);
  EXPECT_STREQ(Concat(empty, "x").Text(), "x");
  EXPECT_STREQ(Concat("x", empty).Text(), "x");

  const std::string a(300, 'a'), b(300, 'b');
  EngineString joined = Concat(EngineString::FromText(a.c_str()), b.c_str());
  EXPECT_EQ(joined.Length(), 600u);
  // 600 bytes plus the terminator pass 512, so the capacity grows to the next step, 1024.
  EXPECT_EQ(joined.Capacity(), 1024u);
  EXPECT_EQ(std::string(joined.Text()), a + b);
}

TEST(Concatenation, InnerNulCountedAgainstCText) {
  EngineString left = EngineString::FromText("ab");
  // The length stays 2 while the text read as a C string is empty.
  left.SetByte(0, 0);  // "\0b"
  const EngineString right = EngineString::FromText("cd");
  // Counted: every byte of the left, then the right.
  EXPECT_EQ(Bytes(Concat(left, right)), std::string("\0bcd", 4));
  // The formatted number also follows every counted byte.
  EXPECT_EQ(Bytes(Concat(left, int32_t{5})), std::string("\0b5", 3));
  // A C text lands behind the first NUL; the length still grows by its length.
  EngineString text = Concat(left, "cd");
  EXPECT_EQ(text.Length(), 4u);
  EXPECT_STREQ(text.Text(), "cd");
  // A string on the right brings its inner NUL along.
  EXPECT_EQ(Bytes(Concat("x", left)), std::string("x\0b", 3));
}

}  // namespace

}  // namespace concatenation_test
