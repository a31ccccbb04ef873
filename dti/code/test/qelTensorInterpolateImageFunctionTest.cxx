#include "qelTensorLinearInterpolateImageFunction.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>

// Both instantiations the library offers compile.
template class qel::TensorLinearInterpolateImageFunction<itk::Image<itk::DiffusionTensor3D<float>, 3>, float>;
template class qel::TensorLinearInterpolateImageFunction<itk::Image<itk::DiffusionTensor3D<double>, 3>, double>;

namespace
{

using Tensor = itk::DiffusionTensor3D<double>;
using TensorImage = itk::Image<Tensor, 3>;
using Function = qel::TensorLinearInterpolateImageFunction<TensorImage, double>;

// xx = 1 + x + 10 y + 100 z encodes the voxel; the other components are 2, 3,
// 4, 5, 6 everywhere.
TensorImage::Pointer
encodedImage()
{
  return qel::testing::MakeImage<TensorImage>({ { 4, 4, 4 } },
                                              [](const TensorImage::IndexType & i)
                                              {
                                                Tensor t;
                                                t[0] = 1.0 + i[0] + 10.0 * i[1] + 100.0 * i[2];
                                                for (unsigned int c = 1; c < 6; ++c)
                                                {
                                                  t[c] = c + 1.0;
                                                }
                                                return t;
                                              });
}

struct Case
{
  const char * name;
  double       x, y, z;
  double       xx;    // expected, by hand
  double       other; // expected factor on the constant components
};

void
PrintTo(const Case & c, std::ostream * os)
{
  *os << c.name;
}

class TensorLinearInterpolation : public ::testing::TestWithParam<Case>
{
};

TEST_P(TensorLinearInterpolation, IsTrilinearAtIndexPlusOneHalf)
{
  const auto & c = GetParam();
  auto         f = Function::New();
  f->SetInputImage(encodedImage());
  Function::ContinuousIndexType index;
  index[0] = c.x;
  index[1] = c.y;
  index[2] = c.z;
  const Tensor t = f->EvaluateAtContinuousIndex(index);
  EXPECT_NEAR(t[0], c.xx, 1e-12);
  for (unsigned int i = 1; i < 6; ++i)
  {
    EXPECT_NEAR(t[i], c.other * (i + 1.0), 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TensorLinearInterpolation,
                         ::testing::Values(
                           // Integer index: the mean of the eight voxels k..k+1.
                           Case{ "integer_index_mean_of_eight", 1, 1, 1, 1 + 1.5 + 15 + 150, 1 },
                           // index + 1/2 on the grid: that voxel alone, however the halves round.
                           Case{ "half_below_voxel", 1.5, 0.5, 2.5, 1 + 2 + 10 + 300, 1 },
                           Case{ "half_below_first_voxel", -0.5, -0.5, -0.5, 1, 1 },
                           // Ordinary trilinear weights at index + 1/2 = (1.75, 1.5, 1.5).
                           Case{ "general", 1.25, 1, 1, 1 + 1.75 + 15 + 150, 1 },
                           // Upper border: the neighbours beyond the buffer add nothing.
                           Case{ "upper_border_drops_outside", 3, 1, 1, 0.5 * (1 + 3 + 15 + 150), 0.5 }),
                         [](const auto & info) { return std::string(info.param.name); });

// Evaluate maps a physical point through spacing, origin and direction to the
// continuous index; EvaluateAtIndex returns the stored tensor.
TEST(TensorLinearInterpolation, EvaluatesAtPhysicalPointsAndIndices)
{
  auto         image = encodedImage();
  const double spacing[3] = { 2.0, 0.5, 1.0 };
  const double origin[3] = { 10.0, -3.0, 7.0 };
  image->SetSpacing(spacing);
  image->SetOrigin(origin);
  TensorImage::DirectionType direction;
  direction.Fill(0);
  direction(0, 1) = 1; // axis 1 along x, axis 0 along -y
  direction(1, 0) = -1;
  direction(2, 2) = 1;
  image->SetDirection(direction);
  auto f = Function::New();
  f->SetInputImage(image);

  const TensorImage::IndexType voxel{ { 2, 1, 3 } };
  TensorImage::PointType       point;
  image->TransformIndexToPhysicalPoint(voxel, point);
  Function::ContinuousIndexType index;
  for (unsigned int i = 0; i < 3; ++i)
  {
    index[i] = voxel[i];
  }
  const Tensor atPoint = f->Evaluate(point);
  const Tensor atIndex = f->EvaluateAtContinuousIndex(index);
  for (unsigned int i = 0; i < 6; ++i)
  {
    EXPECT_NEAR(atPoint[i], atIndex[i], 1e-9);
  }
  EXPECT_EQ(f->EvaluateAtIndex(voxel)[0], 1.0 + 2 + 10 + 300);
  EXPECT_STREQ(f->GetNameOfClass(), "TensorLinearInterpolateImageFunction");
}

} // namespace
