#include "qelPriorityFlood.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

namespace
{

using WeightsImageType = qel::PriorityFlood::WeightsImageType;
constexpr float kFar = std::numeric_limits<float>::max();

// A class-probability image of the given size and spacing whose component c
// at voxel (x, y, z) is p(x, y, z, c).
WeightsImageType::Pointer
MakeWeights(const std::array<int, 3> & size, unsigned int classes, const std::array<double, 3> & spacing,
            const std::function<float(int, int, int, unsigned int)> & p)
{
  auto                       image = WeightsImageType::New();
  WeightsImageType::SizeType s = { { static_cast<itk::SizeValueType>(size[0]), static_cast<itk::SizeValueType>(size[1]),
                                     static_cast<itk::SizeValueType>(size[2]) } };
  image->SetRegions(WeightsImageType::RegionType(s));
  image->SetNumberOfComponentsPerPixel(classes);
  image->SetSpacing(spacing.data());
  image->Allocate();
  float * buffer = image->GetBufferPointer();
  for (int z = 0; z < size[2]; ++z)
  {
    for (int y = 0; y < size[1]; ++y)
    {
      for (int x = 0; x < size[0]; ++x)
      {
        for (unsigned int c = 0; c < classes; ++c)
        {
          *buffer++ = p(x, y, z, c);
        }
      }
    }
  }
  return image;
}

std::vector<SamplePrototype>
Seeds(const std::vector<std::pair<int, std::array<int, 3>>> & seeds)
{
  std::vector<SamplePrototype> samples;
  for (const auto & [label, index] : seeds)
  {
    SamplePrototype s;
    s.label = label;
    s.index = index;
    samples.push_back(s);
  }
  return samples;
}

std::vector<float>
Field(const qel::PriorityFlood::StateVector & state, float qel::PriorityFlood::VoxelState::*field)
{
  std::vector<float> out;
  for (const auto & v : state)
  {
    out.push_back(v.*field);
  }
  return out;
}

// One seed on a constant probability: every voxel is its own, at the
// city-block path length along the axes times the spacing (1, 2, 3).
TEST(PriorityFlood, OneSeedReachesEveryVoxelAtItsPathLength)
{
  const auto weights = MakeWeights({ 4, 3, 2 }, 2, { 1.0, 2.0, 3.0 }, [](int, int, int, unsigned) { return 0.5f; });
  const auto samples = Seeds({ { 1, { 1, 1, 0 } } });
  std::ostringstream messages;
  qel::PriorityFlood flood(weights, samples, messages);
  EXPECT_EQ(std::vector<float>(flood.Steps(), flood.Steps() + 6), std::vector<float>({ 1, 1, 2, 2, 3, 3 }));
  const auto state = flood.Run();
  ASSERT_EQ(state.size(), 24u);
  for (int z = 0, v = 0; z < 2; ++z)
  {
    for (int y = 0; y < 3; ++y)
    {
      for (int x = 0; x < 4; ++x, ++v)
      {
        EXPECT_EQ(state[v].index, 0.0f);
        EXPECT_EQ(state[v].distance, std::abs(x - 1) * 1.0f + std::abs(y - 1) * 2.0f + z * 3.0f) << x << y << z;
      }
    }
  }
  EXPECT_EQ(messages.str(), "");
}

struct FloodCase
{
  const char *                                    name;
  int                                             width; // a row of voxels along x
  std::function<float(int, int, int, unsigned)>   probability;
  std::vector<std::pair<int, std::array<int, 3>>> seeds;
  std::vector<float>                              index;
  std::vector<float>                              distance;
  std::vector<float>                              labels;
  const char *                                    messages;
};

void
PrintTo(const FloodCase & c, std::ostream * os)
{
  *os << c.name;
}

const FloodCase floodCases[] = {
  // Class 0 likely on the left, class 1 on the right: every record of 0.9
  // leaves before any of 0.1, so each seed takes its own half.
  { "HalvesOfOppositeProbability",
    6,
    [](int x, int, int, unsigned c) { return (x < 3) == (c == 0) ? 0.9f : 0.1f; },
    { { 0, { 0, 0, 0 } }, { 1, { 5, 0, 0 } } },
    { 0, 0, 0, 1, 1, 1 },
    { 0, 1, 2, 2, 1, 0 },
    { 0, 0, 0, 1, 1, 1 },
    "" },
  // Equal probabilities: the nearer seed wins; seed numbers count the sample
  // skipped off the grid.
  { "NearerSeedOnEqualProbabilities",
    7,
    [](int, int, int, unsigned) { return 0.5f; },
    { { 1, { -1, 0, 0 } }, { 0, { 1, 0, 0 } }, { 1, { 6, 0, 0 } } },
    { 1, 1, 1, 1, 2, 2, 2 },
    { 1, 0, 1, 2, 2, 1, 0 },
    { 0, 0, 0, 0, 1, 1, 1 },
    "Skipping prototype at -1 0 0\n" },
  // Probabilities below -1: the seed's neighbours are claimed (queued at
  // seeding without a comparison), nothing beyond them.
  { "ProbabilityBelowMinusOneStopsAtTheNeighbours",
    5,
    [](int, int, int, unsigned) { return -2.0f; },
    { { 0, { 0, 0, 0 } } },
    { 0, 0, -1, -1, -1 },
    { 0, 1, kFar, kFar, kFar },
    { 0, 0, 2, 2, 2 },
    "" },
  // Every sample off the grid: nothing is claimed, the segmentation is 2.
  { "NoSeedOnTheGrid",
    3,
    [](int, int, int, unsigned) { return 0.5f; },
    { { 0, { 3, 0, 0 } }, { 1, { 0, -1, 0 } } },
    { -1, -1, -1 },
    { kFar, kFar, kFar },
    { 2, 2, 2 },
    "Skipping prototype at 3 0 0\nSkipping prototype at 0 -1 0\n" },
  // Two samples at one voxel: the voxel keeps the later one's number and
  // label; the neighbours of both were queued, and the earlier one's class
  // is the likelier there.
  { "TwoSamplesAtOneVoxel",
    3,
    [](int, int, int, unsigned c) { return c == 0 ? 0.6f : 0.4f; },
    { { 0, { 1, 0, 0 } }, { 1, { 1, 0, 0 } } },
    { 0, 1, 0 },
    { 1, 0, 1 },
    { 0, 1, 0 },
    "" },
};

class PriorityFloodRow : public ::testing::TestWithParam<FloodCase>
{
};

TEST_P(PriorityFloodRow, Claims)
{
  const FloodCase &  c = GetParam();
  const auto         weights = MakeWeights({ c.width, 1, 1 }, 2, { 1.0, 1.0, 1.0 }, c.probability);
  const auto         samples = Seeds(c.seeds);
  std::ostringstream messages;
  qel::PriorityFlood flood(weights, samples, messages);
  const auto         state = flood.Run();
  std::vector<float> index = Field(state, &qel::PriorityFlood::VoxelState::index);
  EXPECT_EQ(index, c.index);
  EXPECT_EQ(Field(state, &qel::PriorityFlood::VoxelState::distance), c.distance);
  qel::LabelsOfSeeds(index.data(), index.size(), samples);
  EXPECT_EQ(index, c.labels);
  EXPECT_EQ(messages.str(), c.messages);
}

INSTANTIATE_TEST_SUITE_P(Cases, PriorityFloodRow, ::testing::ValuesIn(floodCases),
                         [](const ::testing::TestParamInfo<FloodCase> & info) { return info.param.name; });

// Flushing the queue of its stale records changes no claim: distinct
// probabilities everywhere (no ties between records of one voxel), the flood
// run with a flush every few records and without.
TEST(PriorityFlood, FlushChangesNoClaim)
{
  std::mt19937                          random(7);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::vector<float>                    values(12 * 10 * 8 * 3);
  for (float & v : values)
  {
    v = uniform(random);
  }
  const auto weights =
    MakeWeights({ 12, 10, 8 }, 3, { 1.0, 1.5, 2.0 },
                [&](int x, int y, int z, unsigned c) { return values[((z * 10 + y) * 12 + x) * 3 + c]; });
  const auto samples = Seeds({ { 0, { 1, 1, 1 } }, { 1, { 10, 8, 6 } }, { 2, { 6, 2, 5 } }, { 0, { 3, 9, 7 } } });

  std::ostringstream quiet;
  const auto         reference = qel::PriorityFlood(weights, samples, quiet).Run();
  EXPECT_EQ(quiet.str(), "");

  std::ostringstream flushes;
  qel::PriorityFlood flushed(weights, samples, flushes);
  flushed.SetQueueLimit(0, 20);
  const auto state = flushed.Run();
  // Seeding queues the four seeds and their 22 neighbours inside the grid;
  // the first flush drops the seeds' own records.
  EXPECT_EQ(flushes.str().find("Q.size() reached 26\nFlushing queue.\nNew queue size is 22\n"), 0u) << flushes.str();
  EXPECT_NE(flushes.str().find(" out of 960 total voxels.\n"), std::string::npos);
  EXPECT_EQ(Field(state, &qel::PriorityFlood::VoxelState::index),
            Field(reference, &qel::PriorityFlood::VoxelState::index));
  EXPECT_EQ(Field(state, &qel::PriorityFlood::VoxelState::distance),
            Field(reference, &qel::PriorityFlood::VoxelState::distance));
}

} // namespace
