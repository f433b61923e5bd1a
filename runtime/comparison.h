// Comparing texts with texts and texts with numbers; every relation yields 1.0 or 0.0.
//
// CompareTextOperators (text with text): strcmp over unsigned bytes up to the first NUL, so a proper
// prefix is the smaller text and a string holding a NUL compares as its text up to that NUL. The one
// exception is equality of two strings, StringsEqual, which also requires equal stored lengths.
//
// CompareTextNumberOperators (text with number, either order): the text is read with strtod (C
// locale; a text that does not begin with a number reads 0.0), the number widened exactly to double,
// and the two compared as doubles under IEEE rules: NaN (the text "nan" reads as NaN) makes every
// relation false except not-equal.
//
// A text operand is a C text or an EngineString; a number operand an int32_t, a float or a double.
#pragma once

#include <concepts>
#include <cstdint>

#include "runtime/engine_string.h"

// One text operand of either kind. Only real text pointers convert, so a literal 0 is a number.
struct TextOperand {
  template <class T>
  requires std::same_as<T, const char*> || std::same_as<T, char*> TextOperand(T s)
      : text(s) {}                                         // NOLINT: implicit on purpose
  TextOperand(const EngineString& s) : text(s.Bytes()) {}  // NOLINT
  const char* text;
};

// One number operand of any kind, widened exactly.
struct NumberOperand {
  NumberOperand(int32_t v) : value(v) {}  // NOLINT
  NumberOperand(float v) : value(v) {}    // NOLINT
  NumberOperand(double v) : value(v) {}   // NOLINT
  double value;
};

double StringsEqual(const EngineString& left, const EngineString& right);
// The strcmp result itself: negative, 0 or positive.
int CompareStringText(const EngineString& left, const char* right);
// -1, 0 or 1; 0 also when either side is NaN.
int CompareStringNumber(const EngineString& left, const double& right);

double CompareEqual(TextOperand left, TextOperand right);
inline double CompareEqual(const EngineString& left, const EngineString& right) {
  return StringsEqual(left, right);
}
double CompareNotEqual(TextOperand left, TextOperand right);
double CompareLess(TextOperand left, TextOperand right);
double CompareGreater(TextOperand left, TextOperand right);
double CompareLessEqual(TextOperand left, TextOperand right);
double CompareGreaterEqual(TextOperand left, TextOperand right);

double CompareEqual(TextOperand left, NumberOperand right);
double CompareNotEqual(TextOperand left, NumberOperand right);
double CompareLess(TextOperand left, NumberOperand right);
double CompareGreater(TextOperand left, NumberOperand right);
double CompareLessEqual(TextOperand left, NumberOperand right);
double CompareGreaterEqual(TextOperand left, NumberOperand right);

double CompareEqual(NumberOperand left, TextOperand right);
double CompareNotEqual(NumberOperand left, TextOperand right);
double CompareLess(NumberOperand left, TextOperand right);
double CompareGreater(NumberOperand left, TextOperand right);
double CompareLessEqual(NumberOperand left, TextOperand right);
double CompareGreaterEqual(NumberOperand left, TextOperand right);
