// Meshes of the 3D device: frames of packed vertices, their decoded triangle lists and the GL
// vertex lists compiled from them.
//
// A mesh (MeshObjectX) holds one or more frames of one shape. A frame keeps its geometry in up to
// three forms:
//   source     RenderVertex records as built or converted from the text form (breaks included);
//              MeshObject::Rebuild quantises them into `packed` and empties the list;
//   packed     PackedVertex records: a byte per coordinate (coordinate = (byte - quantOffset) *
//              quantScale per axis), normals as VertexNormalTable indices, colours as colorTable
//              indices; what the binary mesh file stores;
//   triangles  the packed vertices decoded and expanded by their break codes, three records per
//              triangle; drawn through one GL vertex list per frame and walked by the collision
//              queries.
// Colour codes are 0x00BBGGRR; codes from 0xFFFFFFFC up mean "no colour" (white), and the three
// highest are primitive breaks telling how the following vertices form triangles.
//
// Ownership: a mesh owns its frames and tables; the GL vertex lists named in `listIds` belong to
// the front end's list table and are recompiled in place by every BuildRenderLists.
//
// The mesh files (binary and text form) are read and written by mesh_file.cpp and mesh_text.cpp,
// quantisation and normal generation live in mesh_pack.cpp.
#pragma once

#include <cstdint>

#include "runtime/grow_vector.h"

constexpr uint32_t ListBreak = 0xFFFFFFFFu;
constexpr uint32_t StripBreak = 0xFFFFFFFEu;
constexpr uint32_t FanBreak = 0xFFFFFFFDu;
constexpr uint32_t NoColour = 0xFFFFFFFCu;  // the lowest "no colour" code; not a break
constexpr uint32_t MeshFileMagic = 0x00C6B317u;

// What loading mesh files may make. One load (of a mesh file, or of all the mesh files of a scene
// together) makes at most kMeshLoadItems items, each counted before storage is taken for it: every
// frame, every vertex of every frame (breaks included), every vertex of every frame's triangle
// list, and, while a text form is parsed, every texture coordinate, polygon, polygon corner and
// listed vertex. No item takes more than about 250 bytes (a triangle vertex of a one-frame mesh:
// its record, the first frame's copy of it, its GL list vertex and the buffer the list is compiled
// from; a frame, with its list number and GL list, about 180), so a load stays within about 16 MB
// of the console's 64, however few bytes describe it.
constexpr int64_t kMeshLoadItems = int64_t{1} << 16;

struct MeshLoadBudget {
  int64_t left = kMeshLoadItems;
};

// What one Load did, enough to do it again for the same unchanged file without reading it
// (MeshObject::LoadAgain).
struct MeshLoadRecord {
  int32_t result = 0;
  int32_t opens = 0;          // case-insensitive opens of the path, each with its trace lines
  bool wrongVersion = false;  // printed "Wrong .qmd version." before its failure
  bool readError = false;     // printed "# read error" and the path
  int64_t items = 0;          // what the loaded mesh took of the budget
  int64_t room = 0;           // the most of the budget it needed at once (the parse counts too)
};

constexpr int32_t kNormalCount = 162;
// The published MD2 vertex-normal table: 162 unit vectors.
extern const float VertexNormalTable[kNormalCount][3];

struct RenderVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
  float tx, ty, tz;
  float bx, by, bz;
  uint32_t colorCode;
  uint8_t colorIndex;
  float r, g, b;
};

struct PackedVertex {
  uint8_t x, y, z;
  uint8_t normal, tangent, bitangent;
  uint8_t colorIndex;
};

struct MeshFrame {
  GrowVector<PackedVertex> packed;
  GrowVector<RenderVertex> source;
  GrowVector<RenderVertex> triangles;
  float quantOffset[3] = {0.0f, 0.0f, 0.0f};
  float quantScale[3] = {0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
  float centroid[3] = {0.0f, 0.0f, 0.0f};

  // Frees the three arrays' storage.
  void Free();
  // The destination becomes a copy of the source's three arrays and quantisation values; radius and
  // centroid stay as they were.
  static MeshFrame& Assign(MeshFrame& destination, const MeshFrame& source);
};

class MeshObject {
 public:
  MeshObject();
  MeshObject(const MeshObject&) = default;
  MeshObject(MeshObject&&) = default;
  MeshObject& operator=(const MeshObject&) = default;
  MeshObject& operator=(MeshObject&&) = default;
  virtual ~MeshObject();

  GrowVector<MeshFrame> frames;
  GrowVector<RenderVertex> baseTriangles;  // copy of frame 0's triangles
  GrowVector<float> texU;                  // per packed-vertex index
  GrowVector<float> texV;                  // as authored (decoding negates it)
  GrowVector<uint32_t> colorTable;
  int32_t normalsFinal = 0;
  GrowVector<int32_t> listIds;  // GL vertex list per frame

  // Empties the mesh; `release` also gives the storage back. `listIds` stays.
  void Clear(bool release);

  // Decodes packed vertex k of `frame` (of this mesh).
  RenderVertex Decode(const MeshFrame& frame, int32_t k) const;

  // Binary or text mesh file; 1 loaded, 0 failed (the mesh is then empty). A file that would make
  // more items than `budget` has left (a whole budget when none is given) fails as a damaged one
  // does ("# read error" and the path), before storage is taken for them; a loaded mesh takes its
  // items from the budget. `record`, when given, receives what the load did.
  int32_t Load(const char* path, bool decode, MeshLoadBudget* budget = nullptr,
               MeshLoadRecord* record = nullptr);
  // Does what Load (without decoding) did for `record` and the same unchanged file, without reading
  // it: the same opens and lines, and, when that load succeeded and the budget still has the room
  // it needed, this mesh becomes a copy of `loaded`, the mesh it filled (else it fails as above).
  int32_t LoadAgain(const char* path, const MeshLoadRecord& record, const MeshObject& loaded,
                    MeshLoadBudget& budget);
  // The number of triangle-list vertices BuildRenderLists makes of `frame` (one of this mesh's).
  int64_t TriangleVertexCount(const MeshFrame& frame) const;
  // Binary mesh file, replacing the file FileHandle::OpenWrite would (silently, but for its own
  // "can't write to file: <path>"); 1 written, 0 not. A failed save leaves an existing file as it
  // was, but for one in a shared sticky folder, written over once the new file is complete, where
  // a failing medium (and a kill, as platform/file_replace.h says) can leave old and new bytes
  // mixed. Where no temporary file can be made beside it, the save is refused rather than written
  // in place.
  int32_t Save(const char* path) const;

  void Rebuild();
  void GenerateNormals(bool generateNormals, bool keyByPosition, bool generateTangents);

  // Virtual slot 0; the plain mesh has no lists.
  virtual void BuildRenderLists() {}
};

class MeshObjectX : public MeshObject {
 public:
  int32_t usesColors = 0;
  int32_t textureA = 0;
  int32_t textureB = 0;

  void BuildRenderLists() override;
  void ComputeBounds();
};

// Makes the vector's capacity exceed n, keeping its meshes; the count is the caller's.
void ResizeMeshVector(GrowVector<MeshObjectX>& meshes, int32_t n);

// Index of the VertexNormalTable vector nearest to the direction (x, y, z).
int32_t NearestTableNormal(float x, float y, float z);

// Colour channels 0..1 of a colour code; 1.0 each for the no-colour codes.
void ColourChannels(uint32_t code, float& r, float& g, float& b);

// Makes room for n elements at once (one renewal), keeping the elements and the growth settings.
// No room is needed for none: an empty array takes no storage.
template <typename T>
void ReserveExactly(GrowVector<T>& v, int32_t n) {
  if (n < v.capacity || n <= 0) return;
  T* fresh = NewZeroedArray<T>(static_cast<size_t>(n) + 1);
  for (int32_t i = 0; i < v.count; ++i) fresh[i] = static_cast<T&&>(v.items[i]);
  delete[] v.items;
  v.items = fresh;
  v.capacity = n + 1;
}
