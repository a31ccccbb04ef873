/*
 * Checks how qel::ResampleSamples replaces the values of each sample with the channel values at
 * its voxel, truncated toward zero. Ramp gives every voxel of a small grid its own number,
 * RampImage turns that into an image, and Sample builds the prototypes to be filled. The tests
 * load FeatureChannels first, then resample a list of samples and compare both the returned count
 * and the samples changed in place.
 */
#include "qelMapResampling.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using qel::FeatureChannels;

// Voxel (x, y, z) of a 4x3x2 grid holds 100 x + 10 y + z + offset.
float
Ramp(int x, int y, int z, float offset)
{
  // The integer part spells out the voxel as long as the offset stays below 1: (3, 1, 0) with
  // offset 0.25 gives 310.25, and a wrong axis order would show as swapped digits.
  return 100.0f * x + 10.0f * y + z + offset;
}

// The default of two slices matches the grid of the other images here; passing nz = 1 gives an
// image whose size differs in z alone.
FeatureChannels::ImageType::Pointer
RampImage(float offset, itk::SizeValueType nz = 2)
{
  auto image = FeatureChannels::ImageType::New();
  image->SetRegions(FeatureChannels::ImageType::RegionType(FeatureChannels::ImageType::SizeType{ { 4, 3, nz } }));
  image->Allocate();
  for (itk::IndexValueType z = 0; z < static_cast<itk::IndexValueType>(nz); ++z)
  {
    for (int y = 0; y < 3; ++y)
    {
      for (int x = 0; x < 4; ++x)
      {
        image->SetPixel({ { x, y, z } }, Ramp(x, y, z, offset));
      }
    }
  }
  return image;
}

// The five default values of 9 are stale content: a sample that was resampled loses them, and one
// that was not reached still holds all five.
SamplePrototype
Sample(int label, std::array<int, 3> index, std::vector<float> values = { 9, 9, 9, 9, 9 })
{
  SamplePrototype s;
  s.label = label;
  s.index = index;
  s.values = values;
  return s;
}

// The three ways of giving the channels place channel k at voxel (x, y, z)
// alike: x fastest, then y, then z.
TEST(MapResampling, ChannelsOfImagesComponentsAndVolumes)
{
  // Both offsets vanish on truncation, so both channels give 310 at (3, 1, 0); rounding would turn
  // 310.75 into 311 and fail.
  const float offsets[2] = { 0.25f, 0.75f };

  FeatureChannels list;
  for (float offset : offsets)
  {
    ASSERT_TRUE(list.AddImage(RampImage(offset)));
  }

  auto vector = FeatureChannels::VectorImageType::New();
  vector->SetRegions(
    FeatureChannels::VectorImageType::RegionType(FeatureChannels::VectorImageType::SizeType{ { 4, 3, 2 } }));
  // The component count has to be set before Allocate, because the buffer length is voxels times
  // components.
  vector->SetNumberOfComponentsPerPixel(2);
  vector->Allocate();
  auto volumes = FeatureChannels::Image4DType::New();
  // The fourth axis is the channel, so its size of 2 gives two volumes of 4x3x2.
  volumes->SetRegions(
    FeatureChannels::Image4DType::RegionType(FeatureChannels::Image4DType::SizeType{ { 4, 3, 2, 2 } }));
  volumes->Allocate();
  for (int z = 0; z < 2; ++z)
  {
    for (int y = 0; y < 3; ++y)
    {
      for (int x = 0; x < 4; ++x)
      {
        itk::VariableLengthVector<float> pixel(2);
        for (int k = 0; k < 2; ++k)
        {
          pixel[k] = Ramp(x, y, z, offsets[k]);
          volumes->SetPixel({ { x, y, z, k } }, Ramp(x, y, z, offsets[k]));
        }
        vector->SetPixel({ { x, y, z } }, pixel);
      }
    }
  }
  FeatureChannels components, fourth;
  components.SetVectorImage(vector);
  fourth.Set4DImage(volumes);

  for (const FeatureChannels * channels : { &list, &components, &fourth })
  {
    ASSERT_EQ(channels->NumberOfChannels(), 2u);
    EXPECT_EQ(std::vector<size_t>(channels->Size(), channels->Size() + 3), std::vector<size_t>({ 4, 3, 2 }));
    // One sample starts with five values and the other with none; both must end with exactly one
    // value per channel.
    std::vector<SamplePrototype> samples = { Sample(3, { 3, 1, 0 }), Sample(-1, { 1, 2, 1 }, {}) };
    EXPECT_EQ(qel::ResampleSamples(*channels, samples), 2u);
    EXPECT_EQ(samples[0].values, std::vector<float>({ 310, 310 }));
    EXPECT_EQ(samples[1].values, std::vector<float>({ 121, 121 }));
    EXPECT_EQ(samples[0].label, 3);
    EXPECT_EQ(samples[1].index, (std::array<int, 3>{ { 1, 2, 1 } }));
  }
}

// Values truncated toward zero, without an integer conversion that could
// overflow, and never a negative zero.
TEST(MapResampling, TruncatesTowardZero)
{
  // 3e9 lies beyond a 32-bit int and -1e20 beyond a 64-bit one, so a cast through either type
  // could not return them unchanged.
  const float     values[] = { 2.7f, -2.7f, 0.4f, -0.4f, 3.99f, 3e9f, -1e20f };
  const float     expected[] = { 2.0f, -2.0f, 0.0f, 0.0f, 3.0f, 3e9f, -1e20f };
  FeatureChannels channels;
  // Each value fills a one-voxel image of its own, so channel k holds values[k] and a single
  // sample reads them all.
  for (float v : values)
  {
    auto image = FeatureChannels::ImageType::New();
    image->SetRegions(FeatureChannels::ImageType::RegionType(FeatureChannels::ImageType::SizeType{ { 1, 1, 1 } }));
    image->Allocate();
    image->FillBuffer(v);
    ASSERT_TRUE(channels.AddImage(image));
  }
  std::vector<SamplePrototype> samples = { Sample(0, { 0, 0, 0 }) };
  ASSERT_EQ(qel::ResampleSamples(channels, samples), 1u);
  ASSERT_EQ(samples[0].values.size(), std::size(values));
  for (size_t k = 0; k < std::size(values); ++k)
  {
    EXPECT_EQ(samples[0].values[k], expected[k]) << values[k];
    // Negative zero compares equal to zero, so the check above would accept it for -0.4; only the
    // sign bit tells them apart.
    EXPECT_FALSE(std::signbit(samples[0].values[k]) && samples[0].values[k] == 0.0f) << values[k];
  }
}

TEST(MapResampling, ImagesOfAnotherSizeAreRefused)
{
  FeatureChannels channels;
  ASSERT_TRUE(channels.AddImage(RampImage(0.0f)));
  EXPECT_FALSE(channels.AddImage(RampImage(0.0f, 1)));
  // A refused image leaves the channels already added as they were.
  EXPECT_EQ(channels.NumberOfChannels(), 1u);
}

// The first sample off the grid (a coordinate below 0 or not below the
// size) stops the resampling; the samples before it are done.
TEST(MapResampling, StopsAtTheFirstSampleOffTheGrid)
{
  FeatureChannels channels;
  ASSERT_TRUE(channels.AddImage(RampImage(0.0f)));
  // The first three indices equal the size along one axis, the last three are -1 along one axis.
  const std::array<int, 3> off[] = { { { 4, 0, 0 } },  { { 0, 3, 0 } },  { { 0, 0, 2 } },
                                     { { -1, 0, 0 } }, { { 0, -1, 0 } }, { { 0, 0, -1 } } };
  for (const auto & index : off)
  {
    // The last sample lies on the grid, so its untouched values show that the run stops at the bad
    // sample instead of skipping it.
    std::vector<SamplePrototype> samples = { Sample(0, { 3, 2, 1 }), Sample(0, index), Sample(0, { 0, 0, 0 }) };
    EXPECT_EQ(qel::ResampleSamples(channels, samples), 1u);
    EXPECT_EQ(samples[0].values, std::vector<float>({ 321 }));
    EXPECT_EQ(samples[2].values.size(), 5u);
  }
}

} // namespace
