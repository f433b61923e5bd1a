#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <limits>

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
constexpr off_t kNoEnd = std::numeric_limits<off_t>::max();

// Moves on with every temporary name, so that two made in the same clock tick differ.
uint64_t temporaryCounter = 0;

// The folder a replacement works in, for the calls relative to it. One that may not be listed may
// still be searched and written: then it is held without being opened for reading.
int OpenFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  return open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Creates the temporary file for `name` in the folder with `mode` (under the umask), never through
// a link lying in its way (O_EXCL). Readable as well, for the copy of the sticky-folder fallback.
int CreateTemporary(int folder, const std::string& name, mode_t mode, std::string& temporary) {
  const std::string stem = name.size() + kTemporarySuffix <= NAME_MAX ? name : kShortStem;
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
    const int fd = openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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

// The old regular file itself, for rewriting: never through a link, never created (a sticky shared
// folder may forbid creating over another user's file) and never waited on. Readable as well when
// it may be read, which posix_fallocate needs where the file system cannot take room by itself.
int OpenInPlace(int folder, const char* name) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = openat(folder, name, O_RDWR | kFlags);
  if (fd < 0 && errno == EACCES) fd = openat(folder, name, O_WRONLY | kFlags);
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

// The file-size limit of the process (RLIMIT_FSIZE): no byte at or beyond it can be written.
off_t FileSizeLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoEnd;
  return limit.rlim_cur < static_cast<rlim_t>(kNoEnd) ? static_cast<off_t>(limit.rlim_cur) : kNoEnd;
}

// One run of a writer over the old file: of the bytes written to the stream, those at offsets
// [begin, end) are written at the same offsets of the file, the others only counted. Bytes past the
// file-size limit fail the stream, the file untouched by them (and the process not signalled).
struct WindowStream {
  int fd = -1;
  off_t begin = 0;
  off_t end = 0;
  off_t limit = kNoEnd;
  off_t at = 0;
  int error = 0;
};

ssize_t WindowWrite(void* cookie, const char* bytes, size_t n) {
  WindowStream& w = *static_cast<WindowStream*>(cookie);
  if (w.error == 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(w.limit - w.at))
    w.error = EFBIG;
  if (w.error != 0) {
    errno = w.error;
    return 0;
  }
  const off_t to = w.at + static_cast<off_t>(n);
  const off_t from = std::max(w.at, w.begin);
  const off_t until = std::min(to, w.end);
  if (from < until &&
      !WriteAll(w.fd, bytes + (from - w.at), static_cast<size_t>(until - from), from)) {
    w.error = errno;
    return 0;
  }
  w.at = to;
  return static_cast<ssize_t>(n);
}

// Runs `write` over [begin, end) of the file: 0, or the errno of the failure. `length` receives the
// number of bytes the writer put in all.
int RunWindow(int fd, off_t begin, off_t end, const FileReplacement::Writer& write, off_t& length) {
  WindowStream window;
  window.fd = fd;
  window.begin = begin;
  window.end = end;
  window.limit = FileSizeLimit();
  cookie_io_functions_t calls{};
  calls.write = WindowWrite;
  std::FILE* stream = fopencookie(&window, "w", calls);
  if (stream == nullptr) return errno != 0 ? errno : ENOMEM;
  errno = 0;
  const bool wrote = write(stream);
  const int writerError = errno != 0 ? errno : EIO;
  const bool closed = std::fclose(stream) == 0;
  length = window.at;
  if (window.error != 0) return window.error;
  if (!wrote) return writerError;
  return closed ? 0 : EIO;
}

// Room on the medium for the first `length` bytes of the file, which are about to be written over:
// a hole of a sparse file takes its blocks only then. Where the file system can neither take room
// nor emulate it (the file cannot be read), it has no holes to fill or offers nothing better.
int TakeRoom(int fd, off_t length) {
  const int error = posix_fallocate(fd, 0, length);
  if (error == EOPNOTSUPP || error == EINVAL || error == ENODEV || error == EBADF) return 0;
  return error;
}

// Rewrites the old file open at `fd` with the bytes `write` puts, as the header describes: 0, or
// the errno of the failure.
int RewriteInPlace(int fd, const FileReplacement::Writer& write, bool synced) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  const off_t oldLength = st.st_size;
  off_t newLength = 0;
  int error = RunWindow(fd, oldLength, kNoEnd, write, newLength);
  const off_t overlap = std::min(oldLength, newLength);
  if (error == 0 && overlap > 0) error = TakeRoom(fd, overlap);
  if (error != 0) {
    ftruncate(fd, oldLength);  // the old file as it was
    return error;
  }
  if (overlap > 0) {
    off_t again = 0;
    error = RunWindow(fd, 0, oldLength, write, again);
    if (error == 0 && again != newLength) error = EIO;  // not the bytes of the first run
  }
  if (error == 0 && newLength < oldLength && ftruncate(fd, newLength) != 0) error = errno;
  if (error == 0 && synced && !SyncFile(fd)) error = errno;
  return error;
}

// The writer of a finished temporary file's bytes.
bool CopyFileTo(int from, std::FILE* out) {
  char buffer[kCopyChunk];
  for (off_t at = 0;;) {
    const ssize_t n = pread(from, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (std::fwrite(buffer, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) return false;
    at += n;
  }
}

// The finished temporary file rewritten over the old file `name` of the folder: 0, or the errno of
// the failure.
int CopyInPlace(int folder, const std::string& temporary, const std::string& name, bool synced) {
  const int from = openat(folder, temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0) return errno;
  const int to = OpenInPlace(folder, name.c_str());
  if (to < 0) {
    const int error = errno;
    close(from);
    return error;
  }
  int error = RewriteInPlace(
      to, [from](std::FILE* out) { return CopyFileTo(from, out); }, synced);
  if (close(to) != 0 && error == 0) error = errno;
  close(from);
  return error;
}

}  // namespace

std::FILE* FileReplacement::Begin(const char* path, Durability durability, NoTemporary) {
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
  const std::string target = path;
  const size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  const int folder = OpenFolder(slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : target.substr(0, slash));
  if (folder < 0) return nullptr;
  const bool keepMode = exists && S_ISREG(old.st_mode);
  const mode_t mode = keepMode ? (old.st_mode & 0777) : 0666;
  std::string temporary;
  const int fd = CreateTemporary(folder, name, mode, temporary);
  std::FILE* stream = nullptr;
  if (fd >= 0) {
    // The umask may have taken bits the old file had.
    if (keepMode) fchmod(fd, mode);
    stream = fdopen(fd, "wb");
  }
  if (stream == nullptr) {
    const int saved = errno;
    if (fd >= 0) {
      close(fd);
      unlinkat(folder, temporary.c_str(), 0);
    }
    close(folder);
    errno = saved;
    return nullptr;
  }
  stream_ = stream;
  folder_ = folder;
  name_ = name;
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
  if (error == 0) {
    if (renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) == 0) {
      temporary_.clear();
      // Makes the rename durable. The new file is in place by then, so a folder that cannot be
      // synced changes nothing the caller could act on.
      if (synced_) fsync(folder_);
    } else if (errno == EPERM) {
      // A sticky shared folder lets only the file's owner replace it; whoever may write the file
      // may still rewrite it.
      error = CopyInPlace(folder_, temporary_, name_, synced_);
    } else {
      error = errno;
    }
  }
  Release();
  errno = error;
  return error == 0;
}

bool FileReplacement::Abandon() {
  const bool closed = stream_ == nullptr || std::fclose(stream_) == 0;
  stream_ = nullptr;
  Release();
  return closed;
}

bool FileReplacement::Replace(const char* path, const Writer& write, Durability durability) {
  if (std::FILE* f = Begin(path, durability)) {
    errno = 0;
    if (write(f)) return Commit();
    const int error = errno != 0 ? errno : EIO;  // libpng's own failures leave none
    Abandon();
    errno = error;
    return false;
  }
  if (errno != EACCES) return false;
  struct stat old;
  if (lstat(path, &old) != 0 || !S_ISREG(old.st_mode)) {
    errno = EACCES;
    return false;
  }
  const int fd = OpenInPlace(AT_FDCWD, path);
  if (fd < 0) return false;
  int error = RewriteInPlace(fd, write, durability == Durability::kSynced);
  if (close(fd) != 0 && error == 0) error = errno;
  errno = error;
  return error == 0;
}

void FileReplacement::Release() {
  if (folder_ >= 0) {
    if (!temporary_.empty()) unlinkat(folder_, temporary_.c_str(), 0);
    close(folder_);
  }
  folder_ = -1;
  name_.clear();
  temporary_.clear();
}
