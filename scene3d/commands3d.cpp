/*
 * Carries the 3D built-in commands from the language's double arguments to the 3D device. Each
 * command converts its numbers with ToInt32, ToUInt32 or ToFloat and forwards them to Device3D,
 * and most do nothing, or return 0, while no device exists. CurrentTextureSelection is handed to
 * the 2D device by Rebind before each model render. RememberedCullMode is restored after the axis
 * cross is drawn. The transform commands share the device's stack of TransformEntry records,
 * indexed by currentTransform.
 */
#include "scene3d/commands3d.h"

#include <cstring>

#include "graphics2d/graphics_commands.h"
#include "graphics2d/graphics_device.h"
#include "runtime/numeric.h"
#include "runtime/program.h"
#include "scene3d/device3d.h"
#include "storage/media_container.h"

// This means no textures (-1) and mode 0 until SelectTextures is called; InitTextureSelection
// restores the same values.
TextureSelection CurrentTextureSelection = {-1, -1, 0};
// Holds the culling set by the program: 0, 1 or -1. It is kept even without a device, so that
// ShowAxisCross can restore it.
int32_t RememberedCullMode = 0;

namespace {

constexpr int32_t kSpriteCount = 65536;

void Rebind() {
  if (Device3D == nullptr) return;
  // The 2D device's sprite table has 65536 slots; other numbers bind no texture.
  const int32_t a = CurrentTextureSelection.textureA;
  // A textureA of 70000 or -5 binds no texture; textureB is passed on unchecked.
  const int32_t bound = a >= 0 && a < kSpriteCount ? a : -1;
  Device3D->screen2D->BindSpriteTexture(bound, CurrentTextureSelection.textureB,
                                        CurrentTextureSelection.mode);
}

float F(double v) { return ToFloat(v); }

// The current entry restarted from its parent's matrix, its queues dropped.
TransformEntry& RestartCurrent() {
  TransformEntry& e = Device3D->Current();
  // The parent is the entry below on the stack; the bottom entry restarts from the identity.
  const float* parent = Device3D->currentTransform > 0
                            ? Device3D->transforms[Device3D->currentTransform - 1].model
                            : nullptr;
  if (parent != nullptr) {
    std::memcpy(e.model, parent, sizeof e.model);
  } else {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(e.model, identity, sizeof e.model);
  }
  // The queues are dropped, so a translation or scale set after QueueRotation or MultiplyTransform
  // discards what was queued for this entry. Queue rotations and matrices after setting these.
  e.upToDate = 0;
  e.rotationCount = 0;
  e.matrixCount = 0;
  return e;
}

// Widths and sizes below 1 become 1, and those above 512 become 512: 0.2 draws at 1, and 1000
// draws at 512.
float ClampWidth(double v) {
  if (v < 1.0) return 1.0f;
  if (v > 512.0) return 512.0f;
  return F(v);
}

}  // namespace

void InitTextureSelection() { CurrentTextureSelection = {-1, -1, 0}; }

void RestoreFullWindow() {
  if (Device3D != nullptr) Device3D->screen2D->SetClipWindow(0, 0, 0, 0);
}

// The mode is stored even without a device; it reaches the 2D device at the next Rebind or
// StartPerspectiveScene.
void SetTextureSelectionMode(double mode) { CurrentTextureSelection.mode = ToInt32(mode); }

// The selection is stored even with no device, and Rebind binds it at once when a device exists.
void SelectTextures(double a, double b) {
  CurrentTextureSelection.textureA = ToInt32(a);
  CurrentTextureSelection.textureB = ToInt32(b);
  Rebind();
}

void SetTextureShift(double u, double v) {
  if (Device3D != nullptr) Device3D->SetTextureShift(F(u), F(v));
}

void SetIndexedColour(double i, double colour) {
  if (Device3D != nullptr) Device3D->SetIndexedColour(ToInt32(i), ToUInt32(colour));
}

void SetIndexedParameters(double i, double colour, double p1, double p2, double p3, double p4,
                          double p5, double p6, double p7) {
  if (Device3D == nullptr) return;
  Device3D->SetIndexedParameters(ToInt32(i), ToUInt32(colour), F(p1), F(p2), F(p3), F(p4), F(p5),
                                 F(p6), F(p7), DebugReportFlag);
}

void SetVectorParameter(double x, double y, double z) {
  if (Device3D != nullptr) Device3D->SetVectorParameter(F(x), F(y), F(z));
}

void SetNormalMode(double m) {
  // The C++ remainder keeps the sign: 4 gives 1, 5 gives 2 and -4 gives -1.
  if (Device3D != nullptr) Device3D->normalMode = ToInt32(m) % 3;
}

void BeginModel(double n) {
  if (Device3D != nullptr) Device3D->BeginBuild(ToInt32(n), 1);
}

void AddModelVertex(double x, double y, double z, double u, double v, double colour) {
  if (Device3D != nullptr) Device3D->AppendVertex(F(x), F(y), F(z), F(u), F(v), ToUInt32(colour));
}

void AddModelBreak() {
  if (Device3D != nullptr) Device3D->AppendPrimitiveBreak(1);
}

void FinishModel() {
  if (Device3D != nullptr) Device3D->FinishBuild();
}

void SaveModel(EngineString name, double n) {
  if (Device3D != nullptr) Device3D->SaveModelFile(name.Text(), ToInt32(n));
}

void RenderModelBlend(double n, double frame, double frame2, double factor, double flag) {
  if (Device3D == nullptr) return;
  const int32_t object = ToInt32(n), f = ToInt32(frame), f2 = ToInt32(frame2);
  const float fac = F(factor);
  Rebind();
  // Rebind comes first, so the model is drawn with the current texture selection; any non-zero
  // flag counts as true.
  Device3D->RenderObject(object, f, f2, fac, flag != 0.0);
}

void RenderModel(double n, double frame) {
  if (Device3D == nullptr) return;
  const int32_t object = ToInt32(n), f = ToInt32(frame);
  Rebind();
  // A single frame is drawn as a blend of that frame with itself at factor 0.
  Device3D->RenderObject(object, f, f, 0.0f, false);
}

void SetUpVector(double x, double y, double z) {
  if (Device3D != nullptr) Device3D->SetUpVector(F(x), F(y), F(z));
}

void PlaceCamera(double ex, double ey, double ez, double tx, double ty, double tz) {
  if (Device3D != nullptr) Device3D->PlaceCamera(F(ex), F(ey), F(ez), F(tx), F(ty), F(tz));
}

void QueueRotation(double angle, double x, double y, double z) {
  if (Device3D == nullptr) return;
  TransformEntry& e = Device3D->Current();
  e.upToDate = 0;
  // upToDate is cleared even when the queue is full and the rotation is dropped.
  if (e.rotationCount < kQueueLength) e.rotations[e.rotationCount++] = {F(angle), F(x), F(y), F(z)};
}

void SetFaceCulling(double value) {
  // Only the sign counts: 2.5 gives 1, -0.1 gives -1 and 0 gives 0.
  const int32_t c = value == 0.0 ? 0 : (value > 0.0 ? 1 : -1);
  RememberedCullMode = c;
  if (Device3D != nullptr) Device3D->SetFaceCulling(c);
}

void ShowAxisCross(double a, double b, double c, double d, double e) {
  if (Device3D == nullptr) return;
  // The axes value is cut to 16 bits after conversion.
  const int16_t axes = static_cast<int16_t>(ToInt32(a));
  const float fb = F(b), fc = F(c), fd = F(d), fe = F(e);
  // Culling is -1 while the cross is drawn. Afterwards the remembered mode is set again, not
  // whatever the device held before.
  Device3D->SetFaceCulling(-1);
  Device3D->screen2D->DrawDebugAxes(axes, fb, fc, fd, fe);
  Device3D->SetFaceCulling(RememberedCullMode);
}

void SetColourParameters(double colour, double i, double p, double q) {
  if (Device3D != nullptr) Device3D->SetColourParameters(ToUInt32(colour), ToInt32(i), F(p), F(q));
}

int32_t ProjectPointToScreen(float, float, float, float*, float*, float*) { return 0; }
int32_t UnprojectScreenPoint(float, float, float, float*, float*, float*) { return 0; }

void ProjectToScreen(double x, double y, double z, double& sx, double& sy, double& sz) {
  float rx = 0.0f, ry = 0.0f, rz = 0.0f;
  // The outputs change only when the projection reports success; otherwise the caller's variables
  // keep their values.
  if (ProjectPointToScreen(F(x), F(y), F(z), &rx, &ry, &rz) != 0) sx = rx, sy = ry, sz = rz;
}

void UnprojectFromScreen(double sx, double sy, double depth, double& x, double& y, double& z) {
  const int32_t height =
      Device3D != nullptr ? Device3D->screen2D->screenHeight : ProjectScreenHeight;
  // Screen y is flipped: with a height of 480, sy 0 becomes 479. Without a device, the program's
  // screen height setting is used.
  const float h = static_cast<float>(height - 1);
  float rx = 0.0f, ry = 0.0f, rz = 0.0f;
  if (UnprojectScreenPoint(F(sx), h - F(sy), F(depth), &rx, &ry, &rz) != 0) x = rx, y = ry, z = rz;
}

double TestSphereHit(double n, double frame, double radius, double x, double y, double z) {
  if (Device3D == nullptr) return 0.0;
  const Vec3 centre{F(x), F(y), F(z)};
  const int32_t hit = Device3D->CollideObjectSphere(ToInt32(n), ToInt32(frame), F(radius), centre.x,
                                                    centre.y, centre.z);
  if (DebugReportFlag != 0)
    Device3D->DrawSphere(&centre, F(radius), hit ? 0xFFu : 0xFF00u, hit ? 5 : 1);
  return hit == 1 ? 1.0 : 0.0;
}

double TestBoxHit(double n, double frame, double x, double y, double z, double width,
                  double height) {
  if (Device3D == nullptr) return 0.0;
  const Vec3 centre{F(x), F(y), F(z)};
  const float w = F(width), h = F(height);
  // Width spans x and z and height spans y, as half-axes. For example, width 2 and height 4 give a
  // box reaching 1 either way in x and z and 2 either way in y from the centre.
  const Vec3 a0{w * 0.5f, 0.0f, 0.0f}, a1{0.0f, 0.0f, w * 0.5f}, a2{0.0f, h * 0.5f, 0.0f};
  const int32_t hit = Device3D->CollideObjectBox(ToInt32(n), ToInt32(frame), centre, a0, a1, a2);
  if (DebugReportFlag != 0)
    Device3D->DrawBox(&centre, &a0, &a1, &a2, hit ? 0xFFu : 0xFF00u, hit ? 5 : 1);
  return hit == 1 ? 1.0 : 0.0;
}

double CastRayAtModel(double n, double frame, double ox, double oy, double oz, double dx, double dy,
                      double dz) {
  if (Device3D == nullptr) return 0.0;
  const Vec3 o{F(ox), F(oy), F(oz)}, d{F(dx), F(dy), F(dz)};
  const float t = Device3D->RayCastObject(ToInt32(n), ToInt32(frame), o.x, o.y, o.z, d.x, d.y, d.z);
  if (DebugReportFlag != 0) {
    const Vec3 end = Add(o, d);
    // The debug line runs from o to o + d, with its colour chosen by the sign of t; it is drawn
    // thicker when t is not 0.
    Device3D->DrawLine(&o, &end, t > 0.0f ? 0xFF00u : (t < 0.0f ? 0xFFFFu : 0xFFu),
                       t != 0.0f ? 5.0f : 1.0f);
  }
  return static_cast<double>(t);
}

void DrawText3D(EngineString text, double x, double y, double z, double s) {
  if (Device3D == nullptr) return;
  Device3D->screen2D->PrintText3D(CurrentFontIndex, text.Text(), F(x), F(y), F(z), F(s));
}

void ClearDepth() {
  if (Device3D != nullptr) Device3D->ClearDepthBuffer();
}

void DrawLine3D(double x1, double y1, double z1, double x2, double y2, double z2, double width,
                double colour) {
  if (Device3D == nullptr) return;
  const Vec3 a{F(x1), F(y1), F(z1)}, b{F(x2), F(y2), F(z2)};
  Device3D->DrawLine(&a, &b, ToUInt32(colour), ClampWidth(width));
}

void DrawPoint3D(double x, double y, double z, double size, double colour) {
  if (Device3D == nullptr) return;
  const Vec3 p{F(x), F(y), F(z)};
  Device3D->DrawPoint(&p, ToUInt32(colour), ClampWidth(size));
}

void PopTransform() {
  if (Device3D == nullptr) return;
  // Popping at the bottom entry resets that entry instead of leaving the stack.
  if (Device3D->currentTransform > 0) {
    --Device3D->currentTransform;
  } else {
    Device3D->transforms[0].Reset();
  }
}

void SetOptionFlag(double value) {
  if (Device3D != nullptr) Device3D->optionFlag = value != 0.0 ? 1 : 0;
}

void NoOpCommand3D() {}

double NoOpTextPairCommand3D(double, EngineString, EngineString) { return 0.0; }

void NoOpTextCommand3D(EngineString) {}

void QueryModelFace(double n, double frame, double face, NumberArray& result) {
  // There are three rows, one per vertex, of nine values: x, y, z, u, v, colour code and the three
  // normal components. The array is dimensioned even when no device or face is found.
  result.Dimension(3, 9);
  if (Device3D == nullptr) return;
  ObjectTableEntry* entry = Device3D->Object(ToInt32(n));
  const int32_t f = ToInt32(frame);
  if (entry == nullptr || entry->meshes.count == 0) return;
  // A frame a mesh does not have, or a face before 0, names no face.
  if (!(face >= 0.0)) return;
  double before = 0.0;
  for (const MeshObjectX& mesh : entry->meshes) {
    if (mesh.frames.count == 0) continue;
    // A negative frame becomes a huge unsigned value and skips every mesh; a mesh without this
    // frame adds no faces to the count.
    if (static_cast<uint32_t>(f) >= static_cast<uint32_t>(mesh.frames.count)) continue;
    const GrowVector<RenderVertex>& triangles = mesh.frames.items[f].triangles;
    const int32_t faces = triangles.count / 3;
    // Faces are numbered across meshes in order. With 2 faces in the first mesh and 3 in the
    // second, face 3 is face 1 of the second mesh, read from records 3..5.
    if (before + faces > face) {
      const int32_t k = ToInt32(face - before);
      for (int32_t c = 0; c < 3; ++c) {
        const RenderVertex& v = triangles.items[3 * k + c];
        const double values[9] = {v.x,  v.y,  v.z, v.u, v.v, static_cast<double>(v.colorCode),
                                  v.nx, v.ny, v.nz};
        for (int32_t j = 0; j < 9; ++j) *result.At(c, j) = values[j];
      }
      return;
    }
    before += faces;
  }
}

double CountModelFaces(double n) {
  if (Device3D == nullptr) return 0.0;
  ObjectTableEntry* entry = Device3D->Object(ToInt32(n));
  if (entry == nullptr) return 0.0;
  int64_t records = 0;
  for (const MeshObjectX& mesh : entry->meshes) {
    // Only frame 0 of each mesh is counted; the records are summed in 64 bits and divided by 3
    // once at the end.
    if (mesh.frames.count > 0) records += mesh.frames.items[0].triangles.count;
  }
  return static_cast<double>(records / 3);
}

void StartPerspectiveScene(double zNear, double zFar, double fov) {
  if (Device3D == nullptr) return;
  Device3D->SetupPerspective(F(zNear), F(zFar), F(fov));
  // A new scene turns culling off, clears both scene flags and unbinds the textures, keeping only
  // the texture mode.
  RememberedCullMode = 0;
  Device3D->SetFaceCulling(0);
  Device3D->sceneFlagB = 0;
  Device3D->sceneFlagA = 0;
  CurrentTextureSelection.textureA = -1;
  CurrentTextureSelection.textureB = -1;
  Device3D->screen2D->BindSpriteTexture(-1, -1, CurrentTextureSelection.mode);
}

void LoadModel(EngineString name, double n) {
  // The resolved path may be longer than the name (the extraction folder comes first).
  EngineString path;
  // A name that cannot be resolved returns before the device is checked.
  if (!ResolveMediaPath(PrimaryPackSlot, name, path)) return;
  if (Device3D != nullptr) Device3D->LoadModelFile(path.Text(), ToInt32(n));
}

void SetTranslation(double x, double y, double z) {
  if (Device3D == nullptr) return;
  // The arguments are converted before RestartCurrent, which drops the queues and reloads the
  // model.
  const float fx = F(x), fy = F(y), fz = F(z);
  TransformEntry& e = RestartCurrent();
  e.translation[0] = fx, e.translation[1] = fy, e.translation[2] = fz;
}

void SetScale(double x, double y, double z) {
  if (Device3D == nullptr) return;
  const float fx = F(x), fy = F(y), fz = F(z);
  TransformEntry& e = RestartCurrent();
  e.scale[0] = fx, e.scale[1] = fy, e.scale[2] = fz;
}

void PushTransform() {
  if (Device3D == nullptr) return;
  // The stack holds 16 entries; a push beyond them is ignored.
  if (Device3D->currentTransform >= kTransformCount - 1) return;
  // BuildMatrix runs before the copy, so the child starts from the parent's model as it stands
  // after the build.
  Device3D->BuildMatrix();
  const TransformEntry& parent = Device3D->Current();
  TransformEntry& child = Device3D->transforms[++Device3D->currentTransform];
  child.Reset();
  std::memcpy(child.model, parent.model, sizeof child.model);
}

void SetByteTable(NumberArray& values) {
  const int32_t count = values.size0;
  ByteArray bytes;
  bytes.Dimension(count);
  for (int32_t i = 0; i < count; ++i) {
    const double v = *values.At(i);
    // Each value is scaled by 255 and only the low byte is kept: 1.0 gives 255, 0 gives 0, and 2.0
    // gives 510 and so 254.
    bytes.At(i) = static_cast<uint8_t>(ToUInt32(v * 255.0) & 0xFFu);
  }
  uint8_t* first = &bytes.At(0);  // an empty array ends the program with error 9 here
  if (Device3D != nullptr) Device3D->SetByteTable(first, count);
}

void MultiplyTransform(NumberArray& matrix) {
  // Only a one-dimensional array of 16 numbers is accepted; any other shape is ignored.
  if (matrix.size0 != 16 || matrix.size1 != 0) return;
  float m[16];
  static const int kOrder[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  for (int i : kOrder) m[i] = F(*matrix.At(i));
  if (Device3D == nullptr) return;
  TransformEntry& e = Device3D->Current();
  // The values are converted before the device check, and upToDate is cleared even when the matrix
  // queue is full.
  e.upToDate = 0;
  // The queue holds 16 matrices; a 17th is ignored like a 17th rotation.
  if (e.matrixCount >= kQueueLength) return;
  std::memcpy(e.matrices[e.matrixCount++], m, sizeof m);
}
