/*
 * Implements the text built-ins on top of EngineString's byte access. Most functions either copy
 * the source and edit bytes in the copy, or edit the caller's variable through SetByte. The search
 * functions hand C texts to the standard strstr, strpbrk and strspn. The private ShiftedCase
 * serves both case functions and Find serves every FindTextIn overload. SubstringOf rebuilds the
 * text in ReplaceAllOccurrences when a replacement changes the length, and FirstCharInSet and
 * FirstCharNotInSet drive SplitIntoArray. No state is kept between calls.
 */
#include "runtime/text_builtins.h"

#include <cstring>
#include <utility>

#include "runtime/grow_vector.h"
#include "runtime/numeric.h"

namespace {

uint8_t ByteAt(const EngineString& s, uint32_t i) { return static_cast<uint8_t>(s.Bytes()[i]); }

// Adds `shift` to every byte in lo..hi up to the first NUL.
EngineString ShiftedCase(const EngineString& source, uint8_t lo, uint8_t hi, int shift) {
  EngineString r = EngineString::CopyOf(source);
  // The loop stops at the length or at the first NUL, so bytes after a NUL inside the length keep
  // their case; 'A' (65) plus 32 gives 'a' (97).
  for (uint32_t i = 0; i < r.Length() && ByteAt(r, i) != 0; ++i) {
    const uint8_t c = ByteAt(r, i);
    if (c >= lo && c <= hi) r.SetByte(i, static_cast<char>(c + shift));
  }
  return r;
}

double Find(const char* haystack, const char* needle) {
  const char* at = std::strstr(haystack, needle);
  // The position is the pointer distance from the haystack's start: finding "lo" in "hello" gives
  // 3.
  return at != nullptr ? static_cast<double>(at - haystack) : -1.0;
}

}  // namespace

EngineString LowerCaseOf(const EngineString& source) { return ShiftedCase(source, 'A', 'Z', 32); }

EngineString UpperCaseOf(const EngineString& source) { return ShiftedCase(source, 'a', 'z', -32); }

int32_t CharAt(const EngineString& source, int32_t position) {
  // A negative position is ruled out before the unsigned comparison, where it would otherwise
  // become a huge value.
  if (position < 0 || static_cast<uint32_t>(position) >= source.Length()) return 0;
  return ByteAt(source, static_cast<uint32_t>(position));
}

void SetCharAt(EngineString& target, int32_t position, int32_t code) {
  // SetByte writes inside the length only, so a value without storage is never written.
  if (position < 0) return;
  // Only the low byte is kept: 321 stores 65, and -1 stores 255.
  target.SetByte(static_cast<uint32_t>(position), static_cast<char>(code & 0xFF));
}

EngineString CharFromCode(double code) {
  // The terminator right after the byte makes a code whose low byte is 0 give the empty text
  // through FromText.
  const char text[2] = {static_cast<char>(ToUInt32(code) & 0xFF), 0};
  return EngineString::FromText(text);
}

double CodeOfFirstChar(const EngineString& source) {
  return static_cast<uint8_t>(source.Text()[0]);
}

void TrimControlTail(EngineString& target) {
  // NUL counts as a control byte too: "ab\r\n" shortens to 2, and a text of nothing but control
  // bytes shortens to 0.
  uint32_t n = target.Length();
  while (n > 0 && ByteAt(target, n - 1) < 32) --n;
  target.Shorten(n);
}

EngineString BytesToHex(const uint8_t* data, int32_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  EngineString r;
  const uint32_t n = count > 0 ? static_cast<uint32_t>(count) : 0;
  char* out = r.WritableBuffer(2 * n);
  for (uint32_t i = 0; i < n; ++i) {
    // Each byte gives its high nibble, then its low nibble: 0xA7 becomes "A7".
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  // The terminator at 2n marks the end of the digits for RecountLength.
  out[2 * n] = 0;
  r.RecountLength();
  return r;
}

void BackslashToSlash(EngineString& target) {
  for (uint32_t i = 0; i < target.Length() && ByteAt(target, i) != 0; ++i) {
    if (ByteAt(target, i) == '\\') target.SetByte(i, '/');
  }
}

double FindTextIn(const char* haystack, const char* needle) { return Find(haystack, needle); }
double FindTextIn(const char* haystack, const EngineString& needle) {
  return Find(haystack, needle.Text());
}
double FindTextIn(const EngineString& haystack, const char* needle) {
  return Find(haystack.Text(), needle);
}
double FindTextIn(const EngineString& haystack, const EngineString& needle) {
  return Find(haystack.Text(), needle.Text());
}

EngineString SubstringOf(const EngineString& source, double start, double count) {
  EngineString r;
  const double length = source.LengthValue();
  // Count is cut back to what lies after start: with "hello", start 3 and count 10, start + count
  // is 13, which is beyond 5, so count becomes 2 and the result is "lo".
  if (length < static_cast<double>(ToUInt32(start + count))) count = length - start;
  if (count <= 0.0 || start > length || start < 0.0) return r;
  // Up to the first NUL, which may end the copy before count characters: cut only a longer one.
  r.AssignText(source.Text() + ToUInt32(start));
  const uint32_t wanted = ToUInt32(count);
  // Start 1 and count 2 on "hello" copy "ello", which is then cut to "el".
  if (wanted < r.Length()) r.Truncate(wanted);
  return r;
}

double SplitIntoArray(EngineString text, StringArray& parts, EngineString delimiters) {
  // The array is emptied first, so an empty text leaves parts with no element and returns 0.
  parts.Dimension(0, 0, 0, 0);
  const char* set = delimiters.Text();
  GrowVector<EngineString> found(128, 512);
  if (text.Length() != 0) {
    // The text's own buffer (a copy of the caller's): ending delimiters become NULs in it.
    char* buffer = text.WritableBuffer(text.Length());
    char* pos = buffer;
    while (*pos != 0) {
      // Leading delimiters are skipped unless nothing but delimiters is left: then the first of
      // them ends an empty part.
      const char* first = FirstCharNotInSet(pos, set);
      // Rebuilding the pointer from buffer turns the const result back into a writable position in
      // the same buffer.
      char* start = first != nullptr ? buffer + (first - buffer) : pos;
      const char* delimiter = FirstCharInSet(start, set);
      if (delimiter == nullptr) {
        found.Append(EngineString::FromText(start));
        break;
      }
      char* end = buffer + (delimiter - buffer);
      *end = 0;
      found.Append(EngineString::FromText(start));
      // Traces with "," as the delimiter: in "a,,b", "a" ends at the first comma, the second comma
      // is skipped as leading, and "b" has no delimiter after it, giving two parts. ",," gives two
      // empty parts, and "a," gives one part.
      pos = end + 1;
    }
  }
  parts.Dimension(found.count, 0, 0, 0);
  for (int32_t i = 0; i < found.count; ++i) parts.At(i).Assign(found.items[i]);
  return found.count;
}

EngineString ReplaceAllOccurrences(EngineString text, const EngineString& find,
                                   const EngineString& replacement) {
  // An empty search text matches everywhere and would never end.
  if (find.Text()[0] == 0) return EngineString::CopyOf(text);
  uint32_t pos = 0;
  // A replacement holding a NUL can leave the search position behind the text's end.
  while (pos <= text.Length()) {
    const char* base = text.Text();
    const char* at = std::strstr(base + pos, find.Text());
    if (at == nullptr) break;
    const uint32_t occurrence = static_cast<uint32_t>(at - base);
    // A replacement of the same length is written over the match in place; any other length
    // rebuilds the text from the part before the match, the replacement and the rest.
    if (find.Length() == replacement.Length()) {
      for (uint32_t i = 0; i < replacement.Length(); ++i) {
        text.SetByte(occurrence + i, replacement.Bytes()[i]);
      }
      pos = occurrence + find.Length();
    } else {
      EngineString rebuilt = SubstringOf(text, 0, occurrence);
      rebuilt.Append(replacement);
      rebuilt.Append(
          SubstringOf(text, static_cast<double>(occurrence) + find.Length(), text.LengthValue()));
      text = std::move(rebuilt);
      // The search resumes after the inserted replacement, so that text is never searched again:
      // "aaa" with "a" replaced by "bb" gives "bbbbbb" after three matches.
      pos = occurrence + replacement.Length();
    }
  }
  return EngineString::CopyOf(text);
}

const char* FirstCharInSet(const char* text, const char* set) { return std::strpbrk(text, set); }

const char* FirstCharNotInSet(const char* text, const char* set) {
  const char* p = text + std::strspn(text, set);
  // strspn gives the length of the leading run of set bytes; when that run reaches the end, no
  // byte is left and null is returned.
  return *p != 0 ? p : nullptr;
}
