// Collision geometry of the 3D queries: triangle tests against spheres, oriented boxes, lines and
// cones, in single-precision floats, operation by operation (products first, sums left to right).
// The answers near a boundary depend on that order, so this file is built without fused
// multiply-add. The functions know nothing of meshes or matrices; the object queries bring their
// shapes into a mesh's coordinates and call these per triangle.
//
// "Normalised" means: divided by its length when |v|^2 (widened to double) exceeds 1e-7 and the
// length is not 0; otherwise left unchanged.
#pragma once

#include <cstdint>

struct Vec3 {
  float x, y, z;
};

// 0 behind the plane, 1 intersecting it, 2 in front; d equal to r counts as behind.
int32_t ClassifySphere(const Vec3& p, const Vec3& n, const Vec3& q, float r, float& distance);
// 1 when the angles the edges subtend at p sum to at least 99 % of a full turn.
int32_t PointInPolygon(const Vec3& p, const Vec3* v, int32_t n);
// Separating-axis test of the box (centre, three half-axis vectors) against a triangle; touching
// counts as overlap.
int32_t BoxIntersectsTriangle(const Vec3& c, const Vec3& a0, const Vec3& a1, const Vec3& a2,
                              const Vec3& v0, const Vec3& v1, const Vec3& v2);
// The parameter t of the line P0 + t (P1 - P0) where it crosses the triangle; 0 when it does not.
float RayIntersectsTriangle(const Vec3& v0, const Vec3& v1, const Vec3& v2, const Vec3& p0,
                            const Vec3& p1);
// 1 when some point of the triangle lies inside the cone (apex, axis a, cosine of the half angle).
int32_t TriangleIntersectsCone(const Vec3& a, const Vec3& apex, float cosA, const Vec3& v0,
                               const Vec3& v1, const Vec3& v2);
int32_t SegmentIntersectsPolygon(const Vec3* v, const Vec3& l0, const Vec3& l1, int32_t n);
void LinePlaneIntersection(Vec3& result, const Vec3& n, const Vec3& l0, const Vec3& l1, float d);
void ClosestPointOnSegment(Vec3& result, const Vec3& a, const Vec3& b, const Vec3& p);
// 1 when the sphere touches the triangle v[0..2] (n must be 3).
int32_t SphereIntersectsPolygon(const Vec3* v, const Vec3& centre, int32_t n, float r);
int32_t SphereTouchesPolygonEdge(const Vec3& centre, const Vec3* v, int32_t n, float r);

// The arithmetic the queries share.
inline Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 Add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 Scale(float s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
inline float Dot(const Vec3& a, const Vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 Normalised(Vec3 v);
