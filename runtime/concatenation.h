// Joining texts: the language's `+` on texts, where either side may also be a number.
//
// The family of ConcatenationOperators: the left operand is made a text (a number by the engine's
// number rule, FromInt/FromFloat/FromDouble), then the right operand is appended. A string
// (EngineString) or a number on the right is appended counted: every byte of its length, an inner
// NUL included. A C text on the right is appended as AppendText does: behind the first NUL of the
// left side. There is no form with a number on both sides.
//
// Concat covers all sixteen operand pairs; operator+ and operator+= are the same operations for the
// pairs that C++ lets a string operand overload.
#pragma once

#include <cstdint>

#include "runtime/engine_string.h"

// A copy of left followed by right as a C text.
EngineString StringPlusText(const EngineString& left, const char* right);
// A copy of left followed by right's bytes.
EngineString StringPlusString(const EngineString& left, const EngineString& right);

EngineString Concat(int32_t left, const EngineString& right);
EngineString Concat(int32_t left, const char* right);
EngineString Concat(float left, const EngineString& right);
EngineString Concat(float left, const char* right);
EngineString Concat(double left, const EngineString& right);
EngineString Concat(double left, const char* right);
EngineString Concat(const char* left, const EngineString& right);
EngineString Concat(const char* left, const char* right);
inline EngineString Concat(const EngineString& left, const EngineString& right) {
  return StringPlusString(left, right);
}
inline EngineString Concat(const EngineString& left, const char* right) {
  return StringPlusText(left, right);
}
EngineString Concat(const EngineString& left, int32_t right);
EngineString Concat(const EngineString& left, float right);
EngineString Concat(const EngineString& left, double right);
EngineString Concat(const char* left, int32_t right);
EngineString Concat(const char* left, float right);
EngineString Concat(const char* left, double right);

inline EngineString operator+(int32_t l, const EngineString& r) { return Concat(l, r); }
inline EngineString operator+(float l, const EngineString& r) { return Concat(l, r); }
inline EngineString operator+(double l, const EngineString& r) { return Concat(l, r); }
inline EngineString operator+(const char* l, const EngineString& r) { return Concat(l, r); }
inline EngineString operator+(const EngineString& l, const EngineString& r) { return Concat(l, r); }
inline EngineString operator+(const EngineString& l, const char* r) { return Concat(l, r); }
inline EngineString operator+(const EngineString& l, int32_t r) { return Concat(l, r); }
inline EngineString operator+(const EngineString& l, float r) { return Concat(l, r); }
inline EngineString operator+(const EngineString& l, double r) { return Concat(l, r); }

// In place: left is extended and returned.
inline EngineString& operator+=(EngineString& l, const EngineString& r) { return l.Append(r); }
inline EngineString& operator+=(EngineString& l, const char* r) { return l.AppendText(r); }
EngineString& operator+=(EngineString& l, int32_t r);
EngineString& operator+=(EngineString& l, float r);
EngineString& operator+=(EngineString& l, double r);
