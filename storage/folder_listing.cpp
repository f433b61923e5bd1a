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

#include "storage/ascii_text.h"

namespace {

// One entry of a kept listing: the hash of its name folded to lower case, its place in listing
// order, the low bits of its inode number (an entry read again must be this one), and where a
// reading of the folder finds it again (telldir's position; -1 where the reading gave none a
// seek can use, and for a file the engine created, whose name is known).
struct ListedEntry {
  uint32_t hash;
  uint32_t index;
  uint32_t inode;
  uint32_t
      ambiguous;  // another entry has its hash and inode bits: a reading cannot tell them apart
  int64_t position;
};

// The reading of a folder keeps the names of at most this many entries that match the name it is
// made for; a lookup learns any further ones it reaches, one at a time.
constexpr int kNamesKeptByTheReading = 16;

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
bool AppendEntry(KeptListing& listing, uint32_t hash, uint32_t inode, int64_t position) {
  if (listing.entryCount >= UINT32_MAX ||
      !GrowListingArray(listing.entries, listing.entryCapacity, listing.entryCount + 1)) {
    return false;
  }
  listing.entries[listing.entryCount] =
      ListedEntry{hash, static_cast<uint32_t>(listing.entryCount), inode, 0, position};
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

// Marks the entries of one hash that share their inode bits (hard links of letter-case variants of
// one name, a file system without inode numbers): an entry read again is known by those, so none of
// them can be told from the others. False when no room is left for the count.
bool MarkAmbiguous(KeptListing& listing) {
  ListedEntry* entries = listing.entries;
  for (size_t first = 0, end; first < listing.entryCount; first = end) {
    end = first + 1;
    while (end < listing.entryCount && entries[end].hash == entries[first].hash) ++end;
    if (end - first == 1) continue;
    auto* inodes = static_cast<uint32_t*>(std::malloc((end - first) * sizeof(uint32_t)));
    if (inodes == nullptr) return false;
    for (size_t i = first; i < end; ++i) inodes[i - first] = entries[i].inode;
    std::sort(inodes, inodes + (end - first));
    for (size_t i = first; i < end; ++i) {
      const auto same = std::equal_range(inodes, inodes + (end - first), entries[i].inode);
      entries[i].ambiguous = same.second - same.first > 1 ? 1 : 0;
    }
    std::free(inodes);
  }
  return true;
}

// Reads the folder into `listing`, learning the names of the first entries hashed as `name` is;
// false when it cannot be read whole (the caller then reads it itself, and says so).
bool ReadListing(const char* folder, const char* name, KeptListing& listing) {
  const uint32_t wanted = FoldedNameHash(name);
  DIR* dir = opendir(folder);
  if (dir == nullptr) return false;
  listing.usable = true;
  bool complete = true;
  int namesKept = 0;
  for (;;) {
    // A 32-bit system cuts 64-bit positions to a long: such a position (negative, or one a seek
    // does not take back) leaves the entry to be found by its place in listing order.
    const long position = telldir(dir);
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    const uint32_t hash = FoldedNameHash(entry->d_name);
    const uint32_t index = static_cast<uint32_t>(listing.entryCount);
    const bool keepName = hash == wanted && namesKept < kNamesKeptByTheReading;
    if (listing.usable && (!AppendEntry(listing, hash, static_cast<uint32_t>(entry->d_ino),
                                        position < 0 ? -1 : static_cast<int64_t>(position)) ||
                           (keepName && !AddKnownName(listing, index, entry->d_name)))) {
      DropListing(listing);
    }
    if (keepName) ++namesKept;
  }
  closedir(dir);
  if (!complete) {
    DropListing(listing);
    return false;
  }
  if (listing.usable) {
    std::sort(listing.entries, listing.entries + listing.entryCount, EntryOrder);
    if (!MarkAmbiguous(listing)) DropListing(listing);
  }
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
      std::equal_range(begin, end, ListedEntry{hash, 0, 0, 0, 0},
                       [](const ListedEntry& a, const ListedEntry& b) { return a.hash < b.hash; });
  return {static_cast<size_t>(range.first - begin), static_cast<size_t>(range.second - begin)};
}

bool IsEntry(const dirent* found, const ListedEntry& entry) {
  return found != nullptr && static_cast<uint32_t>(found->d_ino) == entry.inode &&
         FoldedNameHash(found->d_name) == entry.hash;
}

// The entry `entry` stands for, read again where the folder's reading found it: at its position
// or, where the position serves only the stream that gave it (a 32-bit system with 64-bit ones),
// at its place in listing order. Null when neither holds that entry (same inode, same hash): the
// folder changed since it was read; and for an entry no reading can tell from another.
const dirent* ReadAgain(DIR* dir, const ListedEntry& entry) {
  if (entry.ambiguous) return nullptr;
  // Positions come from telldir's long: any but -1 can be sought.
  if (entry.position >= 0) {
    seekdir(dir, static_cast<long>(entry.position));
    const dirent* found = readdir(dir);
    if (IsEntry(found, entry)) return found;
  }
  rewinddir(dir);
  const dirent* found = nullptr;
  for (uint32_t i = 0; i <= entry.index; ++i) {
    found = readdir(dir);
    if (found == nullptr) return nullptr;
  }
  return IsEntry(found, entry) ? found : nullptr;
}

// Learns the name of listing entry `i`, read again where the folder's reading found it (`dir`
// opened on first need). False when it is no longer there, or no room is left to keep it: the
// listing is dropped.
bool LearnName(const char* folder, DIR*& dir, KeptListing& listing, size_t i) {
  const ListedEntry entry = listing.entries[i];
  if (dir == nullptr) dir = opendir(folder);
  const dirent* found = dir != nullptr ? ReadAgain(dir, entry) : nullptr;
  if (found != nullptr && AddKnownName(listing, entry.index, found->d_name)) return true;
  DropListing(listing);
  return false;
}

// What a fresh reading of the folder gives past the first `skip` entries equal to `name`: where a
// listing is dropped in the middle of a scan, whose first entries were visited already.
void VisitFresh(const char* folder, const char* name, size_t skip,
                const std::function<bool(const char* entry)>& visit) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return;
  char copy[NAME_MAX + 1];
  while (const dirent* entry = readdir(dir)) {
    if (!EqualsIgnoringCase(entry->d_name, name)) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    std::snprintf(copy, sizeof copy, "%s", entry->d_name);
    if (!visit(copy)) break;
  }
  closedir(dir);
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
  if (found == nullptr || !found->usable) return false;
  const size_t index = static_cast<size_t>(found - listings);
  const uint32_t hash = FoldedNameHash(name);
  char entry[NAME_MAX + 1];
  DIR* dir = nullptr;
  size_t visited = 0;
  bool dropped = false;
  // The entries a name may match are learnt as the scan reaches them, in listing order, so a name
  // of many matches costs only the ones visited.
  for (size_t i = EntriesHashed(*found, hash).first;; ++i) {
    // Looked up afresh at each step: a visit may open other folders, which can move the records.
    if (index >= listingCount) break;
    KeptListing& listing = listings[index];
    if (!listing.usable || i >= listing.entryCount || listing.entries[i].hash != hash) break;
    const char* candidate = KnownNameOf(listing, listing.entries[i].index);
    if (candidate == nullptr) {
      if (!LearnName(folder, dir, listing, i)) {
        dropped = true;
        break;
      }
      candidate = KnownNameOf(listing, listing.entries[i].index);
    }
    if (!EqualsIgnoringCase(candidate, name)) continue;
    if (Vanished(folder, candidate)) continue;
    std::snprintf(entry, sizeof entry, "%s", candidate);
    ++visited;
    if (!visit(entry)) break;
  }
  if (dir != nullptr) closedir(dir);
  if (dropped) VisitFresh(folder, name, visited, visit);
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
  if (listing == nullptr || !listing->usable) return;
  const uint32_t hash = FoldedNameHash(name);
  const HashRange range = EntriesHashed(*listing, hash);
  if (range.first < range.end) {
    // A name the listing holds already (a file removed and made again) keeps its place. Beside
    // other entries of its hash, where a reading would put it cannot be known without one: the
    // folder is read per name from here on.
    const char* known = KnownNameOf(*listing, listing->entries[range.first].index);
    if (range.end - range.first != 1 || known == nullptr || std::strcmp(known, name) != 0) {
      DropListing(*listing);
    }
    return;
  }
  // Its name is known, so it is never read again: no inode or position is needed.
  const uint32_t index = static_cast<uint32_t>(listing->entryCount);
  if (!AppendEntry(*listing, hash, 0, -1) || !AddKnownName(*listing, index, name)) {
    DropListing(*listing);
    return;
  }
  // Alone of its hash, the new entry's place among the others does not matter.
  ListedEntry* begin = listing->entries;
  ListedEntry* last = begin + listing->entryCount - 1;
  std::rotate(std::upper_bound(begin, last, *last, EntryOrder), last, last + 1);
}
