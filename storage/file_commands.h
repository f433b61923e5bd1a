// The game language's commands on whole files and folders: existence, size, copy, delete, the
// working directory and a filtered listing of it. Files are found with the case-insensitive open;
// the media container is not consulted. None of these ends the program: failures show in the result
// or in the message of FileHandle::Save.
#pragma once

#include "runtime/arrays.h"
#include "runtime/engine_string.h"

double FileExists(const EngineString& name);
// The size in bytes, 0.0 when the file cannot be opened.
double FileSizeOf(const EngineString& name);
// Copies in 4096-byte chunks; a missing source leaves the destination alone, and so does a copy
// that cannot be completed (with the message of FileHandle::Save, which says what an old
// destination keeps). A destination that is the source itself (by any spelling the open would
// take) is left as it is.
void DuplicateFile(const EngineString& source, const EngineString& destination);
void EraseFile(const EngineString& name);
// Prints "chdir("<dir>") = 1|0"; 1.0 on success.
double ChangeDirectory(const EngineString& directory);
// The working directory with '/' separators, ending in '/'.
EngineString QueryCurrentDirectory();
// Lists the working directory into `names`: every folder (unfiltered, "." and ".." among them), then
// every other entry whose name matches `pattern`, each group in listing order. Returns
// file count + 65536 * folder count.
double ListDirectory(const EngineString& pattern, StringArray& names);
bool DirectoryExists(const EngineString& path);
// '*' matches any run (dots too), '?' any one character but '.', everything else itself without
// regard to ASCII case; only the last '*' is remembered.
bool WildcardMatch(const char* pattern, const char* name);
