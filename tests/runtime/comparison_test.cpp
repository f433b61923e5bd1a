/*
 * Tests the comparison functions across every operand pairing of C text, EngineString, int32_t,
 * float and double. Each function returns 1.0 or 0.0. Relations packs the six results of one pair
 * into a string, and the k constants name the patterns for equal, less, greater and unordered.
 * Text against a number is compared numerically, so invalid text counts as 0 and NaN fails every
 * relation except <>.
 */
#include "runtime/comparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace comparison_test {

namespace {

// The six relations of one operand pair, in the order =, <>, <, >, <=, >=.
template <class L, class R>
std::string Relations(const L& l, const R& r) {
  std::string out;
  for (double v : {CompareEqual(l, r), CompareNotEqual(l, r), CompareLess(l, r),
                   CompareGreater(l, r), CompareLessEqual(l, r), CompareGreaterEqual(l, r)}) {
    // '?' marks a result other than exactly 1.0 or 0.0, so a stray value cannot pass as a truth
    // value.
    out += v == 1.0 ? '1' : v == 0.0 ? '0' : '?';
  }
  return out;
}

// In the order =, <>, <, >, <=, >=: equal holds =, <= and >=, while unordered holds only <>, as
// NaN does.
const char* const kEqual = "100011";
const char* const kLess = "011010";
const char* const kGreater = "010101";
const char* const kUnordered = "010000";

TEST(Comparison, TextWithTextInEveryKind) {
  struct Case {
    const char* left;
    const char* right;
    const char* relations;
  };
  const Case cases[] = {
      {"abc", "abc", kEqual}, {"abc", "abd", kLess},   {"abc", "abcd", kLess},
      {"B", "a", kLess},      {"", "a", kLess},        {"", "", kEqual},
      {"10", "9", kLess},     {"\xc8", "A", kGreater},  // unsigned bytes: 200 > 65
  };
  for (const Case& c : cases) {
    const EngineString l = EngineString::FromText(c.left), r = EngineString::FromText(c.right);
    EXPECT_EQ(Relations(c.left, c.right), c.relations) << c.left << " " << c.right;
    EXPECT_EQ(Relations(c.left, r), c.relations) << c.left << " " << c.right;
    EXPECT_EQ(Relations(l, c.right), c.relations) << c.left << " " << c.right;
    EXPECT_EQ(Relations(l, r), c.relations) << c.left << " " << c.right;
  }
  const EngineString a = EngineString::FromText("abc");
  // CompareStringText's result is checked only by its sign.
  EXPECT_LT(CompareStringText(a, "abd"), 0);
  EXPECT_EQ(CompareStringText(a, "abc"), 0);
  EXPECT_GT(CompareStringText(a, "ab"), 0);
  EXPECT_LT(CompareStringText(EngineString(), "a"), 0);
}

TEST(Comparison, StringsEqualLooksAtLengths) {
  EngineString withNul = EngineString::FromText("abcd");
  withNul.SetByte(3, 0);  // reads "abc", length 4
  const EngineString plain = EngineString::FromText("abc");
  // Only equality between two EngineStrings looks at the lengths. With lengths 4 and 3 they are
  // unequal, yet <= and >= still hold, since those stop at the NUL.
  EXPECT_EQ(StringsEqual(withNul, plain), 0.0);
  EXPECT_EQ(CompareEqual(withNul, plain), 0.0);
  EXPECT_EQ(CompareLessEqual(withNul, plain), 1.0);
  EXPECT_EQ(CompareGreaterEqual(withNul, plain), 1.0);
  // The other kinds see only the text up to the NUL.
  EXPECT_EQ(CompareEqual(withNul, "abc"), 1.0);
  EXPECT_EQ(StringsEqual(plain, EngineString::FromText("abc")), 1.0);
  // A default value with no storage equals an empty text.
  EXPECT_EQ(StringsEqual(EngineString(), EngineString::FromText("")), 1.0);
}

TEST(Comparison, TextWithNumber) {
  struct Case {
    const char* text;
    double number;
    const char* relations;  // text on the left
  };
  // The text is read as a number, so text without a numeric start counts as 0: "abc" equals 0, "
  // 12abc" equals 12, "0x10" equals 16.
  const Case cases[] = {
      {"abc", 0, kEqual},
      {"10", 9, kGreater},
      {" 5", 5, kEqual},
      {"5 ", 5, kEqual},
      {"", 0, kEqual},
      {"1e3", 1000, kEqual},
      {"0x10", 16, kEqual},
      {" 12abc", 12, kEqual},
      {"-1", 0, kLess},
      {"nan", 0, kUnordered},
      {"1", std::nan(""), kUnordered},
  };
  for (const Case& c : cases) {
    const EngineString s = EngineString::FromText(c.text);
    // The same relations with the operands swapped: = and <> stay, < and > trade places.
    std::string swapped = c.relations;
    std::swap(swapped[2], swapped[3]);
    std::swap(swapped[4], swapped[5]);
    EXPECT_EQ(Relations(c.text, c.number), c.relations) << c.text;
    EXPECT_EQ(Relations(s, c.number), c.relations) << c.text;
    EXPECT_EQ(Relations(c.number, c.text), swapped) << c.text;
    EXPECT_EQ(Relations(c.number, s), swapped) << c.text;
    // The int32_t forms are checked only for integral numbers, and a NaN fails this test, so it
    // skips them.
    if (c.number == static_cast<int32_t>(c.number)) {
      EXPECT_EQ(Relations(s, static_cast<int32_t>(c.number)), c.relations) << c.text;
      EXPECT_EQ(Relations(static_cast<int32_t>(c.number), c.text), swapped) << c.text;
    }
  }
  // A float is widened exactly.
  EXPECT_EQ(CompareEqual("0.100000001490116119384765625", 0.1f), 1.0);
  EXPECT_EQ(CompareEqual(EngineString::FromText("0.1"), 0.1f), 0.0);
  EXPECT_EQ(CompareEqual(0.1f, "0.1"), 0.0);
  EXPECT_EQ(CompareEqual("0.1", 0.1), 1.0);
  // A literal 0 is a number, not a null text.
  EXPECT_EQ(CompareEqual("abc", 0), 1.0);
}

TEST(Comparison, CompareStringNumber) {
  struct Case {
    const char* text;
    double number;
    int result;
  };
  // The result is -1, 0 or 1, and 0 also comes back when either side is NaN. "-inf" reads as
  // negative infinity, which lies below -1e308.
  for (Case c : {Case{"1", 2, -1}, Case{"2", 1, 1}, Case{"2x", 2, 0}, Case{"nan", 1, 0},
                 Case{"1", std::nan(""), 0}, Case{"-inf", -1e308, -1}}) {
    EXPECT_EQ(CompareStringNumber(EngineString::FromText(c.text), c.number), c.result) << c.text;
  }
}

}  // namespace

}  // namespace comparison_test
