#include "runtime/engine_string.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "runtime/allocation.h"

namespace {

// The one shared empty buffer. It is never written: every store first reserves, and reserving on a
// value without storage always allocates.
const char SharedEmptyText[1] = {0};

char* SharedEmpty() { return const_cast<char*>(SharedEmptyText); }

// Room for n characters and the NUL, in 512-byte steps.
uint32_t GrownCapacity(uint32_t n) {
  // Not representable in the 32-bit capacity: the same as an exhausted allocator.
  if (n >= 0xFFFFFE00u) OutOfStorage();
  return (n & ~511u) + 512u;
}

// Length of a C string inside a buffer of cap bytes, never reading past it.
uint32_t BoundedLength(const char* s, uint32_t cap) {
  const void* nul = std::memchr(s, 0, cap);
  return nul ? static_cast<uint32_t>(static_cast<const char*>(nul) - s) : cap;
}

}  // namespace

EngineString::EngineString() noexcept : text(SharedEmpty()), capacity(0), length(0) {}

EngineString::EngineString(const EngineString& other) : EngineString() {
  StoreCounted(other.text, other.length);
}

EngineString::EngineString(EngineString&& other) noexcept
    : text(other.text), capacity(other.capacity), length(other.length) {
  other.text = SharedEmpty();
  other.capacity = 0;
  other.length = 0;
}

EngineString& EngineString::operator=(EngineString&& other) noexcept {
  if (this != &other) {
    Release();
    text = std::exchange(other.text, SharedEmpty());
    capacity = std::exchange(other.capacity, 0u);
    length = std::exchange(other.length, 0u);
  }
  return *this;
}

EngineString::~EngineString() {
  Release();
  text = nullptr;
  capacity = 0;
  length = 0;
}

void EngineString::Release() {
  if (text != nullptr && text != SharedEmptyText) delete[] text;
}

EngineString EngineString::FromText(const char* s) {
  EngineString r;
  r.AssignText(s);
  return r;
}

EngineString EngineString::CopyOf(const EngineString& other) { return EngineString(other); }

void EngineString::Reserve(uint32_t n) {
  if (capacity > n) return;
  const uint32_t newCapacity = GrownCapacity(n);
  // Zero-filled, so that bytes no store has reached read as NUL rather than as leftovers.
  char* fresh = NewZeroedArray<char>(newCapacity);
  if (text != nullptr && text != SharedEmptyText) {
    // Every counted byte survives, NULs inside the text included; a writer that filled the buffer
    // without recounting keeps its text up to the first NUL.
    const uint32_t keep = std::max(length, BoundedLength(text, capacity));
    std::memcpy(fresh, text, keep);
    delete[] text;
  }
  text = fresh;
  capacity = newCapacity;
}

char* EngineString::WritableBuffer(uint32_t n) {
  Reserve(n);
  return text;
}

void EngineString::RecountLength() { length = capacity == 0 ? 0 : BoundedLength(text, capacity); }

void EngineString::Truncate(uint32_t n) {
  // Only inside the value's own storage; a position beyond it leaves the buffer alone.
  if (n < capacity) text[n] = 0;
  RecountLength();
}

void EngineString::StoreCounted(const char* src, uint32_t n) {
  Reserve(n);
  std::memmove(text, src, n);
  text[n] = 0;
  length = n;
}

EngineString& EngineString::AssignText(const char* s) {
  // s may lie inside this value's own buffer; then it fits, Reserve keeps the buffer, and memmove
  // copes with the overlap.
  StoreCounted(s, static_cast<uint32_t>(std::strlen(s)));
  return *this;
}

EngineString& EngineString::Assign(const EngineString& other) {
  if (this != &other) StoreCounted(other.text, other.length);
  return *this;
}

EngineString& EngineString::AssignTextExact(const char* s) {
  const uint32_t n = static_cast<uint32_t>(std::strlen(s));
  char* fresh = NewArray<char>(static_cast<size_t>(n) + 1);
  std::memcpy(fresh, s, static_cast<size_t>(n) + 1);
  Release();
  text = fresh;
  capacity = n + 1;
  length = n;
  return *this;
}

EngineString& EngineString::Append(const EngineString& other) {
  const uint32_t added = other.length;
  const uint32_t oldLength = length;
  const uint32_t newLength = oldLength + added;
  if (newLength < oldLength) GrownCapacity(0xFFFFFFFFu);  // 4 GB texts: out of memory
  Reserve(newLength);
  // After Reserve, other.text is this buffer again when other is this value.
  std::memmove(text + oldLength, other.text, added);
  text[newLength] = 0;
  length = newLength;
  return *this;
}

EngineString& EngineString::AppendText(const char* s) {
  const uint32_t added = static_cast<uint32_t>(std::strlen(s));
  // A text taken from this value's own buffer must outlive the renewal of that buffer.
  char* keep = nullptr;
  if (capacity != 0 && s >= text && s < text + capacity) {
    keep = NewArray<char>(static_cast<size_t>(added) + 1);
    std::memcpy(keep, s, static_cast<size_t>(added) + 1);
    s = keep;
  }
  const uint32_t newLength = length + added;
  if (newLength < length) GrownCapacity(0xFFFFFFFFu);
  Reserve(newLength);
  length = newLength;
  // Behind the first NUL; for a text without inner NULs that is its end. It always fits: the first
  // NUL lies at or before the old length.
  uint32_t at = BoundedLength(text, capacity);
  if (at > length - added) at = length - added;
  char* end = text + at;
  std::memcpy(end, s, static_cast<size_t>(added) + 1);
  delete[] keep;
  return *this;
}

void EngineString::Shorten(uint32_t n) {
  if (n >= length) return;
  std::memset(text + n, 0, length - n);
  length = n;
}

const char* EngineString::Text() const { return length != 0 ? text : ""; }
