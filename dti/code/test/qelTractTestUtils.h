#ifndef qelTractTestUtils_h
#define qelTractTestUtils_h

// Small tensor fields and a ready generator for the unit tests of the tract
// generator.

#include "qelMFMTractGenerator.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel
{
namespace tracttest
{

using Generator = qel::MFMTractGenerator<3, float>;
using Tensor = Generator::TensorType;
using TensorImage = Generator::TensorImageType;
using LabelImage = Generator::LabelImageType;
using Index = Generator::IndexType;
using CIndex = Generator::ContinuousIndexType;
using Vector = Generator::VectorType;
using Path = Generator::PathType;
using Point = Generator::PointType;

inline Tensor
tensor(float xx, float xy, float xz, float yy, float yz, float zz)
{
  return qel::testing::MakeTensor<Tensor>(xx, xy, xz, yy, yz, zz);
}

// Prolate tensor with eigenvalue `parallel` along the unit direction (x, y, z)
// and `radial` across it.
inline Tensor
prolate(double x, double y, double z, double radial = 0.2, double parallel = 1.0)
{
  const double n = std::sqrt(x * x + y * y + z * z);
  const double u[3] = { x / n, y / n, z / n };
  auto m = [&](int i, int j) { return static_cast<float>((parallel - radial) * u[i] * u[j] + (i == j ? radial : 0)); };
  return tensor(m(0, 0), m(0, 1), m(0, 2), m(1, 1), m(1, 2), m(2, 2));
}

// A continuous index or a point from its three coordinates.
template<class T = CIndex>
T
cindex(double x, double y, double z)
{
  T c;
  c[0] = x;
  c[1] = y;
  c[2] = z;
  return c;
}

template<class F>
TensorImage::Pointer
tensorImage(unsigned int nx, unsigned int ny, unsigned int nz, F && f)
{
  return qel::testing::MakeImage<TensorImage>({ { nx, ny, nz } }, std::forward<F>(f));
}

// A generator over the given fascicle images, ready for its routines to be
// called directly; settings as the program's defaults.
inline Generator::Pointer
generatorFor(std::vector<TensorImage::Pointer> fascicles)
{
  auto g = Generator::New();
  g->TensorImages = std::move(fascicles);
  const auto size = g->TensorImages[0]->GetLargestPossibleRegion().GetSize();
  g->ROIImage = qel::testing::MakeImage<LabelImage>(size, [](const Index &) { return 0; });
  g->SetFractionalAnisotropyMomentum(0.5f);
  g->SetDirectionMomentum(0.5f);
  g->CosMaxAngle = 0.17364812f;
  g->SetTensorInterpolationMode(1);
  g->CreateRandomGenerators(1);
  g->PrepareGeometry();
  return g;
}

inline void
expectTensorNear(const Tensor & actual, const Tensor & expected, double tolerance, const std::string & what = "")
{
  for (unsigned int i = 0; i < 6; ++i)
  {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " component " << i;
  }
}

} // namespace tracttest
} // namespace qel

#endif
