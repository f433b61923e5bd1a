// The game language's 3D commands. Each converts the language's doubles (int: truncated and
// saturated, NaN 0; unsigned: negative 0; float: nearest), texts and arrays, and calls the 3D device
// (Device3D), the 2D device, or the runtime. They do nothing while no 3D device exists.
//
// The command layer keeps the texture selection (bound before every object draw) and the
// remembered culling value that ShowAxisCross restores.
#pragma once

#include <cstdint>

#include "runtime/arrays.h"
#include "runtime/engine_string.h"

struct TextureSelection {
  int32_t textureA;
  int32_t textureB;
  int32_t mode;
};
extern TextureSelection CurrentTextureSelection;
extern int32_t RememberedCullMode;

// Static initialisation: A = B = -1, mode 0.
void InitTextureSelection();

void RestoreFullWindow();
void SetTextureSelectionMode(double mode);
void SelectTextures(double a, double b);
void SetTextureShift(double u, double v);
void SetIndexedColour(double i, double colour);
void SetIndexedParameters(double i, double colour, double p1, double p2, double p3, double p4,
                          double p5, double p6, double p7);
void SetVectorParameter(double x, double y, double z);
void SetNormalMode(double m);
void BeginModel(double n);
void AddModelVertex(double x, double y, double z, double u, double v, double colour);
void AddModelBreak();
void FinishModel();
void SaveModel(EngineString name, double n);
void RenderModelBlend(double n, double frame, double frame2, double factor, double flag);
void RenderModel(double n, double frame);
void SetUpVector(double x, double y, double z);
void PlaceCamera(double ex, double ey, double ez, double tx, double ty, double tz);
void QueueRotation(double angle, double x, double y, double z);
void SetFaceCulling(double value);
void ShowAxisCross(double a, double b, double c, double d, double e);
void SetColourParameters(double colour, double i, double p, double q);
void ProjectToScreen(double x, double y, double z, double& sx, double& sy, double& sz);
void UnprojectFromScreen(double sx, double sy, double depth, double& x, double& y, double& z);
double TestSphereHit(double n, double frame, double radius, double x, double y, double z);
double TestBoxHit(double n, double frame, double x, double y, double z, double width,
                  double height);
double CastRayAtModel(double n, double frame, double ox, double oy, double oz, double dx, double dy,
                      double dz);
void DrawText3D(EngineString text, double x, double y, double z, double s);
void ClearDepth();
void DrawLine3D(double x1, double y1, double z1, double x2, double y2, double z2, double width,
                double colour);
void DrawPoint3D(double x, double y, double z, double size, double colour);
void PopTransform();
void SetOptionFlag(double value);
void NoOpCommand3D();
double NoOpTextPairCommand3D(double number, EngineString a, EngineString b);
void NoOpTextCommand3D(EngineString text);
void QueryModelFace(double n, double frame, double face, NumberArray& result);
double CountModelFaces(double n);
void StartPerspectiveScene(double zNear, double zFar, double fov);
void LoadModel(EngineString name, double n);
void SetTranslation(double x, double y, double z);
void SetScale(double x, double y, double z);
void PushTransform();
void SetByteTable(NumberArray& values);
void MultiplyTransform(NumberArray& matrix);

// The two projection functions; this console has none, so both return 0 and write nothing.
int32_t ProjectPointToScreen(float x, float y, float z, float* sx, float* sy, float* sz);
int32_t UnprojectScreenPoint(float sx, float sy, float depth, float* x, float* y, float* z);
