// The line-file cache: a text file addressed as up to 256 lines of up to 1024 bytes.
//
// One file is held at a time, under the name exactly as the last command gave it. Every command
// names its file; naming another (by exact spelling) writes the cached one back when it was changed
// and loads the other through the media lookup. Written back, every line ends in CR LF, and it goes
// to the name as given, so a file first read from the container becomes a plain file.
//
// These commands record runtime errors without ending the program: 7 for a line number outside
// 0..255, 3 for a file that cannot be loaded (its name then stays cached, empty, so later commands
// answer "NO_DATA" and a set creates the file).
#pragma once

#include <cstdint>

#include "runtime/engine_string.h"

inline constexpr int32_t kLineFileLines = 256;
inline constexpr int32_t kLineFileLineBytes = 1024;

struct LineFileCacheRecord {
  EngineString fileName;  // empty when no file is cached
  // Each slot holds up to 1024 bytes and always a terminator after them.
  char lines[kLineFileLines][kLineFileLineBytes + 1];
  int32_t highest;  // index of the highest line holding data, 0 when empty
  uint8_t dirty;
};

extern LineFileCacheRecord LineFileCache;

// Makes the cache hold the named file (null: none). Returns 0, or 3 when it could not be loaded.
int32_t SwitchLineFile(const char* name);
void SetLineText(const EngineString& name, double line, const EngineString& text);
void SetLineNumber(const EngineString& name, double line, double number);
// The line without trailing control bytes, "NO_DATA" for an empty or out-of-range line, "NO_FILE"
// when the file could not be loaded.
EngineString GetLineText(const EngineString& name, double line);
double GetLineNumber(const EngineString& name, double line);

// At exit: writes back a changed file and empties the cache.
void FlushLineFileAtExit();
