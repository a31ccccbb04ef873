/*
 * Checks which image files are accepted for a given image type, and that the images read equal
 * those of ITK's own reader. Files of zeros in various shapes are tested against an expected
 * success or the exact refusal text. Ramps of known values are then written, read once by each of
 * the two readers and compared in geometry, voxels and metadata keys, with and without a change of
 * component type. Files cut short or absent must end in an error.
 */
#include "qelReadImage.h"
#include "qelTestUtils.h"
#include "qelWriteImage.h"

#include <itkDiffusionTensor3D.h>
#include <itkMetaDataObject.h>

#include <gtest/gtest.h>

namespace
{

// One file shape and its fate when read into a 3-D scalar image.
struct FitCase
{
  const char * name;
  unsigned int fileDimension;
  unsigned int fileComponents;
  // Voxels along the last axis. For a 4-D file this is the number of volumes, which decides
  // whether it fits.
  unsigned int lastSize;
  bool         fits;
  // What follows the file name in the exception's description; not looked at when the file fits.
  const char * message;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of the bytes of the struct.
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
    // The dimension is a template argument, so each one needs a branch of its own.
    qel::testing::WriteZeroVectorImage<float, 4>(fileName, c.fileComponents, { { 2, 2, 2, c.lastSize } });
  }
  else if (c.fileDimension == 2)
  {
    qel::testing::WriteZeroVectorImage<float, 2>(fileName, c.fileComponents, { { 2, c.lastSize } });
  }
  else
  {
    qel::testing::WriteZeroVectorImage<float, 3>(fileName, c.fileComponents, { { 2, 2, c.lastSize } });
  }
  using ImageType = itk::Image<float, 3>;
  // Both ways out check the expectation: a read that returns fails the test where a refusal was
  // due, and an exception fails it where the file should fit.
  try
  {
    const ImageType::Pointer image = qel::ReadImageWithoutLoss<ImageType>(fileName);
    EXPECT_TRUE(c.fits);
    // The first two axes give 2 * 2 = 4 voxels. The third is the last axis of a 3-D file, so
    // "volume" has 4 * 3 = 12; in a 4-D file it has 2 voxels, which makes 8. The 2-D cases are
    // refused before this line.
    EXPECT_EQ(image->GetBufferedRegion().GetNumberOfPixels(), 4u * (c.fileDimension == 3 ? c.lastSize : 2u));
  }
  catch (const itk::ExceptionObject & e)
  {
    EXPECT_FALSE(c.fits);
    EXPECT_EQ(e.GetDescription(), fileName + c.message);
  }
}

// A fourth axis is accepted when it has one voxel, since dropping it loses nothing. With two
// volumes one would be lost, so the file is refused.
INSTANTIATE_TEST_SUITE_P(
  Cases, ImageFileFits,
  ::testing::Values(FitCase{ "volume", 3, 1, 3, true, "" }, FitCase{ "one_volume_of_four_axes", 4, 1, 1, true, "" },
                    FitCase{ "two_volumes", 4, 1, 2, false, " is a 4-D image; at most 3 dimensions are expected." },
                    FitCase{ "vectors", 3, 3, 2, false, " holds 3 components per voxel; a scalar image is expected." },
                    // The reader would pad a slice into a volume one voxel thick.
                    FitCase{ "slice", 2, 1, 2, false, " is a 2-D image; 3 dimensions are expected." },
                    // Components are checked before dimensions.
                    FitCase{ "vector_slice", 2, 2, 2, false,
                             " holds 2 components per voxel; a scalar image is expected." }),
  [](const auto & info) { return std::string(info.param.name); });
// Pixels of several components: fewer in the file are spread by the reader,
// more are refused; a role names the file.
TEST(ImageFileFits, VectorPixelsAndRoles)
{
  qel::RegisterImageIOFactories();
  const qel::testing::TemporaryDirectory directory;
  using Vectors = itk::Image<itk::Vector<float, 3>, 3>;
  using Tensors = itk::Image<itk::DiffusionTensor3D<float>, 3>;
  const std::string scalar = directory.File("scalar.nrrd");
  const std::string four = directory.File("four.nrrd");
  const std::string nine = directory.File("nine.nrrd");
  qel::testing::WriteZeroVectorImage<float, 3>(scalar, 1);
  qel::testing::WriteZeroVectorImage<float, 3>(four, 4);
  qel::testing::WriteZeroVectorImage<float, 3>(nine, 9);
  // An empty string means that the file fits: one component may be read into a pixel of three.
  EXPECT_EQ(qel::ImageFileShapeError<Vectors>(scalar, "mask"), "");
  EXPECT_EQ(qel::ImageFileShapeError<Vectors>(four, "mask"),
            "The mask <" + four + "> holds 4 components per voxel; at most 3 are expected.");
  using AnyVectors = itk::VectorImage<float, 3>;
  // The length of a VectorImage's pixels is set at run time, so there is no upper limit for nine
  // components to exceed.
  EXPECT_EQ(qel::ImageFileShapeError<AnyVectors>(nine, ""), "");
  // A full 3x3 matrix per voxel is folded into a symmetric tensor.
  EXPECT_EQ(qel::ImageFileShapeError<Tensors>(nine, ""), "");
  using Slice = itk::Image<float, 2>;
  EXPECT_EQ(qel::ImageFileShapeError<Slice>(scalar, "slice"),
            "The slice <" + scalar + "> is a 3-D image; at most 2 dimensions are expected.");
  // An unreadable header is left to the reader to report.
  EXPECT_EQ(qel::ImageFileShapeError<Vectors>(directory.File("missing.nrrd"), "mask"), "");
}

// ITK's own reader, converting wherever it converts.
template<class TImage>
typename TImage::Pointer
ToolkitRead(const std::string & fileName)
{
  auto reader = itk::ImageFileReader<TImage>::New();
  reader->SetFileName(fileName);
  reader->Update();
  // The raw pointer becomes a smart pointer in the return value, which keeps the image alive after
  // the reader is gone.
  return reader->GetOutput();
}

// Compares all that a reader sets: regions, geometry, component count, voxels and metadata.
template<class TImage>
void
ExpectSameImage(const TImage * a, const TImage * b)
{
  EXPECT_EQ(a->GetLargestPossibleRegion(), b->GetLargestPossibleRegion());
  EXPECT_EQ(a->GetBufferedRegion(), b->GetBufferedRegion());
  EXPECT_EQ(a->GetSpacing(), b->GetSpacing());
  EXPECT_EQ(a->GetOrigin(), b->GetOrigin());
  EXPECT_EQ(a->GetDirection(), b->GetDirection());
  EXPECT_EQ(a->GetNumberOfComponentsPerPixel(), b->GetNumberOfComponentsPerPixel());
  // The container counts components in a VectorImage and pixels in an Image, so n covers the whole
  // buffer in both. The pixel count would cover just a third of a three-component VectorImage.
  const size_t n = a->GetPixelContainer()->Size();
  // Stops here on a difference, because std::equal would read past the end of a shorter second
  // buffer.
  ASSERT_EQ(n, b->GetPixelContainer()->Size());
  EXPECT_TRUE(std::equal(a->GetBufferPointer(), a->GetBufferPointer() + n, b->GetBufferPointer()));
  // Compares the names of the entries, not their values.
  EXPECT_EQ(a->GetMetaDataDictionary().GetKeys(), b->GetMetaDataDictionary().GetKeys());
}

// Makes an image in which mistakes of order show: neighbouring voxels differ, and so do spacing
// and origin from axis to axis.
template<class TImage>
typename TImage::Pointer
Ramp(const typename TImage::SizeType & size, unsigned int components)
{
  auto image = TImage::New();
  image->SetRegions(typename TImage::RegionType(size));
  // Must come before Allocate, because a VectorImage sizes its buffer by the number of components.
  image->SetNumberOfComponentsPerPixel(components);
  image->Allocate();
  typename TImage::SpacingType spacing;
  typename TImage::PointType   origin;
  for (unsigned int i = 0; i < TImage::ImageDimension; ++i)
  {
    // Three axes get the spacings 0.5, 1.5, 2.5 and the origins 0, -3.25, -6.5, so swapped axes
    // would be noticed.
    spacing[i] = 0.5 + i;
    origin[i] = -3.25 * i;
  }
  image->SetSpacing(spacing);
  image->SetOrigin(origin);
  auto * buffer = image->GetBufferPointer();
  for (size_t i = 0; i < image->GetPixelContainer()->Size(); ++i)
  {
    // Gives 0, 138, 25 and so on: whole numbers from 0 to 250, which fit an unsigned char and are
    // exact in a float. The component types used here can therefore hold them unchanged.
    buffer[i] = static_cast<typename TImage::InternalPixelType>((i * 7919) % 251);
  }
  itk::EncapsulateMetaData<std::string>(image->GetMetaDataDictionary(), "key", "value");
  return image;
}

// Large enough for the huge-page advice (8 MiB and more) as well as small.
TEST(ReadImage, SameAsTheToolkitReader)
{
  qel::testing::TemporaryDirectory dir;
  using Vectors = itk::VectorImage<float, 3>;
  using Floats = itk::Image<float, 3>;
  using Shorts = itk::Image<short, 2>;
  using Fixed = itk::Image<itk::Vector<float, 3>, 3>;

  // 128 * 128 * 64 voxels of 3 floats take 12 MiB, which is above the 8 MiB limit.
  const auto vectors = Ramp<Vectors>({ { 128, 128, 64 } }, 3);
  for (const char * name : { "v.nrrd", "v.nii.gz", "v.mha" })
  {
    // Compression is asked for with the NRRD file and not with the others.
    qel::WriteImage(vectors.GetPointer(), dir.File(name), std::string(name) == "v.nrrd");
    ExpectSameImage(qel::ReadImage<Vectors>(dir.File(name)).GetPointer(),
                    ToolkitRead<Vectors>(dir.File(name)).GetPointer());
    // The same file again, into pixels whose length of three is fixed at compile time.
    ExpectSameImage(qel::ReadImage<Fixed>(dir.File(name)).GetPointer(),
                    ToolkitRead<Fixed>(dir.File(name)).GetPointer());
    // Components into one value: ITK converts.
    ExpectSameImage(qel::ReadImage<Floats>(dir.File(name)).GetPointer(),
                    ToolkitRead<Floats>(dir.File(name)).GetPointer());
  }
  // 40 * 30 * 20 floats take 96,000 bytes, far below the limit.
  const auto floats = Ramp<Floats>({ { 40, 30, 20 } }, 1);
  qel::WriteImage(floats.GetPointer(), dir.File("f.nrrd"));
  ExpectSameImage(qel::ReadImage<Floats>(dir.File("f.nrrd")).GetPointer(),
                  ToolkitRead<Floats>(dir.File("f.nrrd")).GetPointer());
  // Another component type, and a file of more dimensions than the image.
  ExpectSameImage(qel::ReadImage<Shorts>(dir.File("f.nrrd")).GetPointer(),
                  ToolkitRead<Shorts>(dir.File("f.nrrd")).GetPointer());
  // The other way round: a 3-D file read into a 4-D image.
  ExpectSameImage(qel::ReadImage<itk::Image<float, 4>>(dir.File("f.nrrd")).GetPointer(),
                  ToolkitRead<itk::Image<float, 4>>(dir.File("f.nrrd")).GetPointer());
}

// Scalars of another component type in as many dimensions: read into a
// buffer of their own and converted, as ITK's reader converts them
// (fractions cut, negative values into unsigned types), small files and ones
// large enough for the huge-page advice.
TEST(ReadImage, ConvertsScalarsAsTheToolkitReader)
{
  qel::testing::TemporaryDirectory dir;
  using Bytes = itk::Image<unsigned char, 3>;
  using Floats = itk::Image<float, 3>;
  // 256 * 256 * 160 voxels of one byte are 10 MiB in the file's own type, so the buffer read
  // before the conversion is above the limit too.
  auto bytes = Ramp<Bytes>({ { 256, 256, 160 } }, 1);
  qel::WriteImage(bytes.GetPointer(), dir.File("b.nii.gz"), true);
  auto floats = Ramp<Floats>({ { 40, 30, 20 } }, 1);
  for (size_t i = 0; i < floats->GetPixelContainer()->Size(); ++i)
  {
    // Stretches 0 to 250 into -200.25 to 237.25, so that there are fractions to cut and negative
    // values to convert.
    floats->GetBufferPointer()[i] = floats->GetBufferPointer()[i] * 1.75f - 200.25f;
  }
  qel::WriteImage(floats.GetPointer(), dir.File("f.nrrd"));
  for (const char * name : { "b.nii.gz", "f.nrrd" })
  {
    // Failures are reported at lines of the shared helper; the trace adds which file was being
    // read.
    SCOPED_TRACE(name);
    ExpectSameImage(qel::ReadImage<Floats>(dir.File(name)).GetPointer(),
                    ToolkitRead<Floats>(dir.File(name)).GetPointer());
    ExpectSameImage(qel::ReadImage<itk::Image<double, 3>>(dir.File(name)).GetPointer(),
                    ToolkitRead<itk::Image<double, 3>>(dir.File(name)).GetPointer());
    ExpectSameImage(qel::ReadImage<itk::Image<short, 3>>(dir.File(name)).GetPointer(),
                    ToolkitRead<itk::Image<short, 3>>(dir.File(name)).GetPointer());
    ExpectSameImage(qel::ReadImage<itk::Image<unsigned int, 3>>(dir.File(name)).GetPointer(),
                    ToolkitRead<itk::Image<unsigned int, 3>>(dir.File(name)).GetPointer());
  }
  // The hardest conversion: negative and fractional floats into unsigned char. Whatever ITK's
  // reader makes of them is the expected result.
  ExpectSameImage(qel::ReadImage<Bytes>(dir.File("f.nrrd")).GetPointer(),
                  ToolkitRead<Bytes>(dir.File("f.nrrd")).GetPointer());
}

TEST(ReadImage, DamagedDataIsAnError)
{
  qel::testing::TemporaryDirectory dir;
  using Floats = itk::Image<float, 3>;
  qel::WriteImage(Ramp<Floats>({ { 40, 30, 20 } }, 1).GetPointer(), dir.File("f.nrrd"));
  // The cut takes the end of the data and leaves the header whole, so the file opens normally and
  // the error has to come from reading the voxels.
  std::filesystem::resize_file(dir.File("f.nrrd"), std::filesystem::file_size(dir.File("f.nrrd")) - 100);
  // Any exception will do, as its text depends on the format. A partly filled image must not be
  // returned as if it were complete.
  EXPECT_NE(qel::testing::ExceptionDescription([&] { qel::ReadImage<Floats>(dir.File("f.nrrd")); }), "(no exception)");
  // The same when the voxels are converted.
  EXPECT_NE(qel::testing::ExceptionDescription([&] { qel::ReadImage<itk::Image<short, 3>>(dir.File("f.nrrd")); }),
            "(no exception)");
  EXPECT_NE(qel::testing::ExceptionDescription([&] { qel::ReadImage<Floats>(dir.File("missing.nrrd")); }),
            "(no exception)");
}

} // namespace
