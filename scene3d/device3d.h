// Rainbows3D, the engine's one 3D device.
//
// It owns the table of 4096 numbered objects (each a list of meshes; a scene file gives several),
// a stack of 16 transform entries that collect translation, scale, up to 16 rotations and up to 16
// extra matrices between draws, the camera and projection settings, and the state of the object
// being built by hand. It draws only through the GL front end, takes its textures and aspect ratio
// from the 2D device it was made with (never null; not owned) and clears the console screen's depth
// buffer.
//
// Matrices are 16 floats, column-major: row r, column c at index c * 4 + r (translation in 12..14).
// Object, frame, face, push and matrix numbers outside their tables are ignored (results 0).
#pragma once

#include <cstdint>

#include "runtime/grow_vector.h"
#include "scene3d/collision.h"
#include "scene3d/mesh.h"

class OpenGLRainbows;
struct IniDocument;
class EngineString;

constexpr int32_t kObjectCount = 4096;
constexpr int32_t kTransformCount = 16;
constexpr int32_t kQueueLength = 16;

struct ObjectTableEntry {
  uint8_t loaded = 0;
  uint8_t isScene = 0;
  // A small first capacity: most objects hold one mesh.
  GrowVector<MeshObjectX> meshes{128, 4};
  GrowVector<int32_t> textureSlots;
};

struct QueuedRotation {
  float angle, x, y, z;
};

struct TransformEntry {
  int32_t matrixCount = 0;
  int32_t rotationCount = 0;
  QueuedRotation rotations[kQueueLength] = {};
  float scale[3] = {1.0f, 1.0f, 1.0f};
  float translation[3] = {0.0f, 0.0f, 0.0f};
  float matrices[kQueueLength][16] = {};
  float model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int32_t upToDate = 1;

  void Reset();
};

// M = M x B, each element ((a + b) + c) + d, all from the old M.
void MultiplyMatrix(float* m, const float* b);
// Replaces m by its rigid inverse (transposed rotation, -R^T t).
void InvertRigidMatrix(float* m);
Vec3 TransformPoint(const float* m, const Vec3& v);

class Rainbows3D {
 public:
  explicit Rainbows3D(OpenGLRainbows* screen);
  virtual ~Rainbows3D();
  Rainbows3D(const Rainbows3D&) = delete;
  Rainbows3D& operator=(const Rainbows3D&) = delete;

  GrowVector<ObjectTableEntry> objectTable{128, 512};
  uint8_t activeFlag = 0;
  int8_t cullMode = 0;
  TransformEntry transforms[kTransformCount];
  int32_t currentTransform = 0;
  float textureShiftU = 0.0f, textureShiftV = 0.0f;
  uint8_t sceneFlagA = 0;
  uint8_t optionFlag = 0;
  OpenGLRainbows* screen2D;
  uint8_t sceneFlagB = 0;
  float up[3] = {0.0f, 1.0f, 0.0f};
  float eye[3] = {0.0f, 0.0f, 0.0f};
  float target[3] = {0.0f, 0.0f, 0.0f};
  float viewTangent = 0.0f;
  float nearPlane = 0.0f, farPlane = 0.0f;
  int32_t normalMode = 2;

  static int32_t CurrentBuildObject;

  // The entry of object n, or null outside 0..4095.
  ObjectTableEntry* Object(int32_t n);
  TransformEntry& Current() { return transforms[currentTransform]; }

  void SetActiveFlag(int32_t value) { activeFlag = static_cast<uint8_t>(value); }
  void ClearDepthBuffer();
  void SetTextureShift(float u, float v) { textureShiftU = u, textureShiftV = v; }
  void SetFaceCulling(int32_t mode);

  // Transform stack.
  void BuildMatrix();
  void LoadModelMatrix();
  void EmptyTransformStack();

  // Camera and projection.
  void SetUpVector(float x, float y, float z) { up[0] = x, up[1] = y, up[2] = z; }
  void LookAt(float ex, float ey, float ez, float tx, float ty, float tz, float ux, float uy,
              float uz);
  void PlaceCamera(float ex, float ey, float ez, float tx, float ty, float tz);
  void SetupPerspective(float zNear, float zFar, float fov);

  // Building, loading, drawing.
  void BeginBuild(int32_t n, int32_t mode);
  void AppendVertex(float x, float y, float z, float u, float v, uint32_t colour);
  void AppendPrimitiveBreak(int32_t mode);
  void FinishBuild();
  // Frame 0's source records of the object being built, or null when there is none.
  GrowVector<RenderVertex>* BuildSource();
  int32_t LoadModelFile(const char* name, int32_t n);
  int32_t SaveModelFile(const char* name, int32_t n);
  void RenderObject(int32_t n, int32_t frame, int32_t frame2, float factor, bool flag);
  void RenderMeshFrame(MeshObjectX& mesh, int32_t frame, int32_t frame2, float factor, bool flag);
  int32_t ReadSceneFile(const char* name, ObjectTableEntry& entry, uint32_t keyColour);

  // Collision and ray queries (each builds the current entry's matrix).
  int32_t CollideObjectSphere(int32_t n, int32_t frame, float radius, float x, float y, float z);
  int32_t CollideObjectBox(int32_t n, int32_t frame, const Vec3& centre, const Vec3& a0,
                           const Vec3& a1, const Vec3& a2);
  float RayCastObject(int32_t n, int32_t frame, float ox, float oy, float oz, float dx, float dy,
                      float dz);
  float ConeTestObject(int32_t n, int32_t frame, float ax, float ay, float az, float dx, float dy,
                       float dz, float angle);
  int32_t CollideMeshSphere(const MeshObjectX& mesh, int32_t frame, float radius, float x, float y,
                            float z);
  int32_t CollideMeshBox(const MeshObjectX& mesh, int32_t frame, const Vec3& centre, const Vec3& a0,
                         const Vec3& a1, const Vec3& a2);
  float RayCastMesh(const MeshObjectX& mesh, int32_t frame, const Vec3& origin,
                    const Vec3& direction);
  int32_t ConeTestMesh(const MeshObjectX& mesh, int32_t frame, const Vec3& apex,
                       const Vec3& direction, float angle);

  // Operations that do nothing on this console.
  void SetByteTable(const uint8_t*, int32_t) {}
  void SetColourParameters(uint32_t, int32_t, float, float) {}
  void SetIndexedParameters(int32_t, uint32_t, float, float, float, float, float, float, float,
                            int32_t) {}
  void SetVectorParameter(float, float, float) {}
  void SetIndexedColour(int32_t, uint32_t) {}
  void DrawPoint(const Vec3*, uint32_t, float) {}
  void DrawLine(const Vec3*, const Vec3*, uint32_t, float) {}
  void DrawSphere(const Vec3*, float, uint32_t, int32_t) {}
  void DrawBox(const Vec3*, const Vec3*, const Vec3*, const Vec3*, uint32_t, int32_t) {}
};

// The engine's one 3D device; made by engine start-up, never released.
extern Rainbows3D* Device3D;

// The value of `key` in the first section named `section` (ASCII case ignored), or "NO_DATA".
EngineString LookupSceneKey(const IniDocument& document, const char* section, const char* key);
