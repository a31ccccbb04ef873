/*
 * Checks the histogram on values small enough to count by hand, then on image files of several
 * formats and voxel types. The hand-made cases run the two passes over slabs of varying length and
 * compare the counts or the printed text. The image cases write a ramp to a file, print its
 * histogram through the slab-wise reader, and compare that with the histogram of the same file
 * read whole as float. Both sides go through PrintHistogram, so return code, range, bins and
 * messages must agree together.
 */
#include "qelTestUtils.h"
#include "qelValueHistogram.h"
#include "qelWriteImage.h"

#include <itkDefaultConvertPixelTraits.h>
#include <itkImageRegionIterator.h>
#include <itkRGBPixel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

namespace
{

using qel::surface::ValueHistogram;

// Takes the values in slabs of `slab` values, then counts them.
template<class T>
ValueHistogram
histogramOf(const std::vector<T> & values, unsigned int bins, double size, std::size_t slab)
{
  // All slabs must pass through the range before the bins are chosen, as the minimum and the bin
  // size place each value. `slab` must not be 0, or the loops would not advance.
  ValueHistogram histogram;
  for (std::size_t first = 0; first < values.size(); first += slab)
  {
    // The last slab is cut to what remains: five values in slabs of 2 are taken as 2, 2 and 1.
    histogram.AddToRange(values.data() + first, std::min(slab, values.size() - first));
  }
  EXPECT_EQ(histogram.ChooseBins(bins, size), "");
  for (std::size_t first = 0; first < values.size(); first += slab)
  {
    histogram.Count(values.data() + first, std::min(slab, values.size() - first));
  }
  return histogram;
}

std::string
printed(const ValueHistogram & histogram)
{
  // Joins both parts into one string, so a single comparison also covers the padding and the line
  // ends.
  std::ostringstream out;
  histogram.PrintRange(out);
  histogram.PrintCounts(out);
  return out.str();
}

TEST(ValueHistogram, BinsOfACountOrASize)
{
  // The values 0 to 4: the maximum falls in the last bin.
  const std::vector<float> ramp = { 0, 1, 2, 3, 4 };
  const struct
  {
    unsigned int               bins;
    double                     size;
    double                     binSize;
    std::vector<std::uint64_t> counts;
  } cases[] = {
    { 4, 0.0, 1.0, { 1, 1, 1, 2 } },
    // ceil(4 / 1.5) = 3 bins from 0, 1.5 and 3.
    { 0, 1.5, 1.5, { 2, 1, 2 } },
    // The size wins over the count.
    { 7, 1.5, 1.5, { 2, 1, 2 } },
    { 1, 0.0, 4.0, { 5 } },
  };
  // With bins of 1.5, the values 0 and 1 fall in bin 0, 2 in bin 1 as floor(2 / 1.5) = 1, and 3
  // lies on an edge and goes to the upper bin. With four bins, 4 gives k = 4, past the end, and is
  // put in bin 3.
  for (const auto & c : cases)
  {
    // One value at a time, an uneven split and the whole set must all give the same result.
    for (const std::size_t slab : { 1, 2, 5 })
    {
      const ValueHistogram h = histogramOf(ramp, c.bins, c.size, slab);
      EXPECT_EQ(h.GetMinimum(), 0.0);
      EXPECT_EQ(h.GetMaximum(), 4.0);
      EXPECT_EQ(h.GetBinSize(), c.binSize);
      EXPECT_EQ(h.GetCounts(), c.counts) << c.bins << " bins, size " << c.size << ", slabs of " << slab;
    }
  }
  EXPECT_EQ(printed(histogramOf(ramp, 0, 1.5, 2)),
            "Scalar range: 0 to 4\nBin size: 1.5\n0           : 2\n1.5         : 1\n3           : 2\n");
}

TEST(ValueHistogram, EqualValuesNaNsAndSignedZeros)
{
  // All values equal: one bin of size 0.
  EXPECT_EQ(printed(histogramOf(std::vector<double>{ 3, 3, 3 }, 5, 0.0, 2)),
            "Scalar range: 3 to 3\nBin size: 0\n3           : 3\n");
  // NaN values are counted apart; the first of two equal zeros bounds the
  // range, and the first edge is -0 + 0 * 1 = +0.
  const float              nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> values = { nan, -0.0f, 0.0f, 2.0f, nan, 1.0f };
  // In slabs of 1 the first slab holds nothing but a NaN; its range stays at infinity to
  // -infinity, which must leave the merged range alone. The value 2 is the maximum and shares the
  // last bin with 1.
  for (const std::size_t slab : { 1, 4, 6 })
  {
    EXPECT_EQ(printed(histogramOf(values, 2, 0.0, slab)),
              "Scalar range: -0 to 2\nBin size: 1\n0           : 2\n1           : 2\nNaN values: 2\n");
  }
  ValueHistogram onlyNaN;
  // Takes in just the leading NaN, so the count of other values stays 0.
  onlyNaN.AddToRange(values.data(), 1);
  EXPECT_FALSE(onlyNaN.HasValues());
}

TEST(ValueHistogram, TooManyBinsAreRefused)
{
  const std::vector<float> ramp = { 0, 4 };
  ValueHistogram           h;
  h.AddToRange(ramp.data(), ramp.size());
  // The range is 4, and 4 / 1e-9 gives the 4e+09 bins of the message.
  EXPECT_EQ(h.ChooseBins(0, 1e-9), "The histogram would need 4e+09 bins, more than 1e+08.");
  EXPECT_EQ(h.ChooseBins(200000000, 0.0), "The histogram would need 2e+08 bins, more than 1e+08.");
}

// Values of a vector, handed on whole.
class VectorValues : public qel::surface::HistogramValues
{
public:
  explicit VectorValues(std::vector<float> values)
    : m_Values(std::move(values))
  {
  }
  void
  AddToRange(ValueHistogram & histogram) override
  {
    histogram.AddToRange(m_Values.data(), m_Values.size());
  }
  void
  Count(ValueHistogram & histogram) override
  {
    histogram.Count(m_Values.data(), m_Values.size());
  }

private:
  // Held by value and never changed, so one object can serve several histograms.
  std::vector<float> m_Values;
};

// Puts the return code before the output and the error text, so that two runs are equal only when
// all three are.
std::string
printedHistogram(qel::surface::HistogramValues & values, unsigned int bins, double size)
{
  std::ostringstream out;
  std::ostringstream err;
  const int          status = qel::surface::PrintHistogram(values, bins, size, out, err);
  return std::to_string(status) + "\n" + out.str() + err.str();
}

TEST(ValueHistogram, WeightsCountAsRepeatedValues)
{
  // Values of weight 0 inside and far outside the range stand nowhere.
  const std::vector<float>         distinct = { 2.0f, std::nanf(""), -1.0f, 7.0f, 30.0f, -1e12f, 1e12f };
  const std::vector<std::uint64_t> weights = { 3, 2, 1, 0, 4, 0, 0 };
  std::vector<float>               repeated;
  for (std::size_t i = 0; i < distinct.size(); ++i)
  {
    // A weight of 0 inserts nothing, which leaves ten values: three of 2, two NaN, one -1 and four
    // of 30.
    repeated.insert(repeated.end(), weights[i], distinct[i]);
  }
  ValueHistogram weighted;
  weighted.AddToRange(distinct.data(), weights.data(), distinct.size());
  EXPECT_EQ(weighted.ChooseBins(3, 0.0), "");
  // Weight 0 has to be skipped here too: -1e12 lies below the minimum and would give a negative
  // bin number. The bins are 31 / 3 wide; 2 and -1 make the 4 of the first bin, and 30 gives k =
  // 3, which is moved to the last.
  weighted.Count(distinct.data(), weights.data(), distinct.size());
  EXPECT_EQ(printed(weighted), printed(histogramOf(repeated, 3, 0.0, 4)));
  EXPECT_EQ(printed(weighted), "Scalar range: -1 to 30\nBin size: 10.3333\n-1          : 4\n9.33333     : 0\n"
                               "19.6667     : 4\nNaN values: 2\n");
}

// Writes start, start + step, ... in file order (every component of a pixel
// of several).
template<class TImage>
void
writeRamp(const std::string & fileName, const typename TImage::SizeType & size, double step, double start = -3.0)
{
  auto image = TImage::New();
  image->SetRegions(size);
  image->Allocate();
  using Traits = itk::DefaultConvertPixelTraits<typename TImage::PixelType>;
  itk::ImageRegionIterator<TImage> it(image, image->GetBufferedRegion());
  // The rounding that repeated adding of the step brings does no harm, as the expected values are
  // read back from the file.
  for (double value = start; !it.IsAtEnd(); ++it, value += step)
  {
    typename TImage::PixelType pixel;
    for (unsigned int c = 0; c < Traits::GetNumberOfComponents(); ++c)
    {
      Traits::SetNthComponent(c, pixel, static_cast<typename Traits::ComponentType>(value + c));
    }
    it.Set(pixel);
  }
  // The length is tested first, since on a shorter name `size() - 3` would wrap around and substr
  // would throw.
  qel::WriteImage(image.GetPointer(), fileName, fileName.size() > 3 && fileName.substr(fileName.size() - 3) == ".gz");
}

TEST(ImageHistogramValues, AreTheVoxelsOfTheImageReadAsFloat)
{
  // ITK finds its readers and writers through registered factories, so this comes before the first
  // file is written.
  qel::RegisterImageIOFactories();
  const qel::testing::TemporaryDirectory directory;
  // The calls below pick names by position, so a new name belongs at the end, with a call of its
  // own.
  const std::vector<std::string> files = { "short.nii", "short.nii.gz", "double.nii", "short.nrrd", "volumes.nii.gz",
                                           "slice.nii", "rgb.nrrd",     "big.nii.gz", "char.nii",   "float.nii.gz" };
  writeRamp<itk::Image<short, 3>>(directory.File(files[0]), { { 5, 4, 3 } }, 1.0);
  writeRamp<itk::Image<short, 3>>(directory.File(files[1]), { { 5, 4, 3 } }, 1.0);
  writeRamp<itk::Image<double, 3>>(directory.File(files[2]), { { 3, 3, 3 } }, 0.1);
  writeRamp<itk::Image<short, 3>>(directory.File(files[3]), { { 2, 2, 2 } }, 7.0);
  // The image holds the first volume, or the slice as a volume.
  writeRamp<itk::Image<short, 4>>(directory.File(files[4]), { { 3, 2, 2, 2 } }, 5.0);
  // Twelve voxels from 238 to 249, near the top of the type but without overflow.
  writeRamp<itk::Image<unsigned char, 2>>(directory.File(files[5]), { { 4, 3 } }, 1.0, 250.0 - 12.0);
  // Colours: the reader's luminance.
  writeRamp<itk::Image<itk::RGBPixel<unsigned char>, 3>>(directory.File(files[6]), { { 2, 2, 1 } }, 40.0, 7.0);
  // More voxels than one slab.
  writeRamp<itk::Image<int, 3>>(directory.File(files[7]), { { 64, 32, 17 } }, 3.0);
  // 256 voxels from -128 to 127, so every value of the type stands exactly once.
  writeRamp<itk::Image<signed char, 3>>(directory.File(files[8]), { { 16, 16, 1 } }, 1.0, -128.0);
  writeRamp<itk::Image<float, 3>>(directory.File(files[9]), { { 64, 32, 17 } }, 0.25);
  for (const std::string & name : files)
  {
    const std::string fileName = directory.File(name);
    const auto        image = qel::ReadImage<itk::Image<float, 3>>(fileName);
    VectorValues      expected(
           { image->GetBufferPointer(), image->GetBufferPointer() + image->GetBufferedRegion().GetNumberOfPixels() });
    // A bin count with size 0, then a size with count 0, to take both ways of choosing bins.
    for (const auto & bins : { std::make_pair(7u, 0.0), std::make_pair(0u, 2.5) })
    {
      // Built anew for each choice of bins, so every run starts from an unread file.
      qel::surface::ImageHistogramValues values(fileName);
      EXPECT_EQ(printedHistogram(values, bins.first, bins.second), printedHistogram(expected, bins.first, bins.second))
        << name;
    }
  }
  // Nothing but the constructor runs here, so the exception must come from there and not from a
  // later pass.
  EXPECT_FALSE(
    qel::testing::ExceptionDescription([&] { qel::surface::ImageHistogramValues(directory.File("missing.nii")); })
      .empty());
}

} // namespace
