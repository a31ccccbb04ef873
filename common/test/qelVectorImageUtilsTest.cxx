/*
 * Checks the helpers that take single components out of an ITK vector image, put them back, write
 * them to files and turn a 4D image into a 3D vector image. Test images are filled from a formula
 * of voxel index and component, so expected values are recomputed instead of stored. Extraction is
 * tested first and then serves as the means to inspect the result of setting a component. The file
 * test reads each written volume back and compares it with the series in memory.
 */
#include "qelVectorImageUtils.h"
#include "qelTestUtils.h"

#include <itkImageFileReader.h>

#include <gtest/gtest.h>

#include <fstream>

namespace
{

using VectorImageType = itk::VectorImage<short, 3>;
using ScalarImageType = itk::Image<short, 3>;

// A 3x2x2 series whose component c of voxel (x, y, z) is 100 c + 10 z + 3 y + x,
// with a geometry that is not the default one.
VectorImageType::Pointer
makeSeries(unsigned int components)
{
  // With three components the values run from 0 to 215 and no two are equal: 3 y + x stays below
  // 10, and adding 10 z stays below 100. A mixed-up voxel or component therefore shows as a wrong
  // value.
  auto                      image = VectorImageType::New();
  VectorImageType::SizeType size = { { 3, 2, 2 } };
  image->SetRegions(size);
  // Must come before Allocate, which sizes the buffer as voxels times components.
  image->SetNumberOfComponentsPerPixel(components);
  image->Allocate();
  // These numbers are exact in binary and each image axis runs along one space axis, so the
  // geometry can be compared with == even after it went through a file.
  const double spacing[3] = { 2.0, 1.5, 3.0 };
  const double origin[3] = { -10.0, 4.0, 7.5 };
  image->SetSpacing(spacing);
  image->SetOrigin(origin);
  VectorImageType::DirectionType direction;
  direction.Fill(0.0);
  direction[0][1] = 1.0; // x and y swapped
  direction[1][0] = 1.0;
  direction[2][2] = -1.0;
  image->SetDirection(direction);
  itk::ImageRegionIterator<VectorImageType> it(image, image->GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    const auto                       idx = it.GetIndex();
    itk::VariableLengthVector<short> v(components);
    for (unsigned int c = 0; c < components; ++c)
    {
      v[c] = static_cast<short>(100 * c + 10 * idx[2] + 3 * idx[1] + idx[0]);
    }
    it.Set(v);
  }
  return image;
}

// Takes the common base class, so a scalar image can be compared with a vector image. The
// comparison is exact, without a tolerance.
void
expectSameGeometry(const itk::ImageBase<3> * a, const itk::ImageBase<3> * b)
{
  EXPECT_EQ(a->GetLargestPossibleRegion(), b->GetLargestPossibleRegion());
  EXPECT_EQ(a->GetSpacing(), b->GetSpacing());
  EXPECT_EQ(a->GetOrigin(), b->GetOrigin());
  EXPECT_EQ(a->GetDirection(), b->GetDirection());
}

// Checks that a scalar image holds component c of makeSeries. The ASSERT stops at the first wrong
// voxel but returns only from this function; the calling test goes on.
void
expectComponent(const ScalarImageType * image, unsigned int c)
{
  itk::ImageRegionConstIterator<ScalarImageType> it(image, image->GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    const auto idx = it.GetIndex();
    ASSERT_EQ(it.Get(), 100 * c + 10 * idx[2] + 3 * idx[1] + idx[0]) << "at " << idx;
  }
}

TEST(VectorImageUtils, ExtractKeepsValuesAndGeometry)
{
  const auto series = makeSeries(3);
  for (unsigned int c = 0; c < 3; ++c)
  {
    const auto component = qel::ExtractComponentOfVectorImage<short, 3>(series, c);
    expectSameGeometry(component, series);
    expectComponent(component, c);
  }
}

TEST(VectorImageUtils, ExtractRefusesIndexOutOfRange)
{
  const auto series = makeSeries(3);
  // The nearest invalid values on both sides of the range 0 to 2.
  for (int index : { -1, 3 })
  {
    try
    {
      qel::ExtractComponentOfVectorImage<short, 3>(series, index);
      // FAIL returns from the test and throws nothing, so the handler below runs only for an
      // exception of the call itself.
      FAIL() << "index " << index << " accepted";
    }
    catch (const itk::ExceptionObject & e)
    {
      EXPECT_STREQ(e.GetDescription(), "ExtractComponentOfVectorImage: the image id to extract is invalid");
    }
  }
}

TEST(VectorImageUtils, SetChangesOnlyThatComponent)
{
  // Changed in place by the call under test, while the replacement comes from a second series.
  auto       series = makeSeries(3);
  const auto other = makeSeries(3);
  // Component 0 of the other series, shifted by 1000, goes into component 2.
  auto replacement = qel::ExtractComponentOfVectorImage<short, 3>(other, 0);
  for (itk::ImageRegionIterator<ScalarImageType> it(replacement, replacement->GetLargestPossibleRegion());
       !it.IsAtEnd(); ++it)
  {
    // The replacement now holds 1000 to 1015, values that occur nowhere in the series, so a
    // component that was not replaced, or the wrong one, cannot pass.
    it.Set(static_cast<short>(it.Get() + 1000));
  }
  qel::SetComponentOfVectorImage<short, 3>(series, 2, replacement);

  expectComponent(qel::ExtractComponentOfVectorImage<short, 3>(series, 0), 0);
  expectComponent(qel::ExtractComponentOfVectorImage<short, 3>(series, 1), 1);
  auto changed = qel::ExtractComponentOfVectorImage<short, 3>(series, 2);
  for (itk::ImageRegionIterator<ScalarImageType> it(changed, changed->GetLargestPossibleRegion()); !it.IsAtEnd(); ++it)
  {
    // Taking the 1000 off again gives component 0 of makeSeries, which expectComponent can check.
    it.Set(static_cast<short>(it.Get() - 1000));
  }
  expectComponent(changed, 0);

  // With three components index 3 is the first invalid one. The extra parentheses keep the comma
  // of the template arguments from splitting the macro argument.
  EXPECT_THROW((qel::SetComponentOfVectorImage<short, 3>(series, 3, replacement)), itk::ExceptionObject);
}

// The lines before the compressed data of a NRRD file ITK writes.
int
headerLines(const std::string & fileName)
{
  // Binary mode, because compressed data follows the header and must not be translated.
  std::ifstream in(fileName, std::ios::binary);
  std::string   line;
  int           n = 0;
  while (std::getline(in, line))
  {
    ++n;
    // The blank line ends a NRRD header and is counted as well, since the data starts after it.
    // Without a blank line, or if the file does not open, the result is -1.
    if (line.empty())
    {
      return n;
    }
  }
  return -1;
}

TEST(VectorImageUtils, WriteAllComponentsNamesAndContents)
{
  qel::testing::TemporaryDirectory dir;
  auto                             series = makeSeries(3);
  // Keys in the series' dictionary must not reach the component files.
  itk::EncapsulateMetaData<std::string>(series->GetMetaDataDictionary(), "DWMRI_b-value", "1000");

  // One entry to begin with, to show that names are appended and the list is not cleared.
  std::vector<std::string> names{ "already there" };
  qel::WriteAllComponentsOfVectorImage<short, 3>(series, dir.File("s.nhdr"), names, true);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "already there");
  for (unsigned int c = 0; c < 3; ++c)
  {
    // An .nhdr name yields .nrrd volumes. The number is padded to four digits, which the fixed
    // "000" matches for components below 10.
    const std::string expected = dir.File("s_000" + std::to_string(c) + ".nrrd");
    EXPECT_EQ(names[c + 1], expected);
    // A compressed diffusion header skips 13 lines of every volume file.
    EXPECT_EQ(headerLines(expected), 13) << expected;
    auto reader = itk::ImageFileReader<ScalarImageType>::New();
    reader->SetFileName(expected);
    reader->Update();
    expectSameGeometry(reader->GetOutput(), series);
    expectComponent(reader->GetOutput(), c);
  }

  // Needed because the call appends to the list.
  names.clear();
  qel::WriteAllComponentsOfVectorImage<short, 3>(series, dir.File("s.nii.gz"), names, false);
  // The number goes before the whole double extension, not between .nii and .gz.
  EXPECT_EQ(names, (std::vector<std::string>{ dir.File("s_0000.nii.gz"), dir.File("s_0001.nii.gz"),
                                              dir.File("s_0002.nii.gz") }));

  // Without an extension no format is found: the writer's error passes through.
  names.clear();
  EXPECT_THROW((qel::WriteAllComponentsOfVectorImage<short, 3>(series, dir.File("plain"), names, false)),
               itk::ExceptionObject);
  // The name of a file that could not be written is not left in the list.
  EXPECT_TRUE(names.empty());
}

// The fourth axis becomes the components: 2 x 3 x 4 x 5 voxels turn into 2 x 3 x 4 voxels of 5
// components.
TEST(VectorImageUtils, ConvertNDToVectorImage)
{
  using Image4DType = itk::Image<float, 4>;
  auto                  input = Image4DType::New();
  Image4DType::SizeType size = { { 2, 3, 4, 5 } };
  input->SetRegions(size);
  input->Allocate();
  // The last spacing and the last origin belong to the fourth axis and have no place in the 3D
  // result.
  const double spacing[4] = { 1.5, 2.0, 2.5, 7.0 };
  const double origin[4] = { 1.0, -2.0, 3.0, 9.0 };
  input->SetSpacing(spacing);
  input->SetOrigin(origin);
  // A rotation about z in the space axes, and the fourth axis mixed in to
  // show that only the upper-left block is kept.
  Image4DType::DirectionType direction;
  direction.SetIdentity();
  // 0.6 and 0.8 give axes of unit length, and the two 0.8 entries differ in sign, so a transposed
  // copy would be noticed.
  direction[0][0] = 0.6;
  direction[0][1] = -0.8;
  direction[1][0] = 0.8;
  direction[1][1] = 0.6;
  input->SetDirection(direction);
  itk::ImageRegionIterator<Image4DType> it(input, input->GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    const auto i = it.GetIndex();
    // Each decimal digit is one index: voxel (1, 2, 3, 4) holds 4321, which float represents
    // exactly.
    it.Set(static_cast<float>(1000 * i[3] + 100 * i[2] + 10 * i[1] + i[0]));
  }

  const auto output = qel::ConvertNDToVectorImage<float, 4>(input);
  EXPECT_EQ(output->GetNumberOfComponentsPerPixel(), 5u);
  EXPECT_EQ(output->GetLargestPossibleRegion().GetSize(), (itk::Size<3>{ { 2, 3, 4 } }));
  EXPECT_EQ(output->GetLargestPossibleRegion().GetIndex(), (itk::Index<3>{ { 0, 0, 0 } }));
  const double expectedSpacing[3] = { 1.5, 2.0, 2.5 };
  const double expectedOrigin[3] = { 1.0, -2.0, 3.0 };
  for (unsigned int r = 0; r < 3; ++r)
  {
    EXPECT_EQ(output->GetSpacing()[r], expectedSpacing[r]);
    EXPECT_EQ(output->GetOrigin()[r], expectedOrigin[r]);
    for (unsigned int c = 0; c < 3; ++c)
    {
      EXPECT_EQ(output->GetDirection()[r][c], direction[r][c]);
    }
  }
  itk::ImageRegionConstIterator<itk::VectorImage<float, 3>> out(output, output->GetLargestPossibleRegion());
  for (; !out.IsAtEnd(); ++out)
  {
    const auto i = out.GetIndex();
    for (unsigned int c = 0; c < 5; ++c)
    {
      // Component c must be the volume at fourth index c, so c takes the place of the thousands
      // digit.
      ASSERT_EQ(out.Get()[c], 1000 * c + 100 * i[2] + 10 * i[1] + i[0]) << "at " << i << " component " << c;
    }
  }
}

} // namespace
