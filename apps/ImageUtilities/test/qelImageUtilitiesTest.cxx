#include "qelSliceMeans.h"
#include "qelUtilityArguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using namespace qel::imageutils;

// A 3-D image of the values, first axis fastest.
SliceImageType::Pointer
image(itk::Size<3> size, const std::vector<float> & values)
{
  auto result = SliceImageType::New();
  result->SetRegions(size);
  result->Allocate();
  std::copy(values.begin(), values.end(), result->GetBufferPointer());
  return result;
}

TEST(SliceMeans, CountedVoxelsAlongEachAxis)
{
  // 2 x 2 x 2 voxels: x fastest, then y, then z.
  const std::vector<float> values = { 1, 0, 3, 5, std::nanf(""), 2, 0, 4 };
  const auto               volume = image({ { 2, 2, 2 } }, values);
  // Without a mask zeros do not count; NaN counts (and makes its slice NaN).
  const SliceMeans alongZ = ComputeSliceMeans(volume, nullptr, 2);
  EXPECT_EQ(alongZ.Count, (std::vector<std::uint64_t>{ 3, 3 }));
  EXPECT_EQ(alongZ.Mean[0], 3.0);
  EXPECT_TRUE(std::isnan(alongZ.Mean[1]));
  const SliceMeans alongX = ComputeSliceMeans(volume, nullptr, 0);
  EXPECT_EQ(alongX.Count, (std::vector<std::uint64_t>{ 3, 3 }));
  EXPECT_EQ(alongX.Mean[1], (5.0 + 2.0 + 4.0) / 3.0);
  // With a mask a zero voxel inside counts; voxels outside do not.
  const auto       mask = image({ { 2, 2, 2 } }, { 1, 1, 0, 0, 0, 0, 1, 1 });
  const SliceMeans alongY = ComputeSliceMeans(volume, mask, 1);
  EXPECT_EQ(alongY.Count, (std::vector<std::uint64_t>{ 2, 2 }));
  EXPECT_EQ(alongY.Mean, (std::vector<double>{ 0.5, 2.0 }));
  // A slice without counted voxels has the mean 0.
  const auto       empty = image({ { 1, 1, 2 } }, { 0, 7 });
  const SliceMeans none = ComputeSliceMeans(empty, nullptr, 2);
  EXPECT_EQ(none.Mean, (std::vector<double>{ 0.0, 7.0 }));
}

TEST(SliceMeans, ReferenceSlicesAndMean)
{
  // 10 slices: 4 to 6; 3: all; 2: both.
  EXPECT_EQ(ReferenceSlices(10), std::make_pair(std::size_t(4), std::size_t(6)));
  EXPECT_EQ(ReferenceSlices(3), std::make_pair(std::size_t(0), std::size_t(2)));
  EXPECT_EQ(ReferenceSlices(2), std::make_pair(std::size_t(0), std::size_t(1)));
  // The mean of the counted voxels: (2 * 1 + 0 * 9 + 6 * 3) / 8.
  const SliceMeans means{ { 1.0, 9.0, 3.0 }, { 2, 0, 6 } };
  double           mean = 0.0;
  ASSERT_TRUE(ReferenceMean(means, 0, 2, mean));
  EXPECT_EQ(mean, 2.5);
  EXPECT_FALSE(ReferenceMean(means, 1, 1, mean));
}

TEST(SliceMeans, FactorsAreFilledFromTheNearestSlice)
{
  // Means 0 and below keep the factor 0 before filling.
  EXPECT_EQ(SliceFactors({ 2.0, 0.0, -1.0, 4.0 }, 3.0), (std::vector<double>{ 1.5, 0.0, 0.0, 0.75 }));
  const struct
  {
    std::vector<double> before;
    std::vector<double> after;
  } cases[] = {
    { { 0, 0, 2, 1, 0 }, { 2, 2, 2, 1, 1 } },
    { { 0, 0, 0 }, { 1, 1, 1 } },
    // Equal distance: the lower slice wins; filled factors count as filled.
    { { 3, 0, 5 }, { 3, 3, 5 } },
    { { 0, 4, 0, 0, 0, 6 }, { 4, 4, 4, 4, 4, 6 } },
  };
  for (const auto & c : cases)
  {
    std::vector<double> factors = c.before;
    FillFactors(factors);
    EXPECT_EQ(factors, c.after);
  }
}

TEST(SliceMeans, EverySliceIsScaled)
{
  auto volume = image({ { 2, 1, 2 } }, { 1, 0, 2, 3 });
  ScaleSlices(volume, 0, { 2.0, 0.5 });
  EXPECT_EQ(std::vector<float>(volume->GetBufferPointer(), volume->GetBufferPointer() + 4),
            (std::vector<float>{ 2, 0, 4, 1.5f }));
}

TEST(NumberList, NumbersSeparatedByWhiteSpaceOnly)
{
  const struct
  {
    const char *        text;
    std::vector<double> numbers;
  } accepted[] = {
    { "", {} },           { " \t\n", {} },          { "1 2 3", { 1, 2, 3 } }, { "  1.5e2\t-3  ", { 150, -3 } },
    { "-3.7", { -3.7 } }, { "0x10 +4", { 16, 4 } }, { "5 5", { 5, 5 } },
  };
  for (const auto & c : accepted)
  {
    std::vector<double> numbers{ 99 };
    EXPECT_TRUE(ParseNumberList(c.text, numbers)) << '"' << c.text << '"';
    EXPECT_EQ(numbers, c.numbers) << '"' << c.text << '"';
  }
  for (const char * text : { "1,2", "0,1", "1x 2", "1 x 2", "word", "1 2;", "nan", "1 inf", "1e999", "-", "," })
  {
    std::vector<double> numbers{ 99 };
    EXPECT_FALSE(ParseNumberList(text, numbers)) << '"' << text << '"';
    EXPECT_EQ(numbers, std::vector<double>{ 99 });
  }
}

} // namespace
