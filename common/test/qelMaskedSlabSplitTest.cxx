/*
 * Checks how a masked image region is cut into slabs of consecutive slices with similar numbers of
 * mask voxels, and how work is then run on those slabs. The first tests feed per-slice counts
 * straight to the splitting rules. Later ones go through real masks, then through the drivers that
 * call a function per slab, slice, task or rater range, where atomics and locked sets record what
 * ran. The bounding box tests cover the step that finds the region to split. Tests that lower
 * ITK's global thread maximum hold an object that puts it back when the test ends.
 */
#include "qelMaskedSlabSplit.h"
#include "qelTestUtils.h"

#include <itkImageRegionConstIterator.h>
#include <itkMultiThreaderBase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{

using Mask3 = qel::MaskImage<3>;
using Region3 = itk::ImageRegion<3>;
constexpr std::uint32_t None = std::numeric_limits<std::uint32_t>::max(); // end of an empty slab at slice 0

struct Slab
{
  // Both bounds are inclusive slice numbers. An empty slab is written with its end one below its
  // start, so { 5, 4 } holds nothing, and at slice 0 the end wraps round to None.
  std::uint32_t start;
  std::uint32_t end;
  bool
  operator==(const Slab & o) const
  {
    return start == o.start && end == o.end;
  }
};

std::ostream &
operator<<(std::ostream & os, const Slab & s)
{
  // The end goes through a signed 32-bit type so that None prints as -1 and not as 4294967295; an
  // empty slab at slice 0 shows as "0--1" in a failure message.
  return os << s.start << "-" << static_cast<std::int64_t>(static_cast<std::int32_t>(s.end));
}

std::vector<Slab>
slabsOf(const std::vector<std::uint32_t> & starts, const std::vector<std::uint32_t> & ends)
{
  // A difference in length is reported here, and the loop below stops at the shorter list, so the
  // comparison in the caller still runs without reading past either vector. It has to be an EXPECT
  // because an ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(starts.size(), ends.size());
  std::vector<Slab> slabs;
  for (std::size_t k = 0; k < starts.size() && k < ends.size(); ++k)
  {
    slabs.push_back({ starts[k], ends[k] });
  }
  return slabs;
}

// Slab boundaries worked out by hand from the per-slice counts of mask voxels.
struct SplitCase
{
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits or underscores, as GoogleTest demands.
  const char *               name;
  std::vector<std::uint64_t> counts;
  // Number of the slice that counts[0] belongs to; the expected slabs use numbers counted from
  // here, not positions in counts.
  std::uint32_t              first;
  unsigned int               threads;
  std::vector<Slab>          balanced; // BalancedSlabPolicy
  std::vector<Slab>          lesion;   // LesionSlabPolicy
};

// Lets GoogleTest print a failing case by its name instead of as raw bytes.
std::ostream &
operator<<(std::ostream & os, const SplitCase & c)
{
  return os << c.name;
}

// The target in these cases is the sum of the counts divided by the threads, rounded down. In the
// first case it is 1000 / 3 = 333: slices 0 to 2 give 300 and slice 3 would make 400. Since 33
// below is nearer than 67 above, slice 3 moves on and its 100 voxels start the count of the second
// slab, which closes in the same way after slice 5. The last slab takes what remains. The two
// policies differ where a slab would be left without voxels: the lesion form allows that, the
// balanced form keeps the slice.
const SplitCase splitCases[] = {
  // Target 333: counts 300, 300, 400.
  { "TenSlicesOfHundredThreeThreads",
    std::vector<std::uint64_t>(10, 100),
    0,
    3,
    { { 0, 2 }, { 3, 5 }, { 6, 9 } },
    { { 0, 2 }, { 3, 5 }, { 6, 9 } } },
  // Target 25: the second slab reaches the end below the target. The lesion
  // form gives slice 0 (97 > 2 x 25) away, leaving slab 0 empty, and keeps
  // four slabs, the last one empty past the end.
  { "NinetySevenOneOneOneFourThreads",
    { 97, 1, 1, 1 },
    0,
    4,
    { { 0, 0 }, { 1, 3 } },
    { { 0, None }, { 0, 0 }, { 1, 3 }, { 4, 3 } } },
  // Target 363.
  { "LargeFirstSliceThreeThreads",
    { 1000, 10, 10, 10, 10, 10, 10, 10, 10, 10 },
    0,
    3,
    { { 0, 0 }, { 1, 9 } },
    { { 0, None }, { 0, 0 }, { 1, 9 } } },
  // Fewer mask voxels than threads: target 0; every slab but the last empty.
  { "TargetZero",
    { 0, 0, 1, 0, 0 },
    0,
    3,
    { { 0, None }, { 0, None }, { 0, 4 } },
    { { 0, None }, { 0, None }, { 0, 4 } } },
  { "TargetZeroFromSliceFive", { 0, 1, 0 }, 5, 2, { { 5, 4 }, { 5, 7 } }, { { 5, 4 }, { 5, 7 } } },
  // All voxels in the last slice (target 16): one slab, one thread.
  { "AllInLastSlice", { 0, 0, 0, 0, 50 }, 0, 3, { { 0, 4 } }, { { 0, 3 }, { 4, 4 }, { 5, 4 } } },
  // Fewer slices than threads: one slab per slice, numbered from the first.
  { "RegionFromSliceTen",
    { 5, 5, 5 },
    10,
    4,
    { { 10, 10 }, { 11, 11 }, { 12, 12 } },
    { { 10, 10 }, { 11, 11 }, { 12, 12 } } },
  { "OneThread", { 1, 2, 3, 4 }, 7, 1, { { 7, 10 } }, { { 7, 10 } } },
  { "ZeroThreadsIsOne", { 1, 2, 3, 4 }, 0, 0, { { 0, 3 } }, { { 0, 3 } } },
  // Target 183: the first slice alone exceeds it and forms a slab.
  { "FirstSliceAboveTarget",
    { 500, 10, 10, 10, 10, 10 },
    0,
    3,
    { { 0, 0 }, { 1, 5 } },
    { { 0, None }, { 0, 0 }, { 1, 5 } } },
  // Target 50: 45 before slice 2, 85 with it; 5 below is nearer than 35 above.
  { "BoundarySliceMoves", { 20, 25, 40, 15 }, 0, 2, { { 0, 1 }, { 2, 3 } }, { { 0, 1 }, { 2, 3 } } },
  // Target 30: 20 before slice 1, 40 with it; a tie keeps the slice.
  { "BoundaryTieKeepsSlice", { 20, 20, 20 }, 0, 2, { { 0, 1 }, { 2, 2 } }, { { 0, 1 }, { 2, 2 } } },
  // Target 133: empty slices belong to the slab that reaches them; two
  // boundary slices move on, the second slab starting with a carried count.
  { "EmptySlicesAndCarry",
    { 100, 0, 100, 0, 100, 100 },
    0,
    3,
    { { 0, 1 }, { 2, 3 }, { 4, 5 } },
    { { 0, 1 }, { 2, 3 }, { 4, 5 } } },
};

class SlabSplitTable : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(SlabSplitTable, MatchesHandWorkedSlabs)
{
  const SplitCase &          c = GetParam();
  // The vectors start with a wrong entry, and the second call gets them still holding the first
  // call's slabs. A split that appended to its output instead of replacing it would fail both
  // comparisons.
  std::vector<std::uint32_t> starts{ 99 }, ends{ 99 }; // cleared first
  qel::SplitSlices(c.counts, c.first, c.threads, qel::BalancedSlabPolicy::Rule, starts, ends);
  EXPECT_EQ(slabsOf(starts, ends), c.balanced);
  qel::SplitSlices(c.counts, c.first, c.threads, qel::LesionSlabPolicy::Rule, starts, ends);
  EXPECT_EQ(slabsOf(starts, ends), c.lesion);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlabSplitTable, ::testing::ValuesIn(splitCases),
                         [](const auto & info) { return std::string(info.param.name); });

// Slabs are contiguous, in order, cover the region and never exceed the threads.
TEST(SlabSplit, SlabsTileTheRegion)
{
  // Runs of empty slices, one dominant slice and uneven counts bring out the different ways a slab
  // can close. The sum is 82, so the target falls from 82 with one thread to 4 with twenty, which
  // is also more threads than the 15 slices.
  const std::vector<std::uint64_t> counts{ 3, 0, 7, 7, 1, 0, 0, 12, 5, 9, 2, 2, 30, 0, 4 };
  for (const auto & rule : { qel::BalancedSlabPolicy::Rule, qel::LesionSlabPolicy::Rule })
  {
    for (unsigned int threads = 1; threads <= 20; ++threads)
    {
      std::vector<std::uint32_t> starts, ends;
      qel::SplitSlices(counts, 4, threads, rule, starts, ends);
      // This stops the test on an empty result, because front() and back() below need at least one
      // slab.
      ASSERT_FALSE(starts.empty());
      EXPECT_LE(starts.size(), threads);
      EXPECT_EQ(starts.front(), 4u);
      // The region starts at slice 4 and has 15 slices, so the last end must be 18, also when the
      // last slab is an empty one.
      EXPECT_EQ(ends.back(), 4u + counts.size() - 1);
      for (std::size_t k = 0; k + 1 < starts.size(); ++k)
      {
        // The rule holds for empty slabs too, since their end is one below their start: the next
        // slab then begins at the same slice. For an empty slab at slice 0 the unsigned sum None +
        // 1 wraps to 0, so the relation would still hold there.
        EXPECT_EQ(starts[k + 1], ends[k] + 1) << threads << " threads, slab " << k;
      }
    }
  }
}

Mask3::Pointer
maskOf(const Mask3::SizeType & size, const std::function<bool(const Mask3::IndexType &)> & on)
{
  // The yes or no answer becomes exactly 1 or 0, which lets the tests work out voxel counts by
  // hand and lets the driver tests add up mask values.
  return qel::testing::MakeImage<Mask3>(size,
                                        [&on](const auto & i) { return static_cast<unsigned char>(on(i) ? 1 : 0); });
}

TEST(SlabSplit, ImageSlabsAlongZ)
{
  // Ten slices of 100 mask voxels (10 x 10), three threads.
  auto mask = maskOf({ { 10, 10, 10 } }, [](const auto &) { return true; });
  auto split = qel::SplitIntoSlabs<3>(mask, mask->GetLargestPossibleRegion(), 3);
  // Axis 2 is z. Slabs are cut along the last axis that can be divided, which keeps each slab one
  // contiguous run of voxels in image memory.
  EXPECT_EQ(split.Axis, 2u);
  ASSERT_EQ(split.GetNumberOfSlabs(), 3u);
  EXPECT_EQ(slabsOf(split.Starts, split.Ends), (std::vector<Slab>{ { 0, 2 }, { 3, 5 }, { 6, 9 } }));
  // The slab keeps the full x and y extent. Its z size is end minus start plus one, here 9 - 6 + 1
  // = 4.
  EXPECT_EQ(split.GetSlab(2), Region3({ { 0, 0, 6 } }, { { 10, 10, 4 } }));
}

TEST(SlabSplit, ImageSlabsCountOnlyMaskVoxels)
{
  // Slice z holds z + 1 mask voxels along x: counts 1, 2, 3, 4; target 5.
  auto mask = maskOf({ { 8, 3, 4 } }, [](const auto & i) { return i[1] == 1 && i[0] <= i[2]; });
  // The running count is 1, 3, 6. Slice 2 brings it from 2 below the target of 5 to 1 above, so
  // the slice stays in the first slab. Counting all 24 voxels of each slice instead would give two
  // slabs of two slices.
  auto split = qel::SplitIntoSlabs<3>(mask, mask->GetLargestPossibleRegion(), 2);
  EXPECT_EQ(slabsOf(split.Starts, split.Ends), (std::vector<Slab>{ { 0, 2 }, { 3, 3 } }));
}

TEST(SlabSplit, RegionFromSliceTenKeepsItsSliceNumbers)
{
  auto          mask = maskOf({ { 4, 4, 13 } }, [](const auto &) { return true; });
  // The region is smaller than the mask in x and starts at slice 10, so both offsets have to
  // survive the split: the slab bounds are image slice numbers, and GetSlab must return x starting
  // at 1.
  const Region3 region({ { 1, 0, 10 } }, { { 2, 4, 3 } });
  auto          split = qel::SplitIntoSlabs<3>(mask, region, 4);
  EXPECT_EQ(slabsOf(split.Starts, split.Ends), (std::vector<Slab>{ { 10, 10 }, { 11, 11 }, { 12, 12 } }));
  EXPECT_EQ(split.GetSlab(1), Region3({ { 1, 0, 11 } }, { { 2, 4, 1 } }));
}

TEST(SlabSplit, SingleSliceRegionSplitsAlongY)
{
  // With one slice in z there is nothing to divide there, so the split moves to y. Each row has 3
  // voxels and the target is 18 / 2 = 9, which three rows reach exactly.
  auto mask = maskOf({ { 3, 6, 1 } }, [](const auto &) { return true; });
  auto split = qel::SplitIntoSlabs<3>(mask, mask->GetLargestPossibleRegion(), 2);
  EXPECT_EQ(split.Axis, 1u);
  EXPECT_EQ(slabsOf(split.Starts, split.Ends), (std::vector<Slab>{ { 0, 2 }, { 3, 5 } }));
  EXPECT_EQ(split.GetSlab(1), Region3({ { 0, 3, 0 } }, { { 3, 3, 1 } }));
}

TEST(SlabSplit, TwoDimensionalRegionsSplitIntoRows)
{
  using Mask2 = qel::MaskImage<2>;
  auto mask = Mask2::New();
  mask->SetRegions(Mask2::SizeType{ { 5, 4 } });
  mask->Allocate();
  mask->FillBuffer(1);
  // The policy is a template argument here. Rows of 5 voxels and a target of 20 / 2 = 10 close the
  // first slab after two rows.
  auto split = qel::SplitIntoSlabs<2, qel::LesionSlabPolicy>(mask, mask->GetLargestPossibleRegion(), 2);
  EXPECT_EQ(split.Axis, 1u);
  EXPECT_EQ(slabsOf(split.Starts, split.Ends), (std::vector<Slab>{ { 0, 1 }, { 2, 3 } }));
  // A two-dimensional region with a single row still reports axis 1; the split does not fall back
  // to x.
  EXPECT_EQ(qel::SlabSplitAxis(itk::ImageRegion<2>(itk::Size<2>{ { 5, 1 } })), 1u);
}

// The lesion filters' example: a first slice of 1000 voxels, nine of 10.
TEST(SlabSplit, LesionPolicyEmptySlabAtSliceZeroHasNoSlices)
{
  // Slice 0 is filled, 100 x 10 voxels, and each other slice has ten voxels in its first row. The
  // target is 1090 / 3 = 363, and 1000 is more than twice that, so the lesion rule leaves slab 0
  // empty and puts slice 0 in slab 1.
  auto mask = maskOf({ { 100, 10, 10 } }, [](const auto & i) { return i[2] == 0 || (i[1] == 0 && i[0] < 10); });
  auto split = qel::SplitIntoSlabs<3, qel::LesionSlabPolicy>(mask, mask->GetLargestPossibleRegion(), 3);
  EXPECT_EQ(slabsOf(split.Starts, split.Ends), (std::vector<Slab>{ { 0, None }, { 0, 0 }, { 1, 9 } }));
  // The end of this slab is the largest 32-bit number, so a slice count worked out in a wider type
  // would come out huge. It must be zero, and the slab's region must hold no pixel, or a worker
  // would walk outside the image.
  EXPECT_EQ(split.GetNumberOfSlices(0), 0u);
  EXPECT_EQ(split.GetSlab(0).GetNumberOfPixels(), 0u);
  EXPECT_EQ(split.GetSlab(1).GetSize(2), 1u);
}

TEST(SlabSplit, MaskThatDoesNotHoldTheRegionIsRefused)
{
  auto mask = maskOf({ { 4, 4, 4 } }, [](const auto &) { return true; });
  EXPECT_NE(qel::testing::ExceptionDescription(
              [&] {
                // The region covers slices 2 to 4 while the mask ends at slice 3. Counting mask
                // voxels there would read outside the buffer, so the call has to throw before it
                // counts.
                qel::SplitIntoSlabs<3>(mask, Region3({ { 0, 0, 2 } }, { { 4, 4, 3 } }), 2);
              })
              .find("does not hold the computation region"),
            std::string::npos);
  // One thread needs no count and no mask voxel.
  EXPECT_EQ(qel::SplitIntoSlabs<3>(mask, Region3({ { 0, 0, 2 } }, { { 4, 4, 3 } }), 1).GetNumberOfSlabs(), 1u);
}

TEST(SlabSplit, NegativeSliceNumbersAreRefused)
{
  auto mask = maskOf({ { 2, 2, 2 } }, [](const auto &) { return true; });
  EXPECT_NE(qel::testing::ExceptionDescription(
              [&] {
                // Slab bounds are unsigned 32-bit numbers and cannot hold slice -1. This region
                // also lies partly outside the mask, so the text checked shows that the numbering
                // is what gets reported.
                qel::SplitIntoSlabs<3>(mask, Region3({ { 0, 0, -1 } }, { { 2, 2, 2 } }), 2);
              })
              .find("slices must be numbered"),
            std::string::npos);
}

TEST(MaskBoundingBox, SpansTheNonZeroVoxels)
{
  auto mask = maskOf({ { 9, 8, 7 } },
                     [](const auto & i)
                     {
                       return (i[0] == 2 && i[1] == 5 && i[2] == 1) || (i[0] == 6 && i[1] == 3 && i[2] == 4) ||
                              (i[0] == 4 && i[1] == 4 && i[2] == 2);
                     });
  // Each limit comes from a different place: x runs from 2 to 6, y from 3 to 5 and z from 1 to 4,
  // which gives the size 5 x 3 x 4. No set voxel sits on a corner of the box, so the axes have to
  // be tracked separately.
  EXPECT_EQ(qel::ComputeMaskBoundingBox<3>(mask), Region3({ { 2, 3, 1 } }, { { 5, 3, 4 } }));
  // One voxel in the far corner of the image checks both the upper limits and that a size is the
  // difference of the limits plus one.
  auto one = maskOf({ { 9, 8, 7 } }, [](const auto & i) { return i[0] == 8 && i[1] == 7 && i[2] == 6; });
  EXPECT_EQ(qel::ComputeMaskBoundingBox<3>(one), Region3({ { 8, 7, 6 } }, { { 1, 1, 1 } }));
}

TEST(MaskBoundingBox, EveryThreadCountFindsTheSameBox)
{
  // Voxels in the first and last slice only, in one middle slice only, and in
  // slices that not every part of 3 or 8 threads holds.
  struct Case
  {
    std::function<bool(const itk::Index<3> &)> set;
    Region3                                    box;
  };
  const Case cases[] = {
    { [](const auto & i) { return (i[2] == 0 && i[0] == 4) || (i[2] == 6 && i[1] == 1 && i[0] == 7); },
      Region3({ { 4, 0, 0 } }, { { 4, 8, 7 } }) },
    { [](const auto & i) { return i[2] == 3 && i[1] == 5 && i[0] >= 2 && i[0] <= 3; },
      Region3({ { 2, 5, 3 } }, { { 2, 1, 1 } }) },
    { [](const auto & i) { return (i[2] == 1 && i[1] == 7 && i[0] == 0) || (i[2] == 2 && i[1] == 0 && i[0] == 8); },
      Region3({ { 0, 0, 1 } }, { { 9, 8, 2 } }) },
  };
  for (const Case & c : cases)
  {
    auto mask = maskOf({ { 9, 8, 7 } }, c.set);
    // The mask has seven slices, so 8 and 20 ask for more threads than there are slices, and 0
    // must work as well. A thread whose slices hold no mask voxel must leave the merged box
    // unchanged.
    for (unsigned int threads : { 0u, 1u, 2u, 3u, 7u, 8u, 20u })
    {
      EXPECT_EQ(qel::ComputeMaskBoundingBox<3>(mask, threads), c.box) << threads << " threads";
    }
  }
}

TEST(MaskBoundingBox, EmptyMaskIsAnError)
{
  auto mask = maskOf({ { 3, 3, 3 } }, [](const auto &) { return false; });
  // Run on one thread and on several, since with several each part finds nothing and the error can
  // be raised just once the parts are put together.
  for (unsigned int threads : { 1u, 4u })
  {
    EXPECT_NE(
      qel::testing::ExceptionDescription([&] { qel::ComputeMaskBoundingBox<3>(mask, threads); }).find("no voxel"),
      std::string::npos);
  }
}

TEST(MaskBoundingBox, FilledMaskTakesTheReferenceGrid)
{
  using Image = itk::Image<float, 3>;
  // The reference gets a grid but no pixel buffer, so building the mask may use its geometry and
  // nothing else.
  auto reference = Image::New();
  reference->SetRegions(Image::SizeType{ { 4, 3, 2 } });
  const double spacing[3] = { 1.5, 2.0, 3.0 };
  const double origin[3] = { -1.0, 2.0, 5.0 };
  reference->SetSpacing(spacing);
  reference->SetOrigin(origin);
  Image::DirectionType direction;
  direction.Fill(0);
  // Swapping x and y gives a valid direction that differs from the default identity, so a mask
  // that failed to copy the direction would be noticed.
  direction(0, 1) = direction(1, 0) = direction(2, 2) = 1;
  reference->SetDirection(direction);
  auto mask = qel::CreateFilledMask<3>(reference, 7);
  EXPECT_EQ(mask->GetLargestPossibleRegion(), reference->GetLargestPossibleRegion());
  EXPECT_EQ(mask->GetSpacing(), reference->GetSpacing());
  EXPECT_EQ(mask->GetOrigin(), reference->GetOrigin());
  EXPECT_EQ(mask->GetDirection(), reference->GetDirection());
  // The fill value is 7, and the box spans the whole image: a voxel counts as mask when it is not
  // zero, not just when it is 1.
  EXPECT_EQ(qel::ComputeMaskBoundingBox<3>(mask), reference->GetLargestPossibleRegion());
  EXPECT_EQ(mask->GetPixel({ { 3, 2, 1 } }), 7);
}

/** Lowers ITK's global thread maximum for the length of a test. */
class GlobalThreadMaximum
{
public:
  // The old maximum is read in the initializer, before the body replaces it; the other order would
  // save the lowered value.
  explicit GlobalThreadMaximum(unsigned int n)
    : m_Saved(itk::MultiThreaderBase::GetGlobalMaximumNumberOfThreads())
  {
    itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(n);
  }
  // Runs on every way out of the test, including the early return of a failed ASSERT, so that
  // later tests in the same process get the earlier maximum.
  ~GlobalThreadMaximum()
  {
    itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(m_Saved);
  }

private:
  unsigned int m_Saved;
};

// Every voxel of the region is visited once, whatever number of threads runs;
// per-slab sums merged in slab order equal one slab's walk.
void
expectEveryVoxelOnce(unsigned int threads, const qel::SlabSplit<3> & split, const Mask3 * mask)
{
  // Covers the whole mask and not just the split region, so that a visit outside the region shows
  // up as a count of 1 where 0 is expected.
  auto                visits = qel::testing::MakeImage<itk::Image<int, 3>>(mask->GetLargestPossibleRegion().GetSize(),
                                                            [](const auto &) { return 0; });
  // One element per slab: a worker writes to its own element without a lock, and the result does
  // not depend on which slab finishes first.
  std::vector<double> slabSums(split.GetNumberOfSlabs(), 0.0);
  // Atomics cannot be copied or moved, so the vector is built at its full size and must not grow.
  std::vector<std::atomic<unsigned>> calls(split.GetNumberOfSlabs());
  std::mutex                         lock;
  std::set<std::thread::id>          runners;
  qel::RunOnSlabs(split, threads,
                  [&](const Region3 & slab, unsigned int k)
                  {
                    ++calls[k];
                    {
                      // The set is shared by the workers and an insertion may rearrange it, so it
                      // needs the lock. The voxel loop below stays outside the lock and can run in
                      // parallel.
                      std::lock_guard<std::mutex> guard(lock);
                      runners.insert(std::this_thread::get_id());
                    }
                    itk::ImageRegionIterator<itk::Image<int, 3>> v(visits, slab);
                    itk::ImageRegionConstIterator<Mask3>         m(mask, slab);
                    // Both iterators walk the same slab in the same order, so one end test serves
                    // both. An empty slab ends at once and leaves its sum at zero.
                    for (; !v.IsAtEnd(); ++v, ++m)
                    {
                      v.Set(v.Get() + 1);
                      // 0.1 has no exact binary form, so the sum depends on the order and grouping
                      // of the additions. That is what gives the exact comparison at the end its
                      // force.
                      slabSums[k] += 0.1 * m.Get();
                    }
                  });
  for (unsigned int k = 0; k < split.GetNumberOfSlabs(); ++k)
  {
    EXPECT_EQ(calls[k], 1u) << "slab " << k;
  }
  EXPECT_LE(runners.size(), itk::MultiThreaderBase::GetGlobalMaximumNumberOfThreads());
  itk::ImageRegionConstIterator<itk::Image<int, 3>> v(visits, visits->GetLargestPossibleRegion());
  for (; !v.IsAtEnd(); ++v)
  {
    // A 0 inside the region means a voxel was skipped, a 2 means that slabs overlap or one ran
    // twice, and a 1 outside means a slab went too far.
    const int expected = split.Region.IsInside(v.GetIndex()) ? 1 : 0;
    ASSERT_EQ(v.Get(), expected) << v.GetIndex();
  }
  double merged = 0;
  for (const double s : slabSums)
  {
    merged += s;
  }
  double                               whole = 0;
  itk::ImageRegionConstIterator<Mask3> m(mask, split.Region);
  // One iterator runs on through the whole region without being reset. This works because the
  // slabs follow each other along the slowest axis, so the next pixels are always those of the
  // next slab. Summing per slab first repeats the grouping of the parallel run.
  for (unsigned int k = 0; k < split.GetNumberOfSlabs(); ++k)
  {
    double slab = 0;
    for (itk::SizeValueType n = split.GetSlab(k).GetNumberOfPixels(); n > 0; --n, ++m)
    {
      slab += 0.1 * m.Get();
    }
    whole += slab;
  }
  EXPECT_EQ(merged, whole); // bit-identical: same sums in the same order
}

TEST(SlabDriver, EverySlabOnceUnderLowerGlobalMaximum)
{
  auto                mask = maskOf({ { 6, 5, 24 } }, [](const auto & i) { return (i[0] + i[1] * i[2]) % 3 != 0; });
  GlobalThreadMaximum maximum(3);
  for (unsigned int threads : { 1u, 2u, 3u, 8u })
  {
    SCOPED_TRACE(threads);
    // The region leaves out two slices at each end of the mask, so the outside check in the helper
    // has voxels to look at.
    auto split = qel::SplitIntoSlabs<3>(mask, Region3({ { 0, 0, 2 } }, { { 6, 5, 20 } }), threads);
    // With 8 threads more slabs than the 3 units that run.
    EXPECT_GT(split.GetNumberOfSlabs(), threads == 8 ? 3u : threads - 1);
    expectEveryVoxelOnce(threads, split, mask);
    auto lesion = qel::SplitIntoSlabs<3, qel::LesionSlabPolicy>(mask, mask->GetLargestPossibleRegion(), threads);
    expectEveryVoxelOnce(threads, lesion, mask);
  }
}

TEST(SlabDriver, EmptySlabsAreVisitedWithoutVoxels)
{
  // Target 0: two empty slabs at slice 0, then the whole region.
  auto mask = maskOf({ { 3, 3, 5 } }, [](const auto & i) { return i[0] == 1 && i[1] == 1 && i[2] == 2; });
  // One mask voxel over three threads gives a target of 1 / 3 = 0, and each slab but the last
  // closes before it takes a slice. The driver must still call the function for those slabs, which
  // the call counts in the helper confirm.
  auto split = qel::SplitIntoSlabs<3>(mask, mask->GetLargestPossibleRegion(), 3);
  ASSERT_EQ(slabsOf(split.Starts, split.Ends), (std::vector<Slab>{ { 0, None }, { 0, None }, { 0, 4 } }));
  expectEveryVoxelOnce(3, split, mask);
}

TEST(SliceDriver, EverySliceOnceOnUnitsBelowTheThreadCount)
{
  auto                mask = maskOf({ { 4, 3, 12 } }, [](const auto & i) { return i[2] % 4 != 1; });
  GlobalThreadMaximum maximum(3);
  for (unsigned int threads : { 0u, 1u, 2u, 3u, 8u })
  {
    SCOPED_TRACE(threads);
    auto split = qel::SplitIntoSlabs<3>(mask, Region3({ { 0, 0, 2 } }, { { 4, 3, 9 } }), threads);
    auto visits = qel::testing::MakeImage<itk::Image<int, 3>>(mask->GetLargestPossibleRegion().GetSize(),
                                                              [](const auto &) { return 0; });
    std::atomic<unsigned int> badUnit{ 0 };
    qel::RunOnSlices(split, threads,
                     [&](const Region3 & slice, unsigned int unit)
                     {
                       // A caller may keep one scratch buffer per unit, so a unit number has to
                       // stay below the thread count, with 0 threads counting as one. The sum
                       // grows by 1 for each slice that breaks this rule or is not exactly one
                       // slice thick.
                       badUnit += unit >= std::max(1u, threads) || slice.GetSize(2) != 1;
                       for (itk::ImageRegionIterator<itk::Image<int, 3>> v(visits, slice); !v.IsAtEnd(); ++v)
                       {
                         v.Set(v.Get() + 1);
                       }
                     });
    EXPECT_EQ(badUnit, 0u);
    for (itk::ImageRegionConstIterator<itk::Image<int, 3>> v(visits, visits->GetLargestPossibleRegion()); !v.IsAtEnd();
         ++v)
    {
      ASSERT_EQ(v.Get(), split.Region.IsInside(v.GetIndex()) ? 1 : 0) << v.GetIndex();
    }
  }
}

TEST(SliceDriver, ErrorOfTheLowestFailedSliceReachesTheCaller)
{
  auto mask = maskOf({ { 2, 2, 8 } }, [](const auto &) { return true; });
  auto split = qel::SplitIntoSlabs<3>(mask, mask->GetLargestPossibleRegion(), 4);
  try
  {
    qel::RunOnSlices(split, 4,
                     [&](const Region3 & slice, unsigned int)
                     {
                       // Two slices fail, possibly on different threads and in either order of
                       // time. The caller must get the error of slice 3 each time, so that the
                       // message does not change from run to run.
                       if (slice.GetIndex(2) == 3 || slice.GetIndex(2) == 6)
                       {
                         throw std::runtime_error("slice " + std::to_string(slice.GetIndex(2)) + " failed");
                       }
                     });
    ADD_FAILURE() << "no error";
  }
  catch (const std::runtime_error & e)
  {
    EXPECT_STREQ(e.what(), "slice 3 failed");
  }
}

// The drivers' threads serve one call at a time: a call from inside a work
// unit, or from another thread meanwhile, runs on threads of its own. Many
// calls in a row, nested and from two threads, run every task once each time.
TEST(TaskDriver, NestedAndConcurrentCallsRunEveryTaskOnce)
{
  constexpr unsigned int Outer = 6;
  constexpr unsigned int Inner = 10;
  constexpr unsigned int Rounds = 40;
  auto                   calls = [&](std::vector<std::atomic<unsigned int>> & runs)
  {
    for (unsigned int round = 0; round < Rounds; ++round)
    {
      // The outer thread count goes from 1 to 5 with the round, so calls of different widths
      // follow one another on the same driver. Each outer task starts an inner call of its own,
      // and its counter is outer x 10 + inner: task 2 with inner 3 adds to element 23.
      qel::RunTasks(
        1 + round % 5, Outer,
        [&](unsigned int outer)
        { qel::RunTasksInTurn(3, Inner, [&](unsigned int inner, unsigned int) { ++runs[outer * Inner + inner]; }); });
    }
  };
  std::vector<std::atomic<unsigned int>> mine(Outer * Inner);
  std::vector<std::atomic<unsigned int>> theirs(Outer * Inner);
  // The second caller works on its own counters, so a task delivered to the wrong call would show
  // as one count too high and another too low.
  std::thread                            other([&] { calls(theirs); });
  calls(mine);
  // The join has to come before the counters are read, as the other thread may still be adding to
  // them.
  other.join();
  for (unsigned int i = 0; i < Outer * Inner; ++i)
  {
    EXPECT_EQ(mine[i], Rounds) << i;
    EXPECT_EQ(theirs[i], Rounds) << i;
  }
}

TEST(SlabDriver, SlabErrorReachesTheCaller)
{
  auto mask = maskOf({ { 2, 2, 8 } }, [](const auto &) { return true; });
  auto split = qel::SplitIntoSlabs<3>(mask, mask->GetLargestPossibleRegion(), 4);
  try
  {
    qel::RunOnSlabs(split, 4,
                    [&](const Region3 &, unsigned int k)
                    {
                      // Eight slices of four voxels make four slabs of two slices, so slab 2
                      // exists. The exception thrown on a worker must arrive in the calling thread
                      // with its type and text intact.
                      if (k == 2)
                      {
                        throw std::runtime_error("slab 2 failed");
                      }
                    });
    ADD_FAILURE() << "no error";
  }
  catch (const std::runtime_error & e)
  {
    EXPECT_STREQ(e.what(), "slab 2 failed");
  }
}

TEST(MaskedComputation, HoldsMaskRegionAndSlabs)
{
  qel::MaskedComputation<3> masked;
  EXPECT_NE(qel::testing::ExceptionDescription([&] { masked.InitializeRegionFromMask(); }).find("No computation mask"),
            std::string::npos);
  auto mask = maskOf({ { 4, 4, 12 } }, [](const auto & i) { return i[2] >= 2 && i[2] < 11 && i[0] > 0; });
  EXPECT_TRUE(masked.SetMask(mask));
  // Setting the same mask again returns false, which tells a caller that nothing changed.
  EXPECT_FALSE(masked.SetMask(mask));
  EXPECT_EQ(masked.InitializeRegionFromMask(), Region3({ { 1, 0, 2 } }, { { 3, 4, 9 } }));
  // The region has to be set from the mask before it is passed on here. It holds nine slices of 3
  // x 4 = 12 mask voxels, so the target is 108 / 3 = 36, or three slices per slab, starting at
  // slice 2.
  masked.InitializeSplit(masked.GetRegion(), 3);
  EXPECT_EQ(slabsOf(masked.GetSlabs().Starts, masked.GetSlabs().Ends),
            (std::vector<Slab>{ { 2, 4 }, { 5, 7 }, { 8, 10 } }));
  std::vector<itk::SizeValueType> pixels(3, 0);
  masked.Run(3, [&](const Region3 & slab, unsigned int k) { pixels[k] = slab.GetNumberOfPixels(); });
  EXPECT_EQ(pixels, (std::vector<itk::SizeValueType>{ 36, 36, 36 }));
}

// Raters floor(tR/T) .. min(R, floor((t+1)R/T)) - 1, worked out by hand.
TEST(RaterRanges, SplitRatersBetweenThreads)
{
  struct Case
  {
    // Each range is a first rater and an end that is not included, so the end of one range is the
    // start of the next.
    unsigned int                                       threads, raters;
    std::vector<std::pair<unsigned int, unsigned int>> ranges;
  };
  const Case cases[] = {
    { 2, 5, { { 0, 2 }, { 2, 5 } } }, { 8, 5, { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 5 } } },
    { 4, 1, { { 0, 1 } } },           { 3, 7, { { 0, 2 }, { 2, 4 }, { 4, 7 } } },
    { 0, 3, { { 0, 3 } } },           { 2, 0, {} },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.raters) + " raters");
    // The number of ranges is limited to the number of raters, 0 threads count as one, and no
    // raters give no range. With 3 threads and 7 raters the limits are 7/3 = 2, 14/3 = 4 and 7, so
    // the last range is the longest.
    const unsigned int T = qel::RaterThreadCount(c.threads, c.raters);
    ASSERT_EQ(T, c.ranges.size());
    for (unsigned int t = 0; t < T; ++t)
    {
      const qel::RaterRange r = qel::GetRaterRange(t, T, c.raters);
      EXPECT_EQ(std::make_pair(r.First, r.End), c.ranges[t]);
    }
  }
}

TEST(RaterRanges, EveryRaterOnceUnderLowerGlobalMaximum)
{
  GlobalThreadMaximum maximum(3);
  for (unsigned int threads : { 1u, 2u, 8u })
  {
    std::vector<std::atomic<unsigned int>>          seen(5);
    std::mutex                                      lock;
    std::set<std::pair<unsigned int, unsigned int>> ranges;
    qel::RunOnRaterRanges(threads, 5,
                          [&](unsigned int first, unsigned int end)
                          {
                            for (unsigned int r = first; r < end; ++r)
                            {
                              ++seen[r];
                            }
                            std::lock_guard<std::mutex> guard(lock);
                            ranges.emplace(first, end);
                          });
    for (unsigned int r = 0; r < 5; ++r)
    {
      EXPECT_EQ(seen[r], 1u) << threads << " threads, rater " << r;
    }
    // The set keeps distinct ranges, so its size shows that the division follows the requested
    // threads and not the lowered maximum: 8 threads and 5 raters still give five ranges on at
    // most three running threads.
    EXPECT_EQ(ranges.size(), std::min(threads, 5u));
  }
}

} // namespace
