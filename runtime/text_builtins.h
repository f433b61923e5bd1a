// The language's built-in text functions.
//
// Texts are unsigned bytes with no character set: only A-Z and a-z have a case, and positions and
// lengths count bytes, from 0. Most functions read the bytes up to the first NUL, as C texts do; a
// text with a NUL inside its length (SetCharAt can make one) ends there for them.
//
// Arguments: a function that changes the caller's variable (SetCharAt, TrimControlTail,
// BackslashToSlash) takes it by reference. SplitIntoArray and ReplaceAllOccurrences work inside the
// text they are given, so they take it by value: the caller's variable is left as it was. The rest
// only read their texts.
//
// Out-of-range input always gives a defined result: positions outside the text read 0 and write
// nothing, an empty search text replaces nothing.
#pragma once

#include <cstdint>

#include "runtime/arrays.h"
#include "runtime/engine_string.h"

// A copy with A-Z lowered (LowerCaseOf) or a-z raised (UpperCaseOf), up to the first NUL.
EngineString LowerCaseOf(const EngineString& source);
EngineString UpperCaseOf(const EngineString& source);

// The byte at position, 0..255; 0 outside 0..length-1.
int32_t CharAt(const EngineString& source, int32_t position);
// Stores the low byte of code at position, inside the text only; the length stays.
void SetCharAt(EngineString& target, int32_t position, int32_t code);
// The one-character text of code's low byte (code converted to unsigned, negative giving 0); the
// empty text when that byte is 0.
EngineString CharFromCode(double code);
// The first byte, 0..255; 0 for an empty text.
double CodeOfFirstChar(const EngineString& source);

// Drops the bytes below 32 from the end of target.
void TrimControlTail(EngineString& target);
// Two upper-case hex digits for each of count bytes; empty for count 0 or below.
EngineString BytesToHex(const uint8_t* data, int32_t count);
// Turns every '\' before the first NUL into '/'.
void BackslashToSlash(EngineString& target);

// The position of the first occurrence of needle in haystack, or -1.0; an empty needle is at 0.
double FindTextIn(const char* haystack, const char* needle);
double FindTextIn(const char* haystack, const EngineString& needle);
double FindTextIn(const EngineString& haystack, const char* needle);
double FindTextIn(const EngineString& haystack, const EngineString& needle);

// At most count characters of source from position start (both truncated toward zero); empty when
// start lies outside 0..length or count is 0 or below.
EngineString SubstringOf(const EngineString& source, double start, double count);

// Splits text at any byte of delimiters into parts (a one-dimensional array afterwards) and returns
// the number of parts. Runs of delimiters in front of a part count as one; a delimiter that is
// followed only by delimiters ends an empty part. Empty delimiters: the whole text is one part.
double SplitIntoArray(EngineString text, StringArray& parts, EngineString delimiters);

// text with every occurrence of find replaced by replacement, searching on behind each inserted
// replacement. An empty find replaces nothing.
EngineString ReplaceAllOccurrences(EngineString text, const EngineString& find,
                                   const EngineString& replacement);

// The first byte of text that is (not) in set, or null when there is none. An empty text has no
// byte; an empty set holds none.
const char* FirstCharInSet(const char* text, const char* set);
const char* FirstCharNotInSet(const char* text, const char* set);
