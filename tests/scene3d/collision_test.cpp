// Collision geometry: the worked examples, regression rows for the sliver ray and the cone behind
// its apex, and random cases against independent long-double oracles (triangle clipped by the box's
// slabs, barycentric line hits, closest point on the triangle, dense sampling for the cone).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "scene3d/collision.h"

namespace collision_test {

namespace {

using LD = long double;
struct P {
  LD x, y, z;
};
P ToP(const Vec3& v) { return {v.x, v.y, v.z}; }
P operator-(P a, P b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P operator+(P a, P b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P operator*(LD s, P a) { return {s * a.x, s * a.y, s * a.z}; }
LD Dt(P a, P b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P Cr(P a, P b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Closest point of a triangle to p (region tests on the barycentric coordinates).
P ClosestOnTriangle(P p, P a, P b, P c) {
  const P ab = b - a, ac = c - a, ap = p - a;
  const LD d1 = Dt(ab, ap), d2 = Dt(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const P bp = p - b;
  const LD d3 = Dt(ab, bp), d4 = Dt(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const LD vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + (d1 / (d1 - d3)) * ab;
  const P cp = p - c;
  const LD d5 = Dt(ab, cp), d6 = Dt(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const LD vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + (d2 / (d2 - d6)) * ac;
  const LD va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return b + ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (c - b);
  const LD denom = 1 / (va + vb + vc);
  return a + (vb * denom) * ab + (vc * denom) * ac;
}

// The triangle, in the box's own coordinates ([-s, s] on each axis), clipped by the six slabs.
bool BoxOracle(P c, const P axes[3], const P tri[3], LD s) {
  std::vector<P> poly;
  for (int i = 0; i < 3; ++i) {
    const P d = tri[i] - c;
    poly.push_back({Dt(d, axes[0]) / Dt(axes[0], axes[0]), Dt(d, axes[1]) / Dt(axes[1], axes[1]),
                    Dt(d, axes[2]) / Dt(axes[2], axes[2])});
  }
  for (int axis = 0; axis < 3; ++axis) {
    for (LD sign : {LD(1), LD(-1)}) {
      std::vector<P> out;
      auto value = [&](const P& p) { return s - sign * (axis == 0 ? p.x : axis == 1 ? p.y : p.z); };
      for (size_t i = 0; i < poly.size(); ++i) {
        const P a = poly[i], b = poly[(i + 1) % poly.size()];
        const LD va = value(a), vb = value(b);
        if (va >= 0) out.push_back(a);
        if ((va >= 0) != (vb >= 0)) out.push_back(a + (va / (va - vb)) * (b - a));
      }
      poly = out;
      if (poly.empty()) return false;
    }
  }
  return true;
}

Vec3 RandomPoint(std::mt19937& rng, float range) {
  std::uniform_real_distribution<float> d(-range, range);
  return {d(rng), d(rng), d(rng)};
}

}  // namespace

TEST(CollisionGeometryTest, WorkedExamples) {
  const Vec3 square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  EXPECT_EQ(PointInPolygon({0.5f, 0.5f, 0}, square, 4), 1);
  EXPECT_EQ(PointInPolygon({2, 0.5f, 0}, square, 4), 0);
  EXPECT_EQ(PointInPolygon({1, 1, 0}, square, 4), 0);
  EXPECT_EQ(PointInPolygon({0.5f, 0.5f, 0}, square, 0), 0);

  float distance = 0;
  EXPECT_EQ(ClassifySphere({0, 0, 2}, {0, 0, 1}, {0, 0, 0}, 2.0f, distance), 0);
  EXPECT_EQ(ClassifySphere({0, 0, -2}, {0, 0, 1}, {0, 0, 0}, 2.0f, distance), 0);
  EXPECT_EQ(ClassifySphere({0, 0, 1.999f}, {0, 0, 1}, {0, 0, 0}, 2.0f, distance), 1);
  EXPECT_EQ(ClassifySphere({0, 0, 3}, {0, 0, 1}, {0, 0, 0}, 2.0f, distance), 2);

  const Vec3 c{0, 0, 0}, a0{0.5f, 0, 0}, a1{0, 0.5f, 0}, a2{0, 0, 0.5f};
  EXPECT_EQ(BoxIntersectsTriangle(c, a0, a1, a2, {-2, 0.5f, -2}, {2, 0.5f, -2}, {0, 0.5f, 3}), 1);
  EXPECT_EQ(BoxIntersectsTriangle(c, a0, a1, a2, {-2, 0.501f, -2}, {2, 0.501f, -2}, {0, 0.501f, 3}),
            0);
  EXPECT_EQ(BoxIntersectsTriangle(c, a0, a1, a2, {5.6f, -2, -2}, {-2, 5.6f, -2}, {-2, -2, 5.6f}),
            0);
  EXPECT_EQ(BoxIntersectsTriangle(c, a0, a1, a2, {5.4f, -2, -2}, {-2, 5.4f, -2}, {-2, -2, 5.4f}),
            1);

  const Vec3 t0{0, 0, 0}, t1{1, 0, 0}, t2{0, 1, 0};
  EXPECT_EQ(RayIntersectsTriangle(t0, t1, t2, {0.25f, 0.25f, 1}, {0.25f, 0.25f, 0}), 1.0f);
  EXPECT_EQ(RayIntersectsTriangle(t0, t1, t2, {0.25f, 0.25f, 0.5f}, {0.25f, 0.25f, 1}), -1.0f);
  EXPECT_EQ(RayIntersectsTriangle(t0, t1, t2, {2, 2, 1}, {2, 2, 0}), 0.0f);
  EXPECT_EQ(RayIntersectsTriangle(t0, t1, t2, {0, 0, 1}, {1, 0, 1}), 0.0f);
  EXPECT_EQ(RayIntersectsTriangle(t0, t1, {2, 0, 0}, {0.25f, 0.25f, 1}, {0.25f, 0.25f, 0}), 0.0f);
  // Regression: a sliver rounds its determinant to 0; the NaN must not pass as a hit.
  EXPECT_EQ(RayIntersectsTriangle({0, 0, 0}, {1, 0, 0}, {1, 1e-4f, 0}, {3, 0, 1}, {3, 0, 0}), 0.0f);

  Vec3 r;
  ClosestPointOnSegment(r, {0, 0, 0}, {2, 0, 0}, {1, 1, 0});
  EXPECT_EQ(r.x, 1.0f);
  EXPECT_EQ(r.y, 0.0f);
  ClosestPointOnSegment(r, {0, 0, 0}, {2, 0, 0}, {-1, 1, 0});
  EXPECT_EQ(r.x, 0.0f);
  ClosestPointOnSegment(r, {0, 0, 0}, {2, 0, 0}, {3, 0, 0});
  EXPECT_EQ(r.x, 2.0f);
  ClosestPointOnSegment(r, {1, 1, 1}, {1, 1, 1}, {3, 0, 0});
  EXPECT_EQ(r.x, 1.0f);

  const Vec3 tri[3] = {t0, t1, t2};
  EXPECT_EQ(SphereIntersectsPolygon(tri, {1.3f, 0, 0.1f}, 3, 0.5f), 1);
  EXPECT_EQ(SphereIntersectsPolygon(tri, {0.2f, 0.2f, 0.6f}, 3, 0.5f), 0);
  EXPECT_EQ(SphereIntersectsPolygon(tri, {0.2f, 0.2f, 0.4f}, 3, 0.5f), 1);

  const Vec3 seg[3] = {t0, t1, t2};
  EXPECT_EQ(SegmentIntersectsPolygon(seg, {0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, 3), 1);
  EXPECT_EQ(SegmentIntersectsPolygon(seg, {0.2f, 0.2f, 1}, {0.2f, 0.2f, 0.5f}, 3), 0);

  const float cos30 = std::cos(30.0f * 0.017453292f);
  // The face test: the axis crosses the triangle though every vertex lies outside the cone.
  EXPECT_EQ(
      TriangleIntersectsCone({0, 0, 1}, {0, 0, 0}, cos30, {-10, -10, 5}, {10, -10, 5}, {0, 10, 5}),
      1);
  // Regression: the axis line crosses the triangle behind the apex (at z = -5); nothing of the
  // triangle is inside the cone.
  EXPECT_EQ(TriangleIntersectsCone({0, 0, 1}, {0, 0, 0}, 0.8660254f, {10, 0, 1}, {-10, 10, -11},
                                   {-10, -10, -11}),
            0);
}

TEST(CollisionGeometryTest, BoxAgainstSlabClipping) {
  std::mt19937 rng(15);
  int compared = 0;
  for (int i = 0; i < 3000; ++i) {
    const Vec3 c = RandomPoint(rng, 1.0f);
    // An oriented box: three orthogonal half axes of random lengths.
    const Vec3 u = Normalised(RandomPoint(rng, 1.0f));
    const Vec3 v = Normalised(Cross(u, RandomPoint(rng, 1.0f)));
    const Vec3 w = Cross(u, v);
    std::uniform_real_distribution<float> len(0.2f, 1.5f);
    const Vec3 axes[3] = {Scale(len(rng), u), Scale(len(rng), v), Scale(len(rng), w)};
    const Vec3 t[3] = {RandomPoint(rng, 3), RandomPoint(rng, 3), RandomPoint(rng, 3)};
    const P pa[3] = {ToP(axes[0]), ToP(axes[1]), ToP(axes[2])};
    const P pt[3] = {ToP(t[0]), ToP(t[1]), ToP(t[2])};
    const bool outer = BoxOracle(ToP(c), pa, pt, 1.001L);
    const bool inner = BoxOracle(ToP(c), pa, pt, 0.999L);
    if (outer != inner) continue;  // too near the boundary for float arithmetic to decide
    ++compared;
    EXPECT_EQ(BoxIntersectsTriangle(c, axes[0], axes[1], axes[2], t[0], t[1], t[2]), inner ? 1 : 0)
        << i;
  }
  EXPECT_GT(compared, 2500);
}

TEST(CollisionGeometryTest, RayAgainstBarycentricHits) {
  std::mt19937 rng(16);
  int hits = 0;
  for (int i = 0; i < 3000; ++i) {
    const Vec3 t[3] = {RandomPoint(rng, 3), RandomPoint(rng, 3), RandomPoint(rng, 3)};
    const Vec3 p0 = RandomPoint(rng, 3), p1 = RandomPoint(rng, 3);
    const P a = ToP(t[0]), b = ToP(t[1]), c = ToP(t[2]), o = ToP(p0), d = ToP(p1) - ToP(p0);
    const P n = Cr(b - a, c - a);
    const LD den = Dt(n, d);
    if (std::fabs(den) < 1e-3L) continue;
    const LD tl = Dt(n, a - o) / den;
    const P x = o + tl * d;
    // Barycentric coordinates of the hit from signed areas.
    const LD nn = Dt(n, n);
    const LD l1 = Dt(Cr(c - b, x - b), n) / nn, l2 = Dt(Cr(a - c, x - c), n) / nn, l3 = 1 - l1 - l2;
    const LD margin = 1e-3L;
    if (std::min({std::fabs(l1), std::fabs(l2), std::fabs(l3)}) < margin || std::fabs(tl) < margin)
      continue;
    const bool inside = l1 > 0 && l2 > 0 && l3 > 0;
    const float got = RayIntersectsTriangle(t[0], t[1], t[2], p0, p1);
    if (inside) {
      ++hits;
      EXPECT_NEAR(got, static_cast<double>(tl), 1e-3 * (1 + std::fabs(static_cast<double>(tl))))
          << i;
    } else {
      EXPECT_EQ(got, 0.0f) << i;
    }
  }
  EXPECT_GT(hits, 100);
}

TEST(CollisionGeometryTest, SphereAgainstClosestPoint) {
  std::mt19937 rng(17);
  int compared = 0, hits = 0;
  for (int i = 0; i < 3000; ++i) {
    const Vec3 t[3] = {RandomPoint(rng, 3), RandomPoint(rng, 3), RandomPoint(rng, 3)};
    const Vec3 centre = RandomPoint(rng, 3);
    std::uniform_real_distribution<float> rd(0.1f, 2.5f);
    const float r = rd(rng);
    const P q = ClosestOnTriangle(ToP(centre), ToP(t[0]), ToP(t[1]), ToP(t[2]));
    const LD dist = std::sqrt(Dt(ToP(centre) - q, ToP(centre) - q));
    // The angle-sum test admits points about 1 % of an edge outside it; keep clear of that band.
    if (std::fabs(dist - r) < 0.1L) continue;
    ++compared;
    const bool hit = dist < r;
    hits += hit;
    EXPECT_EQ(SphereIntersectsPolygon(t, centre, 3, r), hit ? 1 : 0) << i;
  }
  EXPECT_GT(compared, 2000);
  EXPECT_GT(hits, 200);
}

TEST(CollisionGeometryTest, ConeAgainstSampling) {
  std::mt19937 rng(18);
  int compared = 0, hits = 0;
  for (int i = 0; i < 600; ++i) {
    const Vec3 t[3] = {RandomPoint(rng, 3), RandomPoint(rng, 3), RandomPoint(rng, 3)};
    const Vec3 apex = RandomPoint(rng, 2);
    const Vec3 axis = Normalised(RandomPoint(rng, 1));
    std::uniform_real_distribution<float> ang(5.0f, 60.0f);
    const float half = ang(rng);
    const float cosA = std::cos(half * 0.017453292f);
    // Largest cosine between the axis and a point of the triangle, over a dense grid.
    LD best = -2;
    const int steps = 120;
    for (int a = 0; a <= steps; ++a) {
      for (int b = 0; a + b <= steps; ++b) {
        const LD s = LD(a) / steps, u = LD(b) / steps;
        const P p = ToP(t[0]) + s * (ToP(t[1]) - ToP(t[0])) + u * (ToP(t[2]) - ToP(t[0]));
        const P d = p - ToP(apex);
        const LD len = std::sqrt(Dt(d, d));
        if (len > 0) best = std::max(best, Dt(d, ToP(axis)) / len);
      }
    }
    if (std::fabs(best - cosA) < 0.02L) continue;  // the grid cannot decide so close to the surface
    ++compared;
    const bool hit = best > cosA;
    hits += hit;
    EXPECT_EQ(TriangleIntersectsCone(axis, apex, cosA, t[0], t[1], t[2]), hit ? 1 : 0) << i;
  }
  EXPECT_GT(compared, 450);
  EXPECT_GT(hits, 30);
}

}  // namespace collision_test
