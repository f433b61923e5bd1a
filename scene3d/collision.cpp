/*
 * Implements the triangle tests as pure functions in single-precision floats. They read only the
 * vertices and vectors they are given, and they return a flag, a line parameter or a point. The
 * sphere test finds the triangle's plane, drops the centre onto it and asks PointInPolygon; when
 * that fails it tries ClosestPointOnSegment along each edge. The segment test uses the same plane
 * normal, LinePlaneIntersection and PointInPolygon. Normalised and the private Length add to the
 * header's inline vector arithmetic.
 */
#include "scene3d/collision.h"

#include <bit>
#include <cmath>

#include "runtime/assertion.h"

namespace {

// The single-precision float nearest to 2 pi x 0.99.
const float kAngleSumLimit = std::bit_cast<float>(0x40C70D23u);

float Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }

}  // namespace

Vec3 Normalised(Vec3 v) {
  const float len2 = Dot(v, v);
  // The threshold is compared in double: a |v|^2 of 1e-8 leaves v as it is.
  if (static_cast<double>(len2) > 1e-7) {
    const float len = std::sqrt(len2);
    if (len != 0.0f) v = {v.x / len, v.y / len, v.z / len};
  }
  return v;
}

int32_t ClassifySphere(const Vec3& p, const Vec3& n, const Vec3& q, float r, float& distance) {
  // This is the signed distance of p from the plane through q with normal n. For example, n
  // (0,1,0), q at the origin and p (0,3,0) give 3, which with r 2 returns 2 (in front).
  const float d = (-Dot(n, q)) + Dot(n, p);
  distance = d;
  if (std::fabs(d) < r) return 1;
  if (d > r) return 2;
  return 0;
}

int32_t PointInPolygon(const Vec3& p, const Vec3* v, int32_t n) {
  float sum = 0.0f;
  if (n <= 0) return 0;
  for (int32_t i = 0; i < n; ++i) {
    const Vec3 a = Sub(v[i], p);
    const Vec3 b = Sub(v[(i + 1) % n], p);
    const float aa = Dot(a, a);
    const float bb = Dot(b, b);
    // A vertex whose squared distance from p is 1e-7 or less gets length 0, which makes m 0 for
    // both edges that meet there, so those edges add no angle.
    const float la = static_cast<double>(aa) > 1e-7 ? std::sqrt(aa) : 0.0f;
    const float lb = static_cast<double>(bb) > 1e-7 ? std::sqrt(bb) : 0.0f;
    const float m = la * lb;
    if (!(static_cast<double>(m) <= 1e-8)) sum = sum + std::acos(Dot(a, b) / m);
  }
  return sum >= kAngleSumLimit ? 1 : 0;
}

int32_t BoxIntersectsTriangle(const Vec3& c, const Vec3& a0, const Vec3& a1, const Vec3& a2,
                              const Vec3& v0, const Vec3& v1, const Vec3& v2) {
  const Vec3 e0 = Sub(v1, v0);
  const Vec3 e1 = Sub(v2, v1);
  const Vec3 e2 = Sub(v0, v2);
  // The axes are the three box axes, the triangle's normal and the nine cross products of box axes
  // and edges. A zero axis, such as one from an edge parallel to a box axis, projects everything
  // to 0 and cannot separate.
  const Vec3 axes[13] = {a0,
                         a1,
                         a2,
                         Cross(Sub(v1, v0), Sub(v2, v0)),
                         Cross(a0, e0),
                         Cross(a0, e1),
                         Cross(a0, e2),
                         Cross(a1, e0),
                         Cross(a1, e1),
                         Cross(a1, e2),
                         Cross(a2, e0),
                         Cross(a2, e1),
                         Cross(a2, e2)};
  for (const Vec3& l : axes) {
    // This is the box's projected radius; the half-axes need not be unit vectors, since r and the
    // projections scale alike with l.
    const float r = (std::fabs(Dot(a0, l)) + std::fabs(Dot(a1, l))) + std::fabs(Dot(a2, l));
    const float p0 = Dot(v0, l), p1 = Dot(v1, l), p2 = Dot(v2, l);
    const float cl = Dot(c, l);
    const float hi = std::fmax(std::fmax(p0, p1), p2);
    const float lo = std::fmin(std::fmin(p0, p1), p2);
    // The shapes are separated on this axis when the triangle's interval lies wholly below or
    // wholly above the box's; equality is not a separation.
    if (hi < cl - r || lo > r + cl) return 0;
  }
  return 1;
}

float RayIntersectsTriangle(const Vec3& v0, const Vec3& v1, const Vec3& v2, const Vec3& p0,
                            const Vec3& p1) {
  const Vec3 u = Sub(v1, v0);
  const Vec3 v = Sub(v2, v0);
  const Vec3 n = Cross(u, v);
  // A triangle with collinear or coincident vertices has no normal and gives 0, as does a line
  // parallel to its plane (b equal to 0).
  if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) return 0.0f;
  const Vec3 dir = Sub(p1, p0);
  const Vec3 w0 = Sub(p0, v0);
  const float a = -Dot(n, w0);
  const float b = Dot(n, dir);
  if (b == 0.0f) return 0.0f;
  const float t = a / b;
  const float uu = Dot(u, u), uv = Dot(u, v), vv = Dot(v, v);
  // Trace: triangle (0,0,0), (1,0,0), (0,1,0), with p0 (0.25,0.25,1) and p1 (0.25,0.25,0). Then n
  // is (0,0,1), t is 1, w is (0.25,0.25,0) and d is -1. s and k are 0.25 each, so 1 is returned.
  const Vec3 w = Sub(Add(p0, Scale(t, dir)), v0);
  const float wu = Dot(w, u), wv = Dot(w, v);
  const float d = uv * uv - uu * vv;
  // Written so that a NaN fails: a sliver triangle can round d to 0 and make s and k 0 / 0.
  const float s = (uv * wv - vv * wu) / d;
  if (!(s >= 0.0f && s <= 1.0f)) return 0.0f;
  const float k = (uv * wu - uu * wv) / d;
  if (!(k >= 0.0f && s + k <= 1.0f)) return 0.0f;
  // t is not limited to 0..1: a negative value lies behind p0, and a value beyond 1 lies past p1.
  return t;
}

int32_t TriangleIntersectsCone(const Vec3& a, const Vec3& apex, float cosA, const Vec3& v0,
                               const Vec3& v1, const Vec3& v2) {
  const float c2 = cosA * cosA;
  const Vec3 d0 = Sub(v0, apex);
  const Vec3 e0 = Sub(v1, v0);
  const Vec3 e1 = Sub(v2, v0);
  const Vec3 d[3] = {d0, Add(d0, e0), Add(d0, e1)};
  float ak[3], tk[3] = {0.0f, 0.0f, 0.0f};
  int flags = 0;
  for (int k = 0; k < 3; ++k) {
    // A vertex is inside when it lies in front of the apex along a (ak >= 0) and ak^2 >= cosA^2
    // |d|^2. A vertex in front but outside the cone sets its bit in flags for the edge tests.
    ak[k] = Dot(a, d[k]);
    if (ak[k] >= 0.0f) {
      tk[k] = ak[k] * ak[k] - c2 * Dot(d[k], d[k]);
      if (tk[k] >= 0.0f) return 1;
      flags |= 1 << k;
    }
  }
  struct Edge {
    int i, j;
    Vec3 e;
    Vec3 start;
  };
  const Edge edges[3] = {{0, 1, e0, d[0]}, {0, 2, e1, d[0]}, {1, 2, Sub(e1, e0), d[1]}};
  for (const Edge& edge : edges) {
    const bool si = (flags >> edge.i) & 1;
    const bool sj = (flags >> edge.j) & 1;
    // An edge with neither end in front of the apex is skipped.
    if (!si && !sj) continue;
    const float ai = ak[edge.i];
    const float fAdE = ak[edge.j] - ai;
    // Along the edge, a.x^2 - c2 |x|^2 is a quadratic in the edge parameter. fC2 is its leading
    // coefficient and fC1 is half its linear term; only a downward-opening quadratic is tested
    // further.
    const float fC2 = fAdE * fAdE - c2 * Dot(edge.e, edge.e);
    if (!(fC2 < 0.0f)) continue;
    const float fC1 = fAdE * ai - c2 * Dot(edge.e, edge.start);
    if (si && sj) {
      // With both ends in front, the quadratic's peak at s = -fC1 / fC2 must lie in 0..1 and reach
      // 0 or more. The test is written without dividing by the negative fC2.
      if (fC1 >= 0.0f && fC1 <= -fC2 && fC1 * fC1 >= tk[edge.i] * fC2) return 1;
    } else if (si) {
      // With one end behind the apex, the peak must also lie in front of it: ai + s fAdE >= 0 at
      // the peak, multiplied through by fC2.
      if (fC1 >= 0.0f && ai * fC2 <= fAdE * fC1 && fC1 * fC1 >= tk[edge.i] * fC2) return 1;
    } else {
      const float ti = ai * ai - c2 * Dot(edge.start, edge.start);
      if (fC1 <= -fC2 && ai * fC2 <= fAdE * fC1 && fC1 * fC1 >= ti * fC2) return 1;
    }
  }
  // If no vertex lies in front of the apex, the function returns 0 without the plane test.
  if (flags == 0) return 0;
  const Vec3 n = Cross(e0, e1);
  const float nA = Dot(n, a);
  const float nD = Dot(n, d0);
  // The axis crosses the triangle's plane at apex + (nD / nA) a; only a crossing in front of the
  // apex lies inside the cone.
  const bool inFront = nA > 0.0f ? nD >= 0.0f : (nA < 0.0f ? nD <= 0.0f : nD == 0.0f);
  if (!inFront) return 0;
  // u is nA times the vector from v0 to the axis's crossing point, so the inside test needs no
  // division by nA.
  const Vec3 u = {nD * a.x - d0.x * nA, nD * a.y - d0.y * nA, nD * a.z - d0.z * nA};
  const Vec3 w = Cross(n, u);
  const float f0 = Dot(w, e0);
  const float f1 = Dot(w, e1);
  const float nn = Dot(n, n);
  // The sign of nA flips each inequality, since both sides carry that factor.
  if (nA >= 0.0f) return (f0 <= 0.0f && f1 >= 0.0f && f1 - f0 <= nA * nn) ? 1 : 0;
  return (f0 >= 0.0f && f1 <= 0.0f && f1 - f0 >= nA * nn) ? 1 : 0;
}

void LinePlaneIntersection(Vec3& result, const Vec3& n, const Vec3& l0, const Vec3& l1, float d) {
  const Vec3 dir = Normalised(Sub(l1, l0));
  const float num = -(Dot(n, l0) + d);
  const float den = Dot(n, dir);
  // A line parallel to the plane returns l0 itself.
  if (den == 0.0f) {
    result = l0;
    return;
  }
  // Example: the plane z = 2 (n (0,0,1), d -2), with l0 at the origin and l1 (0,0,10), gives dir
  // (0,0,1), num 2, den 1 and result (0,0,2).
  result = Add(l0, Scale(num / den, dir));
}

int32_t SegmentIntersectsPolygon(const Vec3* v, const Vec3& l0, const Vec3& l1, int32_t n) {
  // The normal comes from the first three vertices, so n must be 3 or more, and the polygon is
  // taken as flat.
  const Vec3 normal = Normalised(Cross(Sub(v[2], v[0]), Sub(v[1], v[0])));
  const float d = -Dot(v[0], normal);
  const float d0 = d + Dot(l0, normal);
  const float d1 = d + Dot(l1, normal);
  // Ends on the same side, or either end on the plane (product 0), give no crossing.
  if (d0 * d1 >= 0.0f) return 0;
  Vec3 x;
  LinePlaneIntersection(x, normal, l0, l1, d);
  return PointInPolygon(x, v, n);
}

void ClosestPointOnSegment(Vec3& result, const Vec3& a, const Vec3& b, const Vec3& p) {
  const float d = Length(Sub(b, a));
  // A segment shorter than 1e-8 counts as its start point.
  if (static_cast<double>(d) < 1e-8) {
    result = a;
    return;
  }
  const Vec3 u = Normalised(Sub(b, a));
  // t is p's distance along the segment from a, clamped to 0..d. For example, a (0,0,0), b (4,0,0)
  // and p (1,5,0) give t 1 and the point (1,0,0).
  const float t = Dot(u, Sub(p, a));
  if (t <= 0.0f) {
    result = a;
  } else if (t >= d) {
    result = b;
  } else {
    result = Add(a, Scale(t, u));
  }
}

int32_t SphereTouchesPolygonEdge(const Vec3& centre, const Vec3* v, int32_t n, float r) {
  for (int32_t i = 0; i < n; ++i) {
    Vec3 point;
    ClosestPointOnSegment(point, v[i], v[(i + 1) % n], centre);
    // The test is strictly closer than r: a sphere that reaches an edge at exactly its radius does
    // not count.
    if (Length(Sub(centre, point)) < r) return 1;
  }
  return 0;
}

int32_t SphereIntersectsPolygon(const Vec3* v, const Vec3& centre, int32_t n, float r) {
  QB_ASSERT(n == 3);
  const Vec3 copy[3] = {v[0], v[1], v[2]};
  const Vec3 normal = Normalised(Cross(Sub(copy[2], copy[0]), Sub(copy[1], copy[0])));
  const float d = (-Dot(normal, copy[0])) + Dot(normal, centre);
  // d is the centre's signed distance from the triangle's plane; at r or beyond, or when d is NaN,
  // nothing touches.
  if (!(std::fabs(d) < r)) return 0;
  const Vec3 x = Sub(centre, Scale(d, normal));
  if (PointInPolygon(x, copy, n < 3 ? n : 3) == 1) return 1;
  // A centre whose foot on the plane lies outside the triangle can still reach an edge.
  return SphereTouchesPolygonEdge(centre, copy, n < 3 ? n : 3, r);
}
