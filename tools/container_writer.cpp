/*
 * Builds a container in memory: each entry's bytes are packed in PackCodec's LZO mode and laid end
 * to end, then a directory gives each entry's name, offset and packed size, and an eight-byte
 * trailer ends it. On any failure it returns false with a message in `error`.
 */
#include "tools/container_writer.h"

#include <memory>

#include "runtime/byte_order.h"
#include "storage/pack_codec.h"

namespace {

void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t b[4];
  StoreLe32(b, v);
  out->insert(out->end(), b, b + 4);
}

}  // namespace

bool BuildContainer(const std::vector<ContainerEntry>& entries, bool fromEnd,
                    std::vector<uint8_t>* out, std::string* error) {
  out->clear();
  std::vector<int64_t> offsets;
  std::vector<int64_t> sizes;
  std::unique_ptr<PackCodec> codec(new PackCodec);
  codec->mode = PackCodec::kLzoMode;
  for (const ContainerEntry& e : entries) {
    // The name's length must fit the one byte that stores it in the directory.
    if (e.name.empty() || e.name.size() > 255) {
      *error = "entry name must have 1 to 255 bytes: '" + e.name + "'";
      return false;
    }
    if (e.data.size() > static_cast<size_t>(PackCodec::kMaxLzoLength)) {
      *error = "file too large for an entry: " + e.name;
      return false;
    }
    const int32_t packed = codec->Encode(e.data.data(), static_cast<int32_t>(e.data.size()));
    if (packed <= 0) {
      *error = "cannot pack " + e.name;
      return false;
    }
    offsets.push_back(static_cast<int64_t>(out->size()));
    sizes.push_back(packed);
    out->insert(out->end(), codec->Output(), codec->Output() + packed);
  }
  const int64_t directory = static_cast<int64_t>(out->size());
  // The trailer is a zero byte, "tkB" and the directory's offset. Each entry adds a length byte,
  // its name, an offset and a size.
  int64_t directoryBytes = 1 + 7;
  for (const ContainerEntry& e : entries)
    directoryBytes += 1 + static_cast<int64_t>(e.name.size()) + 8;
  const int64_t total = directory + directoryBytes;
  if (total > INT32_MAX) {
    *error = "container larger than 2 GB";
    return false;
  }
  // With fromEnd, offsets are counted back from the end. An entry at 0 in a 100-byte container is
  // stored as -100, which is 0xFFFFFF9C.
  const int64_t base = fromEnd ? total : 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    out->push_back(static_cast<uint8_t>(entries[i].name.size()));
    out->insert(out->end(), entries[i].name.begin(), entries[i].name.end());
    PutLe32(out, static_cast<uint32_t>(offsets[i] - base));
    PutLe32(out, static_cast<uint32_t>(sizes[i]));
  }
  out->push_back(0);
  out->push_back('t');
  out->push_back('k');
  out->push_back('B');
  PutLe32(out, static_cast<uint32_t>(directory - base));
  return true;
}
