// The engine's line reader, shared by the file channels, the INI parser and the line-file cache.
//
// Reads 64 bytes at a time, at most 1024 bytes for one line. LF ends a line and a CR just before it
// is dropped; a read that comes up short ends the line at the end of the data; without a line end
// after 1024 bytes the line is those bytes and the rest comes with the next call. The bytes read
// beyond the LF are sought back over, and `position` follows every read and seek. The text ends at
// its first zero byte.
#pragma once

#include "runtime/engine_string.h"
#include "storage/file_handle.h"

inline constexpr uint32_t kMaxLineBytes = 1024;

// False (and an empty line) when the file is already at its end.
bool ReadEngineLine(FileHandle& file, EngineString& line);
