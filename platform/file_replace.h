// Replacing a file whole: the one way every writer of the program puts a new file in an old one's
// place (the engine's saves, mesh files, downloads, the stand-in's frames).
//
// The new bytes go to a temporary file beside the old one: its name plus '.' and six random
// characters, or "qbw." and six when the name leaves no room for seven more characters. Once every
// byte, the flush and a sync of the file went through, the temporary takes the old file's name and
// the folder is synced: the console keeps its files on a FAT card, where a power cut after an
// unsynced rename can leave the new name over data never written. A write that fails or is given
// up leaves the old file as it was and no temporary file.
//
// What stands under the name decides:
// - a regular file is replaced, and the new file keeps its permission bits;
// - a link is replaced by the new file, never written through;
// - nothing: the new file gets 0666 under the umask, as fopen gives it;
// - a folder, pipe, device or socket is never replaced and never opened, so nothing waits on it.
// Where no temporary file can be made (a folder that lets us write its files but make none), the
// old file is rewritten in place from Begin on, since there is no other way to write it: then a
// failure on the way can cost its old bytes. A writer that must never cost them (one whose bytes
// come from elsewhere and may stop coming) asks Begin to fail there instead. Where the rename is
// refused (a shared folder with the sticky bit, the file another user's), the finished temporary
// file is copied over the old one for every writer: the new bytes are all known by then, the part
// beyond the old file's length is written first, so a full disk stops the copy before an old byte
// changes, and only a failing medium can still leave the old file partly rewritten.
//
// Prints nothing; every failure leaves errno saying why (EISDIR for a folder under the name,
// EEXIST for a pipe, device or socket there). Used on the console too.
#pragma once

#include <cstdio>
#include <string>

class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement() { Abandon(); }

  // kUnsynced leaves out both syncs, for files no power cut can concern (the PC stand-in's frames,
  // which would take twice as long to write).
  enum class Durability { kSynced, kUnsynced };
  // What Begin does where no temporary file can be made: rewrite the old file in place, or fail
  // (EACCES) so that no failure of the write can touch the old file.
  enum class NoTemporary { kRewriteInPlace, kFail };

  // Begins replacing `path` (an unfinished replacement before it is given up): the stream the new
  // bytes go to, owned by this object, or null.
  std::FILE* Begin(const char* path, Durability durability = Durability::kSynced,
                   NoTemporary noTemporary = NoTemporary::kRewriteInPlace);
  // Ends the replacement: true when the stream saw no error, the flush, the sync and the close went
  // through and the new bytes stand under the name. Otherwise the temporary file goes and false.
  // Without a replacement under way: false.
  bool Commit();
  // Gives the replacement up, if one is under way: the temporary file goes, the old file stays (one
  // rewritten in place keeps what was written so far). False when closing the stream failed.
  bool Abandon();

  std::FILE* Stream() const { return stream_; }
  // The old file itself is being rewritten, no temporary file stands beside it.
  bool InPlace() const { return stream_ != nullptr && temporary_.empty(); }

 private:
  std::FILE* stream_ = nullptr;
  std::string target_;
  std::string temporary_;
  bool synced_ = true;
};
