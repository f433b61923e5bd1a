// Replacing a file whole: the one way every writer of the program puts a new file in an old one's
// place (the engine's saves, mesh files, downloads, the stand-in's frames).
//
// The new bytes go to a temporary file beside the old one: its name plus '.' and six random
// characters, or "qbw." and six when the name leaves no room for seven more characters, made and
// renamed relative to the folder (so that a path just short of PATH_MAX can be replaced too). Once
// every byte, the flush and a sync of the file went through, the temporary takes the old file's
// name and the folder is synced: the console keeps its files on a FAT card, where a power cut after
// an unsynced rename can leave the new name over data never written. A failure of any kind before
// the rename, and a kill, leave the old file as it was (a kill also leaves the temporary file).
//
// What stands under the name decides:
// - a regular file is replaced, and the new file keeps its permission bits;
// - a link is replaced by the new file, never written through;
// - nothing: the new file gets 0666 under the umask, as fopen gives it;
// - a folder, pipe, device or socket is never replaced and never opened, so nothing waits on it.
//
// Two folders keep a writer from renaming over an old regular file, which is then rewritten in
// place, with every byte of the new file known beforehand:
// - a shared folder with the sticky bit, where the file is another user's (the rename is refused):
//   the finished temporary file is copied over the old one, for every writer;
// - a folder that allows no new file, holding a file that may be written: only Replace does it,
//   running its writer twice. Begin's stream gives its bytes once, as they are made, and there is
//   no rewriting the old file with them safely: Begin fails there (EACCES).
// The rewrite writes the bytes beyond the old file's length first, then takes room for every byte
// before them (the holes of a sparse file need room too), then writes the bytes over the old ones
// and cuts the file to the new length. A full disk, a file-size limit or a failed write stops the
// first two steps, and the file is cut back to its old length: the old file stays as it was. A
// kill in them leaves the old bytes followed by part of the new file's end. In the last step a
// kill, a failing medium or a writer whose second run fails leaves old and new bytes mixed.
//
// Prints nothing; every failure leaves errno saying why (EISDIR for a folder under the name,
// EEXIST for a pipe, device or socket there). Used on the console too.
#pragma once

#include <cstdio>
#include <functional>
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
  // Where no temporary file can be made, Begin fails (EACCES), so that no failure of a stream's
  // write can touch the old file; the callers that rely on it say so.
  enum class NoTemporary { kFail };
  // Puts the new file's bytes to the stream given; false when it could not (errno says why when it
  // knows). Run twice where the old file is rewritten in place: it must put the same bytes each
  // time.
  using Writer = std::function<bool(std::FILE*)>;

  // Begins replacing `path` (an unfinished replacement before it is given up): the stream the new
  // bytes go to, owned by this object, or null.
  std::FILE* Begin(const char* path, Durability durability = Durability::kSynced,
                   NoTemporary noTemporary = NoTemporary::kFail);
  // Ends the replacement: true when the stream saw no error, the flush, the sync and the close went
  // through and the new bytes stand under the name. Otherwise the temporary file goes and false.
  // Without a replacement under way: false.
  bool Commit();
  // Gives the replacement up, if one is under way: the temporary file goes, the old file stays.
  // False when closing the stream failed.
  bool Abandon();

  // The whole replacement for a writer that can make its bytes more than once: as Begin, `write`
  // and Commit, but where no temporary file can be made beside an old regular file that may be
  // written, that file is rewritten in place. True when the new bytes stand under the name.
  bool Replace(const char* path, const Writer& write, Durability durability = Durability::kSynced);

  std::FILE* Stream() const { return stream_; }

 private:
  // Closes the folder and deletes the temporary file, if any is left.
  void Release();

  std::FILE* stream_ = nullptr;
  int folder_ = -1;        // the target's folder, while a replacement is under way
  std::string name_;       // the target's name in it
  std::string temporary_;  // the temporary file's name in it
  bool synced_ = true;
};
