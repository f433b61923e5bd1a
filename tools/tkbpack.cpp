// tkbpack: packs files into a media container for the engine's lookup.
//
//   tkbpack [--from-end] OUTPUT.tkb PATH...
//
// A PATH that is a folder contributes every regular file below it. Each entry is named by its file's
// last path component, since that is what the engine matches; two files whose names differ only in
// letter case cannot both be found, so they are refused.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/container_writer.h"

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool Collect(const fs::path& path, std::vector<fs::path>* files) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec)) found.push_back(it->path());
    }
    if (ec) {
      std::fprintf(stderr, "tkbpack: cannot list %s\n", path.c_str());
      return false;
    }
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
    return true;
  }
  if (!fs::is_regular_file(path, ec)) {
    std::fprintf(stderr, "tkbpack: no such file: %s\n", path.c_str());
    return false;
  }
  files->push_back(path);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool fromEnd = false;
  int first = 1;
  if (first < argc && std::strcmp(argv[first], "--from-end") == 0) {
    fromEnd = true;
    ++first;
  }
  if (argc - first < 2) {
    std::fprintf(stderr, "usage: tkbpack [--from-end] OUTPUT.tkb PATH...\n");
    return 2;
  }
  const fs::path output = argv[first];
  std::vector<fs::path> files;
  for (int i = first + 1; i < argc; ++i) {
    if (!Collect(argv[i], &files)) return 1;
  }

  std::vector<ContainerEntry> entries;
  std::vector<std::string> seen;
  for (const fs::path& file : files) {
    ContainerEntry e;
    e.name = file.filename().string();
    const std::string key = Lower(e.name);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      std::fprintf(stderr,
                   "tkbpack: two files named %s (letter case aside); only one could be found\n",
                   e.name.c_str());
      return 1;
    }
    seen.push_back(key);
    std::ifstream in(file, std::ios::binary);
    e.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "tkbpack: cannot read %s\n", file.c_str());
      return 1;
    }
    entries.push_back(std::move(e));
  }

  std::vector<uint8_t> bytes;
  std::string error;
  if (!BuildContainer(entries, fromEnd, &bytes, &error)) {
    std::fprintf(stderr, "tkbpack: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "tkbpack: cannot write %s\n", output.c_str());
    return 1;
  }
  std::printf("tkbpack: %zu entries, %zu bytes -> %s\n", entries.size(), bytes.size(),
              output.c_str());
  return 0;
}
