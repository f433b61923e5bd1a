#include "fixgl/vertex_list.h"

#include <cstdlib>
#include <new>

#include "fixgl/fixed_math.h"
#include "fixgl/front_end.h"
#include "fixgl/front_end_state.h"
#include "fixgl/matrices.h"

namespace fixgl {

namespace {

// Room for n elements by the array's own growth rule (step and minimum), contents kept.
template <class T>
void MakeRoom(GrowVector<T>& v, int32_t n) {
  if (v.items != nullptr && n <= v.capacity) return;
  const int64_t by = v.step >= 1 ? v.step : 1;
  const int64_t grown = v.minimum >= n ? v.minimum : by * (n / by + 1);
  if (grown > INT32_MAX) GrowVectorOutOfStorage();
  T* fresh = new (std::nothrow) T[static_cast<size_t>(grown)]();
  if (fresh == nullptr) GrowVectorOutOfStorage();
  for (int32_t i = 0; i < v.count; ++i) fresh[i] = v.items[i];
  delete[] v.items;
  v.items = fresh;
  v.capacity = static_cast<int32_t>(grown);
}

bool ListExists(const FrontEndState& s, int64_t n) { return n >= 0 && n < s.lists.count; }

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
  swr::InstallShader(s.rasterizer, key);
  s.geometry.SetAttribute(0, sizeof(FixedVertex), vertices.items);
  MultiplyMatrices(s.projection, s.modelViewStack[s.modelViewIndex], s.combined);
  for (int32_t t = 0; 3 * t + 3 <= indices.count; ++t) {
    s.geometry.DrawTriangles(3, indices.items + 3 * t);
  }
}

int32_t GenLists(int32_t n) {
  FrontEndState& s = State();
  const int32_t first = s.lists.count;
  for (int32_t i = 0; i < n; ++i) s.lists.Append(VertexList{});
  return first;
}

void BeginList(int32_t n) {
  FrontEndState& s = State();
  if (!ListExists(s, n)) return;
  s.lists.items[n].vertices.count = 0;
  s.lists.items[n].indices.count = 0;
  s.currentList = n;
}

void EndList() { State().currentList = -1; }

void CallLists(int32_t first, int32_t count) {
  FrontEndState& s = State();
  for (int64_t n = first; n < static_cast<int64_t>(first) + count; ++n) {
    if (ListExists(s, n)) s.lists.items[n].Draw();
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
  VertexList& list = ImmediateList();
  if (!registered) {
    // The list's destructor was registered before main ran, so this runs before it.
    registered = true;
    std::atexit(FreeImmediateArrays);
  }
  // Nothing to read for counts of 0 or less; a count whose indices would not fit draws nothing.
  if (count < 0 || count > (INT32_MAX - 1) / 3 || data == nullptr) count = 0;
  MakeRoom(list.indices, 3 * count);
  list.indices.count = 0;
  MakeRoom(list.vertices, count);
  list.vertices.count = count;
  list.hasNormal = hasNormal;
  list.hasColor = hasColor;
  list.hasTexture = hasTexture;

  const float* p = data;
  int32_t* index = list.indices.items;
  for (int32_t i = 0; i < count; ++i) {
    if (mode == 4 && i % 3 == 2) {
      *index++ = i - 2, *index++ = i - 1, *index++ = i;
    } else if (mode == 5 && i >= 2) {
      if (i % 2 == 0) {
        *index++ = i - 2, *index++ = i - 1, *index++ = i;
      } else {
        *index++ = i - 1, *index++ = i - 2, *index++ = i;
      }
    } else if (mode == 6 && i >= 2) {
      *index++ = 0, *index++ = i - 1, *index++ = i;
    }

    FixedVertex& v = list.vertices.items[i];
    v = FixedVertex{};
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
  }
  list.indices.count = static_cast<int32_t>(index - list.indices.items);

  FrontEndState& s = State();
  if (s.currentList < 0) {
    list.Draw();
  } else if (ListExists(s, s.currentList)) {
    VertexList& open = s.lists.items[s.currentList];
    open.vertices = list.vertices;
    open.indices = list.indices;
    open.hasTexture = list.hasTexture;
    open.hasColor = list.hasColor;
    open.hasNormal = list.hasNormal;
  }
}

}  // namespace fixgl
