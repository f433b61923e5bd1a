// Writes packed media containers (".tkb") for the engine's media lookup: each entry packed with the
// engine's own codec in LZO mode, then the directory, its 0 terminator and the 7-byte trailer. The
// engine reads containers only; this is a build tool, used for the game's "Media.tkb" and by tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ContainerEntry {
  std::string name;           // 1..255 bytes, matched by the engine against a last path component
  std::vector<uint8_t> data;  // the file's bytes, unpacked
};

// The whole container file. With `fromEnd` the directory offset and every data offset count back
// from the end of the file (negative offsets), which lets a container be appended to another file.
// Returns false with a message in *error for a name the directory cannot hold or a failed packing.
bool BuildContainer(const std::vector<ContainerEntry>& entries, bool fromEnd,
                    std::vector<uint8_t>* out, std::string* error);
