// EngineString: the text value of the game language.
//
// Layout: `text` points at a NUL-terminated byte buffer of `capacity` bytes holding `length`
// characters (unsigned bytes, any value). A value without storage points at the one shared,
// read-only empty buffer and has capacity 0; it takes a buffer at its first store of any text, even
// an empty one. Storage grows in steps of 512 bytes -- room for n characters means
// (n & ~511) + 512 bytes -- and never shrinks. Every value owns its buffer alone: copies copy bytes.
//
// Two ways of passing texts are both in use: a built-in that works on a copy takes an EngineString
// by value (the copy constructor copies the characters); one that changes the caller's variable takes
// it by reference.
//
// A text may hold NUL bytes inside its length (SetCharAt makes them). Counted operations (Assign,
// Append, the copy constructor) copy them, and so does Reserve's renewal; AppendText reads a C string
// and appends behind the first NUL.
#pragma once

#include <cstdint>

class EngineString {
 public:
  EngineString() noexcept;
  EngineString(const EngineString& other);  // as CopyOf
  EngineString(EngineString&& other) noexcept;
  EngineString& operator=(const EngineString& other) { return Assign(other); }
  EngineString& operator=(EngineString&& other) noexcept;
  ~EngineString();

  static EngineString FromText(const char* s);
  static EngineString CopyOf(const EngineString& other);
  static EngineString FromInt(int32_t v);
  static EngineString FromDouble(double v);
  static EngineString FromFloat(float v);

  // Storage. WritableBuffer hands out the buffer for a writer that fills it itself; the writer then
  // calls RecountLength (or Truncate where its data ends).
  void Reserve(uint32_t n);
  char* WritableBuffer(uint32_t n);
  void RecountLength();
  void Truncate(uint32_t n);

  EngineString& AssignText(const char* s);
  EngineString& Assign(const EngineString& other);
  EngineString& AssignTextExact(const char* s);  // capacity exactly strlen(s) + 1
  EngineString& Append(const EngineString& other);
  EngineString& AppendText(const char* s);
  EngineString& AssignInt(int32_t v);
  EngineString& AssignDouble(double v);
  EngineString& AssignFloat(float v);

  // The text as a C string; "" whenever the length is 0.
  const char* Text() const;
  uint32_t Length() const { return length; }
  double LengthValue() const { return static_cast<double>(length); }
  uint32_t Capacity() const { return capacity; }
  // The buffer itself, for counted access to all `length` bytes; never null while the value lives.
  const char* Bytes() const { return text; }
  // The characters read as a number by strtod; 0 when the text does not start with one.
  double ToNumber() const;

  // Writes one character inside the current length; used by the text built-ins.
  void SetByte(uint32_t pos, char c) {
    if (pos < length) text[pos] = c;
  }
  // Drops the characters from position n on, overwriting them with NUL; nothing when n >= length.
  void Shorten(uint32_t n);

 private:
  void Release();
  void StoreCounted(const char* src, uint32_t n);

  char* text;
  uint32_t capacity;
  uint32_t length;
};
