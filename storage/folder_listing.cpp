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

// One folder's listing: the names in listing order, each with its terminator, and their offsets
// sorted by the names folded to lower case, then by offset, so that the entries matching a name
// lie together, in listing order.
struct KeptListing {
  dev_t device;
  ino_t inode;
  bool usable;  // false: storage missing; the folder is read per name
  char* names;
  size_t namesUsed, namesCapacity;
  uint32_t* order;
  size_t orderCount, orderCapacity;
};

bool scopeOpen = false;
// The at-exit handler that ends an open scope is in place (registered by the first scope).
bool endRegistered = false;
KeptListing* listings = nullptr;
size_t listingCount = 0, listingCapacity = 0;

// <0, 0 or >0 as `a` sorts before, with or after `b` with ASCII letters folded to lower case.
int CompareFolded(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const unsigned char x = static_cast<unsigned char>(AsciiLower(*a));
    const unsigned char y = static_cast<unsigned char>(AsciiLower(*b));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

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
  std::free(listing.names);
  std::free(listing.order);
  listing.names = nullptr;
  listing.order = nullptr;
  listing.namesUsed = listing.namesCapacity = listing.orderCount = listing.orderCapacity = 0;
  listing.usable = false;
}

// Appends `name` at the end of the listing order (not yet sorted in).
bool AppendName(KeptListing& listing, const char* name) {
  const size_t size = std::strlen(name) + 1;
  // Offsets are 32-bit: names past 4 GB cannot be kept (no folder holds as much).
  if (uint64_t{listing.namesUsed} + size > UINT32_MAX ||
      !GrowListingArray(listing.names, listing.namesCapacity, listing.namesUsed + size) ||
      !GrowListingArray(listing.order, listing.orderCapacity, listing.orderCount + 1)) {
    return false;
  }
  std::memcpy(listing.names + listing.namesUsed, name, size);
  listing.order[listing.orderCount++] = static_cast<uint32_t>(listing.namesUsed);
  listing.namesUsed += size;
  return true;
}

// Orders offsets by folded name, then by offset (listing order).
struct FoldedOrder {
  const char* names;
  bool operator()(uint32_t a, uint32_t b) const {
    const int c = CompareFolded(names + a, names + b);
    return c != 0 ? c < 0 : a < b;
  }
};

// Reads the folder into `listing`; false when it cannot be read whole (the caller then reads it
// itself, and says so).
bool ReadListing(const char* folder, KeptListing& listing) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return false;
  listing.usable = true;
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    if (listing.usable && !AppendName(listing, entry->d_name)) DropListing(listing);
  }
  closedir(dir);
  if (!complete) {
    DropListing(listing);
    return false;
  }
  if (listing.usable) {
    std::sort(listing.order, listing.order + listing.orderCount, FoldedOrder{listing.names});
  }
  return true;
}

// The kept listing of the folder `folder` names, read now when it is not kept yet; null when the
// folder cannot be read or no record of it can be had.
KeptListing* ListingOf(const char* folder) {
  struct stat st;
  if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  for (size_t i = 0; i < listingCount; ++i) {
    if (listings[i].device == st.st_dev && listings[i].inode == st.st_ino) return &listings[i];
  }
  if (!GrowListingArray(listings, listingCapacity, listingCount + 1)) return nullptr;
  KeptListing& listing = listings[listingCount];
  listing = KeptListing{st.st_dev, st.st_ino, false, nullptr, 0, 0, nullptr, 0, 0};
  if (!ReadListing(folder, listing)) return nullptr;
  ++listingCount;
  return &listing;
}

// The first position in the sorted order whose name is not below `name`, folded.
size_t LowerBound(const KeptListing& listing, const char* name) {
  const uint32_t* at = std::lower_bound(listing.order, listing.order + listing.orderCount, name,
                                        [&listing](uint32_t offset, const char* wanted) {
                                          return CompareFolded(listing.names + offset, wanted) < 0;
                                        });
  return static_cast<size_t>(at - listing.order);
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
  KeptListing* found = ListingOf(folder);
  if (found == nullptr || !found->usable) return false;
  const size_t index = static_cast<size_t>(found - listings);
  char entry[NAME_MAX + 1];
  for (size_t i = LowerBound(*found, name);; ++i) {
    // Looked up afresh at each step: a visit may open other folders, which can move the records.
    if (index >= listingCount) break;
    const KeptListing& listing = listings[index];
    if (!listing.usable || i >= listing.orderCount) break;
    const char* candidate = listing.names + listing.order[i];
    if (CompareFolded(candidate, name) != 0) break;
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
  if (listing == nullptr || !listing->usable) return;
  // A name the listing holds already (a file removed and made again) keeps its place.
  for (size_t i = LowerBound(*listing, name);
       i < listing->orderCount && CompareFolded(listing->names + listing->order[i], name) == 0;
       ++i) {
    if (std::strcmp(listing->names + listing->order[i], name) == 0) return;
  }
  if (!AppendName(*listing, name)) {
    DropListing(*listing);
    return;
  }
  // The new name comes last among its matches, as a file created after the reading.
  uint32_t* begin = listing->order;
  uint32_t* last = begin + listing->orderCount - 1;
  uint32_t* at = std::upper_bound(begin, last, *last, FoldedOrder{listing->names});
  std::rotate(at, last, last + 1);
}
