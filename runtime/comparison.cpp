/*
 * Every relation here ends in Truth, so callers always get 1.0 or 0.0. Text with text is decided
 * by Order (strcmp). Text with number reads the text through NumberOf and compares two doubles, so
 * NaN follows IEEE rules. Only StringsEqual looks at stored lengths.
 */
#include "runtime/comparison.h"

#include <cstdlib>
#include <cstring>

namespace {

double Truth(bool b) { return b ? 1.0 : 0.0; }

// strcmp stops at the first NUL, so "ab" followed by NUL and "x" orders the same as "ab"; bytes
// behind an inner NUL never count here.
int Order(TextOperand l, TextOperand r) { return std::strcmp(l.text, r.text); }

// Text after the number is ignored and no number reads 0.0: "12abc" gives 12.0, "abc" gives 0.0,
// "nan" gives NaN.
double NumberOf(TextOperand t) { return std::strtod(t.text, nullptr); }

}  // namespace

double StringsEqual(const EngineString& left, const EngineString& right) {
  // The length test comes first because strcmp alone would call two strings equal when they differ
  // only behind an inner NUL.
  if (left.Length() != right.Length()) return 0.0;
  return Truth(std::strcmp(left.Bytes(), right.Bytes()) == 0);
}

int CompareStringText(const EngineString& left, const char* right) {
  return std::strcmp(left.Bytes(), right);
}

// A NaN on either side fails both tests below and falls through to 0. CompareEqual with the same
// operands would still yield 0.0.
int CompareStringNumber(const EngineString& left, const double& right) {
  const double l = left.ToNumber();
  if (l < right) return -1;
  if (l > right) return 1;
  return 0;
}

double CompareEqual(TextOperand l, TextOperand r) { return Truth(Order(l, r) == 0); }
double CompareNotEqual(TextOperand l, TextOperand r) { return Truth(Order(l, r) != 0); }
double CompareLess(TextOperand l, TextOperand r) { return Truth(Order(l, r) < 0); }
double CompareGreater(TextOperand l, TextOperand r) { return Truth(Order(l, r) > 0); }
double CompareLessEqual(TextOperand l, TextOperand r) { return Truth(Order(l, r) <= 0); }
double CompareGreaterEqual(TextOperand l, TextOperand r) { return Truth(Order(l, r) >= 0); }

// With "nan" on the left, == is false and != true, so CompareNotEqual("nan", 1) gives 1.0 and
// every other relation 0.0.
double CompareEqual(TextOperand l, NumberOperand r) { return Truth(NumberOf(l) == r.value); }
double CompareNotEqual(TextOperand l, NumberOperand r) { return Truth(NumberOf(l) != r.value); }
double CompareLess(TextOperand l, NumberOperand r) { return Truth(NumberOf(l) < r.value); }
double CompareGreater(TextOperand l, NumberOperand r) { return Truth(NumberOf(l) > r.value); }
double CompareLessEqual(TextOperand l, NumberOperand r) { return Truth(NumberOf(l) <= r.value); }
double CompareGreaterEqual(TextOperand l, NumberOperand r) { return Truth(NumberOf(l) >= r.value); }

double CompareEqual(NumberOperand l, TextOperand r) { return Truth(l.value == NumberOf(r)); }
double CompareNotEqual(NumberOperand l, TextOperand r) { return Truth(l.value != NumberOf(r)); }
double CompareLess(NumberOperand l, TextOperand r) { return Truth(l.value < NumberOf(r)); }
double CompareGreater(NumberOperand l, TextOperand r) { return Truth(l.value > NumberOf(r)); }
double CompareLessEqual(NumberOperand l, TextOperand r) { return Truth(l.value <= NumberOf(r)); }
double CompareGreaterEqual(NumberOperand l, TextOperand r) { return Truth(l.value >= NumberOf(r)); }
