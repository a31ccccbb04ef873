#include "qelTractTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace
{

using namespace qel::tracttest;

std::vector<Point>
points(const Path * path)
{
  std::vector<Point> result;
  for (unsigned int i = 0; i < path->GetVertexList()->Size(); ++i)
  {
    const auto & v = path->GetVertexList()->ElementAt(i);
    result.push_back(Point(v.GetDataPointer()));
  }
  return result;
}

Path::Pointer
pathThrough(const std::vector<std::array<double, 3>> & vertices)
{
  auto path = Path::New();
  for (const auto & v : vertices)
  {
    path->AddVertex(cindex(v[0], v[1], v[2]));
  }
  return path;
}

// ---------------------------------------------------------------------------
// Interpolation of the best-aligned fascicle. One fascicle along x whose xx
// component encodes the voxel: xx = 1 + x + 10 y + 100 z, so the expected
// blends are sums worked out by hand.

struct InterpolationCase
{
  const char * name;
  unsigned int mode;
  double       x, y, z;
  float        xx; // expected
  float        yy; // expected
};

void
PrintTo(const InterpolationCase & c, std::ostream * os)
{
  *os << c.name;
}

class MatchingInterpolation : public ::testing::TestWithParam<InterpolationCase>
{
};

TEST_P(MatchingInterpolation, BlendsNeighboursWithHalfVoxelShift)
{
  const auto & c = GetParam();
  auto         g = generatorFor({ tensorImage(
            4, 4, 4,
            [](const Index & i) { return tensor(1.0f + i[0] + 10.0f * i[1] + 100.0f * i[2], 0, 0, 0.1f, 0, 0.1f); }) });
  g->SetTensorInterpolationMode(c.mode);
  Tensor out;
  Vector direction;
  g->InterpolateMatchingTensor(tensor(1, 0, 0, 0.1f, 0, 0.1f), cindex(c.x, c.y, c.z), direction, out);
  EXPECT_NEAR(out[0], c.xx, 1e-4 * c.xx); // float sums of a few hundred
  EXPECT_NEAR(out[3], c.yy, 1e-6);
  EXPECT_NEAR(std::fabs(direction[0]), 1.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchingInterpolation,
                         ::testing::Values(
                           // At a voxel index k the eight voxels k..k+1 weigh 1/8 each.
                           InterpolationCase{ "centre_blends_eight", 1, 1, 1, 1, 1 + 1.5f + 15 + 150, 0.1f },
                           // At k - 0.5 voxel k stands alone: k even (corner 0) and k odd (corner 7).
                           InterpolationCase{ "half_below_even", 1, 1.5, -0.5, 1.5, 1 + 2 + 0 + 200, 0.1f },
                           InterpolationCase{ "half_below_odd", 1, 0.5, 0.5, 0.5, 1 + 1 + 10 + 100, 0.1f },
                           // Centre of the last voxel along x: the upper neighbours lie outside and
                           // their half of the weight adds nothing.
                           InterpolationCase{ "last_voxel_halves", 1, 3, 1, 1, 0.5f * (1 + 3 + 15 + 150), 0.05f },
                           // Nearest voxel, halves rounded up.
                           InterpolationCase{ "nearest_rounds_half_up", 0, 1.5, 1.49, 0.5, 1 + 2 + 10 + 100, 0.1f }),
                         [](const auto & info) { return std::string(info.param.name); });

TEST(MatchingInterpolation, LogEuclideanOfIdenticalTensorsAndOfZeros)
{
  const Tensor same = tensor(2.0f, 0.3f, -0.1f, 1.0f, 0.2f, 0.5f);
  auto         g = generatorFor({ tensorImage(3, 3, 3, [&](const Index &) { return same; }) });
  g->SetTensorInterpolationMode(2);
  Tensor out;
  Vector direction;
  g->InterpolateMatchingTensor(same, cindex(0.3, 0.7, 0.2), direction, out);
  expectTensorNear(out, same, 1e-5); // exp(log(T)) in double, narrowed

  auto zeros = generatorFor({ tensorImage(3, 3, 3, [](const Index &) { return Tensor(0.0f); }) });
  zeros->SetTensorInterpolationMode(2);
  zeros->InterpolateMatchingTensor(same, cindex(1, 1, 1), direction, out);
  const float floor = std::ldexp(1.0f, -23);
  expectTensorNear(out, tensor(floor, 0, 0, floor, 0, floor), 1e-12);
}

// Two fascicles: 0 along x, 1 along y. The reference's direction picks the
// fascicle at every neighbour; of two fascicles with the same direction the
// first wins.
TEST(MatchingInterpolation, PicksBestAlignedFascicle)
{
  auto g = generatorFor({ tensorImage(3, 3, 3, [](const Index &) { return prolate(1, 0, 0); }),
                          tensorImage(3, 3, 3, [](const Index &) { return prolate(0, 1, 0); }) });
  for (const int fascicle : { 0, 1 })
  {
    const Tensor reference = fascicle == 0 ? prolate(1, 0.1, 0.3) : prolate(0.1, 1, 0);
    Tensor       out;
    Vector       direction;
    EXPECT_EQ(g->SelectMatchingTensor(reference, Index{ { 1, 1, 1 } }, direction, out), fascicle);
    g->InterpolateMatchingTensor(reference, cindex(0.7, 1.2, 0.9), direction, out);
    expectTensorNear(out, fascicle == 0 ? prolate(1, 0, 0) : prolate(0, 1, 0), 1e-6);
  }
  auto   same = generatorFor({ tensorImage(1, 1, 1, [](const Index &) { return prolate(1, 0, 0, 0.1); }),
                               tensorImage(1, 1, 1, [](const Index &) { return prolate(1, 0, 0, 0.3); }) });
  Tensor out;
  Vector direction;
  EXPECT_EQ(same->SelectMatchingTensor(prolate(1, 1, 1), Index{ { 0, 0, 0 } }, direction, out), 0);
  expectTensorNear(out, prolate(1, 0, 0, 0.1), 0);
}

TEST(SelectMatchingTensorFromFullTensor, NearestNonZeroTraceCandidate)
{
  auto         g = generatorFor({ tensorImage(2, 2, 2, [](const Index &) { return prolate(1, 0, 0); }) });
  const Tensor reference = tensor(1, 0.5f, 0, 1, 0, 1);
  const Tensor zeroTrace = tensor(1, 0.5f, 0, -1, 0, 0); // nearest, but skipped
  const Tensor near = tensor(1, 0.4f, 0, 1, 0, 1);       // squared distance 2 x 0.01
  const Tensor far = tensor(1.2f, 0.5f, 0, 1, 0, 1);     // squared distance 0.04
  Tensor       chosen;
  EXPECT_EQ(g->SelectMatchingTensorFromFullTensor(reference, { zeroTrace, far, near }, chosen), 2);
  expectTensorNear(chosen, near, 0);
  // Equal distances: the first candidate wins.
  EXPECT_EQ(g->SelectMatchingTensorFromFullTensor(reference, { near, near }, chosen), 0);
  chosen = far;
  EXPECT_EQ(g->SelectMatchingTensorFromFullTensor(reference, { zeroTrace, Tensor(0.0f) }, chosen), -1);
  expectTensorNear(chosen, Tensor(0.0f), 0);
  EXPECT_EQ(g->SelectMatchingTensorFromFullTensor(reference, {}, chosen), -1);
}

// ---------------------------------------------------------------------------
// Fascicle draws: frequencies over many draws (binomial standard deviation
// about 0.004 for 10000 draws; 0.02 is five of them).

TEST(FascicleDraw, FollowsFractionsAndWeights)
{
  auto g = generatorFor({ tensorImage(2, 1, 1, [](const Index &) { return prolate(1, 0, 0); }),
                          tensorImage(2, 1, 1, [](const Index &) { return prolate(0, 1, 0); }) });
  auto fractions = Generator::FractionsImageType::New();
  fractions->SetRegions(g->TensorImages[0]->GetLargestPossibleRegion());
  fractions->SetNumberOfComponentsPerPixel(2);
  fractions->Allocate();
  itk::VariableLengthVector<float> f(2);
  f[0] = 0.2f;
  f[1] = 0.8f;
  fractions->SetPixel(Index{ { 0, 0, 0 } }, f);
  f.Fill(0.0f);
  fractions->SetPixel(Index{ { 1, 0, 0 } }, f);
  g->FractionsImage = fractions;

  const int draws = 10000;
  int       fromFractions = 0, fromWeights = 0;
  for (int i = 0; i < draws; ++i)
  {
    fromFractions += g->SelectTensorDependingOnFractions(cindex(0.4, 0, 0), 0);
    fromWeights +=
      g->SelectTensorDependingOnFractions(vnl_vector<float>(std::vector<float>{ 1.0f, 3.0f }.data(), 2), 0);
    // All fractions (or weights) zero: fascicle 0, no draw.
    ASSERT_EQ(g->SelectTensorDependingOnFractions(cindex(0.6, 0, 0), 0), 0u);
    ASSERT_EQ(g->SelectTensorDependingOnFractions(vnl_vector<float>(2, 0.0f), 0), 0u);
  }
  EXPECT_NEAR(fromFractions / double(draws), 0.8, 0.02);
  EXPECT_NEAR(fromWeights / double(draws), 0.75, 0.02);

  // Without fractions: uniform over the fascicles.
  g->FractionsImage = nullptr;
  int uniform = 0;
  for (int i = 0; i < draws; ++i)
  {
    uniform += g->SelectTensorDependingOnFractions(cindex(0, 0, 0), 0);
  }
  EXPECT_NEAR(uniform / double(draws), 0.5, 0.025);
}

// ---------------------------------------------------------------------------
// Selection by labels. Selector image 10 x 1 x 1 with label 3 at x = 2,
// label 4 at x = 7, 0 elsewhere.

struct SelectorCase
{
  const char *               name;
  std::vector<std::uint32_t> touch, dontTouch;
  double                     from, to; // x range of the streamline's points
  bool                       kept;
};

void
PrintTo(const SelectorCase & c, std::ostream * os)
{
  *os << c.name;
}

class Selector : public ::testing::TestWithParam<SelectorCase>
{
};

TEST_P(Selector, KeepsStreamlinesByTouchedLabels)
{
  const auto & c = GetParam();
  auto         g = generatorFor({ tensorImage(10, 1, 1, [](const Index &) { return prolate(1, 0, 0); }) });
  g->SelectorROIImage = qel::testing::MakeImage<LabelImage>({ { 10, 1, 1 } },
                                                            [](const Index & i) -> unsigned short {
                                                              return i[0] == 2 ? 3 : i[0] == 7 ? 4 : 0;
                                                            });
  g->SetSelectorLabels(c.touch, c.dontTouch);
  std::vector<std::array<double, 3>> vertices;
  for (double x = c.from; x <= c.to + 1e-9; x += 0.5)
  {
    vertices.push_back({ x, 0, 0 });
  }
  EXPECT_EQ(g->TractSelector(pathThrough(vertices)), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, Selector,
                         ::testing::Values(SelectorCase{ "touches_both", { 3, 4 }, {}, 1, 8, true },
                                           SelectorCase{ "misses_one", { 3, 4 }, {}, 1, 5, false },
                                           // A label listed twice is one requirement.
                                           SelectorCase{ "repeated_label", { 3, 3 }, {}, 1, 5, true },
                                           SelectorCase{ "touches_avoided", { 3 }, { 4 }, 1, 8, false },
                                           SelectorCase{ "only_avoid_list", {}, { 4 }, 0, 5, true },
                                           // Points outside the grid are ignored.
                                           SelectorCase{ "outside_points", { 3 }, {}, 12, 20, false },
                                           SelectorCase{ "outside_points_no_touch_list", {}, { 4 }, 12, 20, true }),
                         [](const auto & info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Simplification: collinear points inside one voxel collapse; the first two
// and the last two are always kept; kinks and voxel changes keep points.

TEST(SimplifyTract, DropsStraightPointsWithinOneVoxel)
{
  auto g = generatorFor({ tensorImage(10, 10, 10, [](const Index &) { return prolate(1, 0, 0); }) });
  struct
  {
    std::vector<std::array<double, 3>> in;
    std::vector<std::array<double, 3>> out;
  } cases[] = {
    // Seven collinear points in voxel (5, 5, 5).
    { { { 4.7, 5, 5 }, { 4.8, 5, 5 }, { 4.9, 5, 5 }, { 5.0, 5, 5 }, { 5.1, 5, 5 }, { 5.2, 5, 5 }, { 5.3, 5, 5 } },
      { { 4.7, 5, 5 }, { 4.8, 5, 5 }, { 5.2, 5, 5 }, { 5.3, 5, 5 } } },
    // Four points come back unchanged.
    { { { 4.7, 5, 5 }, { 4.8, 5, 5 }, { 4.9, 5, 5 }, { 5.0, 5, 5 } },
      { { 4.7, 5, 5 }, { 4.8, 5, 5 }, { 4.9, 5, 5 }, { 5.0, 5, 5 } } },
    // A 45 degree kink at the third point keeps it; the fourth lies on the
    // new line and goes.
    { { { 4.7, 5, 5 }, { 4.8, 5, 5 }, { 4.9, 5, 5 }, { 5.0, 5.1, 5 }, { 5.1, 5.2, 5 }, { 5.2, 5.3, 5 } },
      { { 4.7, 5, 5 }, { 4.8, 5, 5 }, { 4.9, 5, 5 }, { 5.1, 5.2, 5 }, { 5.2, 5.3, 5 } } },
    // Straight, but the third point enters a new voxel.
    { { { 5.2, 5, 5 }, { 5.3, 5, 5 }, { 5.6, 5, 5 }, { 5.7, 5, 5 }, { 5.8, 5, 5 }, { 5.9, 5, 5 } },
      { { 5.2, 5, 5 }, { 5.3, 5, 5 }, { 5.6, 5, 5 }, { 5.8, 5, 5 }, { 5.9, 5, 5 } } },
  };
  for (const auto & c : cases)
  {
    const auto result = points(g->SimplifyTract(1.0f, pathThrough(c.in)));
    ASSERT_EQ(result.size(), c.out.size());
    for (std::size_t i = 0; i < result.size(); ++i)
    {
      for (unsigned int a = 0; a < 3; ++a)
      {
        EXPECT_DOUBLE_EQ(result[i][a], c.out[i][a]) << "point " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Integration on phantoms (spacing 1, origin 0: physical points are indices).

Point
point(double x, double y, double z)
{
  return cindex<Point>(x, y, z);
}

// A straight bundle along x, 20 voxels long, traced from the seed x = 10 with
// steps of 1/3: forward 10, 10 1/3, ... 19 1/3 (29 points; 19 2/3 lies beyond
// the last inside index 19.5), backward 9 2/3 down to -1/3 (31 points).
TEST(EstimateTract, StraightBundleEndsAtTheGridBorder)
{
  auto g = generatorFor({ tensorImage(20, 5, 5, [](const Index &) { return prolate(1, 0, 0, 0.1); }) });
  struct
  {
    std::uint32_t budget;
    std::size_t   count;
  } cases[] = { { 2000, 60 }, { 10, 10 }, { 1, 1 }, { 0, 0 } };
  for (const auto & c : cases)
  {
    g->MaxNumberOfPoints = c.budget;
    Generator::PathPointer path;
    g->EstimateTract(point(10, 2, 2), path, 0);
    const auto p = points(path);
    ASSERT_EQ(p.size(), c.count) << "budget " << c.budget;
    if (c.count == 60)
    {
      const double sign = p.front()[0] < p.back()[0] ? 1 : -1;
      EXPECT_NEAR(std::min(p.front()[0], p.back()[0]), -1.0 / 3, 1e-4);
      EXPECT_NEAR(std::max(p.front()[0], p.back()[0]), 19 + 1.0 / 3, 1e-4);
      for (std::size_t i = 1; i < p.size(); ++i)
      {
        EXPECT_NEAR(sign * (p[i][0] - p[i - 1][0]), 1.0 / 3, 1e-5);
        EXPECT_NEAR(p[i][1], 2, 1e-6);
        EXPECT_NEAR(p[i][2], 2, 1e-6);
      }
    }
    else if (c.count == 1)
    {
      EXPECT_EQ(p[0], point(10, 2, 2));
    }
  }

  // Seed outside the grid, or on a stop voxel: no streamline.
  g->MaxNumberOfPoints = 2000;
  Generator::PathPointer path;
  g->EstimateTract(point(-0.6, 2, 2), path, 0);
  EXPECT_EQ(path->GetVertexList()->Size(), 0u);

  // Stop image at x = 15: the forward half keeps the point that lands on it
  // (x = 14 2/3, nearest voxel 15) as its last.
  g->StopTractImage = qel::testing::MakeImage<LabelImage>(
    { { 20, 5, 5 } }, [](const Index & i) -> unsigned short { return i[0] == 15 ? 1 : 0; });
  g->EstimateTract(point(10, 2, 2), path, 0);
  auto p = points(path);
  ASSERT_EQ(p.size(), 15u + 31u);
  EXPECT_NEAR(std::max(p.front()[0], p.back()[0]), 14 + 2.0 / 3, 1e-4);
  g->EstimateTract(point(15.2, 2, 2), path, 0);
  EXPECT_EQ(path->GetVertexList()->Size(), 0u);
}

// Low anisotropy ends a half: with momentum 0.5 and zero anisotropy the
// smoothed values are 0.5, 0.25, 0.125, so a half keeps two points.
TEST(EstimateTract, IsotropicTensorsKeepTwoPointsPerHalf)
{
  auto g = generatorFor({ tensorImage(20, 5, 5, [](const Index &) { return tensor(1, 0, 0, 1, 0, 1); }) });
  Generator::PathPointer path;
  g->EstimateTract(point(10, 2, 2), path, 0);
  EXPECT_EQ(path->GetVertexList()->Size(), 4u);
}

// A bundle along x for x < 12 that turns along y at x >= 12; the direction
// follows the eigenvector alone (nearest voxel, no momentum, no deflection).
// A turn of 90 degrees is beyond a 45 degree limit, within a 95 degree one.
TEST(EstimateTract, TurnsOnlyWithinTheAngleLimit)
{
  auto g = generatorFor({ tensorImage(
    20, 20, 3, [](const Index & i) { return i[0] < 12 ? prolate(1, 0, 0, 0.1) : prolate(0, 1, 0, 0.1); }) });
  g->SetTensorInterpolationMode(0);
  g->SetTendFraction(0);
  g->SetDirectionMomentum(0);
  g->SetAngleThresholdMomentum(0);
  g->SetFractionalAnisotropyMomentum(0);
  for (const double angle : { 45.0, 95.0 })
  {
    g->CosMaxAngle = static_cast<float>(std::cos(angle * M_PI / 180));
    Generator::PathPointer path;
    g->EstimateTract(point(5, 8, 1), path, 0);
    double xMax = -1, yFar = 0;
    for (const auto & p : points(path))
    {
      xMax = std::max(xMax, p[0]);
      yFar = std::max(yFar, std::fabs(p[1] - 8));
    }
    if (angle < 90)
    {
      // The first point on the turned voxels (x = 11 2/3) fails the angle
      // test and is not kept.
      EXPECT_NEAR(xMax, 11 + 1.0 / 3, 1e-4);
      EXPECT_EQ(yFar, 0.0);
    }
    else
    {
      EXPECT_GT(yFar, 7.0);
    }
  }
}

// A quarter-circle bundle around the grid corner: tensors tangent to circles
// of radius 5 to 15 about index (-0.5, -0.5); the trilinear sample of voxel k
// sits at index k - 0.5, that is at k relative to that centre. With a 45 degree limit the streamline follows the arc
// from near the x axis to near the y axis at a constant radius.
TEST(EstimateTract, FollowsAGentleBend)
{
  auto g = generatorFor({ tensorImage(18, 18, 3,
                                      [](const Index & i)
                                      {
                                        const double x = i[0], y = i[1], r = std::hypot(x, y);
                                        return r > 5 && r < 15 ? prolate(-y, x, 0, 0.1) : Tensor(0.0f);
                                      }) });
  g->CosMaxAngle = static_cast<float>(std::cos(M_PI / 4));
  Generator::PathPointer path;
  g->EstimateTract(point(9.5, 4.5, 1), path, 0);
  double minAngle = 90, maxAngle = 0;
  for (const auto & p : points(path))
  {
    const double x = p[0] + 0.5, y = p[1] + 0.5;
    EXPECT_NEAR(std::hypot(x, y), std::hypot(10.0, 5.0), 1.0);
    const double a = std::atan2(y, x) * 180 / M_PI;
    minAngle = std::min(minAngle, a);
    maxAngle = std::max(maxAngle, a);
  }
  EXPECT_LT(minAngle, 10);
  EXPECT_GT(maxAngle, 80);
}

// ---------------------------------------------------------------------------
// Seeding: one clock reading per run, one stream per thread

// The first draws of each thread's numbers.
std::vector<std::vector<std::uint32_t>>
firstDraws(const Generator * g, unsigned int threads)
{
  std::vector<std::vector<std::uint32_t>> draws(threads);
  for (unsigned int i = 0; i < threads; ++i)
  {
    for (int k = 0; k < 4; ++k)
    {
      draws[i].push_back(g->GetRandomGenerator(i)->GetIntegerVariate());
    }
  }
  return draws;
}

TEST(TractSeeding, ThreadsOfARunNeverShareTheirNumbers)
{
  // Generators made one after the other within a few microseconds: seeded
  // from the clock's microseconds each, most would draw the same numbers.
  auto g = Generator::New();
  g->CreateRandomGenerators(64);
  const auto draws = firstDraws(g, 64);
  EXPECT_EQ(std::set<std::vector<std::uint32_t>>(draws.begin(), draws.end()).size(), 64u);

  // From one run seed, thread after thread a seed of its own: the same
  // streams again for the same run seed, other ones for another.
  std::set<std::uint32_t> seeds;
  for (unsigned int thread = 0; thread < 4096; ++thread)
  {
    seeds.insert(qel::MFMTractGeneratorBase::ThreadSeed(123456, thread));
  }
  EXPECT_EQ(seeds.size(), 4096u);
  g->CreateRandomGenerators(8, 123456);
  const auto again = firstDraws(g, 8);
  EXPECT_EQ(std::set<std::vector<std::uint32_t>>(again.begin(), again.end()).size(), 8u);
  g->CreateRandomGenerators(8, 123456);
  EXPECT_EQ(firstDraws(g, 8), again);
  g->CreateRandomGenerators(8, 123457);
  EXPECT_NE(firstDraws(g, 8), again);
}

} // namespace
