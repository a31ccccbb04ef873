// What the mean-field program relies on of ITK: a
// four-dimensional image of doubles through NIfTI, and the writer's refusal of
// an empty file name.

#include "qelImageIORegistration.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>

#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkImageRegionIteratorWithIndex.h>

#include <cstdio>
#include <string>

namespace
{

using ImageType = itk::Image<double, 4>;

// Both tests build a small image in memory and drive an ITK writer through Update, where the
// writing and any exception happen. The first makes a round trip through a compressed file in the
// working directory and compares grid and voxels exactly; the second needs only the exception's
// text.
TEST(FourDimensionalImages, NiftiKeepsIndexOrderSpacingAndValues)
{
  qel::RegisterImageIOFactories();
  auto image = ImageType::New();
  image->SetRegions(ImageType::SizeType{ { 4, 3, 2, 3 } });
  const double spacing[] = { 2.0, 2.0, 2.0, 1.0 };
  image->SetSpacing(spacing);
  image->Allocate();
  // Value 1000 c + 100 z + 10 y + x at index (x, y, z, c).
  for (itk::ImageRegionIteratorWithIndex<ImageType> it(image, image->GetLargestPossibleRegion()); !it.IsAtEnd(); ++it)
  {
    const auto i = it.GetIndex();
    // Each of the 72 voxels gets its own value, so a swapped axis shows; the 0.25 would be lost in
    // integer storage.
    it.Set(1000.0 * i[3] + 100.0 * i[2] + 10.0 * i[1] + i[0] + 0.25);
  }
  const std::string file = "probe4d.nii.gz";
  auto              writer = itk::ImageFileWriter<ImageType>::New();
  writer->SetInput(image);
  writer->SetFileName(file);
  writer->Update();

  auto reader = itk::ImageFileReader<ImageType>::New();
  reader->SetFileName(file);
  reader->Update();
  const ImageType * read = reader->GetOutput();
  EXPECT_EQ(read->GetLargestPossibleRegion(), image->GetLargestPossibleRegion());
  for (unsigned int a = 0; a < 4; ++a)
  {
    // Exact comparison works because 2.0 and 1.0 have exact binary forms.
    EXPECT_EQ(read->GetSpacing()[a], spacing[a]) << a;
  }
  // x = 3, y = 2, z = 1, c = 2 gives 2000 + 100 + 20 + 3 + 0.25.
  EXPECT_EQ(read->GetPixel({ { 3, 2, 1, 2 } }), 2123.25);
  const auto n = image->GetLargestPossibleRegion().GetNumberOfPixels();
  EXPECT_TRUE(std::equal(image->GetBufferPointer(), image->GetBufferPointer() + n, read->GetBufferPointer()));
  std::remove(file.c_str());
}

TEST(FourDimensionalImages, WriterRefusesAnEmptyFileName)
{
  auto image = ImageType::New();
  // One allocated voxel gives the writer a real input, leaving the file name as the thing to
  // refuse.
  image->SetRegions(ImageType::SizeType{ { 1, 1, 1, 1 } });
  image->Allocate();
  auto writer = itk::ImageFileWriter<ImageType>::New();
  writer->SetInput(image);
  writer->SetFileName("");
  const std::string description = qel::testing::ExceptionDescription([&] { writer->Update(); });
  EXPECT_NE(description.find("No filename was specified"), std::string::npos) << description;
}

} // namespace
