// Quantisation of source vertices into packed ones, and normals generated from the triangles.
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "scene3d/mesh.h"

// Normalises the vector when its squared length is above 1e-7, then scores each table entry t by
// |v·v − t·v|. A zero vector scores 0 against entry 0 and returns 0 at once, which is how vertices
// without normals get entry 0.
int32_t NearestTableNormal(float x, float y, float z) {
  const float len2 = (x * x + y * y) + z * z;
  if (static_cast<double>(len2) > 1e-7) {
    const float len = std::sqrt(len2);
    if (len != 0.0f) {
      x /= len;
      y /= len;
      z /= len;
    }
  }
  float best = 10000.0f;
  int32_t bestIndex = 0;
  for (int32_t i = 0; i < kNormalCount; ++i) {
    const float* t = VertexNormalTable[i];
    const float d = std::fabs(((-t[0] + x) * x + (-t[1] + y) * y) + (-t[2] + z) * z);
    // Only a strictly larger score is skipped, so on a tie the later table entry wins.
    if (d > best) continue;
    if (d == 0.0f) return i;
    best = d;
    bestIndex = i;
  }
  return bestIndex;
}

namespace {

// Colour indices are stored in one byte (PackedVertex::colorIndex), so the table holds at most 256
// codes.
constexpr int32_t kMaxColours = 256;

// The table entry a code gets once 256 codes are in use: a break keeps being a break (the same one
// when present), a colour takes the nearest colour of the table. Wrapping the index instead would
// land on entry 0, a break in every built or text mesh.
int32_t NearestExistingCode(const GrowVector<uint32_t>& table, uint32_t code) {
  int32_t best = -1;
  int64_t bestDistance = INT64_MAX;
  for (int32_t i = 0; i < table.count; ++i) {
    const uint32_t c = table.items[i];
    const bool isBreak = c > NoColour;
    if (code >= NoColour) {
      if (c == code) return i;
      if (isBreak == (code > NoColour) && best < 0) best = i;
      continue;
    }
    if (c >= NoColour) continue;
    int64_t d = 0;
    // Squared distance over the low three bytes of the code; for example, 0x102030 against
    // 0x102033 gives 3² = 9.
    for (int shift = 0; shift < 24; shift += 8) {
      const int64_t delta =
          static_cast<int64_t>((c >> shift) & 0xFF) - static_cast<int64_t>((code >> shift) & 0xFF);
      d += delta * delta;
    }
    if (d < bestDistance) bestDistance = d, best = i;
  }
  // With no candidate, such as an empty table or a break kind the table lacks, entry 0 is used.
  return best >= 0 ? best : 0;
}

// Returns the index of an existing equal code, appends a new code while fewer than 256 are stored,
// and otherwise maps it to the nearest stored code. The result always fits the byte it is cast to.
int32_t ColourIndexOf(GrowVector<uint32_t>& table, uint32_t code) {
  for (int32_t i = 0; i < table.count; ++i) {
    if (table.items[i] == code) return i;
  }
  if (table.count >= kMaxColours) return NearestExistingCode(table, code);
  table.Append(code);
  return table.count - 1;
}

// The inverse of Decode's mapping. For example, with lo = −1 and hi = 1, scale is 2/255 and offset
// is 127.5: coordinate 0 gives 127.5, truncated to 127, and coordinate 1 gives 255. Values below 0
// clamp to 0.
uint8_t QuantiseAxis(float coordinate, float scale, float offset) {
  const float q = coordinate / scale + offset;
  if (!(q < 255.0f)) return 255;  // also NaN
  if (q < 0.0f) return 0;
  return static_cast<uint8_t>(static_cast<uint32_t>(q) & 0xFF);
}

}  // namespace

// Packs each frame's source vertices into bytes, using per-axis bounds over drawn vertices only.
// Texture pairs are taken from frame 0, one per vertex including breaks, so index k in texU and
// texV matches packed vertex k; Load's `k >= pairCount` check relies on this. Source counts are
// reset but their storage is kept. normalsFinal is cleared so that GenerateNormals runs again.
void MeshObject::Rebuild() {
  texU.Free();
  texV.Free();
  for (int32_t f = 0; f < frames.count; ++f) {
    MeshFrame& frame = frames.items[f];
    frame.packed.count = 0;
    float lo[3] = {0.0f, 0.0f, 0.0f};
    float hi[3] = {0.0f, 0.0f, 0.0f};
    bool first = true;
    for (const RenderVertex& v : frame.source) {
      if (v.colorCode >= NoColour) continue;
      const float c[3] = {v.x, v.y, v.z};
      for (int a = 0; a < 3; ++a) {
        if (first) {
          lo[a] = hi[a] = c[a];
          continue;
        }
        if (!(hi[a] > c[a])) hi[a] = c[a];
        if (!(c[a] > lo[a])) lo[a] = c[a];
      }
      first = false;
    }
    for (int a = 0; a < 3; ++a) {
      float scale = (hi[a] - lo[a]) / 255.0f;
      // A flat axis, or a frame with no drawn vertex, would divide by zero; scale 1 keeps the
      // offset finite.
      if (scale == 0.0f) scale = 1.0f;
      frame.quantScale[a] = scale;
      frame.quantOffset[a] = (-lo[a]) / scale;
    }
    if (f == 0) {
      ReserveExactly(texU, frame.source.count);
      ReserveExactly(texV, frame.source.count);
    }
    ReserveExactly(frame.packed, frame.source.count);
    for (const RenderVertex& v : frame.source) {
      PackedVertex p{};
      p.colorIndex = static_cast<uint8_t>(ColourIndexOf(colorTable, v.colorCode));
      // A break's position and normal bytes mean nothing; they stay 0 so that saved files are
      // the same from one save to the next.
      if (v.colorCode < NoColour) {
        p.normal = static_cast<uint8_t>(NearestTableNormal(v.nx, v.ny, v.nz));
        p.x = QuantiseAxis(v.x, frame.quantScale[0], frame.quantOffset[0]);
        p.y = QuantiseAxis(v.y, frame.quantScale[1], frame.quantOffset[1]);
        p.z = QuantiseAxis(v.z, frame.quantScale[2], frame.quantOffset[2]);
      }
      if (f == 0) {
        texU.Append(v.u);
        texV.Append(v.v);
      }
      frame.packed.Append(p);
    }
    // Only the count is reset; Load frees the storage separately once packing is done.
    frame.source.count = 0;
  }
  normalsFinal = 0;
}

namespace {

struct SharedVertex {
  float n[3] = {0.0f, 0.0f, 0.0f};
  float t[3] = {0.0f, 0.0f, 0.0f};
  float b[3] = {0.0f, 0.0f, 0.0f};
};

struct Corner {
  float p[3];
  float u, v;
  int32_t shared;
};

void AddTo(float* sum, const float* v) {
  sum[0] += v[0];
  sum[1] += v[1];
  sum[2] += v[2];
}

}  // namespace

void MeshObject::GenerateNormals(bool generateNormals, bool keyByPosition, bool generateTangents) {
  if (frames.count == 0 || frames.items[0].packed.count == 0) return;
  const PackedVertex& firstVertex = frames.items[0].packed.items[0];
  // Normals are generated only once per packed data, and tangents only while the first vertex
  // still has both tangent bytes at 0.
  generateNormals = generateNormals && normalsFinal == 0;
  generateTangents = generateTangents && firstVertex.bitangent == 0 && firstVertex.tangent == 0;
  if (!generateNormals && !generateTangents) return;
  normalsFinal = 1;

  // Keys are unique in the shared list, so a map finds the same record the backward search would.
  std::vector<SharedVertex> shared;
  // Neither the map nor the shared list is cleared between frames. Vertices of different frames
  // with the same key therefore sum into the same record: with index keys, vertex k of every frame
  // shares a record.
  std::unordered_map<uint32_t, int32_t> sharedByKey;
  std::vector<int32_t> sharedOf;  // per packed vertex of the frame being walked
  uint32_t mode = ListBreak;      // carries over from frame to frame, as the shared list does
  float tangent[3] = {0.0f, 0.0f, 0.0f};
  float bitangent[3] = {0.0f, 0.0f, 0.0f};

  for (MeshFrame& frame : frames) {
    // Sized by this frame: a later frame may hold more vertices than the first.
    sharedOf.assign(static_cast<size_t>(frame.packed.count), 0);
    Corner corner[3] = {};
    // j counts the corners gathered for the current triangle; a break resets it to 0.
    int j = 0;
    int parity = 0;
    for (int32_t k = 0; k < frame.packed.count; ++k) {
      const RenderVertex d = Decode(frame, k);
      if (d.colorCode >= NoColour) {
        j = 0, mode = d.colorCode, parity = 0;
        sharedOf[static_cast<size_t>(k)] = 0;
        continue;
      }
      Corner& c = corner[j];
      c.p[0] = d.x, c.p[1] = d.y, c.p[2] = d.z;
      if (generateTangents) c.u = d.u, c.v = d.v;
      const PackedVertex& p = frame.packed.items[k];
      // x, y and z each take 8 bits of a 24-bit key, so vertices whose quantised positions are
      // equal share one smoothed normal.
      const uint32_t key = keyByPosition ? p.x + (static_cast<uint32_t>(p.y) << 8) +
                                               (static_cast<uint32_t>(p.z) << 16)
                                         : static_cast<uint32_t>(k);
      auto found = sharedByKey.find(key);
      int32_t s;
      if (found == sharedByKey.end()) {
        s = static_cast<int32_t>(shared.size());
        shared.emplace_back();
        sharedByKey.emplace(key, s);
      } else {
        s = found->second;
      }
      sharedOf[static_cast<size_t>(k)] = s;
      c.shared = s;
      if (++j < 3) continue;

      // In list mode each triangle stands alone. In other modes the last two corners carry into
      // the next triangle, and in strip mode every second triangle has its normal negated.
      bool flip = false;
      if (mode == ListBreak) {
        j = 0, parity = 0;
      } else {
        flip = mode == StripBreak && parity == 1;
        parity = 1 - parity;
        j = 2;
      }
      const float* p0 = corner[0].p;
      const float* p1 = corner[1].p;
      const float* p2 = corner[2].p;
      if (generateNormals) {
        // The face normal is (p2 − p1) × (p1 − p0), left unnormalised so larger faces weigh more
        // in the sum.
        const float e1[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
        const float e2[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                      e1[0] * e2[1] - e1[1] * e2[0]};
        if (flip) n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];
        for (int i = 2; i >= 0; --i) AddTo(shared[static_cast<size_t>(corner[i].shared)].n, n);
      }
      if (generateTangents) {
        const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const float du1 = corner[1].u - corner[0].u, dv1 = corner[1].v - corner[0].v;
        const float du2 = corner[2].u - corner[0].u, dv2 = corner[2].v - corner[0].v;
        const float det = du1 * dv2 - dv1 * du2;
        // When the texture coordinates are degenerate, the tangent and bitangent of the previous
        // usable triangle are added again. Before any usable triangle they are zero vectors.
        if (std::fabs(det) > 1e-5f) {
          for (int a = 0; a < 3; ++a) {
            tangent[a] = (dv2 * e1[a] - dv1 * e2[a]) / det;
            bitangent[a] = (du1 * e2[a] - du2 * e1[a]) / det;
          }
        }
        for (int i = 2; i >= 0; --i) {
          AddTo(shared[static_cast<size_t>(corner[i].shared)].t, tangent);
          AddTo(shared[static_cast<size_t>(corner[i].shared)].b, bitangent);
        }
      }
      corner[0] = corner[1];
      corner[1] = corner[2];
    }
    // The summed vectors need no normalising here, because NearestTableNormal normalises its
    // input.
    for (int32_t k = 0; k < frame.packed.count; ++k) {
      PackedVertex& p = frame.packed.items[k];
      // A break's bytes mean nothing and stay as they are (0 for built meshes).
      if (p.colorIndex >= colorTable.count || colorTable.items[p.colorIndex] >= NoColour) continue;
      const SharedVertex& s = shared[static_cast<size_t>(sharedOf[static_cast<size_t>(k)])];
      if (generateNormals)
        p.normal = static_cast<uint8_t>(NearestTableNormal(s.n[0], s.n[1], s.n[2]));
      if (generateTangents) {
        p.bitangent = static_cast<uint8_t>(NearestTableNormal(s.b[0], s.b[1], s.b[2]));
        p.tangent = static_cast<uint8_t>(NearestTableNormal(s.t[0], s.t[1], s.t[2]));
      }
    }
  }
  // The render lists are rebuilt from the changed normal and tangent bytes.
  BuildRenderLists();
}
