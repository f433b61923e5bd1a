// The engine's way of opening files by name: fopen_case and the open-file record FileHandle.
//
// Games name their files in whatever letter case their authors typed, while the files on the card
// may carry another. fopen_case is fopen that, when the exact name cannot be opened, looks through
// the file's directory for an entry whose name equals the last path component without regard to
// ASCII letter case. Only the last component is matched that way; directories must be spelled
// right. Every miss prints its trace lines on standard output.
//
// FileHandle {file, size, position} owns its stream: closing, reopening or destroying the record
// closes the stream first and clears all three fields. `size` is measured by OpenRead (0 otherwise);
// `position` is 0 after every open and only the file-channel getters advance it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

// Only regular files (or links to them) are opened, in any mode, and the open never waits: a
// device, a pipe or a folder under the name gives null as a missing file does.
std::FILE* fopen_case(const char* path, const char* mode);

// Deletes what lies at `path` before it is written anew, when that is a regular file or a link;
// a device, a pipe or a folder is left where it is (the open that follows then fails).
bool RemoveForWriting(const char* path);

struct FileHandle {
  std::FILE* file = nullptr;
  uint32_t size = 0;
  uint32_t position = 0;

  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Close(); }

  // fopen_case with "rb", then the size measured.
  bool OpenRead(const char* path);
  // Deletes a file or link at `path` first (RemoveForWriting), then fopen_case with "wb", then
  // plain open; prints "can't write to file: <path>" when neither gives a stream.
  bool OpenWrite(const char* path);
  void Close();
};

// The entries fopen_case would consider for `path` when the exact name is missing: each entry of
// the path's folder whose name equals the last component without regard to case, in listing order,
// given as the path fopen_case would open. Prints nothing; `visit` returns false to stop. For
// writers that must know beforehand which existing file an open may hit.
void ForEachCaseAlias(const char* path, const std::function<bool(const char* alias)>& visit);
