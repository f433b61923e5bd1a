#include "storage/line_file_cache.h"

#include <cstdio>
#include <cstring>

#include "runtime/numeric.h"
#include "runtime/program.h"
#include "storage/file_handle.h"
#include "storage/line_reader.h"
#include "storage/media_container.h"

namespace {

// Slot n's text; a full slot holds 1024 bytes and is never read past.
size_t SlotLength(int32_t n) { return strnlen(LineFileCache.lines[n], kLineFileLineBytes); }

// Copies at most 1024 bytes and stops at the text's first zero byte; the terminator goes at index
// length, which the slot's 1025th byte allows.
void StoreLine(int32_t n, const char* text) {
  const size_t length = strnlen(text, kLineFileLineBytes);
  std::memcpy(LineFileCache.lines[n], text, length);
  LineFileCache.lines[n][length] = 0;
}

void WriteBack() {
  FileHandle out;
  out.Save(LineFileCache.fileName.Text(), [](std::FILE* f) {
    bool ok = true;
    // Every slot from 0 to highest is written, so unset slots below highest become empty lines;
    // the loop stops at the first short write, and Save then gets false.
    for (int32_t n = 0; ok && n <= LineFileCache.highest; ++n) {
      const size_t length = SlotLength(n);
      ok = std::fwrite(LineFileCache.lines[n], 1, length, f) == length &&
           std::fwrite("\r\n", 1, 2, f) == 2;
    }
    return ok;
  });
}

void Empty() {
  std::memset(LineFileCache.lines, 0, sizeof LineFileCache.lines);
  LineFileCache.dirty = 0;
  LineFileCache.highest = 0;
  LineFileCache.fileName = EngineString();
}

int32_t LoadFailed() {
  RecordError(kErrorFileIo);
  return 3;
}

bool InRange(int32_t n) { return n >= 0 && n < kLineFileLines; }

}  // namespace

int32_t SwitchLineFile(const char* name) {
  // A name equal to the cached one, including one whose load failed, leaves the cache as it is and
  // answers 0.
  if (name != nullptr && std::strcmp(name, LineFileCache.fileName.Text()) == 0) return 0;
  // This must come before Empty, or the changes would be lost.
  if (LineFileCache.fileName.Length() > 0 && LineFileCache.dirty != 0) WriteBack();
  Empty();
  if (name == nullptr) return 0;

  LineFileCache.fileName.AssignText(name);
  EngineString path;
  if (!ResolveMediaPath(PrimaryPackSlot, LineFileCache.fileName, path)) return LoadFailed();
  FileHandle file;
  if (!file.OpenRead(path.Text())) return LoadFailed();
  EngineString line;
  for (int32_t n = 0; n < kLineFileLines && ReadEngineLine(file, line); ++n) {
    StoreLine(n, line.Text());
    LineFileCache.highest = n;
  }
  return 0;
}

void SetLineText(const EngineString& name, double line, const EngineString& text) {
  const int32_t n = ToInt32(line);
  // The range is checked before switching files, so an out-of-range line leaves the cached file in
  // place.
  if (!InRange(n)) {
    RecordError(kErrorStorage);
    return;
  }
  SwitchLineFile(name.Text());
  // A longer text keeps its first 1024 bytes, as much as a line read from a file can hold.
  StoreLine(n, text.Text());
  if (n > LineFileCache.highest) LineFileCache.highest = n;
  LineFileCache.dirty = 1;
}

void SetLineNumber(const EngineString& name, double line, double number) {
  SetLineText(name, line, EngineString::FromDouble(number));
}

EngineString GetLineText(const EngineString& name, double line) {
  const int32_t n = ToInt32(line);
  if (!InRange(n)) {
    RecordError(kErrorStorage);
    return EngineString::FromText("NO_DATA");
  }
  if (SwitchLineFile(name.Text()) != 0) return EngineString::FromText("NO_FILE");
  size_t length = SlotLength(n);
  // Trailing bytes 0 through 31 are dropped; for example, "12\r\t" gives "12".
  while (length > 0 && static_cast<unsigned char>(LineFileCache.lines[n][length - 1]) <= 31)
    --length;
  if (length == 0) return EngineString::FromText("NO_DATA");
  EngineString text;
  char* buffer = text.WritableBuffer(static_cast<uint32_t>(length));
  std::memcpy(buffer, LineFileCache.lines[n], length);
  buffer[length] = 0;
  text.RecountLength();
  return text;
}

double GetLineNumber(const EngineString& name, double line) {
  return GetLineText(name, line).ToNumber();
}

void FlushLineFileAtExit() { SwitchLineFile(nullptr); }
