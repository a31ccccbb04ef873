// The block-matching relabelling filter on small made-up images whose results
// follow from the rule by hand.

#include "itkModifySegmentationUsingNonDiffeomorphicMatchingImageFilter.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>

#include <itkImageRegionConstIteratorWithIndex.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

namespace
{

using ImageType = itk::Image<double, 3>;
using MaskType = itk::Image<unsigned char, 3>;
using IndexType = itk::Index<3>;
using FilterType = itk::ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter<ImageType, ImageType>;

// Three different extents, so a mix-up of two axes changes which voxels are read. Numbers further
// down depend on this size: the 11L that clamps x in the mask test and the 7 x 4 x 3 voxels
// counted in the shift test.
const itk::Size<3> Grid{ { 12, 10, 9 } };

template<class F>
ImageType::Pointer
Make(F && f, itk::Size<3> size = Grid)
{
  return qel::testing::MakeImage<ImageType>(size, std::forward<F>(f));
}

/** A random image of values in [0, 100), its own per seed. */
ImageType::Pointer
Random(unsigned int seed)
{
  // The engine is local, so a seed gives the same image at every call. The standard leaves the
  // algorithm of uniform_real_distribution to the library, so the tests compare images with each
  // other and not with stored values.
  std::mt19937                           engine(seed);
  std::uniform_real_distribution<double> value(0.0, 100.0);
  return Make([&](const IndexType &) { return value(engine); });
}

/** Labels that differ at every voxel: 1000 z + 100 y + x. */
const auto Labels = Make([](const IndexType & i) { return 1000.0 * i[2] + 100.0 * i[1] + i[0]; });

// Smart pointers, because the filter that made the two images is destroyed when Match returns.
struct Matched
{
  ImageType::Pointer result;
  ImageType::Pointer labels;
};

// One half size serves all three axes, and a half size h spans 2h + 1 voxels: the defaults compare
// blocks of 5 x 5 x 5 = 125 voxels. The filter's inputs are target 0, segmentation 1 and atlas 2,
// which is not the order of the parameters.
Matched
Match(const ImageType * target, const ImageType * atlas, int search = 2, int block = 2, MaskType * mask = nullptr,
      unsigned int threads = 1, const ImageType * segmentation = Labels)
{
  auto filter = FilterType::New();
  filter->SetInput(0, target);
  filter->SetInput(1, segmentation);
  filter->SetInput(2, atlas);
  if (mask)
  {
    filter->SetComputationMask(mask);
  }
  filter->SetBlockHalfSizeX(block);
  filter->SetBlockHalfSizeY(block);
  filter->SetBlockHalfSizeZ(block);
  filter->SetSearchHalfSizeX(search);
  filter->SetSearchHalfSizeY(search);
  filter->SetSearchHalfSizeZ(search);
  filter->SetNumberOfWorkUnits(threads);
  filter->Update();
  return { filter->GetOutput(), filter->GetLabelMap() };
}

/** Calls check(index, result, label) at every voxel. */
void
ForEachVoxel(const Matched & run, const std::function<void(const IndexType &, double, double)> & check)
{
  // The label map is read at the result's indices, so it has to cover the result's buffered
  // region.
  for (itk::ImageRegionConstIteratorWithIndex<ImageType> it(run.result, run.result->GetBufferedRegion()); !it.IsAtEnd();
       ++it)
  {
    check(it.GetIndex(), it.Get(), run.labels->GetPixel(it.GetIndex()));
  }
}

TEST(BlockMatching, AShiftedAtlasIsFoundAwayFromTheBorder)
{
  // target(v) = atlas(v + d): the atlas block at v + d is the target block,
  // wherever neither reaches past the grid.
  const auto           atlas = Random(1);
  // No component exceeds the search half size of 2, and y and z sit right at it. A larger one
  // would put the true match outside the search window.
  const itk::Offset<3> d{ { 1, -2, 2 } };
  // Where v + d lies beyond the grid the target takes its nearest voxel.
  const auto target = Make(
    [&](const IndexType & i)
    {
      IndexType j = i + d;
      for (unsigned int a = 0; a < 3; ++a)
      {
        // With d = (1, -2, 2), the voxel (11, 0, 8) maps to (12, -2, 10) and is clamped to (11, 0,
        // 8). The cast makes both arguments signed and of one type, as std::min requires.
        j[a] = std::min(std::max(j[a], 0L), static_cast<long>(Grid[a]) - 1);
      }
      return atlas->GetPixel(j);
    });
  const Matched run = Match(target, atlas);
  // Counted so that the test fails if the condition below lets through too few voxels, or none.
  unsigned int  checked = 0;
  ForEachVoxel(run,
               [&](const IndexType & i, double result, double label)
               {
                 bool inside = true;
                 for (unsigned int a = 0; a < 3; ++a)
                 {
                   // Both the target block and the block moved by d must fit. For y, d = -2
                   // demands i - 4 >= 0 and i + 2 < 10, so 4 .. 7; for z, d = 2 demands i - 2 >= 0
                   // and i + 4 < 9, so 2 .. 4.
                   inside = inside && i[a] - 2 + std::min(0L, d[a]) >= 0 &&
                            i[a] + 2 + std::max(0L, d[a]) < static_cast<long>(Grid[a]);
                 }
                 if (inside)
                 {
                   // A correlation of 1 within rounding of sums of 125 products.
                   EXPECT_NEAR(result, 1.0, 1e-12) << i;
                   // Labels are whole numbers up to 8911, exact in a double and different at every
                   // voxel, so equality pins the match to a single atlas voxel.
                   EXPECT_EQ(label, Labels->GetPixel(i + d)) << i;
                   ++checked;
                 }
                 // Checked at border voxels too and without a tolerance: rounding must not push a
                 // correlation past 1 in magnitude.
                 EXPECT_GE(result, -1.0) << i;
                 EXPECT_LE(result, 1.0) << i;
               });
  // x 2 .. 8, y 4 .. 7, z 2 .. 4.
  EXPECT_EQ(checked, 7u * 4u * 3u);
}

TEST(BlockMatching, HandCases)
{
  const auto atlas = Random(2);
  // A constant block has variance 0, which leaves its correlation as 0 / 0. The first two cases
  // fix the outcome for either side being flat: result 1 and the voxel's own label.
  const auto flat = Make([](const IndexType &) { return 7.5; });
  // Constant along x: the blocks at offsets (p, 0, 0) are all the target's.
  const auto alongX = Make([&](const IndexType & i) { return atlas->GetPixel({ { 0, i[1], i[2] } }); });
  // A negative slope gives a correlation of -1 with the atlas block at the same place. With a
  // search half size of 0 that is the sole candidate, so a negative value has to be accepted as
  // the maximum.
  const auto linear = Make([&](const IndexType & i) { return 3.0 - 2.0 * atlas->GetPixel(i); });
  struct Case
  {
    const char *                             what;
    const ImageType *                        target;
    const ImageType *                        atlas;
    int                                      search;
    std::function<double(const IndexType &)> result;
    std::function<double(const IndexType &)> label;
  } cases[] = {
    { "a flat target block keeps its own label", flat, atlas, 2, [](const IndexType &) { return 1.0; },
      [](const IndexType & i) { return Labels->GetPixel(i); } },
    { "flat atlas blocks keep the own label", atlas, flat, 2, [](const IndexType &) { return 1.0; },
      [](const IndexType & i) { return Labels->GetPixel(i); } },
    { "search half sizes 0: the correlation at the voxel", linear, atlas, 0, [](const IndexType &) { return -1.0; },
      [](const IndexType & i) { return Labels->GetPixel(i); } },
    // Equal correlations of 1 at offsets (-2 .. 2, 0, 0): the first in search order, x offset -2.
    { "the first maximum in search order", alongX, alongX, 2, [](const IndexType &) { return 1.0; },
      [](const IndexType & i) {
        // Offset -2 takes x = 5 to 3. At x = 1 it would lead to -1, off the grid, so the first
        // candidate inside is x = 0.
        return Labels->GetPixel({ { std::max(0L, i[0] - 2), i[1], i[2] } });
      } },
  };
  for (const Case & c : cases)
  {
    const Matched run = Match(c.target, c.atlas, c.search);
    // A failing ASSERT leaves just the lambda, so the walk goes on and reports further voxels.
    ForEachVoxel(run,
                 [&](const IndexType & i, double result, double label)
                 {
                   // Correlations of exact linear relations within rounding.
                   ASSERT_NEAR(result, c.result(i), 1e-12) << c.what << " at " << i;
                   ASSERT_EQ(label, c.label(i)) << c.what << " at " << i;
                 });
  }
}

TEST(BlockMatching, MaskInsideAndOutsideItsBox)
{
  // Two mask voxels: box x 2..5, y 3..4, z 4. The atlas moved one voxel along
  // x (the last plane repeated) moves every label.
  const auto atlas = Random(3);
  const auto target = Make(
    [&](const IndexType & i) {
      // 11 is the last x index of Grid; x = 11 therefore repeats the value of x = 10.
      return atlas->GetPixel({ { std::min(i[0] + 1, 11L), i[1], i[2] } });
    });
  const auto mask = qel::testing::MakeImage<MaskType>(
    Grid,
    [](const IndexType & i) { return i[2] == 4 && ((i[0] == 2 && i[1] == 3) || (i[0] == 5 && i[1] == 4)) ? 1 : 0; });
  const Matched run = Match(target, atlas, 2, 2, mask);
  ForEachVoxel(run,
               [&](const IndexType & i, double result, double label)
               {
                 const bool           inMask = mask->GetPixel(i) != 0;
                 // The box has 4 x 2 x 1 = 8 voxels, of which two are in the mask. The other six
                 // tell a voxel skipped inside the box from one outside it.
                 const bool           inBox = i[0] >= 2 && i[0] <= 5 && i[1] >= 3 && i[1] <= 4 && i[2] == 4;
                 const itk::Offset<3> one{ { 1, 0, 0 } };
                 // The mask voxels take the label one voxel along x; the rest keep the segmentation's.
                 EXPECT_EQ(label, Labels->GetPixel(inMask ? i + one : i)) << i;
                 if (inMask)
                 {
                   EXPECT_NEAR(result, 1.0, 1e-12) << i;
                 }
                 else
                 {
                   // Compared exactly, since these are fixed values and not computed correlations:
                   // 1 in the box off the mask, 0 beyond the box.
                   EXPECT_EQ(result, inBox ? 1.0 : 0.0) << i;
                 }
               });
}

TEST(BlockMatching, ThreadCountsGiveOneResult)
{
  const auto target = Random(4);
  const auto atlas = Random(5);
  // In each row of 12 voxels along x, four sums are multiples of 3, so 8 of 12 voxels are in the
  // mask. Its box is still the whole grid.
  const auto mask =
    qel::testing::MakeImage<MaskType>(Grid, [](const IndexType & i) { return (i[0] + i[1] * i[2]) % 3 ? 1 : 0; });
  const Matched one = Match(target, atlas, 2, 1, mask, 1);
  // 16 threads outnumber the voxels along any axis, which covers a split with more workers than
  // slices.
  for (unsigned int threads : { 2u, 3u, 16u })
  {
    const Matched many = Match(target, atlas, 2, 1, mask, threads);
    const auto    n = Grid[0] * Grid[1] * Grid[2];
    // No tolerance: a sum whose order of additions depended on the split could differ in the last
    // bits and fail here.
    EXPECT_TRUE(
      std::equal(one.result->GetBufferPointer(), one.result->GetBufferPointer() + n, many.result->GetBufferPointer()))
      << threads;
    EXPECT_TRUE(
      std::equal(one.labels->GetBufferPointer(), one.labels->GetBufferPointer() + n, many.labels->GetBufferPointer()))
      << threads;
  }
}

TEST(BlockMatching, Refusals)
{
  const auto atlas = Random(6);
  // One plane shorter in z than Grid, otherwise a valid image.
  const auto other = Make([](const IndexType &) { return 1.0; }, { { 12, 10, 8 } });
  const auto emptyMask = qel::testing::MakeImage<MaskType>(Grid, [](const IndexType &) { return 0; });
  struct Case
  {
    const char *      what;
    const ImageType * atlas;
    int               search;
    MaskType *        mask;
    const char *      message;
  } cases[] = {
    { "a negative half size", atlas, -1, nullptr, "must not be negative (-1)" },
    { "an atlas on another grid", other, 1, nullptr, "The atlas image is not on the grid of the target image" },
    { "an empty mask", atlas, 1, emptyMask, "" },
  };
  for (const Case & c : cases)
  {
    // The atlas doubles as the target, so in each case the half size, the second image or the mask
    // is the one thing out of order.
    const std::string description =
      qel::testing::ExceptionDescription([&] { Match(atlas, c.atlas, c.search, 1, c.mask); });
    EXPECT_NE(description, "(no exception)") << c.what;
    EXPECT_NE(description.find(c.message), std::string::npos) << c.what << ": " << description;
  }
  EXPECT_STREQ(FilterType::New()->GetNameOfClass(), "ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter");
  // The label map is null until the filter has run, which is why Match fetches it after Update.
  EXPECT_EQ(FilterType::New()->GetLabelMap(), nullptr);
}

} // namespace
