#include "qelTensorMatrix.h"
#include "itkTensorLogImageFilter.h"
#include "qelTestUtils.h"

#include <itkImageRegionConstIterator.h>
#include <vnl/vnl_diag_matrix.h>
#include <vnl/vnl_matrix.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

using TensorF = itk::DiffusionTensor3D<float>;
using TensorD = itk::DiffusionTensor3D<double>;
using Matrix = vnl_matrix<double>;

constexpr double kEps = 1.1920928955078125e-07; // 2^-23
constexpr double kFloor = -15.942385152878742;  // ln 2^-23

// Eigenvectors in the rows: the identity and a generic rotation (about the
// axis (1, 2, 2)/3 by 0.7 rad, Rodrigues' formula).
Matrix
eigenVectors(bool rotated)
{
  Matrix r(3, 3);
  r.set_identity();
  if (!rotated)
  {
    return r;
  }
  const double n[3] = { 1.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0 };
  const double c = std::cos(0.7), s = std::sin(0.7);
  const double k[3][3] = { { 0, -n[2], n[1] }, { n[2], 0, -n[0] }, { -n[1], n[0], 0 } };
  for (unsigned int i = 0; i < 3; ++i)
  {
    for (unsigned int j = 0; j < 3; ++j)
    {
      r(i, j) = (i == j ? c : 0.0) + s * k[i][j] + (1.0 - c) * n[i] * n[j];
    }
  }
  return r;
}

// sum_k l[k] v_k v_k^T with v_k row k of V: a tensor from its eigen-system.
template<class TTensor>
TTensor
tensorFrom(const Matrix & V, const double (&l)[3])
{
  const Matrix m = V.transpose() * vnl_diag_matrix<double>(vnl_vector<double>(l, 3)).as_matrix() * V;
  return qel::TensorOfSymmetricMatrix<TTensor>(m);
}

struct EigenCase
{
  const char * name;
  bool         exponential;
  bool         rotated;
  double       in[3];       // eigenvalues of the input
  double       expected[3]; // eigenvalues of the result, along the same vectors
};

class TensorLogExp : public ::testing::TestWithParam<EigenCase>
{
};

// The result is the input's eigen-system with each eigenvalue mapped: built
// here by matrix products alone, with the mapped values worked out by hand.
TEST_P(TensorLogExp, MapsEigenValuesAlongTheSameVectors)
{
  const EigenCase & c = GetParam();
  const Matrix      V = eigenVectors(c.rotated);
  const TensorD     expected = tensorFrom<TensorD>(V, c.expected);

  const TensorD inD = tensorFrom<TensorD>(V, c.in);
  const TensorD outD =
    c.exponential ? itk::Functor::TensorExp<TensorD>()(inD) : itk::Functor::TensorLog<TensorD>()(inD);
  for (unsigned int i = 0; i < 6; ++i)
  {
    // Double-precision eigen-decomposition of values up to 16.
    EXPECT_NEAR(outD[i], expected[i], 1e-12) << "double, component " << i;
  }

  // A float tensor is computed in double too: its result is the double
  // result of the same (rounded) input, narrowed.
  const TensorF inF = tensorFrom<TensorF>(V, c.in);
  TensorD       inFWide;
  for (unsigned int i = 0; i < 6; ++i)
  {
    inFWide[i] = inF[i];
  }
  const TensorF outF =
    c.exponential ? itk::Functor::TensorExp<TensorF>()(inF) : itk::Functor::TensorLog<TensorF>()(inF);
  const TensorD outFWide =
    c.exponential ? itk::Functor::TensorExp<TensorD>()(inFWide) : itk::Functor::TensorLog<TensorD>()(inFWide);
  for (unsigned int i = 0; i < 6; ++i)
  {
    EXPECT_EQ(outF[i], static_cast<float>(outFWide[i])) << "float, component " << i;
  }
}

const double kLn2 = std::log(2.0);

INSTANTIATE_TEST_SUITE_P(
  Cases, TensorLogExp,
  ::testing::Values(EigenCase{ "LogOfIdentityIsZero", false, false, { 1, 1, 1 }, { 0, 0, 0 } },
                    EigenCase{ "LogOfZeroIsFloor", false, false, { 0, 0, 0 }, { kFloor, kFloor, kFloor } },
                    EigenCase{ "LogFloorsNegativeEigenValue", false, true, { 2, 1, -0.5 }, { kLn2, 0, kFloor } },
                    EigenCase{ "LogOfEpsilonIsFloor", false, false, { kEps, 1, 4 }, { kFloor, 0, 2 * kLn2 } },
                    EigenCase{ "LogFloorsTinyEigenValue",
                               false,
                               true,
                               { 1e-9, 1e-3, 2e-3 },
                               { kFloor, std::log(1e-3), std::log(2e-3) } },
                    EigenCase{ "LogOfDiffusionTensor",
                               false,
                               true,
                               { 1.7e-3, 4e-4, 3e-4 },
                               { std::log(1.7e-3), std::log(4e-4), std::log(3e-4) } },
                    EigenCase{ "ExpOfZeroIsIdentity", true, false, { 0, 0, 0 }, { 1, 1, 1 } },
                    EigenCase{ "ExpOfRotatedTensor", true, true, { kLn2, 0, -1 }, { 2, 1, std::exp(-1.0) } },
                    EigenCase{ "ExpOfFloorIsEpsilon", true, true, { kFloor, 0, 1 }, { kEps, 1, std::exp(1.0) } }),
  [](const ::testing::TestParamInfo<EigenCase> & info) { return std::string(info.param.name); });

// exp(log(D)) gives D back when every eigenvalue is at least 2^-23; smaller
// ones come back as 2^-23.
TEST(TensorLogExp, ExpOfLogGivesTensorBack)
{
  const Matrix V = eigenVectors(true);
  struct
  {
    double in[3], back[3];
  } cases[] = { { { 1.7e-3, 4e-4, 3e-4 }, { 1.7e-3, 4e-4, 3e-4 } },
                { { 3.0, 3.0, kEps }, { 3.0, 3.0, kEps } },
                { { 1e-3, 0.0, -1e-3 }, { 1e-3, kEps, kEps } } };
  for (const auto & c : cases)
  {
    const TensorD t = tensorFrom<TensorD>(V, c.in);
    const TensorD back = itk::Functor::TensorExp<TensorD>()(itk::Functor::TensorLog<TensorD>()(t));
    const TensorD expected = tensorFrom<TensorD>(V, c.back);
    for (unsigned int i = 0; i < 6; ++i)
    {
      // Relative to the largest eigenvalue: double rounding through log and exp.
      EXPECT_NEAR(back[i], expected[i], 1e-13 * std::abs(c.in[0])) << "component " << i;
    }
  }
}

// The filter applies the logarithm to every voxel and keeps the geometry.
TEST(TensorLogImageFilter, LogOfEveryVoxelOnInputGeometry)
{
  using ImageType = itk::Image<TensorF, 3>;
  const auto diagonal = [](const ImageType::IndexType & i)
  {
    TensorF t;
    t.Fill(0.0f);
    t[0] = 1.0f + i[0];
    t[3] = 2.0f + i[1];
    t[5] = 4.0f * (1 + i[2]);
    return t;
  };
  auto         input = qel::testing::MakeImage<ImageType>({ { 4, 3, 2 } }, diagonal);
  const double origin[3] = { 1.0, -2.0, 3.5 };
  const double spacing[3] = { 0.5, 1.5, 2.0 };
  input->SetOrigin(origin);
  input->SetSpacing(spacing);
  ImageType::DirectionType direction;
  direction.Fill(0.0);
  direction(0, 1) = direction(1, 0) = 1.0;
  direction(2, 2) = -1.0;
  input->SetDirection(direction);

  auto filter = itk::TensorLogImageFilter<ImageType>::New();
  filter->SetInput(input);
  filter->SetNumberOfWorkUnits(3);
  filter->Update();
  const ImageType * out = filter->GetOutput();

  EXPECT_EQ(out->GetLargestPossibleRegion(), input->GetLargestPossibleRegion());
  EXPECT_EQ(out->GetOrigin(), input->GetOrigin());
  EXPECT_EQ(out->GetSpacing(), input->GetSpacing());
  EXPECT_EQ(out->GetDirection(), input->GetDirection());
  for (itk::ImageRegionConstIterator<ImageType> it(out, out->GetLargestPossibleRegion()); !it.IsAtEnd(); ++it)
  {
    const TensorF d = diagonal(it.GetIndex());
    const TensorF l = it.Get();
    // Single-precision rounding of logarithms below 3.
    EXPECT_NEAR(l[0], std::log(double(d[0])), 3e-7);
    EXPECT_NEAR(l[3], std::log(double(d[3])), 3e-7);
    EXPECT_NEAR(l[5], std::log(double(d[5])), 3e-7);
    EXPECT_EQ(l[1], 0.0f);
    EXPECT_EQ(l[2], 0.0f);
    EXPECT_EQ(l[4], 0.0f);
  }
}

} // namespace
