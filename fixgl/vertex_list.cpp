#include "fixgl/vertex_list.h"

#include <cstdlib>

#include "fixgl/fixed_math.h"
#include "fixgl/front_end.h"
#include "fixgl/front_end_state.h"
#include "fixgl/matrices.h"

namespace fixgl {

namespace {

// Room for n elements, the contents not kept (the caller overwrites them all) and new storage
// not cleared. Storage that already holds n stays; otherwise `exact` sizes it to n, as a copy of
// the elements would be, and the array's own growth rule (step and minimum) applies else.
template <class T>
void MakeRoom(GrowVector<T>& v, int32_t n, bool exact) {
  if (n <= 0 || (v.items != nullptr && n <= v.capacity)) return;
  const int64_t by = v.step >= 1 ? v.step : 1;
  const int64_t grown = exact ? n : (v.minimum >= n ? v.minimum : by * (n / by + 1));
  if (grown > INT32_MAX) OutOfStorage();
  T* fresh = NewArray<T>(static_cast<size_t>(grown));
  delete[] v.items;
  v.items = fresh;
  v.count = 0;
  v.capacity = static_cast<int32_t>(grown);
}

bool ListExists(const FrontEndState& s, int64_t n) { return n >= 0 && n < s.lists.Count(); }

// Constant-initialised (no first-use guard on the draw path); empty until the first DrawArrays.
constinit VertexList immediateList;

VertexList& ImmediateList() { return immediateList; }

}  // namespace

void VertexList::Draw() const {
  if (indices.count <= 0) return;
  FrontEndState& s = State();
  const swr::ShaderVariant key =
      ((hasTexture != 0 && s.texture.pixels != nullptr) ? 8 : 0) | (hasColor != 0 ? 4 : 0) |
      ((hasNormal != 0 && s.lightingEnabled != 0) ? 2 : 0) | (s.depthTestEnabled != 0 ? 1 : 0);
  if ((key & 1) != 0) ++s.depthWrites;
  s.geometry.vertexProcessor = swr::kVertexProcessors[key >> 1];
  s.geometry.triangleListProcessor = swr::kTriangleListProcessors[key >> 1];
  swr::InstallShader(s.rasterizer, key);
  s.geometry.SetAttribute(0, sizeof(FixedVertex), vertices.items);
  MultiplyMatrices(s.projection, s.modelViewStack[s.modelViewIndex], s.combined);
  if (indices.count >= 3) s.geometry.DrawTriangleList(indices.count / 3, indices.items);
}

int32_t GenLists(int32_t n) {
  FrontEndState& s = State();
  const int32_t first = s.lists.Count();
  for (int32_t i = 0; i < n; ++i) s.lists.Append();
  return first;
}

void BeginList(int32_t n) {
  FrontEndState& s = State();
  if (!ListExists(s, n)) return;
  s.lists[n].vertices.count = 0;
  s.lists[n].indices.count = 0;
  s.currentList = n;
}

void EndList() { State().currentList = -1; }

void CallLists(int32_t first, int32_t count) {
  FrontEndState& s = State();
  for (int64_t n = first; n < static_cast<int64_t>(first) + count; ++n) {
    if (ListExists(s, n)) s.lists[static_cast<int32_t>(n)].Draw();
  }
}

void FreeImmediateArrays() {
  VertexList& list = ImmediateList();
  list.indices.Free();
  list.vertices.Free();
}

void DrawArrays(int32_t mode, int32_t count, const float* data, int32_t hasZ, int32_t hasNormal,
                int32_t hasTexture, int32_t hasColor, int32_t colorSlots) {
  static bool registered = false;
  if (!registered) {
    // The list's destructor was registered before main ran, so this runs before it.
    registered = true;
    std::atexit(FreeImmediateArrays);
  }
  // Nothing to read for counts of 0 or less; a count whose indices would not fit draws nothing.
  if (count < 0 || count > (INT32_MAX - 1) / 3 || data == nullptr) count = 0;
  const int32_t triangles =
      mode == 4 ? count / 3 : ((mode == 5 || mode == 6) && count > 2 ? count - 2 : 0);

  // A recording goes straight into the open list, sized to what it holds: the list then holds what
  // a copy of the immediate list would, without the immediate list and the copy being touched.
  FrontEndState& s = State();
  const bool recording = s.currentList >= 0;
  if (recording && !ListExists(s, s.currentList)) return;
  VertexList& list = recording ? s.lists[s.currentList] : ImmediateList();
  MakeRoom(list.indices, 3 * triangles, recording);
  MakeRoom(list.vertices, count, recording);
  list.vertices.count = count;
  list.indices.count = 3 * triangles;
  list.hasNormal = hasNormal;
  list.hasColor = hasColor;
  list.hasTexture = hasTexture;

  int32_t* index = list.indices.items;
  for (int32_t i = 2; i < count; ++i) {
    if (mode == 4 && i % 3 == 2) {
      *index++ = i - 2, *index++ = i - 1, *index++ = i;
    } else if (mode == 5) {
      if (i % 2 == 0) {
        *index++ = i - 2, *index++ = i - 1, *index++ = i;
      } else {
        *index++ = i - 1, *index++ = i - 2, *index++ = i;
      }
    } else if (mode == 6) {
      *index++ = 0, *index++ = i - 1, *index++ = i;
    }
  }

  const float* p = data;
  for (int32_t i = 0; i < count; ++i) {
    FixedVertex v{};
    v.x = FixedFromFloat(*p++);
    v.y = FixedFromFloat(*p++);
    if (hasZ != 0) v.z = FixedFromFloat(*p++);
    if (hasNormal != 0) {
      v.nx = FixedFromFloat(*p++);
      v.ny = FixedFromFloat(*p++);
      if (hasZ != 0) v.nz = FixedFromFloat(*p++);
    }
    if (hasTexture != 0) {
      v.u = FixedFromFloat(p[0]);
      v.v = FixedFromFloat(p[1]);
    }
    p += 2;
    if (hasColor != 0) {
      v.r = FixedFromFloat(p[0]);
      v.g = FixedFromFloat(p[1]);
      v.b = FixedFromFloat(p[2]);
      p += 4;
    } else {
      v.r = v.g = v.b = FixedOne;
      if (colorSlots != 0) p += 4;
    }
    list.vertices.items[i] = v;
  }

  if (!recording) list.Draw();
}

}  // namespace fixgl
