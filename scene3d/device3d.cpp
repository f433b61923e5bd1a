#include "scene3d/device3d.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "console/console_screen.h"
#include "fixgl/front_end.h"
#include "graphics2d/graphics_device.h"
#include "graphics2d/picture_files.h"
#include "graphics2d/surface16.h"
#include "runtime/assertion.h"
#include "runtime/engine_string.h"
#include "runtime/numeric.h"
#include "storage/file_handle.h"
#include "storage/folder_listing.h"
#include "storage/ini_document.h"
#include "storage/media_container.h"

Rainbows3D* Device3D = nullptr;
int32_t Rainbows3D::CurrentBuildObject = -1;

namespace {

constexpr float kDegrees = 0.017453292f;  // pi / 180 as the nearest float
// A scene file names at most this many pictures and meshes; larger counts are cut to it.
constexpr int32_t kMaxSceneItems = 4096;

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A mesh emptied for a new load or build; its GL list numbers stay for reuse.
void ResetMesh(MeshObjectX& mesh) {
  mesh.Clear(true);
  mesh.usesColors = 0;
  mesh.textureA = 0;
  mesh.textureB = 0;
}

// The rotation of a queued {angle, axis}; false when the axis is too short to say.
bool RotationMatrix(const QueuedRotation& q, float* r) {
  const float a = q.angle * kDegrees;
  const float s = std::sin(a);
  const float c = std::cos(a);
  float rows[3][3];
  const int nonZero = (q.x != 0.0f) + (q.y != 0.0f) + (q.z != 0.0f);
  if (nonZero == 1) {
    const float component = q.x != 0.0f ? q.x : (q.y != 0.0f ? q.y : q.z);
    const float sp = component > 0.0f ? s : -s;
    if (q.x != 0.0f) {
      const float m[3][3] = {{1, 0, 0}, {0, c, -sp}, {0, sp, c}};
      std::memcpy(rows, m, sizeof rows);
    } else if (q.y != 0.0f) {
      const float m[3][3] = {{c, 0, sp}, {0, 1, 0}, {-sp, 0, c}};
      std::memcpy(rows, m, sizeof rows);
    } else {
      const float m[3][3] = {{c, -sp, 0}, {sp, c, 0}, {0, 0, 1}};
      std::memcpy(rows, m, sizeof rows);
    }
  } else {
    const float length = std::sqrt((q.x * q.x + q.y * q.y) + q.z * q.z);
    if (!(static_cast<double>(length) > 0.0001)) return false;
    const float x = q.x / length, y = q.y / length, z = q.z / length;
    const float t = 1.0f - c;
    const float m[3][3] = {{c + (x * x) * t, (x * y) * t - s * z, (x * z) * t + s * y},
                           {(x * y) * t + s * z, c + (y * y) * t, (y * z) * t - s * x},
                           {(x * z) * t - s * y, (y * z) * t + s * x, c + (z * z) * t}};
    std::memcpy(rows, m, sizeof rows);
  }
  std::memcpy(r, kIdentity, sizeof kIdentity);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) r[col * 4 + row] = rows[row][col];
  }
  return true;
}

int32_t SceneNumber(const IniDocument& doc, const char* section, const char* key) {
  return ToInt32(LookupSceneKey(doc, section, key).ToNumber());
}

int32_t SceneCount(const IniDocument& doc, const char* section) {
  const int32_t n = SceneNumber(doc, section, "count");
  return n < 0 ? 0 : (n > kMaxSceneItems ? kMaxSceneItems : n);
}

// The frame's triangle list when the mesh has that frame and at least one whole triangle.
const MeshFrame* QueryFrame(const MeshObjectX& mesh, int32_t frame) {
  if (static_cast<uint32_t>(frame) >= static_cast<uint32_t>(mesh.frames.count)) return nullptr;
  const MeshFrame& f = mesh.frames.items[frame];
  return f.triangles.count > 2 ? &f : nullptr;
}

Vec3 Position(const RenderVertex& v) { return {v.x, v.y, v.z}; }

// One scene load reads each file it names once, however often and under whatever names the scene
// names it (every missing key reads as one name; letter case and "./" give one file many names): a
// name that reaches a file read before does what a read under that name would do, with its opens
// and lines and the same result, without reading the file. A file is known by its identity (the
// file's device and inode, or the container entry an unpacked file holds), and taken to be the
// same while its stamp stands. A name that reaches no file is simply read: that costs only its
// opens.
struct SceneFileKey {
  uint64_t device, inode;
  int64_t entryStart;
  int32_t storedSize;
  auto operator<=>(const SceneFileKey&) const = default;
};

SceneFileKey KeyOf(const MediaIdentity& identity) {
  return {identity.file.device, identity.file.inode, identity.entryStart, identity.storedSize};
}

// What the scene's reads of one file did, each kept with the identity the file had then.
template <typename Read>
class SceneReads {
 public:
  // The read kept for what `path` reaches, while it stands as it was read; else null, with
  // `identity` set for a read to come (false: the name reaches no file).
  const Read* Find(const char* path, MediaIdentity& identity, bool& reached) const {
    reached = IdentifyMedia(PrimaryPackSlot, path, &identity);
    if (!reached) return nullptr;
    const auto seen = reads.find(KeyOf(identity));
    return seen != reads.end() && seen->second.first == identity ? &seen->second.second : nullptr;
  }
  void Keep(const MediaIdentity& identity, const Read& read) {
    reads.insert_or_assign(KeyOf(identity), std::make_pair(identity, read));
  }

 private:
  std::map<SceneFileKey, std::pair<MediaIdentity, Read>> reads;
};

// What a read of a scene's picture did, as far as it shows: each reader opens the file (the
// case-insensitive open prints its trace lines), and once a header gives the picture's size the
// room for it is asked (a refusal prints the allocator's lines and ends the read). Nothing else of
// a read prints but the PNG reader's lines on a header it cannot take.
struct ScenePictureRead {
  bool bmpSized = false;  // the BMP reader asked for room for bmpWidth x bmpHeight
  int32_t bmpWidth = 0, bmpHeight = 0;
  bool pngTried = false;  // the PNG reader ran after the BMP reader failed
  bool pngSized = false;  // it asked for room for pngWidth x pngHeight
  int32_t pngWidth = 0, pngHeight = 0;
};

// A picture's room, asked as the readers ask it, with the size noted.
struct NotedRoom {
  PictureFit room;
  bool asked = false, fits = false;
  int32_t width = 0, height = 0;

  PictureFit Fit() {
    PictureFit fit;
    fit.fits = [](void* context, int32_t width, int32_t height) {
      auto& noted = *static_cast<NotedRoom*>(context);
      noted.asked = true;
      noted.width = width;
      noted.height = height;
      noted.fits = noted.room.fits(noted.room.context, width, height);
      return noted.fits;
    };
    fit.context = this;
    return fit;
  }
};

// A scene's picture, read (BMP, else PNG, with the key colour) and converted to a 16-bit surface.
// Nothing draws with a scene's pictures: each is decoded as the format asks and let go.
ScenePictureRead ReadScenePicture(const char* path, uint32_t keyColour) {
  ScenePictureRead read;
  RgbaImage image;
  const int32_t key = static_cast<int32_t>(keyColour);
  Surface16 surface;
  // A picture upper memory has no room for is refused once its header gives its size, with the
  // messages of one decoded and then found too large.
  SurfaceRoom room{&surface, 0, nullptr};
  NotedRoom noted{room.Fit()};
  const PictureFit fit = noted.Fit();
  // As RgbaImage::ReadBmpElsePng reads: a BMP refused for its size is not read again as a PNG.
  bool ok = image.ReadBmp(path, key, &fit) == 1;
  read.bmpSized = noted.asked;
  read.bmpWidth = noted.width;
  read.bmpHeight = noted.height;
  if (!ok && !(noted.asked && !noted.fits)) {
    noted.asked = false;
    read.pngTried = true;
    ok = image.ReadPng(path, key, &fit) == 1;
    read.pngSized = noted.asked;
    read.pngWidth = noted.width;
    read.pngHeight = noted.height;
  }
  if (ok) surface.FromRgba(image, 0, nullptr);
  return read;
}

// The read of a picture met again: its opens and room checks as the first read made them.
void ReadScenePictureAgain(const char* path, uint32_t keyColour, const ScenePictureRead& read) {
  Surface16 surface;
  const auto open = [path] {
    if (std::FILE* f = fopen_case(path, "rb")) std::fclose(f);
  };
  open();
  if (read.bmpSized && !surface.HasRoomFor(read.bmpWidth, read.bmpHeight, 0, nullptr)) return;
  if (!read.pngTried) return;
  if (!read.pngSized) {
    // The PNG reader stopped at the header, maybe saying why: it does so again, and no further.
    PictureFit refuse;
    refuse.fits = [](void*, int32_t, int32_t) { return false; };
    RgbaImage image;
    image.ReadPng(path, static_cast<int32_t>(keyColour), &refuse);
    return;
  }
  open();
  surface.HasRoomFor(read.pngWidth, read.pngHeight, 0, nullptr);
}

// The load of a mesh file named before in the scene, and the mesh it filled.
struct SceneMeshRead {
  MeshLoadRecord record;
  int32_t mesh;
};

}  // namespace

void TransformEntry::Reset() {
  matrixCount = 0;
  rotationCount = 0;
  scale[0] = scale[1] = scale[2] = 1.0f;
  translation[0] = translation[1] = translation[2] = 0.0f;
  std::memcpy(model, kIdentity, sizeof model);
  upToDate = 1;
}

void MultiplyMatrix(float* m, const float* b) {
  float out[16];
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      out[c * 4 + r] = ((m[r] * b[c * 4] + m[4 + r] * b[c * 4 + 1]) + m[8 + r] * b[c * 4 + 2]) +
                       m[12 + r] * b[c * 4 + 3];
    }
  }
  std::memcpy(m, out, sizeof out);
}

void InvertRigidMatrix(float* m) {
  float out[16];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[c * 4 + r] = m[r * 4 + c];
  }
  out[3] = out[7] = out[11] = 0.0f;
  out[15] = 1.0f;
  const float t0 = m[12], t1 = m[13], t2 = m[14];
  for (int k = 0; k < 3; ++k)
    out[12 + k] = ((-(t0 * m[4 * k])) - t1 * m[4 * k + 1]) - t2 * m[4 * k + 2];
  std::memcpy(m, out, sizeof out);
}

Vec3 TransformPoint(const float* m, const Vec3& v) {
  return {((v.x * m[0] + v.y * m[4]) + v.z * m[8]) + m[12],
          ((v.x * m[1] + v.y * m[5]) + v.z * m[9]) + m[13],
          ((v.x * m[2] + v.y * m[6]) + v.z * m[10]) + m[14]};
}

EngineString LookupSceneKey(const IniDocument& document, const char* section, const char* key) {
  return ReadDocumentValue(document, section, key);
}

Rainbows3D::Rainbows3D(OpenGLRainbows* screen) : screen2D(screen) {
  QB_ASSERT(screen != nullptr);
  ReserveExactly(objectTable, kObjectCount);
  objectTable.count = kObjectCount;
}

Rainbows3D::~Rainbows3D() = default;

ObjectTableEntry* Rainbows3D::Object(int32_t n) {
  if (n < 0 || n >= kObjectCount || n >= objectTable.count) return nullptr;
  return &objectTable.items[n];
}

void Rainbows3D::ClearDepthBuffer() {
  // The console screen's buffer, which exists once the screen is open.
  if (ConsoleScreen::depthBuffer == nullptr || ConsoleScreen::width <= 0 ||
      ConsoleScreen::height <= 0)
    return;
  const size_t n =
      static_cast<size_t>(ConsoleScreen::width) * static_cast<size_t>(ConsoleScreen::height);
  for (size_t i = 0; i < n; ++i) ConsoleScreen::depthBuffer[i] = 0xFFFF;
}

void Rainbows3D::SetFaceCulling(int32_t mode) {
  cullMode = static_cast<int8_t>(static_cast<uint8_t>(mode));
  if (mode == 0) fixgl::CullFace(0);
  if (mode == 1) fixgl::CullFace(fixgl::kFaceBack);
  if (mode == -1) fixgl::CullFace(fixgl::kFaceFront);
}

void Rainbows3D::BuildMatrix() {
  TransformEntry& e = Current();
  if (e.upToDate != 0) return;
  float* m = e.model;
  for (int32_t k = 0; k < e.matrixCount; ++k) MultiplyMatrix(m, e.matrices[k]);
  if (e.translation[0] != 0.0f || e.translation[1] != 0.0f || e.translation[2] != 0.0f) {
    float t[16];
    std::memcpy(t, kIdentity, sizeof t);
    t[12] = e.translation[0], t[13] = e.translation[1], t[14] = e.translation[2];
    MultiplyMatrix(m, t);
  }
  for (int32_t i = e.rotationCount - 1; i >= 0; --i) {
    float r[16];
    if (RotationMatrix(e.rotations[i], r)) MultiplyMatrix(m, r);
  }
  if (e.scale[0] != 1.0f || e.scale[1] != 1.0f || e.scale[2] != 1.0f) {
    float s[16];
    std::memcpy(s, kIdentity, sizeof s);
    s[0] = e.scale[0], s[5] = e.scale[1], s[10] = e.scale[2];
    MultiplyMatrix(m, s);
  }
  e.upToDate = 1;
}

void Rainbows3D::LoadModelMatrix() {
  BuildMatrix();
  fixgl::MultMatrix(Current().model);
}

void Rainbows3D::EmptyTransformStack() {
  currentTransform = 0;
  transforms[0].Reset();
}

void Rainbows3D::LookAt(float ex, float ey, float ez, float tx, float ty, float tz, float ux,
                        float uy, float uz) {
  fixgl::LookAt(ex, ey, ez, tx, ty, tz, ux, uy, uz);
}

void Rainbows3D::PlaceCamera(float ex, float ey, float ez, float tx, float ty, float tz) {
  eye[0] = ex, eye[1] = ey, eye[2] = ez;
  target[0] = tx, target[1] = ty, target[2] = tz;
  LookAt(ex, ey, ez, tx, ty, tz, up[0], up[1], up[2]);
  EmptyTransformStack();
}

void Rainbows3D::SetupPerspective(float zNear, float zFar, float fov) {
  activeFlag = 0;
  float widened = fov + 5.0f;
  if (widened > 89.0f) widened = 89.0f;
  viewTangent = static_cast<float>(std::tan(static_cast<double>(widened * kDegrees)));
  up[0] = 0.0f, up[1] = 1.0f, up[2] = 0.0f;
  nearPlane = zNear;
  farPlane = zFar;
  const float aspect =
      static_cast<float>(screen2D->clipWidth) / static_cast<float>(screen2D->clipHeight);
  fixgl::Perspective(fov, aspect, zNear, zFar);
  fixgl::SetDepthTest(1);
  sceneFlagB = 0;
  optionFlag = 0;
  EmptyTransformStack();
  cullMode = 0;
  fixgl::CullFace(0);
  textureShiftU = textureShiftV = 0.0f;
  screen2D->BindSpriteTexture(-1, -1, 0);
}

void Rainbows3D::BeginBuild(int32_t n, int32_t mode) {
  ObjectTableEntry* entry = Object(n);
  if (entry == nullptr) {
    // No object to build, but the build before this one is over all the same.
    CurrentBuildObject = -1;
    return;
  }
  for (MeshObjectX& mesh : entry->meshes) mesh.Clear(false);
  entry->meshes.count = 0;
  entry->loaded = 0;
  entry->isScene = 0;
  entry->textureSlots.count = 0;
  ResizeMeshVector(entry->meshes, 1);
  CurrentBuildObject = n;
  entry->meshes.count = 1;
  MeshObjectX& mesh = entry->meshes.items[0];
  mesh.usesColors = 0;
  mesh.textureA = mesh.textureB = 0;
  // One empty frame, on the storage the cleared mesh kept.
  if (mesh.frames.capacity > 1) {
    mesh.frames.count = 1;
    MeshFrame::Assign(mesh.frames.items[0], MeshFrame());
  } else {
    mesh.frames.Append(MeshFrame());
  }
  AppendPrimitiveBreak(mode);
}

void Rainbows3D::AppendVertex(float x, float y, float z, float u, float v, uint32_t colour) {
  GrowVector<RenderVertex>* source = BuildSource();
  if (source == nullptr) return;
  RenderVertex r{};
  r.x = x, r.y = y, r.z = z, r.u = u, r.v = v;
  r.colorCode = colour;
  ColourChannels(colour, r.r, r.g, r.b);
  source->Append(r);
}

void Rainbows3D::AppendPrimitiveBreak(int32_t mode) {
  GrowVector<RenderVertex>* source = BuildSource();
  if (source == nullptr) return;
  RenderVertex r{};
  r.colorCode = mode == 0 ? ListBreak : (mode == 2 ? FanBreak : StripBreak);
  r.r = r.g = r.b = 1.0f;
  source->Append(r);
}

GrowVector<RenderVertex>* Rainbows3D::BuildSource() {
  ObjectTableEntry* entry = Object(CurrentBuildObject);
  // A load into the object being built may have taken its mesh or frame away.
  if (entry == nullptr || entry->meshes.count == 0 || entry->meshes.items[0].frames.count == 0)
    return nullptr;
  return &entry->meshes.items[0].frames.items[0].source;
}

void Rainbows3D::FinishBuild() {
  ObjectTableEntry* entry = Object(CurrentBuildObject);
  if (entry == nullptr) return;
  CurrentBuildObject = -1;
  entry->loaded = 1;
  entry->isScene = 0;
  if (entry->meshes.count == 0) return;
  MeshObjectX& mesh = entry->meshes.items[0];
  if (mesh.frames.count == 0 || mesh.frames.items[0].source.count < 3) {
    mesh.Clear(false);
    return;
  }
  mesh.Rebuild();
  if (normalMode == 1 || normalMode == 2) mesh.GenerateNormals(true, normalMode == 2, false);
  // Generating normals compiled the lists already; compiling them again would change nothing.
  if (mesh.normalsFinal == 0) mesh.BuildRenderLists();
  mesh.ComputeBounds();
}

int32_t Rainbows3D::LoadModelFile(const char* name, int32_t n) {
  ObjectTableEntry* entry = Object(n);
  if (entry == nullptr) return 0;
  // The meshes are emptied but kept, so that their GL lists are reused by the new contents.
  for (MeshObjectX& mesh : entry->meshes) ResetMesh(mesh);
  entry->meshes.count = 0;
  entry->loaded = 0;
  entry->isScene = 0;
  entry->textureSlots.Free();

  char head[4] = {0, 0, 0, 0};
  size_t got = 0;
  if (std::FILE* f = fopen_case(name, "rb")) {
    got = std::fread(head, 1, 4, f);
    std::fclose(f);
  }
  if (got == 4 && head[0] == ';' && head[1] == 'Q' && head[2] == 'M' && head[3] == 'W') {
    return ReadSceneFile(name, *entry, screen2D->spriteKeyColour);
  }
  ResizeMeshVector(entry->meshes, 1);
  entry->meshes.count = 1;
  MeshObjectX& mesh = entry->meshes.items[0];
  const int32_t loaded = mesh.Load(name, false);
  if (loaded == 0 || mesh.frames.count == 0 || mesh.frames.items[0].packed.count == 0) {
    // Nothing drawable: the mesh is left empty, not holding frames without lists.
    ResetMesh(mesh);
    return 0;
  }
  entry->isScene = 0;
  entry->loaded = 1;
  mesh.BuildRenderLists();
  mesh.ComputeBounds();
  return 1;
}

int32_t Rainbows3D::SaveModelFile(const char* name, int32_t n) {
  ObjectTableEntry* entry = Object(n);
  if (entry == nullptr || entry->meshes.count == 0) return 0;
  return entry->meshes.items[0].Save(name);
}

void Rainbows3D::RenderObject(int32_t n, int32_t frame, int32_t frame2, float factor, bool flag) {
  ObjectTableEntry* entry = Object(n);
  if (entry == nullptr) return;
  if (entry->isScene == 1) {
    for (MeshObjectX& mesh : entry->meshes) {
      if (entry->textureSlots.count == 0) screen2D->BindSpriteTexture(-1, -1, 0);
      RenderMeshFrame(mesh, frame, frame2, factor, flag);
    }
  } else if (entry->meshes.count > 0) {
    RenderMeshFrame(entry->meshes.items[0], frame, frame2, factor, flag);
  }
}

void Rainbows3D::RenderMeshFrame(MeshObjectX& mesh, int32_t frame, int32_t, float, bool) {
  if (mesh.frames.count == 0) return;
  // A frame without a compiled list (out of range, or never built) draws nothing.
  if (static_cast<uint32_t>(frame) >= static_cast<uint32_t>(mesh.frames.count) ||
      static_cast<uint32_t>(frame) >= static_cast<uint32_t>(mesh.listIds.count)) {
    return;
  }
  fixgl::PushMatrix();
  BuildMatrix();
  fixgl::MultMatrix(Current().model);
  fixgl::CallLists(mesh.listIds.items[frame], 1);
  fixgl::PopMatrix();
}

int32_t Rainbows3D::ReadSceneFile(const char* name, ObjectTableEntry& entry, uint32_t keyColour) {
  // Thousands of names, missing keys all reading as one, may send the opens to one busy folder:
  // each folder is read once for the whole load, and a container entry is unpacked once while the
  // names keep asking for it.
  const FolderListingScope listings;
  const MediaLoadScope lookups;
  entry.isScene = 1;
  entry.loaded = 1;
  IniDocument doc;
  {
    // The name given is already resolved; the lookup keeps a container entry's file for it.
    EngineString resolved = EngineString::FromText(name);
    doc.Parse(resolved);
  }
  const int32_t textures = SceneCount(doc, "textures");
  entry.textureSlots.count = 0;
  ReserveExactly(entry.textureSlots, textures);
  for (int32_t i = 0; i < textures; ++i) entry.textureSlots.Append(0);

  // The scene's folder, up to and including its last '/' or '\'.
  EngineString prefix = EngineString::FromText(name);
  int32_t cut = 0;
  for (int32_t i = 0; name[i] != 0; ++i) {
    if (name[i] == '/' || name[i] == '\\') cut = i + 1;
  }
  prefix.Truncate(static_cast<uint32_t>(cut));
  auto resolve = [&](const char* section, int32_t i) {
    EngineString path = prefix;
    path.Append(LookupSceneKey(doc, section, EngineString::FromInt(i).Text()));
    ResolveMediaPath(PrimaryPackSlot, path, path);
    return path;
  };

  SceneReads<ScenePictureRead> pictures;
  for (int32_t i = 1; i <= textures; ++i) {
    const EngineString path = resolve("textures", i);
    if (path.Length() == 0) continue;
    MediaIdentity identity;
    bool reached = false;
    if (const ScenePictureRead* seen = pictures.Find(path.Text(), identity, reached)) {
      ReadScenePictureAgain(path.Text(), keyColour, *seen);
    } else {
      const ScenePictureRead read = ReadScenePicture(path.Text(), keyColour);
      if (reached) pictures.Keep(identity, read);
    }
  }

  // The scene's meshes together make at most what one mesh file may.
  MeshLoadBudget budget;
  SceneReads<SceneMeshRead> loads;
  const int32_t meshes = SceneCount(doc, "objects");
  ResizeMeshVector(entry.meshes, meshes);
  entry.meshes.count = meshes;
  for (int32_t i = 1; i <= meshes; ++i) {
    MeshObjectX& mesh = entry.meshes.items[i - 1];
    ResetMesh(mesh);
    const EngineString path = resolve("objects", i);
    MediaIdentity identity;
    bool reached = false;
    if (const SceneMeshRead* seen = loads.Find(path.Text(), identity, reached)) {
      mesh.LoadAgain(path.Text(), seen->record, entry.meshes.items[seen->mesh], budget);
    } else {
      SceneMeshRead load{{}, i - 1};
      mesh.Load(path.Text(), false, &budget, &load.record);
      if (reached) loads.Keep(identity, load);
    }
    const EngineString number = EngineString::FromInt(i);
    EngineString key = number;
    key.AppendText("ta");
    mesh.textureA = SceneNumber(doc, "objects", key.Text());
    key = number;
    key.AppendText("tb");
    mesh.textureB = SceneNumber(doc, "objects", key.Text());
    if (mesh.textureA > 0) --mesh.textureA;
    if (mesh.textureB > 0) --mesh.textureB;
    mesh.BuildRenderLists();
    mesh.ComputeBounds();
  }
  return 1;
}

int32_t Rainbows3D::CollideObjectSphere(int32_t n, int32_t frame, float radius, float x, float y,
                                        float z) {
  ObjectTableEntry* entry = Object(n);
  if (entry == nullptr) return 0;
  for (const MeshObjectX& mesh : entry->meshes) {
    if (CollideMeshSphere(mesh, frame, radius, x, y, z) == 1) return 1;
  }
  return 0;
}

int32_t Rainbows3D::CollideObjectBox(int32_t n, int32_t frame, const Vec3& centre, const Vec3& a0,
                                     const Vec3& a1, const Vec3& a2) {
  ObjectTableEntry* entry = Object(n);
  if (entry == nullptr) return 0;
  for (const MeshObjectX& mesh : entry->meshes) {
    if (CollideMeshBox(mesh, frame, centre, a0, a1, a2) == 1) return 1;
  }
  return 0;
}

namespace {

// The nearest hit ahead, else the nearest behind; 0 and NaN are no hits.
struct HitCombiner {
  bool hasPositive = false, hasNegative = false;
  float positive = 0.0f, negative = 0.0f;
  void Add(float t) {
    if (t > 0.0f) {
      if (!hasPositive || t < positive) positive = t, hasPositive = true;
    } else if (t < 0.0f) {
      if (!hasNegative || t > negative) negative = t, hasNegative = true;
    }
  }
  float Result() const { return hasPositive ? positive : (hasNegative ? negative : 0.0f); }
};

// Builds the device's current matrix and writes its rigid inverse to `inverse`: world coordinates
// into the mesh's own, where the collision and ray queries test.
void InverseModelMatrix(Rainbows3D& device, float inverse[16]) {
  device.BuildMatrix();
  std::memcpy(inverse, device.Current().model, sizeof device.Current().model);
  InvertRigidMatrix(inverse);
}

}  // namespace

float Rainbows3D::RayCastObject(int32_t n, int32_t frame, float ox, float oy, float oz, float dx,
                                float dy, float dz) {
  ObjectTableEntry* entry = Object(n);
  if (entry == nullptr) return 0.0f;
  HitCombiner hits;
  for (const MeshObjectX& mesh : entry->meshes)
    hits.Add(RayCastMesh(mesh, frame, {ox, oy, oz}, {dx, dy, dz}));
  return hits.Result();
}

float Rainbows3D::ConeTestObject(int32_t n, int32_t frame, float ax, float ay, float az, float dx,
                                 float dy, float dz, float angle) {
  ObjectTableEntry* entry = Object(n);
  if (entry == nullptr) return 0.0f;
  for (const MeshObjectX& mesh : entry->meshes) {
    if (ConeTestMesh(mesh, frame, {ax, ay, az}, {dx, dy, dz}, angle) == 1) return 1.0f;
  }
  return 0.0f;
}

int32_t Rainbows3D::CollideMeshSphere(const MeshObjectX& mesh, int32_t frame, float radius, float x,
                                      float y, float z) {
  const MeshFrame* f = QueryFrame(mesh, frame);
  // A negative radius holds no point (the squared quick accept would say otherwise).
  if (f == nullptr || !(radius >= 0.0f)) return 0;
  float inverse[16];
  InverseModelMatrix(*this, inverse);
  const Vec3 c = TransformPoint(inverse, {x, y, z});
  const Vec3 toCentre = Sub(c, {f->centroid[0], f->centroid[1], f->centroid[2]});
  const float reach = radius + f->radius;
  if (reach * reach < Dot(toCentre, toCentre)) return 0;
  const Vec3 toFirst = Sub(c, Position(f->triangles.items[0]));
  if (radius * radius >= Dot(toFirst, toFirst)) return 1;
  for (int32_t i = 0; 3 * i + 2 < f->triangles.count; ++i) {
    const Vec3 t[3] = {Position(f->triangles.items[3 * i]), Position(f->triangles.items[3 * i + 1]),
                       Position(f->triangles.items[3 * i + 2])};
    if (SphereIntersectsPolygon(t, c, 3, radius) == 1) return 1;
  }
  return 0;
}

int32_t Rainbows3D::CollideMeshBox(const MeshObjectX& mesh, int32_t frame, const Vec3& centre,
                                   const Vec3& a0, const Vec3& a1, const Vec3& a2) {
  const MeshFrame* f = QueryFrame(mesh, frame);
  if (f == nullptr) return 0;
  float inverse[16];
  InverseModelMatrix(*this, inverse);
  const Vec3 c = TransformPoint(inverse, centre);
  // The box reaches at most |a0 + a1 + a2| from its centre: reject only when even that, added to
  // the mesh's radius, falls short of the distance.
  const Vec3 s = Add(Add(a0, a1), a2);
  const Vec3 toCentre = Sub(c, {f->centroid[0], f->centroid[1], f->centroid[2]});
  const float reach = std::sqrt(Dot(s, s)) + f->radius;
  if (reach * reach < Dot(toCentre, toCentre)) return 0;
  const Vec3 b0 = Sub(TransformPoint(inverse, Add(centre, a0)), c);
  const Vec3 b1 = Sub(TransformPoint(inverse, Add(centre, a1)), c);
  const Vec3 b2 = Sub(TransformPoint(inverse, Add(centre, a2)), c);
  for (int32_t i = 0; 3 * i + 2 < f->triangles.count; ++i) {
    if (BoxIntersectsTriangle(c, b0, b1, b2, Position(f->triangles.items[3 * i]),
                              Position(f->triangles.items[3 * i + 1]),
                              Position(f->triangles.items[3 * i + 2])) == 1) {
      return 1;
    }
  }
  return 0;
}

float Rainbows3D::RayCastMesh(const MeshObjectX& mesh, int32_t frame, const Vec3& origin,
                              const Vec3& direction) {
  const Vec3 d = Normalised(direction);
  const Vec3 p1 = Add(origin, d);
  const MeshFrame* f = QueryFrame(mesh, frame);
  if (f == nullptr) return 0.0f;
  float inverse[16];
  InverseModelMatrix(*this, inverse);
  const Vec3 o = TransformPoint(inverse, origin);
  const Vec3 e = TransformPoint(inverse, p1);
  HitCombiner hits;
  for (int32_t i = 0; 3 * i + 2 < f->triangles.count; ++i) {
    hits.Add(RayIntersectsTriangle(Position(f->triangles.items[3 * i]),
                                   Position(f->triangles.items[3 * i + 1]),
                                   Position(f->triangles.items[3 * i + 2]), o, e));
  }
  return hits.Result();
}

int32_t Rainbows3D::ConeTestMesh(const MeshObjectX& mesh, int32_t frame, const Vec3& apex,
                                 const Vec3& direction, float angle) {
  const float a = angle * kDegrees;
  const MeshFrame* f = QueryFrame(mesh, frame);
  if (f == nullptr) return 0;
  float inverse[16];
  InverseModelMatrix(*this, inverse);
  // The cone is carried into the mesh's coordinates like the other shapes, with a unit axis.
  const Vec3 tip = TransformPoint(inverse, apex);
  const Vec3 axis = Normalised(Sub(TransformPoint(inverse, Add(apex, direction)), tip));
  // The triangle test sees only cos^2, so a negative angle is the cone of its size.
  const float sinA = std::fabs(std::sin(a)), cosA = std::cos(a);
  // Bounding reject, conservative: the centroid's distance to the cone's surface (or apex) must
  // exceed the radius, with the centroid outside.
  if (cosA > 0.0f) {
    const Vec3 toCentre = Sub({f->centroid[0], f->centroid[1], f->centroid[2]}, tip);
    const float h = Dot(toCentre, axis);
    const Vec3 across = Sub(toCentre, Scale(h, axis));
    const float q = std::sqrt(Dot(across, across));
    const float alongSurface = h * cosA + q * sinA;
    const float outside = q * cosA - h * sinA;  // > 0 outside the lateral surface
    const float distance = alongSurface <= 0.0f ? std::sqrt(Dot(toCentre, toCentre)) : outside;
    if (outside > 0.0f && distance > f->radius * 1.001f + 1e-4f) return 0;
  }
  for (int32_t i = 0; 3 * i + 2 < f->triangles.count; ++i) {
    if (TriangleIntersectsCone(axis, tip, cosA, Position(f->triangles.items[3 * i]),
                               Position(f->triangles.items[3 * i + 1]),
                               Position(f->triangles.items[3 * i + 2])) == 1) {
      return 1;
    }
  }
  return 0;
}
