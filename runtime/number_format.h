// Numbers as texts and texts as numbers.
//
// Wherever a number of the language meets text (joined to a text, printed, stored in a text
// variable, written as a line) it is turned into text by one rule, EngineString::FromDouble: ten
// significant digits, no trailing zeros, no '0' before the decimal point (0.5 reads ".5"), and the
// exponent form ("1.000000000e+10") below 1e-4 and from ten integer digits up. The rule is the
// engine's own and is applied exactly, whatever the host's C library prints for "%#g": every NaN
// reads "nan" and negative zero reads "0". The reverse direction is strtod (EngineString::ToNumber).
//
// Everything here runs in the C locale: the engine never calls setlocale.
#pragma once

#include <cstdint>

#include "runtime/engine_string.h"

// The room every caller of FormatNumber gives it.
inline constexpr int kNumberTextBufferSize = 64;

// Writes value with `precision` significant digits (clamped to 1..40, which keeps every text inside
// kNumberTextBufferSize bytes) into buffer and returns buffer. The engine always passes 10. Zero
// reads ".0" here; FromDouble makes that "0".
char* FormatNumber(double value, int precision, char* buffer);

// value printed as printf's "%<width>.<decimals>f": a negative width left-aligns. The text is never
// cut: its buffer grows to hold it. The width is limited to -1024..1024 and the decimals to 0..1024
// (a negative count prints none).
EngineString FixedWidthNumber(double width, double decimals, double value);

// The length of EngineString::FromDouble(value).
double NumberTextLength(double value);
