/*
 * Checks two direct ways to an image file's stored voxels, a memory mapping and a sequential
 * stream, against the ordinary reader, whose result is the reference. Small files are written,
 * some then patched in the header or cut short, and for each the test states whether the mapping
 * and the stream are offered. A null result means that the file is left to the reader, which can
 * convert the voxels or report damage. The last test covers the conversion of scalars from one
 * component type to another, slab by slab.
 */
#include "qelStoredVoxels.h"
#include "qelTestUtils.h"
#include "qelWriteImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

namespace
{

// Writes a 3-D image of the values (first axis fastest) through the image
// formats, in the shape given.
template<class T>
void
writeImage(const std::string & fileName, const std::vector<T> & values, itk::Size<3> size)
{
  using ImageType = itk::Image<T, 3>;
  auto image = ImageType::New();
  image->SetRegions(size);
  image->Allocate();
  // Nothing checks the length: the number of values has to equal the product of the sizes.
  std::copy(values.begin(), values.end(), image->GetBufferPointer());
  // Names ending in ".gz" are compressed. The length is tested first because size() - 3 would wrap
  // around for a shorter name and make substr throw.
  qel::WriteImage(image.GetPointer(), fileName, fileName.size() > 3 && fileName.substr(fileName.size() - 3) == ".gz");
}

// The smart pointer keeps the ImageIO, and with it the header's contents, alive after the reader
// is gone.
itk::ImageIOBase::Pointer
readHeader(const std::string & fileName)
{
  return qel::OpenImageReader<itk::Image<float, 3>>(fileName)->GetImageIO();
}

// Replaces four bytes of a file's header.
void
patchFloat(const std::string & fileName, std::streamoff at, float value)
{
  // Opening for both input and output keeps the contents; output alone would empty the file.
  std::fstream file(fileName, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(at);
  // Written in the machine's own byte order, which is also that of the files written by these
  // tests. In the calls below, offset 112 is the slope and 116 the intercept.
  file.write(reinterpret_cast<const char *>(&value), sizeof(value));
}

// Whether a file's voxels are offered as a mapping and as a stream. The two differ for compressed
// files.
struct Expected
{
  bool mapped;
  bool streamed;
};

// The image read through the mapping and the voxels read from the stream
// must be the reader's, bit for bit: signed zeros kept, and values that are
// not finite numbers set to 0 as the NIfTI reader sets them.
template<class T>
void
checkSameVoxels(const std::string & fileName, Expected expected)
{
  using ImageType = itk::Image<T, 3>;
  const auto io = readHeader(fileName);
  const auto read = qel::ReadImage<ImageType>(fileName);
  // The size of the voxel data in memory, which the mapping has to match and the stream has to
  // deliver.
  const auto bytes = read->GetBufferedRegion().GetNumberOfPixels() * sizeof(T);

  const auto mapped = qel::MapImageVoxels(fileName, *io);
  EXPECT_EQ(mapped != nullptr, expected.mapped) << fileName;
  if (mapped)
  {
    // Checked first, so that the comparison of the bytes does not run past the end of a shorter
    // mapping.
    ASSERT_EQ(mapped->GetDataBytes(), bytes);
    // Bytes are compared because == would take -0.0 for 0.0.
    EXPECT_EQ(std::memcmp(mapped->GetData(), read->GetBufferPointer(), bytes), 0) << fileName;
  }
  // Not tied to the expectation: this call must give the reader's image even where no mapping is
  // offered.
  const auto image = qel::ReadImageMapped<ImageType>(fileName);
  EXPECT_EQ(image->GetLargestPossibleRegion(), read->GetLargestPossibleRegion());
  EXPECT_EQ(image->GetSpacing(), read->GetSpacing());
  EXPECT_EQ(image->GetOrigin(), read->GetOrigin());
  EXPECT_EQ(image->GetDirection(), read->GetDirection());
  EXPECT_EQ(std::memcmp(image->GetBufferPointer(), read->GetBufferPointer(), bytes), 0) << fileName;

  const auto stream = qel::VoxelStream::Open(fileName, *io);
  EXPECT_EQ(stream != nullptr, expected.streamed) << fileName;
  if (stream)
  {
    // Twice, in two pieces of whole voxels: the same bytes each time.
    std::vector<char> voxels(bytes);
    // Dividing by the voxel size first rounds down to whole voxels. Eight floats give 16 of 32
    // bytes; a single double gives 0, so the first Read asks for nothing and the second for all 8
    // bytes.
    const std::size_t half = bytes / sizeof(T) / 2 * sizeof(T);
    for (int pass = 0; pass < 2; ++pass)
    {
      if (pass > 0)
      {
        // The first pass has read to the end, so the stream has to go back to the first voxel and
        // not merely to the start of the file.
        stream->Rewind();
      }
      // Cleared, so that the second pass cannot succeed on the bytes left by the first.
      std::fill(voxels.begin(), voxels.end(), 0);
      stream->Read(voxels.data(), half);
      stream->Read(voxels.data() + half, bytes - half);
      EXPECT_EQ(std::memcmp(voxels.data(), read->GetBufferPointer(), bytes), 0) << fileName << " pass " << pass;
    }
    char past = 0;
    // The stream has been read to its end, so even one more byte has to be refused with an error.
    EXPECT_NE(qel::testing::ExceptionDescription([&] { stream->Read(&past, 1); })
                .find("more voxels were asked for than the file holds"),
              std::string::npos);
  }
}

TEST(StoredVoxels, AreTheReadersVoxels)
{
  qel::RegisterImageIOFactories();
  const qel::testing::TemporaryDirectory directory;
  const float                            inf = std::numeric_limits<float>::infinity();
  // NaN and the infinities are set to 0 by the reader, while -0.0f and the tiny denormal 1e-45f
  // have to survive unchanged.
  const std::vector<float>               floats = { std::nanf(""), -0.0f, 0.0f, inf, -inf, 1e-45f, -3.5f, 0.1f };
  const std::vector<unsigned char>       bytes = { 0, 255, 1, 254, 128, 127, 3, 9 };
  const std::vector<short>               shorts = { -32768, 32767, 0, -1, 1, 12, -12, 300 };

  writeImage(directory.File("bytes.nii"), bytes, { { 2, 2, 2 } });
  checkSameVoxels<unsigned char>(directory.File("bytes.nii"), { true, true });
  writeImage(directory.File("floats.nii"), floats, { { 4, 1, 2 } });
  checkSameVoxels<float>(directory.File("floats.nii"), { true, true });
  // One voxel is the smallest image; the first half read from the stream is then empty.
  writeImage(directory.File("one.nii"), std::vector<double>{ -2.25 }, { { 1, 1, 1 } });
  checkSameVoxels<double>(directory.File("one.nii"), { true, true });
  // Compressed: read in turn, not mapped.
  writeImage(directory.File("shorts.nii.gz"), shorts, { { 2, 4, 1 } });
  checkSameVoxels<short>(directory.File("shorts.nii.gz"), { false, true });
  writeImage(directory.File("floats.nii.gz"), floats, { { 8, 1, 1 } });
  checkSameVoxels<float>(directory.File("floats.nii.gz"), { false, true });
  // Other formats are left to their reader.
  writeImage(directory.File("shorts.nrrd"), shorts, { { 2, 2, 2 } });
  checkSameVoxels<short>(directory.File("shorts.nrrd"), { false, false });
  // Scaled voxels (slope 2, intercept 1): the reader converts them.
  writeImage(directory.File("scaled.nii"), floats, { { 2, 2, 2 } });
  patchFloat(directory.File("scaled.nii"), 112, 2.0f);
  patchFloat(directory.File("scaled.nii"), 116, 1.0f);
  checkSameVoxels<float>(directory.File("scaled.nii"), { false, false });
  // The reader takes a slope of 0 as 1: no scaling without an intercept.
  writeImage(directory.File("unscaled.nii"), floats, { { 2, 2, 2 } });
  patchFloat(directory.File("unscaled.nii"), 112, 0.0f);
  checkSameVoxels<float>(directory.File("unscaled.nii"), { true, true });
  // ... and a slope or intercept that is no finite number as 0.
  const float nan = std::nanf("");
  writeImage(directory.File("nan_slope.nii"), floats, { { 2, 2, 2 } });
  patchFloat(directory.File("nan_slope.nii"), 112, nan);
  patchFloat(directory.File("nan_slope.nii"), 116, nan);
  // Slope and intercept both count as 0, and the slope of 0 then as 1. That leaves the voxels
  // unscaled, so both ways are open.
  checkSameVoxels<float>(directory.File("nan_slope.nii"), { true, true });
  writeImage(directory.File("nan_shifted.nii"), floats, { { 2, 2, 2 } });
  patchFloat(directory.File("nan_shifted.nii"), 112, nan);
  patchFloat(directory.File("nan_shifted.nii"), 116, 5.0f);
  // Here the slope ends up as 1 but the intercept of 5 is real. The reader adds it to each voxel,
  // so the stored bytes are not the answer.
  checkSameVoxels<float>(directory.File("nan_shifted.nii"), { false, false });
  writeImage(directory.File("shifted.nii"), floats, { { 2, 2, 2 } });
  patchFloat(directory.File("shifted.nii"), 112, 0.0f);
  patchFloat(directory.File("shifted.nii"), 116, 5.0f);
  checkSameVoxels<float>(directory.File("shifted.nii"), { false, false });
}

TEST(StoredVoxels, ScaledIntegersAreNotMapped)
{
  qel::RegisterImageIOFactories();
  const qel::testing::TemporaryDirectory directory;
  const std::string                      fileName = directory.File("scaled.nii");
  writeImage(fileName, std::vector<unsigned short>{ 1, 2, 3, 65535 }, { { 4, 1, 1 } });
  // Only the slope is changed. The file stores 2-byte integers, but the scaled values are 4-byte
  // floats, so the stored bytes could not stand in for them.
  patchFloat(fileName, 112, 0.5f);
  // The reader gives floats of the scaled values.
  const auto io = readHeader(fileName);
  EXPECT_EQ(io->GetComponentType(), itk::IOComponentEnum::FLOAT);
  EXPECT_FALSE(qel::MapImageVoxels(fileName, *io));
  EXPECT_FALSE(qel::VoxelStream::Open(fileName, *io));
  const auto image = qel::ReadImageMapped<itk::Image<float, 3>>(fileName);
  // 65535 * 0.5 = 32767.5, which a float holds exactly.
  EXPECT_EQ(image->GetBufferPointer()[3], 32767.5f);
}

TEST(StoredVoxels, ACutFileIsLeftToTheReader)
{
  qel::RegisterImageIOFactories();
  const qel::testing::TemporaryDirectory directory;
  for (const char * name : { "cut.nii", "cut.nii.gz" })
  {
    const std::string fileName = directory.File(name);
    writeImage(fileName, std::vector<float>(64, 1.5f), { { 4, 4, 4 } });
    // The plain file loses 10 of its 256 voxel bytes and keeps its header. In the compressed one
    // the cut goes beyond the 8-byte gzip trailer into the compressed data.
    std::filesystem::resize_file(fileName, std::filesystem::file_size(fileName) - 10);
    const auto io = readHeader(fileName);
    EXPECT_FALSE(qel::MapImageVoxels(fileName, *io)) << name;
    EXPECT_FALSE(qel::VoxelStream::Open(fileName, *io)) << name;
    EXPECT_FALSE(
      qel::testing::ExceptionDescription([&] { qel::ReadImageMapped<itk::Image<float, 3>>(fileName); }).empty())
      << name;
  }
}

TEST(ConvertedSlabs, AsTheReaderConvertsEachScalar)
{
  // The count is tied to the slab size: two full slabs and a non-empty rest of at most one slab
  // are expected, which holds for sizes from 13334 to 19999. A change of kScalarSlab beyond that
  // needs another count here.
  const std::vector<short> shorts(40000, -7);
  std::vector<float>       got;
  std::vector<std::size_t> slabs;
  EXPECT_TRUE(qel::ForEachConvertedSlab<float>(shorts.data(), itk::IOComponentEnum::SHORT, shorts.size(),
                                               [&](const float * v, std::size_t n)
                                               {
                                                 got.insert(got.end(), v, v + n);
                                                 slabs.push_back(n);
                                               }));
  EXPECT_EQ(got, std::vector<float>(40000, -7.0f));
  EXPECT_EQ(slabs, (std::vector<std::size_t>{ qel::kScalarSlab, qel::kScalarSlab, 40000 - 2 * qel::kScalarSlab }));

  // Values already of the type are handed on where they are.
  const std::vector<double> doubles = { 1.0 / 3.0, -0.0 };
  // The callback gets the caller's own pointer, so no copy is made when the types agree.
  EXPECT_TRUE(qel::ForEachConvertedSlab<double>(doubles.data(), itk::IOComponentEnum::DOUBLE, 2,
                                                [&](const double * v, std::size_t) { EXPECT_EQ(v, doubles.data()); }));
  // A large integer rounds as a static_cast does; no other component type.
  const long big = (1L << 40) + 1;
  float      rounded = 0.0f;
  EXPECT_TRUE(qel::ConvertScalars(&big, itk::IOComponentEnum::LONG, 0, 1, &rounded));
  EXPECT_EQ(rounded, static_cast<float>(big));
  // The type alone has to lead to the refusal, before any value is read or the callback is called:
  // the buffer really holds doubles.
  EXPECT_FALSE(qel::ForEachConvertedSlab<float>(doubles.data(), itk::IOComponentEnum::LDOUBLE, 2,
                                                [](const float *, std::size_t) { FAIL(); }));
}

} // namespace
