// The packed media container (".tkb") and the media lookup.
//
// Every loader of a media file asks ResolveMediaPath for a path to open: the plain file wins when it
// opens; otherwise the container entry named like the request's last path component (ASCII case
// ignored) is decoded and written as a temporary file into the extraction directory (the memory
// card), and that file's path is returned.
//
// Container layout, all integers int32 little-endian:
//   entry data ...   each: int32 uncompressed length + LZO1X stream (PackCodec's LZO mode)
//   directory        records {u8 name length (0 ends), name bytes, int32 data offset, int32 size}
//   trailer          the last 7 bytes: "tkB" and the directory offset
// A negative directory offset counts, with every data offset, from the end of the file.
//
// A PackSlot holds one container's settings and owns at most one temporary file: the one its last
// successful lookup wrote, which its next lookup, SetPackContainers and release delete. Every lookup
// opens the container and reads its trailer; outside a MediaLoadScope it scans the directory afresh,
// within one the directory read once for the scope serves it (see media_container.cpp).
//
// Within a MediaLoadScope, and only there, a slot also keeps where its file came from and how the
// file stood once written: the container file's device, inode, size and modification and change
// times, the entry's position and stored size, and the same five of the file. A lookup in that
// scope that finds the same entry of the same container, while the file still stands as written
// under the path the entry gives, returns that file again instead of deleting, unpacking and
// writing it anew: the same path, bytes and messages, and the file exists after each lookup exactly
// when it would have. Until the lookup knows, the file stays where it is, and the lookup's opens
// find what they would have found had it gone first: a name or container path that could reach it
// (its name in any letter case, or a link to it under the name given) deletes it first, and a link
// to it matched under another letter case opens nothing.
#pragma once

#include <cstdint>

#include "runtime/engine_string.h"

// A file as stat reports it: which file, and how it stands (times in nanoseconds).
struct FileStamp {
  uint64_t device = 0, inode = 0;
  int64_t size = 0, modified = 0, changed = 0;
  bool operator==(const FileStamp&) const = default;
};

struct PackSlot {
  uint8_t enabled = 1;
  EngineString containerPath;
  EngineString lastExtracted;
  // Where lastExtracted came from, in the load scope that wrote it (scope 0: none).
  struct Source {
    uint64_t scope = 0;
    FileStamp container;
    int64_t entryStart = 0;  // from the start of the container
    int32_t storedSize = 0;
    FileStamp file;
  } source;
};

// The span of one load that looks up many names: a scene file asks for up to 4096 pictures and as
// many meshes, and every key it lacks reads as one name, which the container may hold. A scope
// opened while another is open does nothing. As with kept folder listings, the container and the
// extracted file are taken to stand while the load lasts unless their stamps change; a change by
// another program that leaves them as they were (the same size, within the file system's time
// resolution) is seen only by the next load.
class MediaLoadScope {
 public:
  MediaLoadScope();
  ~MediaLoadScope();
  MediaLoadScope(const MediaLoadScope&) = delete;
  MediaLoadScope& operator=(const MediaLoadScope&) = delete;

 private:
  bool owner = false;
};

// What a reader opening a path with the case-insensitive open would read, known without reading
// it: the file reached, by its device and inode, with its stamp; or, for the file the slot's lookup
// unpacked in the open MediaLoadScope while it still stands as written, the container entry it
// holds, whose bytes are the same whatever file they are written to (a file the lookup deletes and
// writes anew, even on the inode of another it deleted, is known by what it holds).
struct MediaIdentity {
  FileStamp file;           // the file reached, or the container
  int64_t entryStart = -1;  // the entry's position in the container; -1 for a file of its own
  int32_t storedSize = 0;
  bool operator==(const MediaIdentity&) const = default;
};

// The identity of what fopen_case(path, "rb") opens, for the slot's lookups (null: none); false
// when the open would find no file. Prints nothing.
bool IdentifyMedia(const PackSlot* slot, const char* path, MediaIdentity* identity);

// Start-up creates both (secondary first) and shutdown releases them; null outside that span.
// Every lookup searches the primary; the secondary is set and released but never searched.
extern PackSlot* PrimaryPackSlot;
extern PackSlot* SecondaryPackSlot;

// True with the path to open in `path`, else false. `name` and `path` may be one text. After a
// failure, `path` is empty for an empty name and for an entry that is missing or cannot be unpacked, else
// left as it was. A null slot behaves as a disabled one.
bool ResolveMediaPath(PackSlot* slot, const EngineString& name, EngineString& path);

// The container command: resets each slot (deleting its temporary file) and sets its container
// path; an empty text gives an empty path.
void SetPackContainers(const EngineString& primary, const EngineString& secondary);

// Engine start-up and shutdown: allocate both slots and point them at `folder`; reset and delete
// both, secondary first.
void CreatePackSlots(const EngineString& folder);
void ReleasePackSlots();

// The folder temporary files are written to, ending in '/'. The setting's default is the console's
// memory card "/mnt/sd/", placed by the console stand-in on a PC.
extern const char* const kDefaultExtractDirectory;
const EngineString& ExtractDirectory();
void SetExtractDirectory(const char* folder);
