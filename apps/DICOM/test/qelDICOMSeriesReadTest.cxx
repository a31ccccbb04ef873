// The converters' series read, which parses each file once for its pixels,
// against the toolkit's own series reader through its DICOM image IO on real
// series (pydicom's test files): the same pixels, origin, spacing and
// direction for every pixel type the converters take, also where the
// series reader has to read the series itself (uneven slices, values that
// do not fit the pixel type as stored).

#include "qelDICOMSeriesRead.h"

#include <itkGDCMImageIO.h>
#include <itkGDCMSeriesFileNames.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{

#define PYDICOM "/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests/"

struct Series
{
  const char * name;
  const char * directory;
  size_t       files;
};

const Series seriesCases[] = {
  // Five evenly spaced CT slices, signed, intercept -1024.
  { "RescaledCT", PYDICOM "98892001/CT5N", 5 },
  // Seven MR slices without rescale.
  { "MR", PYDICOM "98892003/MR700", 7 },
  // Four CT slices with a gap after the first (uneven spacing).
  { "UnevenCT", PYDICOM "77654033/CT2", 4 },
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

template<class TPixel>
void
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

  ASSERT_EQ(ours->GetLargestPossibleRegion(), expected->GetLargestPossibleRegion());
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
}

class SeriesRead : public ::testing::TestWithParam<Series>
{
};

TEST_P(SeriesRead, AsTheToolkitsSeriesReader)
{
  const std::vector<std::string> names = seriesFiles(GetParam().directory);
  ASSERT_EQ(names.size(), GetParam().files);
  expectAsTheToolkitsReader<short>(names);
  expectAsTheToolkitsReader<int>(names);
  expectAsTheToolkitsReader<unsigned short>(names);
  expectAsTheToolkitsReader<float>(names);
  expectAsTheToolkitsReader<double>(names);
}

INSTANTIATE_TEST_SUITE_P(RealFiles, SeriesRead, ::testing::ValuesIn(seriesCases),
                         [](const ::testing::TestParamInfo<Series> & info) { return info.param.name; });

// A file that is gone between the scan and the read is reported by the
// toolkit's reader, not passed over.
TEST(SeriesRead, MissingFileRaises)
{
  using ImageType = itk::Image<short, 3>;
  std::vector<std::string> names = seriesFiles(PYDICOM "98892001/CT5N");
  ASSERT_EQ(names.size(), 5u);
  names[2] += ".missing";
  auto io = itk::GDCMImageIO::New();
  auto fileReader = itk::ImageFileReader<ImageType>::New();
  fileReader->SetImageIO(io);
  auto seriesReader = qel::NewSeriesReader<ImageType>(io);
  EXPECT_THROW(qel::ReadSeriesFiles<ImageType>(fileReader, seriesReader, names, false), itk::ExceptionObject);
}

} // namespace
