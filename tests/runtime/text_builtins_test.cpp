#include "runtime/text_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace text_builtins_test {

namespace {

std::string Bytes(const EngineString& s) { return std::string(s.Bytes(), s.Length()); }

EngineString Str(const std::string& s) {
  // Built counted, so test texts may hold NUL bytes.
  EngineString r = EngineString::FromText(std::string(s.size(), 'x').c_str());
  for (size_t i = 0; i < s.size(); ++i) r.SetByte(static_cast<uint32_t>(i), s[i]);
  return r;
}

TEST(TextBuiltins, CaseConversion) {
  EXPECT_STREQ(LowerCaseOf(Str("ABC xyz 123")).Text(), "abc xyz 123");
  EXPECT_STREQ(UpperCaseOf(Str("ABC xyz 123")).Text(), "ABC XYZ 123");
  // Only ASCII letters have a case; bytes of 128 and more stay.
  EXPECT_EQ(Bytes(UpperCaseOf(Str("\xe9z@[`{"))), "\xe9Z@[`{");
  EXPECT_EQ(Bytes(LowerCaseOf(Str("\xc9Z@[`{"))), "\xc9z@[`{");
  // The scan stops at the first NUL; the bytes behind it are copied as they are.
  EXPECT_EQ(Bytes(UpperCaseOf(Str(std::string("ab\0cd", 5)))), std::string("AB\0cd", 5));
  // The source is not changed, and an empty source gives an empty text.
  const EngineString source = Str("Mixed");
  EXPECT_STREQ(LowerCaseOf(source).Text(), "mixed");
  EXPECT_STREQ(source.Text(), "Mixed");
  EXPECT_STREQ(UpperCaseOf(EngineString()).Text(), "");
}

TEST(TextBuiltins, CharacterAccess) {
  const EngineString s = Str("A\xc8z");
  EXPECT_EQ(CharAt(s, 0), 65);
  EXPECT_EQ(CharAt(s, 1), 200);  // unsigned
  EXPECT_EQ(CharAt(s, 2), 122);
  // Outside the text: 0, never a read beyond it.
  for (int32_t p : {-1, 3, 4, 511, 512, 2147483647, -2147483647 - 1})
    EXPECT_EQ(CharAt(s, p), 0) << p;
  EXPECT_EQ(CharAt(EngineString(), 0), 0);

  EXPECT_EQ(CodeOfFirstChar(s), 65.0);
  EXPECT_EQ(CodeOfFirstChar(Str("\xc8")), 200.0);
  EXPECT_EQ(CodeOfFirstChar(EngineString()), 0.0);
}

TEST(TextBuiltins, SetCharAt) {
  EngineString s = Str("abc");
  SetCharAt(s, 1, 'X');
  EXPECT_STREQ(s.Text(), "aXc");
  SetCharAt(s, 2, 256 + 'Y');  // the low byte
  EXPECT_STREQ(s.Text(), "aXY");
  SetCharAt(s, 0, 0);  // a NUL inside the length
  EXPECT_EQ(s.Length(), 3u);
  EXPECT_EQ(Bytes(s), std::string("\0XY", 3));
  // Outside the text nothing is written: not past the length, not into a value without storage.
  for (int32_t p : {-1, 3, 511, 2147483647}) SetCharAt(s, p, 'Q');
  EXPECT_EQ(Bytes(s), std::string("\0XY", 3));
  EXPECT_EQ(s.Bytes()[3], 0);
  EngineString none;
  SetCharAt(none, 0, 'Q');
  EXPECT_STREQ(none.Text(), "");
  EXPECT_EQ(none.Capacity(), 0u);
}

TEST(TextBuiltins, CharFromCode) {
  struct Case {
    double code;
    const char* text;
  };
  for (Case c : {Case{65, "A"}, Case{321, "A"}, Case{-5, ""}, Case{0, ""}, Case{256, ""},
                 Case{200.9, "\xc8"}, Case{5e9, "\xff"}, Case{NAN, ""}}) {
    EngineString s = CharFromCode(c.code);
    EXPECT_STREQ(s.Text(), c.text) << c.code;
    EXPECT_EQ(s.Length(), std::strlen(c.text)) << c.code;
  }
}

TEST(TextBuiltins, TrimControlTail) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"abc\r\n", "abc"},
      {"\t\t\t", ""},
      {"abc ", "abc "},
      {"a\x80\x1f", "a\x80"},  // 128 and more are not control characters
      {std::string("a\0b\0\r", 5), std::string("a\0b", 3)},  // NUL is a control character too
      {"", ""},
  };
  for (const Case& c : cases) {
    EngineString s = Str(c.in);
    TrimControlTail(s);
    EXPECT_EQ(Bytes(s), c.out);
    EXPECT_EQ(s.Bytes()[s.Length()], 0);
  }
  EngineString none;
  TrimControlTail(none);
  EXPECT_EQ(none.Capacity(), 0u);
}

TEST(TextBuiltins, BytesToHex) {
  const uint8_t bytes[] = {0, 15, 171, 255, 16};
  EXPECT_STREQ(BytesToHex(bytes, 3).Text(), "000FAB");
  EXPECT_STREQ(BytesToHex(bytes, 5).Text(), "000FABFF10");
  EXPECT_STREQ(BytesToHex(bytes, 0).Text(), "");
  EXPECT_STREQ(BytesToHex(nullptr, -7).Text(), "");
  uint8_t many[300];
  for (int i = 0; i < 300; ++i) many[i] = static_cast<uint8_t>(i);
  EngineString big = BytesToHex(many, 300);
  EXPECT_EQ(big.Length(), 600u);
  EXPECT_EQ(big.Capacity(), 1024u);
  EXPECT_EQ(std::string(big.Text()).substr(510, 6), "FF0001");
}

TEST(TextBuiltins, BackslashToSlash) {
  EngineString s = Str(std::string("a\\b\\\\c\0\\", 8));
  BackslashToSlash(s);
  EXPECT_EQ(Bytes(s), std::string("a/b//c\0\\", 8));  // up to the first NUL only
  EngineString none;
  BackslashToSlash(none);
  EXPECT_STREQ(none.Text(), "");
}

TEST(TextBuiltins, FindTextInEveryKind) {
  struct Case {
    const char* haystack;
    const char* needle;
    double position;
  };
  for (Case c : {Case{"hello", "ll", 2}, Case{"hello", "xyz", -1}, Case{"hello", "", 0},
                 Case{"", "", 0}, Case{"", "a", -1}, Case{"abab", "ab", 0}, Case{"hello", "o", 4},
                 Case{"hello", "hello!", -1}}) {
    const EngineString h = Str(c.haystack), n = Str(c.needle);
    EXPECT_EQ(FindTextIn(c.haystack, c.needle), c.position) << c.haystack << "/" << c.needle;
    EXPECT_EQ(FindTextIn(c.haystack, n), c.position) << c.haystack << "/" << c.needle;
    EXPECT_EQ(FindTextIn(h, c.needle), c.position) << c.haystack << "/" << c.needle;
    EXPECT_EQ(FindTextIn(h, n), c.position) << c.haystack << "/" << c.needle;
  }
  // Nothing behind an inner NUL is found.
  EXPECT_EQ(FindTextIn(Str(std::string("ab\0cd", 5)), "cd"), -1.0);
  EXPECT_EQ(FindTextIn(EngineString(), EngineString()), 0.0);
}

TEST(TextBuiltins, SubstringOf) {
  struct Case {
    double start, count;
    const char* text;
  };
  const Case cases[] = {
      {1, 3, "ell"},      {3, 10, "lo"},     {5, 1, ""},     {-1, 3, ""},  {1, 0, ""},
      {1.5, 10, "ell"},   {0, 5, "Hello"},   {0, 2.9, "He"}, {6, 1, ""},   {4, 1, "o"},
      {0, 1e20, "Hello"}, {-1e20, 1e20, ""}, {1, -1, ""},    {0, NAN, ""}, {NAN, 2, "He"},
  };
  const EngineString hello = Str("Hello");
  for (const Case& c : cases) {
    EngineString s = SubstringOf(hello, c.start, c.count);
    EXPECT_STREQ(s.Text(), c.text) << c.start << " " << c.count;
    EXPECT_EQ(s.Length(), std::strlen(c.text)) << c.start << " " << c.count;
  }
  EXPECT_STREQ(SubstringOf(EngineString(), 0, 5).Text(), "");
}

TEST(TextBuiltins, SubstringOfTextWithZeroByte) {
  // 2000 bytes with a NUL at 1: the copy ends at the NUL, and is not cut beyond its own end.
  std::string source(2000, 'x');
  source[1] = 0;
  EngineString s = SubstringOf(Str(source), 0, 1500);
  EXPECT_STREQ(s.Text(), "x");
  EXPECT_EQ(s.Length(), 1u);
  EXPECT_EQ(s.Capacity(), 512u);
  // From behind the NUL the copy runs to the end.
  EXPECT_EQ(SubstringOf(Str(source), 2, 1500).Length(), 1500u);
  EXPECT_EQ(SubstringOf(Str(source), 1, 10).Length(), 0u);
}

std::vector<std::string> Split(const std::string& text, const std::string& delimiters,
                               StringArray& parts) {
  const double n = SplitIntoArray(Str(text), parts, Str(delimiters));
  EXPECT_EQ(parts.size0, static_cast<int32_t>(n));
  std::vector<std::string> out;
  for (int32_t i = 0; i < static_cast<int32_t>(n); ++i) out.push_back(Bytes(parts.At(i)));
  return out;
}

TEST(TextBuiltins, SplitIntoArray) {
  using Parts = std::vector<std::string>;
  struct Case {
    const char* text;
    const char* delimiters;
    Parts parts;
  };
  const Case cases[] = {
      {"a,b,c", ",", {"a", "b", "c"}},
      {",,a,,b", ",", {"a", "b"}},
      {"a,", ",", {"a"}},
      {"a,,,", ",", {"a", "", ""}},
      {",", ",", {""}},
      {"", ",", {}},
      {"x, y", ", ", {"x", "y"}},
      {"a,b;c d", ",; ", {"a", "b", "c", "d"}},
      {"a,b", "", {"a,b"}},  // no delimiter at all
      {"", "", {}},
      {"abc", "x", {"abc"}},
  };
  StringArray parts;
  for (const Case& c : cases) {
    EXPECT_EQ(Split(c.text, c.delimiters, parts), c.parts) << c.text << " / " << c.delimiters;
    EXPECT_EQ(parts.dimensions, c.parts.empty() ? 0 : 1) << c.text;
  }
}

TEST(TextBuiltins, SplitIntoArrayLeavesTheCallersTextAlone) {
  StringArray parts;
  EngineString text = Str("a,b,c");
  const EngineString comma = Str(",");
  EXPECT_EQ(SplitIntoArray(text, parts, comma), 3.0);
  EXPECT_EQ(Bytes(text), "a,b,c");
  EXPECT_EQ(SplitIntoArray(text, parts, comma), 3.0);  // the same variable again: the same parts
  EXPECT_STREQ(parts.At(2).Text(), "c");
  // Splitting the empty text afterwards leaves the array empty.
  EXPECT_EQ(SplitIntoArray(EngineString(), parts, comma), 0.0);
  EXPECT_EQ(parts.size0, 0);
  // The delimiters may be an element of the array being filled.
  parts.Dimension(1);
  parts.At(0).AssignText(";");
  EXPECT_EQ(SplitIntoArray(Str("p;q"), parts, parts.At(0)), 2.0);
  EXPECT_STREQ(parts.At(1).Text(), "q");
  // A NUL inside the text ends it.
  EXPECT_EQ(SplitIntoArray(Str(std::string("a,b\0,c", 6)), parts, comma), 2.0);
}

TEST(TextBuiltins, SplitIntoArrayManyParts) {
  // More parts than the first 512 the part list holds, and a renewal of the array.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += std::to_string(i) + ",";
  StringArray parts;
  const std::vector<std::string> got = Split(text, ",", parts);
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got[999], "999");
  EXPECT_EQ(parts.capacity, 1024);
}

TEST(TextBuiltins, ReplaceAllOccurrences) {
  struct Case {
    const char* text;
    const char* find;
    const char* replacement;
    const char* result;
  };
  const Case cases[] = {
      {"banana", "a", "aa", "baanaanaa"},  // an inserted replacement is not searched again
      {"a-b-c", "-", "--", "a--b--c"},
      {"a-b-c", "-", "", "abc"},
      {"abab", "ab", "x", "xx"},
      {"abba", "b", "c", "acca"},  // same length: in place
      {"", "a", "b", ""},
      {"aaa", "aa", "b", "ba"},
      {"xyz", "q", "r", "xyz"},
      {"abc", "abc", "", ""},
      {"abc", "", "x", "abc"},  // an empty find replaces nothing
      {"", "", "x", ""},
  };
  for (const Case& c : cases) {
    EngineString text = Str(c.text);
    EngineString r = ReplaceAllOccurrences(text, Str(c.find), Str(c.replacement));
    EXPECT_STREQ(r.Text(), c.result) << c.text << " " << c.find << " " << c.replacement;
    EXPECT_EQ(r.Length(), std::strlen(c.result));
    EXPECT_STREQ(text.Text(), c.text);  // the caller's text stays
  }
  EXPECT_STREQ(ReplaceAllOccurrences(EngineString(), EngineString(), EngineString()).Text(), "");
}

TEST(TextBuiltins, ReplaceAllOccurrencesWithZeroBytes) {
  // A find whose text is empty before its NUL is an empty find.
  EXPECT_STREQ(ReplaceAllOccurrences(Str("abc"), Str(std::string("\0x", 2)), Str("y")).Text(),
               "abc");
  // A replacement holding a NUL ends the text there; the search then stops.
  EngineString r = ReplaceAllOccurrences(Str("a-b-c-d"), Str("-"), Str(std::string("\0\0", 2)));
  EXPECT_STREQ(r.Text(), "a");
  // Same length: the NUL is written in place, the length stays.
  EngineString same = ReplaceAllOccurrences(Str("a-b-c"), Str("-"), Str(std::string("\0", 1)));
  EXPECT_EQ(Bytes(same), std::string("a\0b\0c", 5));
  // Many long replacements grow the text across several renewals.
  std::string many(400, '.');
  std::string expected;
  for (int i = 0; i < 400; ++i) expected += "<->";
  EXPECT_EQ(std::string(ReplaceAllOccurrences(Str(many), Str("."), Str("<->")).Text()), expected);
}

TEST(TextBuiltins, CharSets) {
  const char* text = "abc,def";
  EXPECT_EQ(FirstCharInSet(text, ",;"), text + 3);
  EXPECT_EQ(FirstCharInSet(text, "xyz"), nullptr);
  EXPECT_EQ(FirstCharInSet(text, ""), nullptr);
  EXPECT_EQ(FirstCharInSet("", ","), nullptr);
  EXPECT_EQ(FirstCharNotInSet(text, "abc"), text + 3);
  EXPECT_EQ(FirstCharNotInSet(text, "abcdef,"), nullptr);
  EXPECT_EQ(FirstCharNotInSet(text, ""), text);
  EXPECT_EQ(FirstCharNotInSet("", ","), nullptr);
}

}  // namespace

}  // namespace text_builtins_test
