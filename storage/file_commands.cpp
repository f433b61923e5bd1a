#include "storage/file_commands.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/grow_vector.h"
#include "storage/ascii_text.h"
#include "storage/file_handle.h"

namespace {

bool OnlyStars(const char* p) {
  while (*p == '*') ++p;
  return *p == 0;
}

bool SameFile(const struct stat& a, const char* path) {
  struct stat b;
  return stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether writing `destination` could replace the file `source` describes: the exact name or any
// name the case-insensitive open would take in its place.
bool WritingWouldHitSource(const struct stat& source, const char* destination) {
  if (SameFile(source, destination)) return true;
  bool hit = false;
  ForEachCaseAlias(destination, [&](const char* alias) {
    hit = SameFile(source, alias);
    return !hit;
  });
  return hit;
}

}  // namespace

double FileExists(const EngineString& name) {
  FileHandle h;
  return h.OpenRead(name.Text()) ? 1.0 : 0.0;
}

double FileSizeOf(const EngineString& name) {
  FileHandle h;
  return h.OpenRead(name.Text()) ? static_cast<double>(h.size) : 0.0;
}

void DuplicateFile(const EngineString& source, const EngineString& destination) {
  FileHandle in;
  if (!in.OpenRead(source.Text())) return;
  // The file already holds what a copy would give; a hard link stays one.
  struct stat st;
  if (fstat(fileno(in.file), &st) == 0 && WritingWouldHitSource(st, destination.Text())) return;
  // The source is read from its start each time the save asks for the bytes.
  FileHandle out;
  out.Save(destination.Text(), [&in](std::FILE* f) {
    if (std::fseek(in.file, 0, SEEK_SET) != 0) return false;
    char chunk[4096];
    bool ok = true;
    for (uint32_t left = in.size; ok && left > 0;) {
      const size_t n = left < sizeof chunk ? left : sizeof chunk;
      ok = std::fread(chunk, 1, n, in.file) == n && std::fwrite(chunk, 1, n, f) == n;
      left -= static_cast<uint32_t>(n);
    }
    return ok;
  });
}

void EraseFile(const EngineString& name) { std::remove(name.Text()); }

double ChangeDirectory(const EngineString& directory) {
  const int ok = chdir(directory.Text()) == 0 ? 1 : 0;
  std::printf("chdir(\"%s\") = %d\n", directory.Text(), ok);
  return ok;
}

EngineString QueryCurrentDirectory() {
  EngineString dir;
  // Grown until the path fits, so a deep directory is never answered with a wrong "/".
  for (uint32_t size = 512; size <= (1u << 20); size *= 2) {
    char* buffer = dir.WritableBuffer(size);
    if (getcwd(buffer, size) != nullptr) break;
    buffer[0] = 0;
    if (errno != ERANGE) break;
  }
  dir.RecountLength();
  for (uint32_t i = 0; i < dir.Length(); ++i) {
    if (dir.Bytes()[i] == '\\') dir.SetByte(i, '/');
  }
  if (dir.Length() == 0 || dir.Bytes()[dir.Length() - 1] != '/') dir.AppendText("/");
  return dir;
}

double ListDirectory(const EngineString& pattern, StringArray& names) {
  GrowVector<EngineString> folders(128, 512);
  GrowVector<EngineString> files(128, 512);
  if (DIR* dir = opendir(".")) {
    while (const dirent* entry = readdir(dir)) {
      struct stat st;
      if (stat(entry->d_name, &st) == 0 && S_ISDIR(st.st_mode)) {
        folders.Append(EngineString::FromText(entry->d_name));
      } else if (WildcardMatch(pattern.Text(), entry->d_name)) {
        files.Append(EngineString::FromText(entry->d_name));
      }
    }
    closedir(dir);
  }
  names.Dimension(static_cast<double>(folders.count) + files.count);
  int32_t i = 0;
  for (const EngineString& name : folders) names.At(i++) = name;
  for (const EngineString& name : files) names.At(i++) = name;
  return files.count + 65536.0 * folders.count;
}

bool DirectoryExists(const EngineString& path) {
  struct stat st;
  return stat(path.Text(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WildcardMatch(const char* pattern, const char* name) {
  if (*name == 0) return OnlyStars(pattern);
  const char* p = pattern;
  const char* n = name;
  const char* restart = nullptr;  // pattern position after the last '*'
  const char* attempt = nullptr;  // where the current attempt began in the name
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == 0) return true;
      restart = p;
      attempt = n;
      continue;
    }
    if (*n == 0) return OnlyStars(p);
    const bool same = *p != 0 && (*p == '?' ? *n != '.' : AsciiLower(*p) == AsciiLower(*n));
    if (same) {
      ++p;
      ++n;
      continue;
    }
    if (restart == nullptr) return false;
    n = ++attempt;
    p = restart;
  }
}
