/*
 * Checks scalar measures derived from a diffusion tensor at two levels: functors applied to single
 * tensors, then image filters run over a small volume. The functor checks read a table of
 * hand-worked cases through one parameterised test, with a comparison helper that also copes with
 * NaN and infinity. The filter checks use pseudo-random tensors and so compare outputs with each
 * other and with the input rather than with fixed numbers.
 */
#include "itkTensorScalarImageFilters.h"
#include "qelTestUtils.h"

#include <itkImageRegionConstIterator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{

using Tensor = itk::DiffusionTensor3D<float>;
using TensorImage = itk::Image<Tensor, 3>;
using ScalarImage = itk::Image<float, 3>;

constexpr float kInf = std::numeric_limits<float>::infinity();
const float     kNaN = std::numeric_limits<float>::quiet_NaN();

// Arguments run along the upper triangle row by row. The component test below relies on this also
// being the storage order, indices 0 to 5.
Tensor
tensor(float xx, float xy, float xz, float yy, float yz, float zz)
{
  return qel::testing::MakeTensor<Tensor>(xx, xy, xz, yy, yz, zz);
}

// Values worked out by hand from the eigenvalues of each tensor.
struct MeasureCase
{
  const char * name;
  Tensor       t;
  // Cases fill these by position, so reordering the fields silently changes what each number in
  // the table means.
  float        fa, md, ad, rd, smallest, middle, largest, linear, planar, spherical, norm;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MeasureCase; without it a failing case would not be shown by its name.
void
PrintTo(const MeasureCase & c, std::ostream * os)
{
  *os << c.name;
}

class TensorMeasures : public ::testing::TestWithParam<MeasureCase>
{
};

// Single-precision eigen-decomposition: a few float ulps of the unit values.
constexpr float kTolerance = 2e-6f;

// NaN and infinity need their own branches: NaN equals nothing, itself included, and the
// difference of two equal infinities is NaN, which no tolerance accepts. Comparing infinities with
// EXPECT_EQ also checks the sign.
void
expectValue(float actual, float expected, const char * what)
{
  if (std::isnan(expected))
  {
    EXPECT_TRUE(std::isnan(actual)) << what << " = " << actual;
  }
  else if (std::isinf(expected))
  {
    EXPECT_EQ(actual, expected) << what;
  }
  else
  {
    EXPECT_NEAR(actual, expected, kTolerance) << what;
  }
}

TEST_P(TensorMeasures, MatchHandValues)
{
  const MeasureCase & c = GetParam();
  using namespace itk::Functor;
  expectValue(TensorFractionalAnisotropy<Tensor, float>()(c.t), c.fa, "fractional anisotropy");
  expectValue(TensorMeanDiffusivity<Tensor, float>()(c.t), c.md, "mean diffusivity");
  expectValue(TensorAxialDiffusivity<Tensor, float>()(c.t), c.ad, "axial diffusivity");
  expectValue(TensorRadialDiffusivity<Tensor, float>()(c.t), c.rd, "radial diffusivity");
  expectValue(TensorSmallestEigenValue<Tensor, float>()(c.t), c.smallest, "smallest eigenvalue");
  expectValue(TensorMiddleEigenValue<Tensor, float>()(c.t), c.middle, "middle eigenvalue");
  expectValue(TensorLargestEigenValue<Tensor, float>()(c.t), c.largest, "largest eigenvalue");
  expectValue(TensorLinearShapeMeasure<Tensor, float>()(c.t), c.linear, "linear shape");
  expectValue(TensorPlanarShapeMeasure<Tensor, float>()(c.t), c.planar, "planar shape");
  expectValue(TensorSphericalShapeMeasure<Tensor, float>()(c.t), c.spherical, "spherical shape");
  expectValue(TensorFrobeniusNorm<Tensor, float>()(c.t), c.norm, "Frobenius norm");
}

// In the off-diagonal case the trace is 2, so the mean is 2/3, the radial value (0 + 0.5) / 2 =
// 0.25, the linear shape (1.5 - 0.5) / 2 = 0.5 and the planar shape 2 (0.5 - 0) / 2 = 0.5. In the
// indefinite case the numerators 1, 2 and -3 over a zero trace give the signs of the infinities.
// The infinite case expects NaN even for the norm, where summing squared components directly would
// give infinity.
INSTANTIATE_TEST_SUITE_P(
  HandCases, TensorMeasures,
  ::testing::Values(MeasureCase{ "isotropic", tensor(1, 0, 0, 1, 0, 1), 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, std::sqrt(3.0f) },
                    MeasureCase{ "line", tensor(0, 0, 0, 0, 0, 1), 1, 1.0f / 3, 1, 0, 0, 0, 1, 1, 0, 0, 1 },
                    MeasureCase{ "plane", tensor(0, 0, 0, 1, 0, 1), std::sqrt(0.5f), 2.0f / 3, 1, 0.5f, 0, 1, 1, 0, 1,
                                 0, std::sqrt(2.0f) },
                    // eigenvalues 0, 0.5 and 1.5
                    MeasureCase{ "off-diagonal", tensor(1, 0.5f, 0, 1, 0, 0), std::sqrt(0.7f), 2.0f / 3, 1.5f, 0.25f, 0,
                                 0.5f, 1.5f, 0.5f, 0.5f, 0, std::sqrt(2.5f) },
                    // zero trace: the shape measures divide by zero
                    MeasureCase{ "indefinite", tensor(-1, 0, 0, 0, 0, 1), std::sqrt(1.5f), 0, 1, -0.5f, -1, 0, 1, kInf,
                                 kInf, -kInf, std::sqrt(2.0f) },
                    MeasureCase{ "zero", tensor(0, 0, 0, 0, 0, 0), kNaN, 0, 0, 0, 0, 0, 0, kNaN, kNaN, kNaN, 0 },
                    // non-finite components: NaN eigenvalues, so every measure is NaN
                    MeasureCase{ "NaN off the diagonal", tensor(1, 0, kNaN, 1, 0, 1), kNaN, kNaN, kNaN, kNaN, kNaN,
                                 kNaN, kNaN, kNaN, kNaN, kNaN, kNaN },
                    MeasureCase{ "infinite on the diagonal", tensor(1, 0, 0, kInf, 0, 1), kNaN, kNaN, kNaN, kNaN, kNaN,
                                 kNaN, kNaN, kNaN, kNaN, kNaN, kNaN },
                    MeasureCase{ "all NaN", tensor(kNaN, kNaN, kNaN, kNaN, kNaN, kNaN), kNaN, kNaN, kNaN, kNaN, kNaN,
                                 kNaN, kNaN, kNaN, kNaN, kNaN, kNaN }));

TEST(TensorComponentFunctor, ReturnsStoredComponent)
{
  // Each component holds its index plus one, so a wrong index shows up as a wrong value.
  const Tensor                                 t = tensor(1, 2, 3, 4, 5, 6);
  itk::Functor::TensorComponent<Tensor, float> f;
  // Has to run before the first SetComponent, since it tests the initial selection.
  EXPECT_EQ(f(t), 1.0f) << "defaults to xx";
  for (unsigned int c = 0; c < 6; ++c)
  {
    f.SetComponent(c);
    EXPECT_EQ(f(t), float(c + 1));
  }
}

TEST(TensorScalarFilters, ApplyPerVoxelKeepingGeometry)
{
  // The fixed seed keeps runs repeatable. Argument evaluation order is unspecified in C++, so
  // which draw lands in which component may differ between compilers; no check below depends on
  // it.
  std::mt19937                          random(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  TensorImage::SizeType                 size{ { 4, 3, 2 } };
  auto                                  tensors = qel::testing::MakeImage<TensorImage>(
    size, [&](auto) { return tensor(2 + u(random), u(random), u(random), 2 + u(random), u(random), 2 + u(random)); });
  TensorImage::SpacingType spacing;
  // Three different spacings, so that swapped axes would be noticed.
  spacing[0] = 1.5;
  spacing[1] = 2.0;
  spacing[2] = 2.5;
  tensors->SetSpacing(spacing);

  auto largest = itk::TensorLargestEigenValueImageFilter<TensorImage, ScalarImage>::New();
  auto axial = itk::TensorAxialDiffusivityImageFilter<TensorImage, ScalarImage>::New();
  auto component = itk::TensorComponentImageFilter<TensorImage, ScalarImage>::New();
  EXPECT_STREQ(largest->GetNameOfClass(), "UnaryFunctorImageFilter");
  // Selects xy, and must come before Update for the output to reflect it.
  component->GetFunctor().SetComponent(1);
  // The three filters have different types; the casts give the list one element type, their common
  // base.
  for (itk::ImageToImageFilter<TensorImage, ScalarImage> * f :
       { static_cast<itk::ImageToImageFilter<TensorImage, ScalarImage> *>(largest.GetPointer()),
         static_cast<itk::ImageToImageFilter<TensorImage, ScalarImage> *>(axial.GetPointer()),
         static_cast<itk::ImageToImageFilter<TensorImage, ScalarImage> *>(component.GetPointer()) })
  {
    f->SetInput(tensors);
    f->Update();
    EXPECT_EQ(f->GetOutput()->GetSpacing(), spacing);
  }

  // All four iterators cover the same region in the same order, so they stay on the same voxel and
  // testing one for the end is enough.
  itk::ImageRegionConstIterator<TensorImage> t(tensors, tensors->GetLargestPossibleRegion());
  itk::ImageRegionConstIterator<ScalarImage> l(largest->GetOutput(), tensors->GetLargestPossibleRegion());
  itk::ImageRegionConstIterator<ScalarImage> a(axial->GetOutput(), tensors->GetLargestPossibleRegion());
  itk::ImageRegionConstIterator<ScalarImage> c(component->GetOutput(), tensors->GetLargestPossibleRegion());
  for (; !t.IsAtEnd(); ++t, ++l, ++a, ++c)
  {
    EXPECT_EQ(l.Get(), a.Get()) << "largest eigenvalue and axial diffusivity are the same value";
    // Exact equality holds because the component is copied, not computed.
    EXPECT_EQ(c.Get(), t.Get()[1]);
  }
}

} // namespace
