// The converters' series read, which parses each file once for its pixels,
// against ITK's own series reader through its DICOM image IO on real
// series (pydicom's test files): the same pixels, origin, spacing and
// direction for every pixel type the converters take, also where the
// series reader has to read the series itself (uneven slices, values that
// do not fit the pixel type as stored).

#include "qelDICOMSeriesRead.h"
#include "qelTestUtils.h"

#include <itkGDCMImageIO.h>
#include <itkGDCMSeriesFileNames.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace
{

#define PYDICOM "/usr/lib/python3/dist-packages/pydicom/data/test_files/"
#define NIBABEL "/usr/lib/python3/dist-packages/nibabel/nicom/tests/data/"

const char * const nibabelPair[] = { NIBABEL "0.dcm", NIBABEL "1.dcm", nullptr };
const char * const smallMREncodings[] = { PYDICOM "MR_small.dcm",
                                          PYDICOM "MR_small_implicit.dcm",
                                          PYDICOM "MR_small_bigendian.dcm",
                                          PYDICOM "MR_small_RLE.dcm",
                                          PYDICOM "MR_small_jpeg_ls_lossless.dcm",
                                          PYDICOM "MR_small_jp2klossless.dcm",
                                          nullptr };

struct Series
{
  const char * name;
  // A folder of the series, or null for a folder of copies of `files`.
  const char *         directory;
  const char * const * copies;
  size_t               files;
  // Evenly spaced: the files are read one by one wherever the pixel type is
  // the files' own (after their rescale).
  bool even;
};

const Series seriesCases[] = {
  // Five evenly spaced CT slices, signed, intercept -1024.
  { "RescaledCT", PYDICOM "dicomdirtests/98892001/CT5N", nullptr, 5, true },
  // Two mosaics 3 mm apart, without rescale.
  { "MosaicPair", nullptr, nibabelPair, 2, true },
  // One MR image in six encodings (compressed, big endian, implicit VR) at
  // one position.
  { "Encodings", nullptr, smallMREncodings, 6, true },
  // Seven MR slices of a radial series: uneven.
  { "RadialMR", PYDICOM "dicomdirtests/98892003/MR700", nullptr, 7, false },
  // Four CT slices with a gap after the first (uneven spacing).
  { "UnevenCT", PYDICOM "dicomdirtests/77654033/CT2", nullptr, 4, false },
};

void
PrintTo(const Series & series, std::ostream * out)
{
  *out << series.name;
}

std::vector<std::string>
seriesFiles(const char * directory)
{
  auto generator = itk::GDCMSeriesFileNames::New();
  generator->SetUseSeriesDetails(true);
  generator->SetDirectory(directory);
  const std::vector<std::string> identifiers = generator->GetSeriesUIDs();
  return identifiers.empty() ? std::vector<std::string>() : generator->GetFileNames(identifiers.front());
}

// Returns whether the files were read one by one.
template<class TPixel>
bool
expectAsTheToolkitsReader(const std::vector<std::string> & names)
{
  using ImageType = itk::Image<TPixel, 3>;
  auto io = itk::GDCMImageIO::New();
  io->LoadPrivateTagsOn();
  auto fileReader = itk::ImageFileReader<ImageType>::New();
  fileReader->SetImageIO(io);
  auto                              seriesReader = qel::NewSeriesReader<ImageType>(io);
  const typename ImageType::Pointer ours = qel::ReadSeriesFiles<ImageType>(fileReader, seriesReader, names, false);

  auto reference = itk::ImageSeriesReader<ImageType>::New();
  reference->SetImageIO(itk::GDCMImageIO::New());
  reference->SetFileNames(names);
  reference->Update();
  const ImageType * expected = reference->GetOutput();

  if (ours->GetLargestPossibleRegion() != expected->GetLargestPossibleRegion())
  {
    ADD_FAILURE() << "regions differ: " << ours->GetLargestPossibleRegion() << expected->GetLargestPossibleRegion();
    return false;
  }
  EXPECT_EQ(ours->GetBufferedRegion(), expected->GetBufferedRegion());
  EXPECT_EQ(ours->GetOrigin(), expected->GetOrigin());
  EXPECT_EQ(ours->GetSpacing(), expected->GetSpacing());
  EXPECT_EQ(ours->GetDirection(), expected->GetDirection());
  EXPECT_EQ(std::memcmp(ours->GetBufferPointer(), expected->GetBufferPointer(),
                        expected->GetLargestPossibleRegion().GetNumberOfPixels() * sizeof(TPixel)),
            0)
    << "pixels differ";
  // The image IO is left holding the last file's attributes, as after the
  // series reader's own read.
  std::string instance;
  EXPECT_TRUE(itk::ExposeMetaData<std::string>(io->GetMetaDataDictionary(), "0020|0013", instance));
  std::string lastInstance;
  itk::ExposeMetaData<std::string>(reference->GetImageIO()->GetMetaDataDictionary(), "0020|0013", lastInstance);
  EXPECT_EQ(instance, lastInstance);

  seriesReader->UpdateOutputInformation();
  const bool ownType = io->GetComponentType() == itk::ImageIOBase::MapPixelType<TPixel>::CType;
  const bool oneByOne = qel::ReadSeriesSlices<ImageType>(seriesReader, names).IsNotNull();
  EXPECT_TRUE(!oneByOne || ownType) << "read one by one into another type";
  return oneByOne;
}

class SeriesRead : public ::testing::TestWithParam<Series>
{
};

TEST_P(SeriesRead, AsTheToolkitsSeriesReader)
{
  qel::testing::TemporaryDirectory copies;
  std::string                      folder = GetParam().directory != nullptr ? GetParam().directory : "";
  if (GetParam().copies != nullptr)
  {
    for (const char * const * file = GetParam().copies; *file != nullptr; ++file)
    {
      std::filesystem::copy(*file, copies.Path() / std::filesystem::path(*file).filename());
    }
    folder = copies.Path().string();
  }
  const char * const             directory = folder.c_str();
  const std::vector<std::string> names = seriesFiles(directory);
  ASSERT_EQ(names.size(), GetParam().files);
  int oneByOne = 0;
  oneByOne += expectAsTheToolkitsReader<short>(names);
  oneByOne += expectAsTheToolkitsReader<int>(names);
  oneByOne += expectAsTheToolkitsReader<unsigned short>(names);
  oneByOne += expectAsTheToolkitsReader<float>(names);
  oneByOne += expectAsTheToolkitsReader<double>(names);
  EXPECT_EQ(oneByOne, GetParam().even ? 1 : 0) << "read one by one in the files' own type only";
}

INSTANTIATE_TEST_SUITE_P(RealFiles, SeriesRead, ::testing::ValuesIn(seriesCases),
                         [](const ::testing::TestParamInfo<Series> & info) { return info.param.name; });

// A file that is gone between the scan and the read is reported by
// ITK's reader, not passed over.
TEST(SeriesRead, MissingFileRaises)
{
  using ImageType = itk::Image<short, 3>;
  std::vector<std::string> names = seriesFiles(PYDICOM "dicomdirtests/98892001/CT5N");
  ASSERT_EQ(names.size(), 5u);
  names[2] += ".missing";
  auto io = itk::GDCMImageIO::New();
  auto fileReader = itk::ImageFileReader<ImageType>::New();
  fileReader->SetImageIO(io);
  auto seriesReader = qel::NewSeriesReader<ImageType>(io);
  EXPECT_THROW(qel::ReadSeriesFiles<ImageType>(fileReader, seriesReader, names, false), itk::ExceptionObject);
}

} // namespace
