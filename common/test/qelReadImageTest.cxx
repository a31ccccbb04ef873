#include "qelReadImage.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>

namespace
{

struct FitCase
{
  const char * name;
  unsigned int fileDimension;
  unsigned int fileComponents;
  unsigned int lastSize;
  bool         fits;
  const char * message;
};

void
PrintTo(const FitCase & c, std::ostream * os)
{
  *os << c.name;
}

class ImageFileFits : public ::testing::TestWithParam<FitCase>
{
};

TEST_P(ImageFileFits, IntoAScalarVolume)
{
  const FitCase & c = GetParam();
  qel::RegisterImageIOFactories();
  const qel::testing::TemporaryDirectory directory;
  const std::string                      fileName = directory.File(std::string(c.name) + ".nrrd");
  // 2 voxels on every axis but the last.
  if (c.fileDimension == 4)
  {
    qel::testing::WriteZeroVectorImage<float, 4>(fileName, c.fileComponents, { { 2, 2, 2, c.lastSize } });
  }
  else
  {
    qel::testing::WriteZeroVectorImage<float, 3>(fileName, c.fileComponents, { { 2, 2, c.lastSize } });
  }
  using ImageType = itk::Image<float, 3>;
  try
  {
    const ImageType::Pointer image = qel::ReadImageWithoutLoss<ImageType>(fileName);
    EXPECT_TRUE(c.fits);
    EXPECT_EQ(image->GetBufferedRegion().GetNumberOfPixels(), 4u * (c.fileDimension == 3 ? c.lastSize : 2u));
  }
  catch (const itk::ExceptionObject & e)
  {
    EXPECT_FALSE(c.fits);
    EXPECT_EQ(e.GetDescription(), fileName + c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
  Cases, ImageFileFits,
  ::testing::Values(FitCase{ "volume", 3, 1, 3, true, "" }, FitCase{ "one_volume_of_four_axes", 4, 1, 1, true, "" },
                    FitCase{ "two_volumes", 4, 1, 2, false, " is a 4-D image; at most 3 dimensions are expected." },
                    FitCase{ "vectors", 3, 3, 2, false, " holds 3 components per voxel; a scalar image is expected." }),
  [](const auto & info) { return std::string(info.param.name); });

} // namespace
