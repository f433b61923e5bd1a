#include "storage/file_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "storage/ascii_text.h"
#include "storage/folder_listing.h"

namespace {

// A path cut at its last '/': the folder to list and the name to look for.
struct SplitPath {
  char* folder = nullptr;      // malloc'ed
  const char* name = nullptr;  // inside `copy`
  char* copy = nullptr;        // malloc'ed
  bool hadSlash = false;

  ~SplitPath() {
    std::free(folder);
    std::free(copy);
  }
  bool Split(const char* path) {
    copy = strdup(path);
    if (copy == nullptr) return false;
    char* slash = std::strrchr(copy, '/');
    if (slash == nullptr) {
      folder = strdup(".");
      name = copy;
    } else {
      hadSlash = true;
      *slash = 0;
      folder = strdup(slash == copy ? "/" : copy);
      name = slash + 1;
    }
    return folder != nullptr;
  }
  // The path to open for a directory entry: only the last component takes the case found on disk.
  char* Join(const char* entry) const {
    if (!hadSlash) return strdup(entry);
    const size_t n = std::strlen(folder) + 1 + std::strlen(entry) + 1;
    char* joined = static_cast<char*>(std::malloc(n));
    if (joined != nullptr) std::snprintf(joined, n, "%s/%s", folder, entry);
    return joined;
  }
};

// Lists the folder and calls `match` with each matching entry's path; false when it cannot be
// listed.
bool ScanFolder(const SplitPath& split, const std::function<bool(const char*)>& match) {
  const auto visit = [&split, &match](const char* entryName) {
    char* candidate = split.Join(entryName);
    const bool goOn = candidate != nullptr && match(candidate);
    std::free(candidate);
    return goOn;
  };
  // A load that opens many names keeps each folder's listing, rather than reading it per name.
  if (ScanKeptListing(split.folder, split.name, visit)) return true;
  DIR* dir = opendir(split.folder);
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    if (EqualsIgnoringCase(entry->d_name, split.name) && !visit(entry->d_name)) break;
  }
  closedir(dir);
  return true;
}

// fopen for regular files only. The open itself does not block (a pipe without a writer, or
// without a reader, would hold the engine forever) and the type is checked on the opened file, so
// nothing can swap the name in between; devices, pipes and folders give null.
std::FILE* OpenRegular(const char* path, const char* mode) {
  const bool plus = std::strchr(mode, '+') != nullptr;
  int flags;
  switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return nullptr;
  }
  const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* f = fdopen(fd, mode);
  if (f == nullptr) close(fd);
  return f;
}

// The trace lines of an exact name that could not be opened in `mode`.
void TraceMiss(const char* path, const char* mode, const SplitPath& split) {
  std::printf("fopen(\"%s\", \"rb\") failed. Mode is %s\n", path, mode);
  if (split.hadSlash)
    std::puts("internal error: relative pathname and non-matching case sensitivity");
}

// The first entry of the folder matching without regard to case, as the path to open (malloc'ed),
// or null; says so when the folder cannot be listed and `traced`.
char* FirstCaseAlias(const SplitPath& split, bool traced = true) {
  char* found = nullptr;
  const bool listed = ScanFolder(split, [&found](const char* candidate) {
    found = strdup(candidate);
    return false;  // the first match wins
  });
  if (!listed && traced) {
    std::printf("cannot read directory %s - watch case sensitivity for directory names!\n",
                split.folder);
  }
  return found;
}

// fopen_case, its trace lines printed only when `traced`.
std::FILE* OpenCase(const char* path, const char* mode, bool traced) {
  if (std::FILE* probe = OpenRegular(path, "rb")) {
    std::fclose(probe);
    if (std::FILE* f = OpenRegular(path, mode)) return f;
  }
  SplitPath split;
  if (!split.Split(path)) {
    if (traced) std::printf("fopen(\"%s\", \"rb\") failed. Mode is %s\n", path, mode);
    return nullptr;
  }
  if (traced) TraceMiss(path, mode, split);

  char* found = FirstCaseAlias(split, traced);
  if (found != nullptr) {
    std::FILE* f = OpenRegular(found, mode);
    if (traced) std::printf("can open(\"%s\", \"%s\") luckily\n", found, mode);
    std::free(found);
    return f;
  }

  if (traced) std::puts("fopen_case - bailing out");
  if (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr) {
    std::FILE* f = OpenRegular(path, mode);
    if (traced) std::printf("ok, write mode - simply fopen now (%d)\n", f != nullptr ? 1 : 0);
    return f;
  }
  return nullptr;
}

}  // namespace

std::FILE* fopen_case(const char* path, const char* mode) { return OpenCase(path, mode, true); }

bool StatCaseOpen(const char* path, struct stat* st) {
  std::FILE* f = OpenCase(path, "rb", false);
  if (f == nullptr) return false;
  const bool known = fstat(fileno(f), st) == 0;
  std::fclose(f);
  return known;
}

void ForEachCaseAlias(const char* path, const std::function<bool(const char* alias)>& visit) {
  SplitPath split;
  if (split.Split(path)) ScanFolder(split, visit);
}

bool FileHandle::OpenRead(const char* path) {
  Close();
  file = fopen_case(path, "rb");
  if (file == nullptr) return false;
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return false;
  }
  const long start = std::ftell(file);
  std::fseek(file, 0, SEEK_END);
  const long end = std::ftell(file);
  std::fseek(file, start < 0 ? 0 : start, SEEK_SET);
  // The record counts in 32 bits, as on the console; a file of 4 GB or more wraps.
  size = end < 0 ? 0u : static_cast<uint32_t>(static_cast<unsigned long>(end));
  position = 0;
  return true;
}

bool RemoveForWriting(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
  return unlink(path) == 0;
}

// The file a write anew of `path` replaces, with the trace lines of the case-insensitive open up to
// the open itself; false (with the failure line) for a name that cannot be written anew.
// `aliasTried` tells whether the lines end with the alias found, or need the plain open's line.
bool FileHandle::ResolveWrite(const char* path, bool traced, std::string& replaced,
                              bool& aliasTried) {
  SplitPath split;
  struct stat old;
  const bool exists = lstat(path, &old) == 0;
  if (!split.Split(path) || (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode))) {
    if (traced) std::printf("can't write to file: %s\n", path);
    return false;
  }
  // The trace lines are those the case-insensitive open prints for a name whose old file is
  // already out of the way, as it was when the old file was deleted first.
  if (traced) TraceMiss(path, "wb", split);
  replaced = path;
  aliasTried = false;
  if (!exists) {
    if (char* found = FirstCaseAlias(split, traced)) {
      aliasTried = true;
      // The open of an entry that is no file fails, and the name itself is created instead.
      struct stat st;
      if (stat(found, &st) == 0 && S_ISREG(st.st_mode)) replaced = found;
      if (traced) std::printf("can open(\"%s\", \"wb\") luckily\n", found);
      std::free(found);
    }
  }
  if (traced && !aliasTried) std::puts("fopen_case - bailing out");
  return true;
}

bool FileHandle::OpenWrite(const char* path, WriteTrace trace,
                           FileReplacement::NoTemporary noTemporary) {
  Close();
  const bool traced = trace == WriteTrace::kTraced;
  std::string replaced;
  bool aliasTried = false;
  if (!ResolveWrite(path, traced, replaced, aliasTried)) return false;
  file = replacement.Begin(replaced.c_str(), FileReplacement::Durability::kSynced, noTemporary);
  if (traced && !aliasTried)
    std::printf("ok, write mode - simply fopen now (%d)\n", file != nullptr ? 1 : 0);
  if (file == nullptr) {
    if (traced) std::printf("can't write to file: %s\n", path);
    return false;
  }
  writePath = path;
  writeTraced = traced;
  return true;
}

bool FileHandle::Save(const char* path, const FileReplacement::Writer& write, WriteTrace trace) {
  Close();
  const bool traced = trace == WriteTrace::kTraced;
  std::string replaced;
  bool aliasTried = false;
  if (!ResolveWrite(path, traced, replaced, aliasTried)) return false;
  // The open's line goes out once the writer has a stream, before its first byte.
  bool began = false;
  FileReplacement save;
  const bool saved = save.Replace(replaced.c_str(), [&](std::FILE* f) {
    if (!began && traced && !aliasTried) std::puts("ok, write mode - simply fopen now (1)");
    began = true;
    return write(f);
  });
  if (!began && traced && !aliasTried) std::puts("ok, write mode - simply fopen now (0)");
  if (!saved && traced) std::printf("can't write to file: %s\n", path);
  return saved;
}

bool FileHandle::FinishWrite(bool complete) {
  if (writePath.empty()) {
    const bool open = file != nullptr;
    return Close() && open && complete;
  }
  file = nullptr;  // the replacement's stream: it closes it
  bool ok = complete;
  if (ok) ok = replacement.Commit();
  else replacement.Abandon();
  if (!ok && writeTraced) std::printf("can't write to file: %s\n", writePath.c_str());
  writePath.clear();
  size = 0;
  position = 0;
  return ok;
}

bool FileHandle::OpenWriteInPlace(const char* path) {
  Close();
  RemoveForWriting(path);
  file = fopen_case(path, "wb");
  if (file == nullptr) file = OpenRegular(path, "wb");
  if (file == nullptr) std::printf("can't write to file: %s\n", path);
  return file != nullptr;
}

bool FileHandle::Close() {
  bool closed;
  if (!writePath.empty()) closed = replacement.Abandon();
  else closed = file == nullptr || std::fclose(file) == 0;
  writePath.clear();
  file = nullptr;
  size = 0;
  position = 0;
  return closed;
}
