#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

namespace {

constexpr char kTemporaryLetters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kTemporaryLetterCount = 6;
// The '.' and the letters a temporary name adds to the old name.
constexpr size_t kTemporarySuffix = 1 + kTemporaryLetterCount;
// Where the name leaves no room for the suffix, the temporary file is named from this instead.
constexpr char kShortStem[] = "qbw";
constexpr int kTemporaryAttempts = 100;
constexpr size_t kCopyChunk = 4096;

// Moves on with every temporary name, so that two made in the same clock tick differ.
uint64_t temporaryCounter = 0;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the temporary file beside `target` with `mode` (under the umask), never through a link
// lying in its way (O_EXCL). Readable as well, for the copy of the in-place fallback.
int CreateTemporary(const std::string& target, mode_t mode, std::string& temporary) {
  const size_t slash = target.rfind('/');
  const size_t folderLength = slash == std::string::npos ? 0 : slash + 1;
  const std::string stem = target.size() - folderLength + kTemporarySuffix <= NAME_MAX
                               ? target
                               : target.substr(0, folderLength) + kShortStem;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t state = (static_cast<uint64_t>(now.tv_sec) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
                   (static_cast<uint64_t>(getpid()) << 16) ^ ++temporaryCounter;
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string candidate = stem + ".";
    for (int i = 0; i < kTemporaryLetterCount; ++i) {
      // splitmix64 step: any spread will do, the exclusive create settles collisions.
      state += 0x9E3779B97F4A7C15ull;
      uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      candidate += kTemporaryLetters[(z ^ (z >> 31)) % (sizeof kTemporaryLetters - 1)];
    }
    const int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      temporary = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// True when the file's bytes are on the medium. A file system that cannot sync at all (EINVAL,
// EROFS) has nothing better to offer; any other failure may have lost written bytes.
bool SyncFile(int fd) { return fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

// Makes a rename durable. The new file is in place by then, so a folder that cannot be synced
// changes nothing the caller could act on.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The old regular file itself, for writing: never through a link, never created (a sticky shared
// folder may forbid creating over another user's file) and never waited on.
int OpenInPlace(const std::string& target) {
  const int fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char* bytes, size_t n, off_t offset) {
  while (n > 0) {
    const ssize_t written = pwrite(fd, bytes, n, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes += written;
    n -= static_cast<size_t>(written);
    offset += written;
  }
  return true;
}

// Bytes [begin, end) of `from` written at the same offsets of `to`: 0, or the errno of the failure.
int CopyRange(int from, int to, off_t begin, off_t end) {
  char buffer[kCopyChunk];
  for (off_t offset = begin; offset < end;) {
    const size_t wanted = static_cast<size_t>(std::min<off_t>(end - offset, sizeof buffer));
    const ssize_t n = pread(from, buffer, wanted, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // shorter than it was a moment ago
    if (!WriteAll(to, buffer, static_cast<size_t>(n), offset)) return errno;
    offset += n;
  }
  return 0;
}

// The temporary file's bytes written over the old file's, which is then cut to their length: the
// in-place fallback once the whole new file is known. What lies beyond the old file's end goes
// first, so that a disk without room for it fails the copy while the old bytes are untouched; over
// bytes the file already holds, a full disk cannot stop the write. 0, or the errno of the failure.
int CopyInPlace(const std::string& temporary, const std::string& target, bool synced) {
  const int from = open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0) return errno;
  const int to = OpenInPlace(target);
  if (to < 0) {
    const int error = errno;
    close(from);
    return error;
  }
  int error = 0;
  struct stat newFile = {};
  struct stat oldFile = {};
  if (fstat(from, &newFile) != 0 || fstat(to, &oldFile) != 0) error = errno;
  const off_t newLength = newFile.st_size;
  const off_t oldLength = oldFile.st_size;
  if (error == 0 && newLength > oldLength) {
    error = CopyRange(from, to, oldLength, newLength);
    if (error != 0) ftruncate(to, oldLength);  // the old file as it was
  }
  if (error == 0) error = CopyRange(from, to, 0, std::min(oldLength, newLength));
  if (error == 0 && ftruncate(to, newLength) != 0) error = errno;
  if (error == 0 && synced && !SyncFile(to)) error = errno;
  if (close(to) != 0 && error == 0) error = errno;
  close(from);
  return error;
}

}  // namespace

std::FILE* FileReplacement::Begin(const char* path, Durability durability,
                                  NoTemporary noTemporary) {
  Abandon();
  if (path == nullptr || path[0] == 0) {
    errno = ENOENT;  // as open says; the temporary's name would be a file of the working folder
    return nullptr;
  }
  struct stat old;
  const bool exists = lstat(path, &old) == 0;
  if (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
    errno = S_ISDIR(old.st_mode) ? EISDIR : EEXIST;
    return nullptr;
  }
  const bool keepMode = exists && S_ISREG(old.st_mode);
  const mode_t mode = keepMode ? (old.st_mode & 0777) : 0666;
  std::string temporary;
  int fd = CreateTemporary(path, mode, temporary);
  if (fd >= 0) {
    // The umask may have taken bits the old file had.
    if (keepMode) fchmod(fd, mode);
  } else if (errno == EACCES && keepMode && noTemporary == NoTemporary::kRewriteInPlace) {
    fd = OpenInPlace(path);
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
      const int saved = errno;
      close(fd);
      errno = saved;
      fd = -1;
    }
  }
  if (fd < 0) return nullptr;
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    const int saved = errno;
    close(fd);
    if (!temporary.empty()) unlink(temporary.c_str());
    errno = saved;
    return nullptr;
  }
  target_ = path;
  temporary_ = std::move(temporary);
  synced_ = durability == Durability::kSynced;
  return stream_;
}

bool FileReplacement::Commit() {
  if (stream_ == nullptr) {
    errno = EBADF;
    return false;
  }
  std::FILE* f = stream_;
  stream_ = nullptr;
  // The reason of the first failure. A write that failed earlier may have lost its own errno since;
  // the flush, retrying what is buffered, usually gives it again.
  int error = std::ferror(f) != 0 ? EIO : 0;
  if (std::fflush(f) != 0) error = errno;
  if (error == 0 && synced_ && !SyncFile(fileno(f))) error = errno;
  if (std::fclose(f) != 0 && error == 0) error = errno;
  if (error == 0 && !temporary_.empty()) {
    if (std::rename(temporary_.c_str(), target_.c_str()) == 0) {
      temporary_.clear();
      if (synced_) SyncFolder(FolderOf(target_));
    } else if (errno == EPERM) {
      // A sticky shared folder lets only the file's owner replace it; whoever may write the file
      // may still rewrite it.
      error = CopyInPlace(temporary_, target_, synced_);
    } else {
      error = errno;
    }
  }
  if (!temporary_.empty()) unlink(temporary_.c_str());
  target_.clear();
  temporary_.clear();
  errno = error;
  return error == 0;
}

bool FileReplacement::Abandon() {
  const bool closed = stream_ == nullptr || std::fclose(stream_) == 0;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  stream_ = nullptr;
  target_.clear();
  temporary_.clear();
  return closed;
}
