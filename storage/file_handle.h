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
//
// A file written anew goes through FileReplacement (platform/file_replace.h), which says exactly
// what each way of writing keeps when it fails or is killed. In short: the bytes go into a
// temporary file beside the old one, which takes its place only once every byte, the flush and the
// sync went through, so a full disk, a failed write or a kill leaves the old file as it was. Where
// the old file must be rewritten in place instead (a shared sticky folder, or a folder that allows
// no new file, for Save alone), a full disk or a file-size limit still stops the save before an
// old byte changes, but a kill on the way, or a failing medium, can leave old and new bytes mixed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/file_replace.h"

struct stat;

// Only regular files (or links to them) are opened, in any mode, and the open never waits: a
// device, a pipe or a folder under the name gives null as a missing file does.
std::FILE* fopen_case(const char* path, const char* mode);

// The file fopen_case(path, "rb") would open, as fstat describes it, found without a line printed
// and without a byte read; false when it would open none.
bool StatCaseOpen(const char* path, struct stat* st);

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

  // What a write anew prints: the trace lines of the case-insensitive open and "can't write to
  // file: <path>" on failure, or nothing, for callers whose messages are their own.
  enum class WriteTrace { kTraced, kQuiet };

  // fopen_case with "rb", then the size measured.
  bool OpenRead(const char* path);
  // Writes `path` anew with the bytes `write` puts to the stream it is given: true when they all
  // stand under the name. The file replaced is the one the case-insensitive open would write to:
  // the exact name when anything stands there, else the first entry matching it without regard to
  // case when that is a file, else the name itself. Where no temporary file can be made beside an
  // old file that may be written, that file is rewritten in place and `write` runs twice, so it
  // must put the same bytes each time. Prints the trace lines of a write open, and "can't write to
  // file: <path>" when the file could not be written; a folder, pipe or device under the name is
  // never replaced and never waited on.
  bool Save(const char* path, const FileReplacement::Writer& write,
            WriteTrace trace = WriteTrace::kTraced);
  // Begins writing `path` anew, for a writer whose bytes come once, as they are made (a download):
  // the file replaced and the lines printed are Save's. Until FinishWrite the bytes go to the
  // temporary file; where none can be made the open fails, never rewriting the old file.
  bool OpenWrite(const char* path, WriteTrace trace = WriteTrace::kTraced,
                 FileReplacement::NoTemporary noTemporary = FileReplacement::NoTemporary::kFail);
  // Ends a write begun by OpenWrite: true when `complete`, every write, the flush, the sync and the
  // close succeeded and the new file has taken the old one's place, with the old one's permission
  // bits. Otherwise the temporary file goes, the old file stays, and "can't write to file: <path>"
  // is printed (when traced).
  bool FinishWrite(bool complete = true);
  // Writes straight into `path`, for a file channel: it stays open across commands, and the program
  // sees the file emptied at the open and growing as it is written. A file or link at `path` is
  // deleted (RemoveForWriting), then fopen_case with "wb", then plain open; prints "can't write to
  // file: <path>" when neither gives a stream.
  bool OpenWriteInPlace(const char* path);
  // False when buffered bytes could not be written or the close failed. A write begun by OpenWrite
  // and not finished is given up: its temporary file goes and the old file stays.
  bool Close();

 private:
  bool ResolveWrite(const char* path, bool traced, std::string& replaced, bool& aliasTried);

  // While OpenWrite's write is under way: the path as given (for the message), whether it speaks,
  // and the replacement, which owns `file` until FinishWrite.
  std::string writePath;
  bool writeTraced = true;
  FileReplacement replacement;
};

// The entries fopen_case would consider for `path` when the exact name is missing: each entry of
// the path's folder whose name equals the last component without regard to case, in listing order,
// given as the path fopen_case would open. Prints nothing; `visit` returns false to stop. For
// writers that must know beforehand which existing file an open may hit.
void ForEachCaseAlias(const char* path, const std::function<bool(const char* alias)>& visit);
