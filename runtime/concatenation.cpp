/*
 * Each join first gives the left operand a text of its own: CopyOf for a string, or FromText,
 * FromInt, FromFloat or FromDouble. Joined or JoinedText takes that text by value, extends it with
 * the right side and returns it. Joined appends a counted string; JoinedText appends a C text
 * through AppendText. The number forms of operator+= skip the copy: they convert the number and
 * append it to the caller's string.
 */
#include "runtime/concatenation.h"

namespace {

// The left side is taken by value, so the text made of it becomes the result without a copy.
EngineString Joined(EngineString left, const EngineString& right) {
  left.Append(right);
  return left;
}

EngineString JoinedText(EngineString left, const char* right) {
  left.AppendText(right);
  return left;
}

}  // namespace

EngineString StringPlusText(const EngineString& left, const char* right) {
  // CopyOf gives a separate text to extend, so the caller's left string is never changed by the
  // join.
  return JoinedText(EngineString::CopyOf(left), right);
}

EngineString StringPlusString(const EngineString& left, const EngineString& right) {
  return Joined(EngineString::CopyOf(left), right);
}

EngineString Concat(int32_t left, const EngineString& right) {
  return Joined(EngineString::FromInt(left), right);
}
EngineString Concat(int32_t left, const char* right) {
  return JoinedText(EngineString::FromInt(left), right);
}
EngineString Concat(float left, const EngineString& right) {
  return Joined(EngineString::FromFloat(left), right);
}
EngineString Concat(float left, const char* right) {
  return JoinedText(EngineString::FromFloat(left), right);
}
EngineString Concat(double left, const EngineString& right) {
  return Joined(EngineString::FromDouble(left), right);
}
EngineString Concat(double left, const char* right) {
  return JoinedText(EngineString::FromDouble(left), right);
}
EngineString Concat(const char* left, const EngineString& right) {
  return Joined(EngineString::FromText(left), right);
}
EngineString Concat(const char* left, const char* right) {
  return JoinedText(EngineString::FromText(left), right);
}

EngineString Concat(const EngineString& left, int32_t right) {
  // A number on the right is made a string of its own first, so Append takes it counted like any
  // string operand.
  return Joined(EngineString::CopyOf(left), EngineString::FromInt(right));
}
EngineString Concat(const EngineString& left, float right) {
  return Joined(EngineString::CopyOf(left), EngineString::FromFloat(right));
}
EngineString Concat(const EngineString& left, double right) {
  return Joined(EngineString::CopyOf(left), EngineString::FromDouble(right));
}
EngineString Concat(const char* left, int32_t right) {
  return Joined(EngineString::FromText(left), EngineString::FromInt(right));
}
EngineString Concat(const char* left, float right) {
  return Joined(EngineString::FromText(left), EngineString::FromFloat(right));
}
EngineString Concat(const char* left, double right) {
  return Joined(EngineString::FromText(left), EngineString::FromDouble(right));
}

// The converted number is a temporary that lives until Append returns. l itself is extended, and
// returning it allows chained use.
EngineString& operator+=(EngineString& l, int32_t r) { return l.Append(EngineString::FromInt(r)); }
EngineString& operator+=(EngineString& l, float r) { return l.Append(EngineString::FromFloat(r)); }
EngineString& operator+=(EngineString& l, double r) {
  return l.Append(EngineString::FromDouble(r));
}
