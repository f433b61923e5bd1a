// The text mesh form "QMDA", read only. Tokens are numbers separated by white space; '#' starts a
// comment up to the end of the line:
//   QMDA version(<= 1.1)
//   T {u v}xT
//   P {red green blue n {vertex-index texcoord-index}xn}xP     one fan per polygon
//   F {V {x y z [nx ny nz when version >= 1.1]}xV}xF
// Every frame uses the same polygons; vertex indices refer to the frame's own vertices.
#pragma once

#include <cstdint>

#include "runtime/grow_vector.h"
#include "scene3d/mesh.h"

struct MeshTextPolygon {
  int32_t red = 0, green = 0, blue = 0;
  GrowVector<int32_t> vertexIndices;
  GrowVector<int32_t> texCoordIndices;
};

struct MeshTextVertex {
  float x, y, z, nx, ny, nz;
};

struct MeshTexCoord {
  float u, v;
};

struct MeshTextData {
  char token[1024] = {};
  GrowVector<MeshTextPolygon> polygons;
  GrowVector<MeshTexCoord> texCoords;
  GrowVector<GrowVector<MeshTextVertex>> frames;
};

// Parses the file; 1 when it was read and is consistent (indices inside their lists, sizes within
// what the file can describe, and at most `itemLimit` texture coordinates, polygons, corners,
// frames and vertices together), 0 otherwise.
int32_t LoadMeshText(MeshTextData& data, const char* path, int64_t itemLimit = kMeshLoadItems);
// The items (mesh.h) of parsed data: those the parse holds, and those ConvertMeshText, the packing
// and the render lists make of them (frames, their vertices: a fan break and the corners of each
// polygon, and their triangle lists).
struct MeshTextItems {
  int64_t parsed;
  int64_t converted;
};
MeshTextItems CountMeshTextItems(const MeshTextData& data);
// Clears the mesh and fills its frames with source vertices, a FanBreak before every polygon.
void ConvertMeshText(const MeshTextData& data, MeshObject& mesh);
