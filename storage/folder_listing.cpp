#include "storage/folder_listing.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "storage/ascii_text.h"

namespace {

// One entry of a kept listing: the hash of its name folded to lower case, its place in listing
// order, and where a reading of the folder finds it again (telldir's position; -1 for a file the
// engine created, whose name is known).
struct ListedEntry {
  uint32_t hash;
  uint32_t index;
  int64_t position;
};

// A name the listing knows whole: an entry a lookup has found, or a file the engine created.
struct KnownName {
  uint32_t index;
  char* name;  // malloc'ed
};

// One folder's listing, a few bytes an entry whatever the names' length: the entries sorted by
// hash, then by listing order, so that the entries a name may match lie together, in listing
// order; and, sorted by index, the names found so far.
struct KeptListing {
  dev_t device;
  ino_t inode;
  bool usable;  // false: storage missing, or the folder changed under it; read per name
  ListedEntry* entries;
  size_t entryCount, entryCapacity;
  KnownName* known;
  size_t knownCount, knownCapacity;
};

bool scopeOpen = false;
// The at-exit handler that ends an open scope is in place (registered by the first scope).
bool endRegistered = false;
KeptListing* listings = nullptr;
size_t listingCount = 0, listingCapacity = 0;

// Grows a malloc'ed array of trivially copyable items to hold `needed`; false when the storage
// cannot be had (or counted).
template <typename T>
bool GrowListingArray(T*& items, size_t& capacity, size_t needed) {
  if (needed <= capacity) return true;
  const size_t grown = std::max({needed, capacity * 2, size_t{64}});
  if (grown > SIZE_MAX / sizeof(T)) return false;
  T* moved = static_cast<T*>(std::realloc(items, grown * sizeof(T)));
  if (moved == nullptr) return false;
  items = moved;
  capacity = grown;
  return true;
}

void DropListing(KeptListing& listing) {
  std::free(listing.entries);
  for (size_t i = 0; i < listing.knownCount; ++i) std::free(listing.known[i].name);
  std::free(listing.known);
  listing.entries = nullptr;
  listing.known = nullptr;
  listing.entryCount = listing.entryCapacity = listing.knownCount = listing.knownCapacity = 0;
  listing.usable = false;
}

bool EntryOrder(const ListedEntry& a, const ListedEntry& b) {
  return a.hash != b.hash ? a.hash < b.hash : a.index < b.index;
}

// Appends an entry at the end of the listing order (not yet sorted in).
bool AppendEntry(KeptListing& listing, uint32_t hash, int64_t position) {
  if (listing.entryCount >= UINT32_MAX ||
      !GrowListingArray(listing.entries, listing.entryCapacity, listing.entryCount + 1)) {
    return false;
  }
  listing.entries[listing.entryCount] =
      ListedEntry{hash, static_cast<uint32_t>(listing.entryCount), position};
  ++listing.entryCount;
  return true;
}

// The known name of entry `index`, or null.
const char* KnownNameOf(const KeptListing& listing, uint32_t index) {
  const KnownName* begin = listing.known;
  const KnownName* end = begin + listing.knownCount;
  const KnownName* at = std::lower_bound(
      begin, end, index, [](const KnownName& k, uint32_t i) { return k.index < i; });
  return at != end && at->index == index ? at->name : nullptr;
}

bool AddKnownName(KeptListing& listing, uint32_t index, const char* name) {
  if (!GrowListingArray(listing.known, listing.knownCapacity, listing.knownCount + 1)) return false;
  char* copy = strdup(name);
  if (copy == nullptr) return false;
  KnownName* end = listing.known + listing.knownCount;
  KnownName* at = std::lower_bound(listing.known, end, index,
                                   [](const KnownName& k, uint32_t i) { return k.index < i; });
  std::memmove(at + 1, at, static_cast<size_t>(end - at) * sizeof(KnownName));
  *at = KnownName{index, copy};
  ++listing.knownCount;
  return true;
}

// Reads the folder into `listing`, learning the names of the entries hashed as `name` is; false
// when it cannot be read whole (the caller then reads it itself, and says so).
bool ReadListing(const char* folder, const char* name, KeptListing& listing) {
  const uint32_t wanted = FoldedNameHash(name);
  DIR* dir = opendir(folder);
  if (dir == nullptr) return false;
  listing.usable = true;
  bool complete = true;
  for (;;) {
    const long position = telldir(dir);
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    const uint32_t hash = FoldedNameHash(entry->d_name);
    const uint32_t index = static_cast<uint32_t>(listing.entryCount);
    if (listing.usable &&
        (position < 0 || !AppendEntry(listing, hash, static_cast<int64_t>(position)) ||
         (hash == wanted && !AddKnownName(listing, index, entry->d_name)))) {
      DropListing(listing);
    }
  }
  closedir(dir);
  if (!complete) {
    DropListing(listing);
    return false;
  }
  if (listing.usable) std::sort(listing.entries, listing.entries + listing.entryCount, EntryOrder);
  return true;
}

// The kept listing of the folder `folder` names, read now when it is not kept yet (for `name`);
// null when the folder cannot be read or no record of it can be had.
KeptListing* ListingOf(const char* folder, const char* name) {
  struct stat st;
  if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  for (size_t i = 0; i < listingCount; ++i) {
    if (listings[i].device == st.st_dev && listings[i].inode == st.st_ino) return &listings[i];
  }
  if (!GrowListingArray(listings, listingCapacity, listingCount + 1)) return nullptr;
  KeptListing& listing = listings[listingCount];
  listing = KeptListing{st.st_dev, st.st_ino, false, nullptr, 0, 0, nullptr, 0, 0};
  if (!ReadListing(folder, name, listing)) return nullptr;
  ++listingCount;
  return &listing;
}

// The entries whose hash is `hash`, in listing order: [first, end).
struct HashRange {
  size_t first, end;
};

HashRange EntriesHashed(const KeptListing& listing, uint32_t hash) {
  const ListedEntry* begin = listing.entries;
  const ListedEntry* end = begin + listing.entryCount;
  const auto range =
      std::equal_range(begin, end, ListedEntry{hash, 0, 0},
                       [](const ListedEntry& a, const ListedEntry& b) { return a.hash < b.hash; });
  return {static_cast<size_t>(range.first - begin), static_cast<size_t>(range.second - begin)};
}

// The entry `entry` stands for, read again where the folder's reading found it: at its position
// or, where positions serve only the stream that gave them (a 32-bit system with 64-bit ones), at
// its place in listing order. Null when neither holds an entry of its hash.
const dirent* ReadAgain(DIR* dir, const ListedEntry& entry) {
  if (entry.position < 0) return nullptr;
  if (entry.position <= static_cast<int64_t>(std::numeric_limits<long>::max())) {
    seekdir(dir, static_cast<long>(entry.position));
    const dirent* found = readdir(dir);
    if (found != nullptr && FoldedNameHash(found->d_name) == entry.hash) return found;
  }
  rewinddir(dir);
  const dirent* found = nullptr;
  for (uint32_t i = 0; i <= entry.index; ++i) {
    found = readdir(dir);
    if (found == nullptr) return nullptr;
  }
  return FoldedNameHash(found->d_name) == entry.hash ? found : nullptr;
}

// Learns the names of the entries hashed as `name` is, each read again where the folder's reading
// found it. False when one is no longer there, or no room is left to keep it: the folder changed
// since it was read, and the listing is dropped.
bool LearnNames(const char* folder, KeptListing& listing, const char* name) {
  const HashRange range = EntriesHashed(listing, FoldedNameHash(name));
  DIR* dir = nullptr;
  bool learnt = true;
  for (size_t i = range.first; learnt && i < range.end; ++i) {
    const ListedEntry entry = listing.entries[i];
    if (KnownNameOf(listing, entry.index) != nullptr) continue;
    if (dir == nullptr) dir = opendir(folder);
    const dirent* found = dir != nullptr ? ReadAgain(dir, entry) : nullptr;
    learnt = found != nullptr && AddKnownName(listing, entry.index, found->d_name);
  }
  if (dir != nullptr) closedir(dir);
  if (!learnt) DropListing(listing);
  return learnt;
}

// An entry removed since the folder was read: a fresh reading would not hold it.
bool Vanished(const char* folder, const char* entry) {
  char path[PATH_MAX];
  const int n = std::snprintf(path, sizeof path, "%s/%s", folder, entry);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
  struct stat st;
  return lstat(path, &st) != 0 && errno == ENOENT;
}

void ForgetListings() {
  for (size_t i = 0; i < listingCount; ++i) DropListing(listings[i]);
  std::free(listings);
  listings = nullptr;
  listingCount = listingCapacity = 0;
}

}  // namespace

FolderListingScope::FolderListingScope() : owner(!scopeOpen) {
  if (owner && !endRegistered) endRegistered = std::atexit(EndFolderListings) == 0;
  scopeOpen = true;
}

FolderListingScope::~FolderListingScope() {
  if (owner) EndFolderListings();
}

void EndFolderListings() {
  if (!scopeOpen) return;
  ForgetListings();
  scopeOpen = false;
}

bool ScanKeptListing(const char* folder, const char* name,
                     const std::function<bool(const char* entry)>& visit) {
  if (!scopeOpen) return false;
  KeptListing* found = ListingOf(folder, name);
  if (found == nullptr || !found->usable || !LearnNames(folder, *found, name)) return false;
  const size_t index = static_cast<size_t>(found - listings);
  const uint32_t hash = FoldedNameHash(name);
  char entry[NAME_MAX + 1];
  for (size_t i = EntriesHashed(*found, hash).first;; ++i) {
    // Looked up afresh at each step: a visit may open other folders, which can move the records.
    if (index >= listingCount) break;
    const KeptListing& listing = listings[index];
    if (!listing.usable || i >= listing.entryCount || listing.entries[i].hash != hash) break;
    const char* candidate = KnownNameOf(listing, listing.entries[i].index);
    if (candidate == nullptr || !EqualsIgnoringCase(candidate, name)) continue;
    if (Vanished(folder, candidate)) continue;
    std::snprintf(entry, sizeof entry, "%s", candidate);
    if (!visit(entry)) break;
  }
  return true;
}

void NoteFileCreated(const char* path) {
  if (!scopeOpen) return;
  char folder[PATH_MAX];
  const char* slash = std::strrchr(path, '/');
  const char* name = slash == nullptr ? path : slash + 1;
  const size_t length =
      slash == nullptr ? 0 : (slash == path ? 1 : static_cast<size_t>(slash - path));
  if (length >= sizeof folder) {
    // A folder that cannot be named here cannot be matched with its listing: forget them all.
    ForgetListings();
    return;
  }
  if (slash == nullptr) {
    std::snprintf(folder, sizeof folder, ".");
  } else {
    std::memcpy(folder, path, length);
    folder[length] = 0;
  }
  struct stat st;
  // No file has an empty name or a longer one than an entry can hold.
  if (name[0] == 0 || std::strlen(name) > NAME_MAX || stat(folder, &st) != 0) return;
  KeptListing* listing = nullptr;
  for (size_t i = 0; i < listingCount; ++i) {
    if (listings[i].device == st.st_dev && listings[i].inode == st.st_ino) listing = &listings[i];
  }
  if (listing == nullptr || !listing->usable || !LearnNames(folder, *listing, name)) return;
  // A name the listing holds already (a file removed and made again) keeps its place.
  const uint32_t hash = FoldedNameHash(name);
  const HashRange range = EntriesHashed(*listing, hash);
  for (size_t i = range.first; i < range.end; ++i) {
    const char* known = KnownNameOf(*listing, listing->entries[i].index);
    if (known != nullptr && std::strcmp(known, name) == 0) return;
  }
  const uint32_t index = static_cast<uint32_t>(listing->entryCount);
  if (!AppendEntry(*listing, hash, -1) || !AddKnownName(*listing, index, name)) {
    DropListing(*listing);
    return;
  }
  // The new name comes last among its matches, as a file created after the reading.
  ListedEntry* begin = listing->entries;
  ListedEntry* last = begin + listing->entryCount - 1;
  std::rotate(std::upper_bound(begin, last, *last, EntryOrder), last, last + 1);
}
