// The mapping of console paths under the host root, the same on both sides; HostRoot() is each
// side's own (hw_console.cpp, emu_environment.cpp).
#include "platform/host_paths.h"

#include <sys/stat.h>
#include <sys/types.h>

namespace {

void MakeFolders(const std::string& path) {
  // Every prefix that ends before a '/', then the whole path; existing folders are fine.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string prefix = path.substr(0, i);
      mkdir(prefix.c_str(), 0755);  // failures show when the engine opens a file there
    }
  }
}

std::string PathUnder(const std::string& root, const char* consolePath) {
  if (consolePath == nullptr || consolePath[0] != '/')
    return consolePath != nullptr ? consolePath : "";
  return (root == "/" ? std::string() : root) + consolePath;
}

}  // namespace

std::string HostPath(const char* consolePath) { return PathUnder(HostRoot(), consolePath); }

std::string HostDirectory(const char* consoleDirectory) {
  const std::string root = HostRoot();
  std::string dir = PathUnder(root, consoleDirectory);
  if (dir.empty()) dir.push_back('.');
  // The machine's own folders are the system's: the memory card's is where it is mounted.
  if (root != "/") MakeFolders(dir);
  if (dir.back() != '/') dir += '/';
  return dir;
}
