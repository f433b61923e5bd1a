#include "storage/media_container.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/host_paths.h"
#include "runtime/allocation.h"
#include "runtime/byte_order.h"
#include "storage/ascii_text.h"
#include "storage/file_handle.h"
#include "storage/folder_listing.h"
#include "storage/pack_codec.h"

PackSlot* PrimaryPackSlot = nullptr;
PackSlot* SecondaryPackSlot = nullptr;

const char* const kDefaultExtractDirectory = "/mnt/sd/";

namespace {

// Built before main, so that it outlives every at-exit handler; filled on first use, when the
// stand-in creates its folder.
EngineString extractDirectory;

EngineString& ExtractDirectorySetting() {
  if (extractDirectory.Length() == 0) {
    extractDirectory.AssignText(HostDirectory(kDefaultExtractDirectory).c_str());
  }
  return extractDirectory;
}

// The open MediaLoadScope's number, 0 while none is open; each scope gets a new one, so that what
// a slot kept in one load never serves the next.
uint64_t openScope = 0;
uint64_t scopesOpened = 0;

void ForgetLastExtracted(PackSlot& slot) {
  if (slot.lastExtracted.Length() > 0) std::remove(slot.lastExtracted.Text());
  slot.lastExtracted = EngineString();
  slot.source = PackSlot::Source();
}

void ResetSlot(PackSlot& slot) {
  slot.enabled = 1;
  ForgetLastExtracted(slot);
  slot.containerPath = EngineString();
}

int64_t Nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

FileStamp StampOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

bool SameFile(const struct stat& st, const FileStamp& stamp) {
  return static_cast<uint64_t>(st.st_dev) == stamp.device &&
         static_cast<uint64_t>(st.st_ino) == stamp.inode;
}

bool ReadInt32(std::FILE* f, int32_t* value) {
  uint8_t b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *value = static_cast<int32_t>(LoadLe32(b));
  return true;
}

bool StatOpen(std::FILE* f, struct stat* st) { return fstat(fileno(f), st) == 0; }

bool SeekTo(std::FILE* f, int64_t position) {
  return position >= 0 && std::fseek(f, static_cast<long>(position), SEEK_SET) == 0;
}

// The text after the last '/' or '\\'.
const char* LastComponent(const char* name) {
  const char* last = name;
  for (const char* p = name; *p != 0; ++p) {
    if (*p == '/' || *p == '\\') last = p + 1;
  }
  return last;
}

// The slot's last file through one lookup. The lookup's first step deletes it, unless the lookup
// may return it again (see the header): then it stands until the lookup knows, and goes when the
// lookup returns anything else.
class LastFile {
 public:
  LastFile(PackSlot* slot, const EngineString& name) : slot(slot) {
    if (slot == nullptr || slot->lastExtracted.Length() == 0) return;
    // A reader may resolve again a path it got from this slot; that file is its own input.
    if (std::strcmp(slot->lastExtracted.Text(), name.Text()) == 0) return;
    held = MayReturnAgain(name);
    if (!held) ForgetLastExtracted(*slot);
  }
  ~LastFile() { Drop(); }
  LastFile(const LastFile&) = delete;
  LastFile& operator=(const LastFile&) = delete;

  bool Held() const { return held; }
  // Whether an open by the case-insensitive open reached the held file where it would have found
  // nothing had the file gone first. Only a link to it, matched under another letter case, can:
  // the file goes now, and that open counts as failed, after the very lines it prints either way.
  bool Reached(std::FILE* f) {
    struct stat st;
    if (!held || !StatOpen(f, &st) || !SameFile(st, slot->source.file)) return false;
    Drop();
    return StatOpen(f, &st) && st.st_nlink == 0;
  }
  void Drop() {
    if (held) ForgetLastExtracted(*slot);
    held = false;
  }
  // Returned again: it stays the slot's file.
  void Keep() { held = false; }

 private:
  bool MayReturnAgain(const EngineString& name) const {
    if (openScope == 0 || slot->source.scope != openScope) return false;
    struct stat st;
    if (lstat(slot->lastExtracted.Text(), &st) != 0 || !S_ISREG(st.st_mode) ||
        StampOf(st) != slot->source.file) {
      return false;
    }
    // The lookup opens these names; had the file gone first, neither could have reached it.
    const char* own = LastComponent(slot->lastExtracted.Text());
    for (const EngineString* other :
         {&name, static_cast<const EngineString*>(&slot->containerPath)}) {
      if (EqualsIgnoringCase(LastComponent(other->Text()), own)) return false;
      if (stat(other->Text(), &st) == 0 && SameFile(st, slot->source.file)) return false;
    }
    return true;
  }

  PackSlot* slot;
  bool held = false;
};

struct DirectoryEntry {
  char name[256];  // up to its first zero byte
  int32_t dataOffset;
  int32_t storedSize;
};

enum class Lookup { kFound, kMissing, kWrongMagic };

// The directory record at the file's position, with the bytes it takes; 0 at the directory's end
// (a zero length, the file's end, or a record cut short).
int ReadRecord(std::FILE* f, DirectoryEntry* entry) {
  const int length = std::fgetc(f);
  if (length == EOF || length == 0) return 0;
  if (std::fread(entry->name, 1, static_cast<size_t>(length), f) != static_cast<size_t>(length))
    return 0;
  entry->name[length] = 0;
  if (!ReadInt32(f, &entry->dataOffset) || !ReadInt32(f, &entry->storedSize)) return 0;
  return 1 + length + 8;
}

// A load's many lookups, most of them of names the container lacks, would each read its whole
// directory (100,000 records made a scene of 8192 names take minutes). Within a load scope the
// directory is read once and kept as each record's position beside the hash of its name folded to
// lower case, 8 bytes a record, sorted: a lookup reads only the records whose hash its name shares,
// the first that matches found as a scan finds it. A directory of more records than the console
// can spare the memory for, or one spanning more than 4 GB, is scanned per lookup as outside a load.
constexpr size_t kKeptDirectoryRecords = size_t{1} << 20;

struct KeptDirectory {
  uint64_t scope = 0;
  FileStamp container;
  int64_t directory = -1;
  bool usable = false;
  std::vector<uint64_t> records;  // hash << 32 | position from the directory's start

  void Forget() {
    scope = 0;
    usable = false;
    std::vector<uint64_t>().swap(records);
  }

  // Reads the directory from the file's position, `directory`.
  void Build(std::FILE* f) {
    usable = false;
    records.clear();
    DirectoryEntry entry;
    uint64_t at = 0;
    while (const int taken = ReadRecord(f, &entry)) {
      if (records.size() == kKeptDirectoryRecords || at > UINT32_MAX) {
        std::vector<uint64_t>().swap(records);
        return;
      }
      records.push_back(uint64_t{FoldedNameHash(entry.name)} << 32 | at);
      at += static_cast<uint64_t>(taken);
    }
    std::sort(records.begin(), records.end());
    usable = true;
  }

  bool Find(std::FILE* f, const char* wanted, DirectoryEntry* entry) const {
    const uint64_t hash = FoldedNameHash(wanted);
    for (auto at = std::lower_bound(records.begin(), records.end(), hash << 32);
         at != records.end() && *at >> 32 == hash; ++at) {
      if (SeekTo(f, directory + static_cast<int64_t>(*at & UINT32_MAX)) &&
          ReadRecord(f, entry) != 0 && EqualsIgnoringCase(entry->name, wanted)) {
        return true;
      }
    }
    return false;
  }
};

KeptDirectory keptDirectory;

// The kept directory of the open container, read now if this load has not read it; null outside a
// load and when it cannot be kept. The file's position is then the directory's start again.
const KeptDirectory* KeptDirectoryOf(std::FILE* f, int64_t directory) {
  struct stat st;
  if (openScope == 0 || !StatOpen(f, &st)) return nullptr;
  KeptDirectory& kept = keptDirectory;
  if (kept.scope != openScope || kept.container != StampOf(st) || kept.directory != directory) {
    kept.scope = openScope;
    kept.container = StampOf(st);
    kept.directory = directory;
    kept.Build(f);
    if (!kept.usable && !SeekTo(f, directory)) return nullptr;
  }
  return kept.usable ? &kept : nullptr;
}

// Reads the trailer and looks `wanted` up in the directory. `base` receives the position offsets
// count from: 0, or the file size for a negative directory offset.
Lookup FindEntry(const FileHandle& container, const char* wanted, DirectoryEntry* entry,
                 int64_t* base) {
  std::FILE* f = container.file;
  const int64_t size = container.size;
  uint8_t magic[3];
  if (size < 7 || !SeekTo(f, size - 7) || std::fread(magic, 1, 3, f) != 3) return Lookup::kMissing;
  if (std::memcmp(magic, "tkB", 3) != 0) return Lookup::kWrongMagic;
  int32_t directoryOffset = 0;
  if (!ReadInt32(f, &directoryOffset)) return Lookup::kMissing;
  *base = directoryOffset >= 0 ? 0 : size;
  const int64_t directory = *base + directoryOffset;
  if (directory >= size || !SeekTo(f, directory)) return Lookup::kMissing;
  // An empty last component (a name ending in '/') names no entry.
  if (wanted[0] == 0) return Lookup::kMissing;
  if (const KeptDirectory* kept = KeptDirectoryOf(f, directory))
    return kept->Find(f, wanted, entry) ? Lookup::kFound : Lookup::kMissing;
  while (ReadRecord(f, entry) != 0) {
    if (EqualsIgnoringCase(entry->name, wanted)) return Lookup::kFound;
  }
  return Lookup::kMissing;
}

// The entry's stored bytes, read whole; null when the directory points outside the file or the
// read comes up short.
std::unique_ptr<uint8_t[]> ReadStoredBytes(const FileHandle& container, const DirectoryEntry& entry,
                                           int64_t base) {
  const int64_t start = base + entry.dataOffset;
  // An LZO-mode stream holds at least its 4-byte length.
  if (entry.storedSize < 4 || start < 0 ||
      start + entry.storedSize > static_cast<int64_t>(container.size)) {
    return nullptr;
  }
  std::unique_ptr<uint8_t[]> bytes(NewArray<uint8_t>(static_cast<size_t>(entry.storedSize)));
  if (!SeekTo(container.file, start) ||
      std::fread(bytes.get(), 1, static_cast<size_t>(entry.storedSize), container.file) !=
          static_cast<size_t>(entry.storedSize)) {
    return nullptr;
  }
  return bytes;
}

// Extraction directory + "tkb" + two letters from the low bytes of the stored offset and size +
// the entry's own name. The name equals a last path component, so it holds no '/' and the file
// stays inside the extraction directory.
EngineString TemporaryPath(const DirectoryEntry& entry) {
  const char letters[3] = {
      static_cast<char>('A' + static_cast<uint8_t>(static_cast<uint32_t>(entry.dataOffset)) % 26),
      static_cast<char>('A' + static_cast<uint8_t>(static_cast<uint32_t>(entry.storedSize)) % 26),
      0};
  EngineString path = EngineString::FromText(ExtractDirectory().Text());
  path.AppendText("tkb");
  path.AppendText(letters);
  path.AppendText(entry.name);
  return path;
}

// Written with a plain open: the case-insensitive one could pick another file of the card that
// differs only in case. The old file of that name goes first and the new one is created
// exclusively, so a link lying under the name cannot carry the write out of the folder.
bool WriteTemporaryFile(const EngineString& path, const PackCodec& codec) {
  RemoveForWriting(path.Text());
  std::FILE* f = std::fopen(path.Text(), "wbx");
  if (f == nullptr) return false;
  NoteFileCreated(path.Text());
  const size_t n = static_cast<size_t>(codec.OutputSize());
  const bool written = n == 0 || std::fwrite(codec.Output(), 1, n, f) == n;
  const bool closed = std::fclose(f) == 0;
  if (written && closed) return true;
  std::remove(path.Text());
  return false;
}

}  // namespace

const EngineString& ExtractDirectory() { return ExtractDirectorySetting(); }

void SetExtractDirectory(const char* folder) {
  EngineString& setting = extractDirectory;
  setting.AssignText(folder);
  if (setting.Length() == 0 || setting.Text()[setting.Length() - 1] != '/') setting.AppendText("/");
}

bool ResolveMediaPath(PackSlot* slot, const EngineString& nameIn, EngineString& path) {
  const EngineString name(nameIn);  // `path` may be the same text
  LastFile last(slot, name);
  if (name.Length() == 0 || name.Text()[0] == 0) {
    path = EngineString();
    return false;
  }
  {
    FileHandle plain;
    if (plain.OpenRead(name.Text()) && !last.Reached(plain.file)) {
      plain.Close();
      path = name;
      return true;
    }
  }
  if (slot == nullptr || slot->enabled == 0) {
    std::printf("can't open(0): %s\n", name.Text());
    return false;
  }
  if (slot->containerPath.Length() == 0) {
    slot->enabled = 0;
    std::printf("can't open(2): %s\n", name.Text());
    return false;
  }
  FileHandle container;
  if (!container.OpenRead(slot->containerPath.Text()) || last.Reached(container.file)) {
    slot->enabled = 0;
    std::printf("can't open(1): %s\n", name.Text());
    return false;
  }

  DirectoryEntry entry;
  int64_t base = 0;
  const Lookup found = FindEntry(container, LastComponent(name.Text()), &entry, &base);
  if (found == Lookup::kWrongMagic) {
    slot->enabled = 0;
    return false;
  }
  if (found == Lookup::kMissing) {
    std::printf("can't open(3): %s\n", name.Text());
    path = EngineString();
    return false;
  }

  PackSlot::Source source;
  struct stat st;
  if (openScope != 0 && StatOpen(container.file, &st)) {
    source.scope = openScope;
    source.container = StampOf(st);
    source.entryStart = base + entry.dataOffset;
    source.storedSize = entry.storedSize;
  }
  const EngineString temporary = TemporaryPath(entry);
  if (last.Held() && source.scope != 0 && source.container == slot->source.container &&
      source.entryStart == slot->source.entryStart &&
      source.storedSize == slot->source.storedSize &&
      std::strcmp(temporary.Text(), slot->lastExtracted.Text()) == 0) {
    last.Keep();
    path = temporary;
    return true;
  }
  last.Drop();

  const std::unique_ptr<uint8_t[]> stored = ReadStoredBytes(container, entry, base);
  container.Close();
  std::unique_ptr<PackCodec> codec(NewObject<PackCodec>());
  codec->mode = PackCodec::kLzoMode;
  if (stored != nullptr) codec->Decode(stored.get(), entry.storedSize);
  if (stored == nullptr || !codec->Complete()) {
    std::printf("can't open(4): %s\n", name.Text());
    path = EngineString();
    return false;
  }

  if (!WriteTemporaryFile(temporary, *codec)) {
    std::printf("can't write to file: %s\n", temporary.Text());
    path = EngineString();
    return false;
  }
  slot->lastExtracted = temporary;
  slot->source = PackSlot::Source();
  if (source.scope != 0 && lstat(temporary.Text(), &st) == 0) {
    source.file = StampOf(st);
    slot->source = source;
  }
  path = temporary;
  return true;
}

bool IdentifyMedia(const PackSlot* slot, const char* path, MediaIdentity* identity) {
  struct stat st;
  if (!StatCaseOpen(path, &st)) return false;
  *identity = MediaIdentity{StampOf(st)};
  if (slot != nullptr && openScope != 0 && slot->source.scope == openScope &&
      slot->lastExtracted.Length() > 0 && slot->source.file == identity->file) {
    identity->file = slot->source.container;
    identity->entryStart = slot->source.entryStart;
    identity->storedSize = slot->source.storedSize;
  }
  return true;
}

void SetPackContainers(const EngineString& primary, const EngineString& secondary) {
  if (PrimaryPackSlot != nullptr) {
    ResetSlot(*PrimaryPackSlot);
    PrimaryPackSlot->containerPath = primary;
  }
  if (SecondaryPackSlot != nullptr) {
    ResetSlot(*SecondaryPackSlot);
    SecondaryPackSlot->containerPath = secondary;
  }
}

MediaLoadScope::MediaLoadScope() {
  if (openScope != 0) return;
  owner = true;
  openScope = ++scopesOpened;
}

MediaLoadScope::~MediaLoadScope() {
  if (!owner) return;
  openScope = 0;
  keptDirectory.Forget();
}

void CreatePackSlots(const EngineString& folder) {
  if (SecondaryPackSlot == nullptr) SecondaryPackSlot = NewObject<PackSlot>();
  if (PrimaryPackSlot == nullptr) PrimaryPackSlot = NewObject<PackSlot>();
  SetPackContainers(folder, folder);
}

void ReleasePackSlots() {
  for (PackSlot** slot : {&SecondaryPackSlot, &PrimaryPackSlot}) {
    if (*slot == nullptr) continue;
    ResetSlot(**slot);
    delete *slot;
    *slot = nullptr;
  }
}
