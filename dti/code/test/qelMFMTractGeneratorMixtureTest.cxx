#include "qelTractTestUtils.h"

#include <itkImageRegionIteratorWithIndex.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

using namespace qel::tracttest;
using FractionsImage = Generator::FractionsImageType;

const Tensor kZero(0.0f);

// Fractions with one component per fascicle, filled by f(index, fascicle).
template<class F>
FractionsImage::Pointer
fractionsImage(const TensorImage * like, unsigned int fascicles, F && f)
{
  auto image = FractionsImage::New();
  image->SetRegions(like->GetLargestPossibleRegion());
  image->SetNumberOfComponentsPerPixel(fascicles);
  image->Allocate();
  itk::ImageRegionIteratorWithIndex<FractionsImage> it(image, image->GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    itk::VariableLengthVector<float> v(fascicles);
    for (unsigned int j = 0; j < fascicles; ++j)
    {
      v[j] = f(it.GetIndex(), j);
    }
    it.Set(v);
  }
  return image;
}

// The mixture interpolation settings: the program's two quaternion names and
// the reduction without quaternions in both frames.
struct MixtureMode
{
  const char * name;
  bool         quaternion;
  bool         constrained;
  unsigned int interpolation;
};
const MixtureMode kModes[] = { { "quaternion", true, false, 1 },
                               { "cquaternion", true, true, 1 },
                               { "euclidean_reduction", false, false, 1 },
                               { "logeuclidean_reduction", false, false, 2 } };

Generator::Pointer
generatorFor(std::vector<TensorImage::Pointer> fascicles, FractionsImage * fractions, const MixtureMode & mode)
{
  auto g = qel::tracttest::generatorFor(std::move(fascicles));
  g->FractionsImage = fractions;
  g->SetUseGMMSimplification(true);
  g->SetUseQuaternion(mode.quaternion);
  g->SetUseConstrainedInterpolation(mode.constrained);
  g->SetTensorInterpolationMode(mode.interpolation);
  return g;
}

// Angle between the principal direction of a tensor and the axis (x, y, z).
double
angleDegrees(const Tensor & t, double x, double y, double z)
{
  const Vector a = Generator::PrincipalDirection(t);
  const double n = std::sqrt(x * x + y * y + z * z);
  const double c = std::abs(a[0] * x + a[1] * y + a[2] * z) / n / a.GetNorm();
  return std::acos(std::min(1.0, c)) * 180.0 / M_PI;
}

class MixtureModes : public ::testing::TestWithParam<MixtureMode>
{
};

// Single precision: the tensors go through a few float eigen-decompositions.
constexpr double kTolerance = 1e-5;

TEST_P(MixtureModes, TwoFasciclesEverywhereGiveThemBackWithTheirFractions)
{
  const MixtureMode & mode = GetParam();
  auto                a = tensorImage(4, 4, 4, [](const Index &) { return prolate(1, 0, 0); });
  auto                b = tensorImage(4, 4, 4, [](const Index &) { return prolate(1, 1, 0, 0.3, 1.5); });
  struct Case
  {
    bool   withFractions;
    double wa, wb;
  };
  for (const Case & c : { Case{ true, 0.6, 0.4 }, Case{ false, 0.5, 0.5 } })
  {
    auto                fractions = c.withFractions
                                      ? fractionsImage(a, 2, [](const Index &, unsigned int j) { return j == 0 ? 0.6f : 0.4f; })
                                      : nullptr;
    auto                g = generatorFor({ a, b }, fractions, mode);
    std::vector<Tensor> tensors;
    vnl_vector<float>   weights;
    // A voxel centre: all eight neighbours weigh 1/8, sixteen components.
    g->InterpolateMFM(cindex(1, 2, 1), tensors, weights);
    ASSERT_EQ(tensors.size(), 2u);
    ASSERT_EQ(weights.size(), 2u);
    const unsigned int ia = tensors[0][0] > tensors[1][0] ? 0 : 1;
    expectTensorNear(tensors[ia], prolate(1, 0, 0), kTolerance, "along x");
    expectTensorNear(tensors[1 - ia], prolate(1, 1, 0, 0.3, 1.5), kTolerance, "diagonal");
    EXPECT_NEAR(weights[ia], c.wa, 1e-6);
    EXPECT_NEAR(weights[1 - ia], c.wb, 1e-6);
  }
}

TEST_P(MixtureModes, OneFascicleGivesTheWeightedMeanOfItsFrame)
{
  // xx = 1 below x = 2 and 4 from there on; at continuous index (1, 1, 1) the
  // eight neighbours weigh 1/8 each, half of them on either side.
  const MixtureMode & mode = GetParam();
  auto                a =
    tensorImage(4, 3, 3, [](const Index & i) { return i[0] < 2 ? prolate(1, 0, 0) : prolate(1, 0, 0, 0.2, 4.0); });
  auto                g = generatorFor({ a }, nullptr, mode);
  std::vector<Tensor> tensors;
  vnl_vector<float>   weights;
  g->InterpolateMFM(cindex(1, 1, 1), tensors, weights);
  ASSERT_EQ(tensors.size(), 1u);
  // The quaternion reduction and the log-Euclidean frame average logarithms
  // (geometric mean 2); the Euclidean frame averages the tensors (2.5).
  const double expected = mode.quaternion || mode.interpolation == 2 ? 2.0 : 2.5;
  expectTensorNear(tensors[0], prolate(1, 0, 0, 0.2, expected), kTolerance);
  EXPECT_NEAR(weights[0], 1.0, 1e-6);
}

TEST_P(MixtureModes, NegligibleFasciclesDoNotRaiseTheMixtureSize)
{
  // One fascicle everywhere; a second one only at voxel (1, 1, 1), once with
  // a fraction below 1e-6 and once as a zero tensor.
  const MixtureMode & mode = GetParam();
  const Index         odd{ { 1, 1, 1 } };
  auto                a = tensorImage(3, 3, 3, [](const Index &) { return prolate(1, 0, 0); });
  auto                b = tensorImage(3, 3, 3, [&](const Index & i) { return i == odd ? prolate(0, 1, 0) : kZero; });
  auto                zero = tensorImage(3, 3, 3, [](const Index &) { return kZero; });
  auto                tiny =
    fractionsImage(a, 2, [&](const Index & i, unsigned int j) { return j == 0 ? 1.0f : (i == odd ? 5e-7f : 0.0f); });
  auto half = fractionsImage(a, 2, [](const Index &, unsigned int) { return 0.5f; });
  struct Case
  {
    TensorImage::Pointer    second;
    FractionsImage::Pointer fractions;
  };
  for (const Case & c : { Case{ b, tiny }, Case{ zero, half } })
  {
    auto                g = generatorFor({ a, c.second }, c.fractions, mode);
    std::vector<Tensor> tensors;
    vnl_vector<float>   weights;
    g->InterpolateMFM(cindex(1, 1, 1), tensors, weights);
    ASSERT_GE(tensors.size(), 1u);
    expectTensorNear(tensors[0], prolate(1, 0, 0), kTolerance);
    EXPECT_NEAR(weights[0], 1.0, 1e-6);
    for (std::size_t k = 1; k < tensors.size(); ++k)
    {
      EXPECT_EQ(weights[k], 0.0f);
      expectTensorNear(tensors[k], kZero, 0.0);
    }
  }
}

TEST_P(MixtureModes, NothingLeftGivesZeros)
{
  const MixtureMode & mode = GetParam();
  auto                a = tensorImage(3, 3, 3, [](const Index &) { return prolate(1, 0, 0); });
  auto                none = fractionsImage(a, 2, [](const Index &, unsigned int) { return 1e-7f; });
  auto                g = generatorFor({ a, a }, none, mode);
  std::vector<Tensor> tensors;
  vnl_vector<float>   weights;
  g->InterpolateMFM(cindex(1, 1, 1), tensors, weights);
  ASSERT_EQ(tensors.size(), 2u);
  for (unsigned int k = 0; k < 2; ++k)
  {
    EXPECT_EQ(weights[k], 0.0f);
    expectTensorNear(tensors[k], kZero, 0.0);
  }
  // Nearest-voxel interpolation leaves the outputs as they were.
  g->SetTensorInterpolationMode(0);
  std::vector<Tensor> untouched(3, prolate(0, 0, 1));
  vnl_vector<float>   kept(3, 7.0f);
  g->InterpolateMFM(cindex(1, 1, 1), untouched, kept);
  EXPECT_EQ(untouched.size(), 3u);
  EXPECT_EQ(kept, vnl_vector<float>(3, 7.0f));
}

// ---------------------------------------------------------------------------
// Crossing phantom: bundle A along x, bundle B at `angle` degrees from it in
// the xy plane, both 10 voxels wide and crossing at the centre of a
// 40 x 40 x 3 grid; fractions 1 in one bundle, 1/2 each where they cross.

struct CrossingCase
{
  MixtureMode mode;
  double      angle;
};

void
PrintTo(const CrossingCase & c, std::ostream * os)
{
  *os << c.mode.name << "_" << c.angle;
}

class MixtureCrossing : public ::testing::TestWithParam<CrossingCase>
{
protected:
  static constexpr double kCentre = 19.5;
  static constexpr double kHalfWidth = 5.0;

  void
  SetUp() override
  {
    const double angle = GetParam().angle * M_PI / 180.0;
    m_B[0] = std::cos(angle);
    m_B[1] = std::sin(angle);
    auto inA = [](const Index & i) { return std::abs(i[1] - kCentre) < kHalfWidth; };
    auto inB = [this](const Index & i)
    { return std::abs((i[0] - kCentre) * m_B[1] - (i[1] - kCentre) * m_B[0]) < kHalfWidth; };
    auto a = tensorImage(40, 40, 3, [&](const Index & i) { return inA(i) ? prolate(1, 0, 0) : kZero; });
    auto b = tensorImage(40, 40, 3, [&](const Index & i) { return inB(i) ? prolate(m_B[0], m_B[1], 0) : kZero; });
    auto fractions = fractionsImage(a, 2,
                                    [&](const Index & i, unsigned int j)
                                    {
                                      const bool here = j == 0 ? inA(i) : inB(i);
                                      const bool other = j == 0 ? inB(i) : inA(i);
                                      return here ? (other ? 0.5f : 1.0f) : 0.0f;
                                    });
    m_Generator = generatorFor({ a, b }, fractions, GetParam().mode);
  }

  // Traces from a seed and returns the points' coordinates along and across
  // the bundle's direction d, relative to the centre of the grid.
  void
  trace(const double d[2], double along, double across, std::vector<double> & s, std::vector<double> & t)
  {
    Point seed;
    seed[0] = kCentre + along * d[0] - across * d[1];
    seed[1] = kCentre + along * d[1] + across * d[0];
    seed[2] = 1.0;
    Generator::PathPointer path;
    m_Generator->EstimateTract(seed, path, 0);
    const auto * vertices = path->GetVertexList();
    for (unsigned int i = 0; i < vertices->Size(); ++i)
    {
      const double x = vertices->ElementAt(i)[0] - kCentre;
      const double y = vertices->ElementAt(i)[1] - kCentre;
      s.push_back(x * d[0] + y * d[1]);
      t.push_back(-x * d[1] + y * d[0]);
      EXPECT_NEAR(vertices->ElementAt(i)[2], 1.0, 1e-4);
    }
  }

  Generator::Pointer m_Generator;
  double             m_B[2] = { 1.0, 0.0 };
};

TEST_P(MixtureCrossing, StreamlinesRunStraightThroughAlongBothBundles)
{
  const double a[2] = { 1.0, 0.0 };
  struct Bundle
  {
    const char *   name;
    const double * direction;
  };
  for (const Bundle & bundle : { Bundle{ "A", a }, Bundle{ "B", m_B } })
  {
    // Seeds 16 voxels before the crossing, on the axis and off it.
    for (const double across : { 0.0, -2.3, 3.1 })
    {
      SCOPED_TRACE(::testing::Message() << "bundle " << bundle.name << ", " << across << " off the axis");
      std::vector<double> s, t;
      trace(bundle.direction, -16.0, across, s, t);
      ASSERT_FALSE(s.empty());
      // Straight: every point stays on the seed's line ...
      for (const double ti : t)
      {
        ASSERT_NEAR(ti, across, 1e-3);
      }
      // ... and the streamline runs from one end of the bundle, through the
      // crossing, to the other.
      EXPECT_LT(*std::min_element(s.begin(), s.end()), -18.0);
      EXPECT_GT(*std::max_element(s.begin(), s.end()), 18.0);
    }
  }
}

std::vector<CrossingCase>
crossingCases()
{
  std::vector<CrossingCase> cases;
  for (const MixtureMode & mode : kModes)
  {
    for (const double angle : { 60.0, 90.0 })
    {
      cases.push_back({ mode, angle });
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, MixtureModes, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<MixtureMode> & info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Modes, MixtureCrossing, ::testing::ValuesIn(crossingCases()),
                         [](const ::testing::TestParamInfo<CrossingCase> & info)
                         { return std::string(info.param.mode.name) + "_" + std::to_string(int(info.param.angle)); });

// ---------------------------------------------------------------------------

TEST(MixtureReduction, SameVoxelFasciclesStayApartWhenConstrained)
{
  // Voxel (1, 1, 1) holds two fascicles 8 degrees apart, x and x', every
  // other voxel one fascicle along y. By orientation alone the mixture is
  // {x, x'} and {y}: without constraints x and x' are averaged (about 4
  // degrees from x); with them they end in different outputs.
  const Index  odd{ { 1, 1, 1 } };
  const double tilt = 8.0 * M_PI / 180.0;
  auto a = tensorImage(3, 3, 3, [&](const Index & i) { return i == odd ? prolate(1, 0, 0) : prolate(0, 1, 0); });
  auto b = tensorImage(3, 3, 3,
                       [&](const Index & i) { return i == odd ? prolate(std::cos(tilt), std::sin(tilt), 0) : kZero; });
  for (const bool constrained : { false, true })
  {
    for (unsigned int run = 0; run < 10; ++run)
    {
      auto                g = generatorFor({ a, b }, nullptr, kModes[constrained ? 1 : 0]);
      std::vector<Tensor> tensors;
      vnl_vector<float>   weights;
      g->InterpolateMFM(cindex(1, 1, 1), tensors, weights);
      ASSERT_EQ(tensors.size(), 2u);
      bool averaged = false;
      for (const Tensor & t : tensors)
      {
        const double fromX = angleDegrees(t, 1, 0, 0);
        averaged = averaged || (fromX > 1.0 && fromX < 7.0);
      }
      EXPECT_EQ(averaged, !constrained) << "run " << run;
      EXPECT_NEAR(weights.sum(), 1.0, 1e-6);
    }
  }
}

TEST(MixtureReduction, BurgDivergenceClosedForms)
{
  using Matrix = vnl_matrix_fixed<float, 3, 3>;
  Matrix b;
  b.set_identity();
  b(0, 0) = 2;
  b(1, 2) = b(2, 1) = 0.5;
  // tr(A B^-1) - ln|det(A B^-1)|: 3 for A = B, 3 s - 3 ln s for A = s B.
  EXPECT_NEAR(Generator::BurgDivergence(b, b), 3.0, 1e-6);
  EXPECT_NEAR(Generator::BurgDivergence(b * 2.0f, b), 6.0 - 3.0 * std::log(2.0), 1e-5);
  // A singular B has no inverse: the divergence is infinite.
  EXPECT_TRUE(std::isinf(Generator::BurgDivergence(b, Matrix(0.0f))));
}

} // namespace
