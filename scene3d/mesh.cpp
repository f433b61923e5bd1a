/*
 * Frees, copies and empties mesh frames, decodes packed vertices into render records, and turns
 * each frame's packed sequence into a flat triangle list that is compiled into one GL vertex list
 * per frame. BuildRenderLists drives the main path: for each frame, ExpandFrame sizes the list
 * with TriangleVertexCount, then decodes each packed vertex with Decode and emits triangles by
 * break code. Frame 0's triangles are copied into baseTriangles. ComputeBounds reads those
 * triangle lists, so it reflects only the last BuildRenderLists.
 */
#include "scene3d/mesh.h"

#include "fixgl/front_end.h"

#include <cmath>
#include <utility>

void MeshFrame::Free() {
  triangles.Free();
  source.Free();
  packed.Free();
}

MeshFrame& MeshFrame::Assign(MeshFrame& destination, const MeshFrame& src) {
  // The counts are zeroed below before copying, so copying a frame onto itself without this return
  // would empty it.
  if (&destination == &src) return destination;
  // Zeroing the counts first means ReserveExactly moves no old elements into its new storage.
  destination.packed.count = 0;
  destination.source.count = 0;
  destination.triangles.count = 0;
  ReserveExactly(destination.packed, src.packed.count);
  ReserveExactly(destination.source, src.source.count);
  ReserveExactly(destination.triangles, src.triangles.count);
  for (const PackedVertex& p : src.packed) destination.packed.Append(p);
  for (const RenderVertex& v : src.source) destination.source.Append(v);
  for (const RenderVertex& v : src.triangles) destination.triangles.Append(v);
  for (int a = 0; a < 3; ++a) {
    destination.quantOffset[a] = src.quantOffset[a];
    destination.quantScale[a] = src.quantScale[a];
  }
  return destination;
}

MeshObject::MeshObject() = default;

MeshObject::~MeshObject() { Clear(true); }

void MeshObject::Clear(bool release) {
  if (release) {
    texU.Free();
    texV.Free();
    colorTable.Free();
    baseTriangles.Free();
    frames.Free();
  } else {
    texU.count = 0;
    texV.count = 0;
    colorTable.count = 0;
    baseTriangles.count = 0;
    // The frames keep their array storage beyond the zeroed count, so later frames reuse it.
    for (MeshFrame& f : frames) {
      f.source.count = 0;
      f.packed.count = 0;
      f.triangles.count = 0;
    }
    frames.count = 0;
  }
  normalsFinal = 0;
}

void ColourChannels(uint32_t code, float& r, float& g, float& b) {
  // This catches the no-colour code and the three breaks alike, all as white.
  if (code >= NoColour) {
    r = g = b = 1.0f;
    return;
  }
  // Example: 0x00336699 gives r = 0x99/255 = 0.6, g = 0x66/255 = 0.4, b = 0x33/255 = 0.2.
  r = static_cast<float>(code & 0xFF) / 255.0f;
  g = static_cast<float>((code >> 8) & 0xFF) / 255.0f;
  b = static_cast<float>((code >> 16) & 0xFF) / 255.0f;
}

RenderVertex MeshObject::Decode(const MeshFrame& frame, int32_t k) const {
  const PackedVertex& p = frame.packed.items[k];
  RenderVertex v{};
  // Example: byte 200, offset 128, scale 0.5 gives (200 - 128) * 0.5 = 36.
  v.x = (static_cast<float>(p.x) - frame.quantOffset[0]) * frame.quantScale[0];
  v.y = (static_cast<float>(p.y) - frame.quantOffset[1]) * frame.quantScale[1];
  v.z = (static_cast<float>(p.z) - frame.quantOffset[2]) * frame.quantScale[2];
  // Loaded files are checked against the tables; built meshes index their own. The guards keep
  // any other mesh inside the tables.
  const float* n = VertexNormalTable[p.normal < kNormalCount ? p.normal : 0];
  const float* t = VertexNormalTable[p.tangent < kNormalCount ? p.tangent : 0];
  const float* b = VertexNormalTable[p.bitangent < kNormalCount ? p.bitangent : 0];
  v.nx = n[0], v.ny = n[1], v.nz = n[2];
  v.tx = t[0], v.ty = t[1], v.tz = t[2];
  v.bx = b[0], v.by = b[1], v.bz = b[2];
  // A colour index past the table decodes as NoColour, so the vertex is white.
  v.colorCode = p.colorIndex < colorTable.count ? colorTable.items[p.colorIndex] : NoColour;
  v.colorIndex = p.colorIndex;
  ColourChannels(v.colorCode, v.r, v.g, v.b);
  // Texture coordinates are indexed by packed index k; a missing entry reads as 0.
  v.u = k < texU.count ? texU.items[k] : 0.0f;
  v.v = k < texV.count ? -texV.items[k] : 0.0f;
  return v;
}

namespace {

uint32_t PackedCode(const MeshObject& mesh, const PackedVertex& p) {
  return p.colorIndex < mesh.colorTable.count ? mesh.colorTable.items[p.colorIndex] : NoColour;
}

// Expands a frame's packed sequence into separate triangles by its break codes.
void ExpandFrame(const MeshObject& mesh, MeshFrame& frame) {
  frame.triangles.count = 0;
  // Room for the whole list at once: growing it while appending would copy it again and again.
  const int64_t vertices = mesh.TriangleVertexCount(frame);
  // ReserveExactly takes an int32 count, so a total of INT32_MAX or more goes to OutOfStorage
  // instead.
  if (vertices >= INT32_MAX) OutOfStorage();
  ReserveExactly(frame.triangles, static_cast<int32_t>(vertices));
  RenderVertex slot[3];
  int j = 0;
  uint32_t mode = ListBreak;
  int parity = 0;
  for (int32_t k = 0; k < frame.packed.count; ++k) {
    const uint32_t code = PackedCode(mesh, frame.packed.items[k]);
    // A break restarts the three-slot window and sets how the vertices after it form triangles.
    if (code == StripBreak) {
      j = 0, mode = StripBreak, parity = 0;
      continue;
    }
    if (code == ListBreak) {
      j = 0, mode = ListBreak;
      continue;
    }
    if (code == FanBreak) {
      j = 0, mode = FanBreak;
      continue;
    }
    slot[j++] = mesh.Decode(frame, k);
    if (j < 3) continue;
    frame.triangles.Append(slot[0]);
    frame.triangles.Append(slot[1]);
    frame.triangles.Append(slot[2]);
    if (mode == ListBreak) {
      j = 0;
    } else if (mode == StripBreak) {
      parity = 1 - parity;
      // Strip trace for A B C D E: A B C is emitted, then C B D, then C D E. Parity swaps which
      // slot keeps the newest vertex, alternating the winding.
      slot[parity == 1 ? 0 : 1] = slot[2];
      j = 2;
    } else {
      // Slot 0 stays the fan's hub: A B C is followed by A C D.
      slot[1] = slot[2];
      j = 2;
    }
  }
}

}  // namespace

// ExpandFrame's walk over the codes, without decoding.
int64_t MeshObject::TriangleVertexCount(const MeshFrame& frame) const {
  int64_t vertices = 0;
  int j = 0;
  uint32_t mode = ListBreak;
  for (int32_t k = 0; k < frame.packed.count; ++k) {
    const uint32_t code = PackedCode(*this, frame.packed.items[k]);
    // Only the three break codes lie above NoColour. Parity changes order, not count, so it is not
    // tracked.
    if (code > NoColour) {
      j = 0, mode = code;
      continue;
    }
    if (++j < 3) continue;
    vertices += 3;
    // Example: a strip of five vertices makes 3 triangles, 9 vertices; a list of five makes 1.
    j = mode == ListBreak ? 0 : 2;
  }
  return vertices;
}

void MeshObjectX::BuildRenderLists() {
  // With no frames, baseTriangles, usesColors and the lists stay as they were.
  if (frames.count == 0) return;
  int32_t largest = 0;
  for (MeshFrame& frame : frames) {
    ExpandFrame(*this, frame);
    if (frame.triangles.count > largest) largest = frame.triangles.count;
  }
  baseTriangles.count = 0;
  ReserveExactly(baseTriangles, frames.items[0].triangles.count);
  for (const RenderVertex& v : frames.items[0].triangles) baseTriangles.Append(v);

  usesColors = 0;
  for (uint32_t c : colorTable) {
    // Any table colour other than white that is not a no-colour code marks the mesh as coloured.
    if (c != 0x00FFFFFFu && c < NoColour) usesColors = 1;
  }

  // Lists compiled before are recompiled in place; only missing ones are made.
  const int32_t had = listIds.count;
  if (had < frames.count) {
    // Room for the frames' lists at once: the array's growth would keep 512 ids for a frame.
    ReserveExactly(listIds, frames.count);
    const int32_t first = fixgl::GenLists(frames.count - had);
    // New ids are taken as first, first + 1, and so on, one per frame that lacked a list.
    for (int32_t i = had; i < frames.count; ++i) listIds.Append(first + (i - had));
  }
  // The buffer is sized by the largest frame: a later frame may expand to more triangles.
  float* buffer = NewArray<float>(static_cast<size_t>(largest) * 12 + 12);
  for (int32_t i = 0; i < listIds.count; ++i) {
    fixgl::BeginList(listIds.items[i]);
    if (i < frames.count) {
      const MeshFrame& frame = frames.items[i];
      int32_t colour = 0;
      float* out = buffer;
      for (const RenderVertex& v : frame.triangles) {
        // The colour flag passed to DrawArrays is set once any vertex is not pure white.
        if (v.r != 1.0f || v.g != 1.0f || v.b != 1.0f) colour = 1;
        const float values[12] = {v.x, v.y, v.z, v.nx, v.ny, v.nz, v.u, v.v, v.r, v.g, v.b, 1.0f};
        for (float f : values) *out++ = f;
      }
      fixgl::DrawArrays(4, frame.triangles.count, buffer, 1, 1, 1, colour, 1);
    }
    // Lists beyond the frames are left empty for a later, larger build.
    fixgl::EndList();
  }
  delete[] buffer;
}

void MeshObjectX::ComputeBounds() {
  for (MeshFrame& frame : frames) {
    const int32_t count = frame.triangles.count;
    float sx = 0.0f, sy = 0.0f, sz = 0.0f;
    for (const RenderVertex& v : frame.triangles) {
      sx += v.x;
      sy += v.y;
      sz += v.z;
    }
    if (count == 0) {
      // An empty frame has no centre; 0 rather than 0 * (1 / 0).
      frame.centroid[0] = frame.centroid[1] = frame.centroid[2] = 0.0f;
      frame.radius = 0.0f;
      continue;
    }
    // The mean counts each triangle-list vertex, so a vertex shared by several triangles weighs
    // more.
    const float inv = 1.0f / static_cast<float>(static_cast<uint32_t>(count));
    frame.centroid[0] = sx * inv;
    frame.centroid[1] = sy * inv;
    frame.centroid[2] = sz * inv;
    float best = 0.0f;
    for (const RenderVertex& v : frame.triangles) {
      const float dx = frame.centroid[0] - v.x;
      const float dy = frame.centroid[1] - v.y;
      const float dz = frame.centroid[2] - v.z;
      const float d2 = (dx * dx + dy * dy) + dz * dz;
      // Squared distances of 1e-7 or less count as 0 without a square root.
      const float d = static_cast<double>(d2) > 1e-7 ? std::sqrt(d2) : 0.0f;
      if (d > best) best = d;
    }
    frame.radius = std::fabs(best);
  }
}

void ResizeMeshVector(GrowVector<MeshObjectX>& meshes, int32_t n) {
  if (n < 0) n = 0;
  // The capacity must end above n. Example with step 4 and minimum below 10: n = 10 grows to 4 *
  // (10 / 4 + 1) = 12.
  if (meshes.capacity > n) return;
  const int64_t step = meshes.step >= 1 ? meshes.step : 1;
  int64_t grown = n <= meshes.minimum ? meshes.minimum : step * (n / step + 1);
  // When n equals the minimum, the minimum alone would not exceed n, so n + 1 is used.
  if (grown <= n) grown = static_cast<int64_t>(n) + 1;
  if (grown > INT32_MAX) OutOfStorage();
  MeshObjectX* fresh = NewZeroedArray<MeshObjectX>(static_cast<size_t>(grown));
  // Spare meshes beyond the count move too: they keep GL list numbers for later reuse.
  for (int32_t i = 0; i < meshes.capacity; ++i) fresh[i] = std::move(meshes.items[i]);
  delete[] meshes.items;
  meshes.items = fresh;
  meshes.capacity = static_cast<int32_t>(grown);
}
