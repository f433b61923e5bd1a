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
// successful lookup wrote, which its next lookup, SetPackContainers and release delete. Nothing
// about the container is cached between lookups.
#pragma once

#include <cstdint>

#include "runtime/engine_string.h"

struct PackSlot {
  uint8_t enabled = 1;
  EngineString containerPath;
  EngineString lastExtracted;
};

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
