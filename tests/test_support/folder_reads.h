// Counts how often a folder's entries are read, as the system reports it through inotify: each open
// of the folder itself that is followed by a read of it. Opens that only test the folder (an open
// of "dir/." as a file) read nothing and do not count. A test can tell one reading of a folder from
// one per name looked up without a seam in the code under test. FileReads counts the openings of
// one file during which it was read; FolderWrites the files of a folder written and closed.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>

namespace test_support {

// One inotify watch of `path` for the events of `mask`.
class InotifyWatch {
 public:
  InotifyWatch(const std::string& path, uint32_t mask) {
    // The system merges an event into the one queued just before it when both are the same, so
    // several reads of one opening may come as one event, and are counted once either way.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), mask) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~InotifyWatch() {
    if (fd_ >= 0) close(fd_);
  }
  InotifyWatch(const InotifyWatch&) = delete;
  InotifyWatch& operator=(const InotifyWatch&) = delete;

  bool Watching() const { return fd_ >= 0; }

 protected:
  // Hands each event queued since the last call to `seen`; false when the system's queue
  // overflowed (it holds some 16,000 events) and events were lost.
  template <typename Seen>
  bool Drain(Seen seen) {
    alignas(inotify_event) char buffer[4096];
    bool complete = true;
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) complete = false;
        seen(*event);
      }
    }
    return complete;
  }

 private:
  int fd_ = -1;
};

class FolderReads : public InotifyWatch {
 public:
  explicit FolderReads(const std::string& folder) : FolderReads(folder, IN_ONLYDIR) {}

  // The readings since the watch began or the last Take; INT_MAX when the system's queue
  // overflowed, -1 when nothing is watched.
  int Take() {
    if (!Watching()) return -1;
    if (!Drain([this](const inotify_event& event) {
          // Events of the folder itself carry no name; those of its entries do.
          if (event.len != 0) return;
          if (event.mask & IN_OPEN) opened_ = true;
          if ((event.mask & IN_ACCESS) && opened_) ++reads_, opened_ = false;
          if (event.mask & IN_CLOSE_NOWRITE) opened_ = false;
        })) {
      overflowed_ = true;
    }
    const int reads = overflowed_ ? INT_MAX : reads_;
    reads_ = 0;
    overflowed_ = false;
    return reads;
  }

 protected:
  FolderReads(const std::string& path, uint32_t onlyDir)
      : InotifyWatch(path, IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE | onlyDir) {}

 private:
  int reads_ = 0;
  bool opened_ = false;
  bool overflowed_ = false;
};

class FileReads : public FolderReads {
 public:
  explicit FileReads(const std::string& file) : FolderReads(file, 0) {}
};

// Each file of the folder that was opened for writing and closed since the watch began or the last
// Take, as the system reports it (IN_CLOSE_WRITE): one per file written anew. Creations and
// deletions are watched too, so that writes of one file anew, each after its deletion, never come
// merged as one event.
class FolderWrites : public InotifyWatch {
 public:
  explicit FolderWrites(const std::string& folder)
      : InotifyWatch(folder, IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_ONLYDIR) {}

  // INT_MAX when the system's queue overflowed, -1 when nothing is watched.
  int Take() {
    if (!Watching()) return -1;
    int writes = 0;
    const bool complete = Drain([&writes](const inotify_event& event) {
      if (event.mask & IN_CLOSE_WRITE) ++writes;
    });
    return complete ? writes : INT_MAX;
  }
};

}  // namespace test_support
