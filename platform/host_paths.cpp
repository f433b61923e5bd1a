#include "platform/host_paths.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <cstdlib>

namespace {

const char* NonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != 0 ? v : nullptr;
}

bool IsDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void MakeFolders(const std::string& path) {
  // Every prefix that ends before a '/', then the whole path; existing folders are fine.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string prefix = path.substr(0, i);
      mkdir(prefix.c_str(), 0755);  // failures show when the engine opens a file there
    }
  }
}

}  // namespace

std::string HostRoot() {
  std::string root;
  if (const char* v = NonEmptyEnv("QUIBBLETON_HOST_ROOT")) {
    root = v;
  } else if (const char* home = NonEmptyEnv("HOME"); home != nullptr && IsDirectory(home)) {
    // A home that does not exist is passed over: the folders under the root are made on demand,
    // and would build that whole path.
    root = std::string(home) + "/.quibbleton";
  } else {
    root = "/tmp/quibbleton";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string HostPath(const char* consolePath) {
  if (consolePath == nullptr || consolePath[0] != '/')
    return consolePath != nullptr ? consolePath : "";
  const std::string root = HostRoot();
  return (root == "/" ? std::string() : root) + consolePath;
}

std::string HostDirectory(const char* consoleDirectory) {
  std::string dir = HostPath(consoleDirectory);
  if (dir.empty()) dir = ".";
  MakeFolders(dir);
  if (dir.back() != '/') dir += '/';
  return dir;
}
