#include "runtime/number_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/numeric.h"

namespace {

constexpr int kMaxPrecision = 40;
constexpr int32_t kFixedWidthLimit = 1024;

// Removes the character at position i of a C text.
void EraseAt(char* s, size_t i) { std::memmove(s + i, s + i + 1, std::strlen(s + i)); }

// FormatNumber at precision 10 plus FromDouble's two corrections: the text of value as the
// language shows it. buffer holds kNumberTextBufferSize bytes.
void LanguageNumberText(double value, char* buffer) {
  FormatNumber(value, 10, buffer);
  if (std::strcmp(buffer, ".0") == 0) {
    std::strcpy(buffer, "0");
  } else {
    const size_t n = std::strlen(buffer);
    if (n > 0 && buffer[n - 1] == '.') buffer[n - 1] = 0;
  }
}

}  // namespace

char* FormatNumber(double value, int precision, char* buffer) {
  if (std::isnan(value)) {
    // Whatever its sign bit: x86 makes negative NaNs, which glibc would print "-nan".
    std::strcpy(buffer, "nan");
    return buffer;
  }
  if (std::isinf(value)) {
    std::strcpy(buffer, value < 0 ? "-inf" : "inf");
    return buffer;
  }
  if (value == 0.0) value = 0.0;  // negative zero reads as zero
  const int p = std::clamp(precision, 1, kMaxPrecision);

  // Worked out in scratch space, so that the caller's buffer receives only the final text and its
  // terminator, never the longer intermediate forms.
  char work[kNumberTextBufferSize];
  // "%#.*g" by its definition in C: the exponent X of the value rounded to p digits picks the
  // form. glibc's own "%#g" gets this wrong where rounding carries into a new digit (it prints
  // "1.e+10" for 9999999999.5), so the choice is made here from "%e".
  std::snprintf(work, sizeof work, "%#.*e", p - 1, value);
  const int exponent = std::atoi(std::strchr(work, 'e') + 1);
  if (exponent >= -4 && exponent < p)
    std::snprintf(work, sizeof work, "%#.*f", p - 1 - exponent, value);

  char* digits = work[0] == '-' ? work + 1 : work;
  if (digits[0] == '0' && digits[1] == '.') EraseAt(digits, 0);

  if (char* e = std::strchr(work, 'e')) {
    if (e > work && e[-1] == '.') EraseAt(work, static_cast<size_t>(e - 1 - work));
  } else {
    size_t n = std::strlen(work);
    while (n > 2 && work[n - 1] == '0') work[--n] = 0;
    if (n > 0 && work[n - 1] == '.') work[--n] = 0;
  }
  std::memcpy(buffer, work, std::strlen(work) + 1);
  return buffer;
}

EngineString EngineString::FromDouble(double v) {
  EngineString r;
  r.AssignDouble(v);
  return r;
}

EngineString& EngineString::AssignDouble(double v) {
  char* buffer = WritableBuffer(kNumberTextBufferSize);
  LanguageNumberText(v, buffer);
  RecountLength();
  return *this;
}

// A float widens to double exactly, so it shows its binary value: 0.1f reads ".1000000015".
EngineString EngineString::FromFloat(float v) { return FromDouble(static_cast<double>(v)); }

EngineString& EngineString::AssignFloat(float v) { return AssignDouble(static_cast<double>(v)); }

EngineString EngineString::FromInt(int32_t v) {
  EngineString r;
  r.AssignInt(v);
  return r;
}

EngineString& EngineString::AssignInt(int32_t v) {
  char* buffer = WritableBuffer(kNumberTextBufferSize);
  std::snprintf(buffer, kNumberTextBufferSize, "%d", static_cast<int>(v));
  RecountLength();
  return *this;
}

double EngineString::ToNumber() const { return std::strtod(text, nullptr); }

EngineString FixedWidthNumber(double width, double decimals, double value) {
  const int w = std::clamp(ToInt32(width), -kFixedWidthLimit, kFixedWidthLimit);
  const int d = std::clamp(ToInt32(decimals), 0, kFixedWidthLimit);
  if (std::isnan(value)) value = std::fabs(value);  // "nan", never x86's "-nan"
  EngineString r;
  r.Reserve(256);
  const int needed = std::snprintf(nullptr, 0, "%*.*f", w, d, value);
  char* buffer = r.WritableBuffer(static_cast<uint32_t>(std::max(needed, 0)));
  std::snprintf(buffer, r.Capacity(), "%*.*f", w, d, value);
  r.RecountLength();
  return r;
}

double NumberTextLength(double value) {
  char buffer[kNumberTextBufferSize];
  LanguageNumberText(value, buffer);
  return static_cast<double>(std::strlen(buffer));
}
