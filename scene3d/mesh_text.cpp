#include "scene3d/mesh_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/numeric.h"
#include "storage/file_handle.h"

namespace {

struct TextReader {
  std::FILE* file = nullptr;
  int64_t size = 0;
  int64_t position = 0;
  bool atEnd = false;

  int Next() {
    const int c = std::getc(file);
    if (c == EOF) {
      atEnd = true;
      return EOF;
    }
    ++position;
    return c;
  }
  int64_t Left() const { return size > position ? size - position : 0; }
};

bool IsBlank(int c) { return c == '\t' || c == ' ' || c == '\n' || c == '\r'; }

// Skips a comment: up to 512 characters, through the first line feed among them.
void SkipComment(TextReader& in) {
  for (int i = 0; i < 512; ++i) {
    const int c = in.Next();
    if (c == EOF || c == '\n') return;
  }
}

// The next word into `token` (at most 1023 characters kept; the rest of a longer word is read and
// dropped). Leading white space is skipped, not stored. Returns false when the stream has none.
bool ReadWord(TextReader& in, char* token) {
  std::memset(token, 0, 1024);
  size_t length = 0;
  bool started = false;
  for (;;) {
    const int c = in.Next();
    if (c == EOF) break;
    if (IsBlank(c)) {
      if (started) break;
      continue;
    }
    if (c == '#') {
      SkipComment(in);
      if (started) break;
      continue;
    }
    started = true;
    if (length < 1023) token[length++] = static_cast<char>(c);
  }
  return started;
}

float ReadNumber(TextReader& in, char* token) {
  if (!ReadWord(in, token)) return 0.0f;
  return static_cast<float>(std::strtod(token, nullptr));
}

// An integer of the form: the number truncated toward zero; a count beyond what the rest of the
// file could hold (each item takes at least one byte) fails the file.
bool ReadCount(TextReader& in, char* token, int32_t& count) {
  count = ToInt32(ReadNumber(in, token));
  if (count < 0) count = 0;
  return count <= in.Left();
}

int32_t ReadInt(TextReader& in, char* token) { return ToInt32(ReadNumber(in, token)); }

// The parse's items (texture coordinates, polygons, corners, frames, vertices) within a limit,
// counted before storage is taken for them.
struct ItemCount {
  int64_t limit;
  int64_t used = 0;
  bool Take(int32_t n) {
    if (n > limit - used) return false;
    used += n;
    return true;
  }
};

bool Parse(TextReader& in, MeshTextData& data, int64_t itemLimit) {
  ItemCount items{itemLimit};
  char* token = data.token;
  if (!ReadWord(in, token) || std::strcmp(token, "QMDA") != 0) return false;
  const float version = ReadNumber(in, token);
  if (version > 1.1f) return false;
  const bool hasNormals = version >= 1.1f;

  // Each array is sized by the count before it: the items take what the text describes, no more.
  int32_t t;
  if (!ReadCount(in, token, t) || !items.Take(t)) return false;
  ReserveExactly(data.texCoords, t);
  for (int32_t i = 0; i < t; ++i) {
    MeshTexCoord c;
    c.u = ReadNumber(in, token);
    c.v = ReadNumber(in, token);
    data.texCoords.Append(c);
  }
  int32_t p;
  if (!ReadCount(in, token, p) || !items.Take(p)) return false;
  ReserveExactly(data.polygons, p);
  for (int32_t i = 0; i < p; ++i) {
    MeshTextPolygon polygon;
    polygon.red = ReadInt(in, token);
    polygon.green = ReadInt(in, token);
    polygon.blue = ReadInt(in, token);
    int32_t n;
    if (!ReadCount(in, token, n) || !items.Take(n)) return false;
    ReserveExactly(polygon.vertexIndices, n);
    ReserveExactly(polygon.texCoordIndices, n);
    for (int32_t c = 0; c < n; ++c) {
      polygon.vertexIndices.Append(ReadInt(in, token));
      polygon.texCoordIndices.Append(ReadInt(in, token));
    }
    data.polygons.Append(std::move(polygon));
  }
  int32_t f;
  if (!ReadCount(in, token, f) || !items.Take(f)) return false;
  ReserveExactly(data.frames, f);
  for (int32_t i = 0; i < f; ++i) {
    GrowVector<MeshTextVertex> vertices;
    int32_t v;
    if (!ReadCount(in, token, v) || !items.Take(v)) return false;
    ReserveExactly(vertices, v);
    for (int32_t k = 0; k < v; ++k) {
      MeshTextVertex vertex{};
      vertex.x = ReadNumber(in, token);
      vertex.y = ReadNumber(in, token);
      vertex.z = ReadNumber(in, token);
      // Without normals in the file they are 0, and packing gives them table entry 0.
      if (hasNormals) {
        vertex.nx = ReadNumber(in, token);
        vertex.ny = ReadNumber(in, token);
        vertex.nz = ReadNumber(in, token);
      }
      vertices.Append(vertex);
    }
    data.frames.Append(std::move(vertices));
  }

  // Every corner must name a vertex of every frame and, when there are any, a texture coordinate.
  for (const MeshTextPolygon& polygon : data.polygons) {
    for (int32_t c = 0; c < polygon.vertexIndices.count; ++c) {
      const int32_t vi = polygon.vertexIndices.items[c];
      const int32_t ti = polygon.texCoordIndices.items[c];
      if (data.texCoords.count > 0 && (ti < 0 || ti >= data.texCoords.count)) return false;
      for (const GrowVector<MeshTextVertex>& frame : data.frames) {
        if (vi < 0 || vi >= frame.count) return false;
      }
    }
  }
  return true;
}

}  // namespace

int32_t LoadMeshText(MeshTextData& data, const char* path, int64_t itemLimit) {
  data.polygons.Free();
  data.texCoords.Free();
  data.frames.Free();
  std::FILE* f = fopen_case(path, "rb");
  if (f == nullptr) return 0;
  TextReader in;
  in.file = f;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long end = std::ftell(f);
    in.size = end > 0 ? end : 0;
  }
  std::fseek(f, 0, SEEK_SET);
  const bool ok = Parse(in, data, itemLimit);
  std::fclose(f);
  return ok ? 1 : 0;
}

MeshTextItems CountMeshTextItems(const MeshTextData& data) {
  int64_t corners = 0, triangleVertices = 0, vertices = 0;
  for (const MeshTextPolygon& polygon : data.polygons) {
    const int64_t n = polygon.vertexIndices.count;
    corners += n;
    if (n > 2) triangleVertices += 3 * (n - 2);
  }
  for (const GrowVector<MeshTextVertex>& frame : data.frames) vertices += frame.count;
  const int64_t polygons = data.polygons.count;
  const int64_t frames = data.frames.count;
  // Each count is within 2^31, so the product stays far inside 64 bits.
  return {data.texCoords.count + polygons + corners + frames + vertices,
          frames * (1 + polygons + corners + triangleVertices)};
}

void ConvertMeshText(const MeshTextData& data, MeshObject& mesh) {
  mesh.Clear(true);
  ReserveExactly(mesh.frames, data.frames.count);
  MeshFrame local;
  for (const GrowVector<MeshTextVertex>& vertices : data.frames) {
    for (const MeshTextPolygon& polygon : data.polygons) {
      RenderVertex fan{};
      fan.colorCode = FanBreak;
      fan.r = fan.g = fan.b = 1.0f;
      local.source.Append(fan);
      const uint32_t red = static_cast<uint32_t>(polygon.red) & 0xFF;
      const uint32_t green = static_cast<uint32_t>(polygon.green) & 0xFF;
      const uint32_t blue = static_cast<uint32_t>(polygon.blue) & 0xFF;
      for (int32_t c = 0; c < polygon.vertexIndices.count; ++c) {
        const MeshTextVertex& p = vertices.items[polygon.vertexIndices.items[c]];
        RenderVertex v{};
        v.x = p.x, v.y = p.y, v.z = p.z;
        v.nx = p.nx, v.ny = p.ny, v.nz = p.nz;
        if (data.texCoords.count > 0) {
          const MeshTexCoord& t = data.texCoords.items[polygon.texCoordIndices.items[c]];
          v.u = t.u;
          v.v = t.v;
        }
        v.colorCode = red + green * 256 + blue * 65536;
        v.r = static_cast<float>(red) / 255.0f;
        v.g = static_cast<float>(green) / 255.0f;
        v.b = static_cast<float>(blue) / 255.0f;
        local.source.Append(v);
      }
    }
    mesh.frames.Append(MeshFrame());
    MeshFrame::Assign(mesh.frames.items[mesh.frames.count - 1], local);
    local.source.count = 0;
  }
  local.Free();
}
