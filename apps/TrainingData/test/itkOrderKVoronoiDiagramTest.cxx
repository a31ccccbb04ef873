#include "itkOrderKVoronoiDiagram.h"
#include "qelTestUtils.h"

#include <itkMetaDataObject.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include <malloc.h>

namespace
{

TrainingData
MakeMap(const std::vector<std::vector<float>> & values, const std::vector<int> & labels)
{
  TrainingData map;
  for (size_t i = 0; i < values.size(); ++i)
  {
    SamplePrototype s;
    s.values = values[i];
    s.label = labels[i];
    map.prototypes.push_back(s);
  }
  map.dimension = values.empty() ? -1 : static_cast<int>(values[0].size());
  map.weights.assign(map.dimension > 0 ? static_cast<size_t>(map.dimension) : 0, 1.0f);
  return map;
}

std::vector<uint32_t>
Members(const qel::SampleSet & set)
{
  std::vector<uint32_t> m;
  set.ForEach([&](uint32_t s) { m.push_back(s); });
  return m;
}

// The selection rule as written: every candidate pushed in member order onto
// a binary heap, nearest on top; k taken; then, while two or more are left,
// those not farther than the k-th.
std::vector<uint32_t>
LiteralSelection(const std::vector<uint32_t> & members, const std::vector<float> & distances, int k)
{
  if (static_cast<int>(members.size()) <= k)
  {
    return members;
  }
  std::vector<pqDistIndex> heap;
  for (size_t i = 0; i < members.size(); ++i)
  {
    heap.push_back({ distances[i], static_cast<int>(members[i]) });
    std::push_heap(heap.begin(), heap.end());
  }
  std::vector<uint32_t> kept;
  float                 cut = std::numeric_limits<float>::max();
  for (int t = 0; t < k; ++t)
  {
    kept.push_back(static_cast<uint32_t>(heap.front().index));
    cut = heap.front().dist;
    std::pop_heap(heap.begin(), heap.end());
    heap.pop_back();
  }
  while (heap.size() >= 2 && heap.front().dist <= cut)
  {
    kept.push_back(static_cast<uint32_t>(heap.front().index));
    std::pop_heap(heap.begin(), heap.end());
    heap.pop_back();
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

TEST(OrderKVoronoiDiagram, SelectionFollowsTheQueueRule)
{
  // Distances drawn from few values, so that ties at the k-th distance and
  // sets that lie wholly within it are common.
  std::mt19937                       random(3);
  std::uniform_int_distribution<int> level(0, 4);
  std::vector<uint32_t>              kept;
  std::vector<pqDistIndex>           queue;
  std::vector<float>                 scratch;
  for (int trial = 0; trial < 5000; ++trial)
  {
    const size_t          m = 1 + trial % 12;
    std::vector<uint32_t> members;
    std::vector<float>    distances;
    for (size_t i = 0; i < m; ++i)
    {
      members.push_back(static_cast<uint32_t>(3 * i + trial % 3));
      distances.push_back(0.5f * static_cast<float>(level(random)));
    }
    const int k = 1 + trial % 6;
    itkOrderKVoronoiDiagram::selectNearest(members.data(), distances.data(), m, k, kept, queue, scratch);
    ASSERT_EQ(kept, LiteralSelection(members, distances, k)) << "trial " << trial;
  }
}

TEST(OrderKVoronoiDiagram, SelectionEdgeCases)
{
  std::vector<uint32_t>    kept;
  std::vector<pqDistIndex> queue;
  std::vector<float>       scratch;
  struct Case
  {
    std::vector<uint32_t> members;
    std::vector<float>    distances;
    int                   k;
    std::vector<uint32_t> expected;
  } cases[] = {
    // Two candidates at the same distance, k = 1: the lower number was
    // queued first and stays on top; the other is the last one left.
    { { 4, 9 }, { 2.0f, 2.0f }, 1, { 4 } },
    // Exactly k members: unchanged.
    { { 1, 2, 3 }, { 9.0f, 1.0f, 5.0f }, 3, { 1, 2, 3 } },
    // k + 1 members, the farthest tied with the k-th: only k are kept.
    { { 1, 2, 3 }, { 1.0f, 2.0f, 2.0f }, 2, { 1, 2 } },
    // A tie at the k-th distance with a sample beyond it: all tied are kept.
    { { 1, 2, 3, 4 }, { 1.0f, 2.0f, 2.0f, 3.0f }, 2, { 1, 2, 3 } },
  };
  for (const Case & c : cases)
  {
    itkOrderKVoronoiDiagram::selectNearest(c.members.data(), c.distances.data(), c.members.size(), c.k, kept, queue,
                                           scratch);
    EXPECT_EQ(kept, c.expected);
  }
}

// The sweeps as written, through the public operations: for every visited
// cell, its neighbours' sets are united into it one by one, then it is pruned.
void
LiteralTransform(itkOrderKVoronoiDiagram & d)
{
  using V = std::vector<int>;
  auto visit = [&](const V & c, const std::vector<V> & neighbours)
  {
    for (const V & n : neighbours)
    {
      d.propagateNeighbours(c, n);
    }
    d.selectNeighbours(c);
  };
  const size_t n = d.size.size();
  const int    sx = d.size[0], sy = n > 1 ? d.size[1] : 1, sz = n > 2 ? d.size[2] : 1;
  if (n == 1)
  {
    for (int x = 0; x < sx; ++x)
      visit({ x }, { { x - 1 } });
    for (int x = sx - 1; x >= 0; --x)
      visit({ x }, { { x + 1 } });
    return;
  }
  if (n == 2)
  {
    for (int y = 0; y < sy; ++y)
      for (int x = 0; x < sx; ++x)
        visit({ x, y }, { { x - 1, y }, { x, y - 1 }, { x - 1, y - 1 }, { x + 1, y - 1 } });
    for (int y = sy - 1; y >= 0; --y)
      for (int x = sx - 1; x >= 0; --x)
        visit({ x, y }, { { x + 1, y }, { x, y + 1 }, { x + 1, y + 1 }, { x - 1, y + 1 } });
    return;
  }
  for (int pass = 0; pass < 2; ++pass)
  {
    const int dz = pass == 0 ? -1 : 1;
    for (int i = 0; i < sz; ++i)
    {
      const int z = pass == 0 ? i : sz - 1 - i;
      for (int y = 0; y < sy; ++y)
      {
        for (int x = 0; x < sx; ++x)
          visit({ x, y, z }, { { x - 1, y, z }, { x, y - 1, z }, { x, y, z + dz } });
        for (int x = sx - 1; x >= 0; --x)
          visit({ x, y, z }, { { x + 1, y, z }, { x, y - 1, z }, { x, y, z + dz } });
      }
      for (int y = sy - 1; y >= 0; --y)
      {
        for (int x = 0; x < sx; ++x)
          visit({ x, y, z }, { { x - 1, y, z }, { x, y + 1, z }, { x, y, z + dz } });
        for (int x = sx - 1; x >= 0; --x)
          visit({ x, y, z }, { { x + 1, y, z }, { x, y + 1, z }, { x, y, z + dz } });
      }
    }
  }
}

class OrderKVoronoiSweep : public ::testing::TestWithParam<int>
{
};

TEST_P(OrderKVoronoiSweep, SameCellsAsTheLiteralSweep)
{
  const int                          axes = GetParam();
  std::mt19937                       random(17 + axes);
  std::uniform_int_distribution<int> value(0, 6); // whole values: many ties
  std::vector<std::vector<float>>    values;
  std::vector<int>                   labels;
  for (int i = 0; i < 40; ++i)
  {
    std::vector<float> v;
    for (int j = 0; j < axes; ++j)
    {
      v.push_back(static_cast<float>(value(random)));
    }
    values.push_back(v);
    labels.push_back(i % 3);
  }
  for (int k : { 1, 3, 7 })
  {
    const TrainingData      map = MakeMap(values, labels);
    itkOrderKVoronoiDiagram fused(map, k, false);
    const std::vector<int>  sizes = { 7, 6, 5 };
    fused.setGrid(std::vector<int>(sizes.begin(), sizes.begin() + axes), std::vector<float>(axes, 1.0f),
                  std::vector<float>(axes, 0.0f));
    itkOrderKVoronoiDiagram literal = fused;
    fused.seed();
    literal.seed();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(fused.transform(), 1);
    ::testing::internal::GetCapturedStdout();
    LiteralTransform(literal);
    ASSERT_EQ(fused.cells.size(), literal.cells.size());
    for (size_t c = 0; c < fused.cells.size(); ++c)
    {
      ASSERT_EQ(Members(fused.cells[c]), Members(literal.cells[c])) << "cell " << c << ", k " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Axes, OrderKVoronoiSweep, ::testing::Values(1, 2, 3));

TEST(OrderKVoronoiDiagram, AutomaticGridOfOneFeature)
{
  itkOrderKVoronoiDiagram d(MakeMap({ { 0 }, { 5 }, { 10 } }, { 1, 2, 3 }), 1, true);
  EXPECT_EQ(d.cellsPerAxis, 512);
  EXPECT_EQ(d.size, std::vector<int>{ 512 });
  EXPECT_EQ(d.scale, std::vector<float>{ 51.2f });
  ASSERT_EQ(d.shift.size(), 1u);
  EXPECT_EQ(d.shift[0], 0.0f);
  EXPECT_TRUE(std::signbit(d.shift[0])); // -(0 x 51.2)
  d.seed();
  EXPECT_EQ(Members(d.cells[0]), std::vector<uint32_t>{ 0 });
  EXPECT_EQ(Members(d.cells[256]), std::vector<uint32_t>{ 1 });
  EXPECT_EQ(Members(d.cells[511]), std::vector<uint32_t>{ 2 }); // 512 clamped
}

TEST(OrderKVoronoiDiagram, ConstantFeatureGetsScaleOne)
{
  itkOrderKVoronoiDiagram d(MakeMap({ { 3, 7.5f }, { 9, 7.5f } }, { 0, 1 }), 1, true);
  EXPECT_EQ(d.cellsPerAxis, 256);
  EXPECT_EQ(d.scale, (std::vector<float>{ 256.0f / 6.0f, 1.0f }));
  EXPECT_EQ(d.shift[1], -7.5f);
  d.seed();
  EXPECT_EQ(Members(d.cells[0]), std::vector<uint32_t>{ 0 });
  EXPECT_EQ(Members(d.cells[255]), std::vector<uint32_t>{ 1 });
}

TEST(OrderKVoronoiDiagram, GridOfOneCellSelectsEightTimes)
{
  // Three samples at the same distance from the only centre, k = 1: each of
  // the eight visits drops the last one left in the queue while more than
  // one remains.
  itkOrderKVoronoiDiagram d(MakeMap({ { 0, 0, 1 }, { 0, 1, 0 }, { 1, 0, 0 } }, { 0, 1, 2 }), 1, false);
  d.setGrid({ 1, 1, 1 }, { 1, 1, 1 }, { 0, 0, 0 });
  d.seed();
  ::testing::internal::CaptureStdout();
  d.transform();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Doing a 3D transform...\ntablesize 0 is 1\ntablesize 1 is 1\ntablesize 2 is 1\n"
                 "Dim 3 ToDo: #\nDim 3 Done: ..\n\n");
  EXPECT_EQ(d.cells[0].Count(), 1u);
}

TEST(OrderKVoronoiDiagram, FourFeaturesAreNotSwept)
{
  itkOrderKVoronoiDiagram d(MakeMap({ { 0, 1, 2, 3 }, { 1, 2, 3, 4 } }, { 0, 1 }), 1, true);
  EXPECT_EQ(d.cellsPerAxis, 64);
  EXPECT_EQ(d.size.size(), 4u);
  d.seed();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(d.transform(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Only works for zero, one, two, three channel data.\nNot yet implemented : handle table of dim 4\n");
  EXPECT_FALSE(d.classLikelihoodTable());
}

TEST(OrderKVoronoiDiagram, TableHoldsClassFractionsAndKeys)
{
  // Labels 5 to 7; the only cell keeps all three samples (k = 3).
  itkOrderKVoronoiDiagram d(MakeMap({ { 0, 0 }, { 0, 0.25f }, { 0.25f, 0 } }, { 5, 7, 5 }), 3, false);
  d.setGrid({ 1, 1 }, { 1.25f, 1 }, { -0.0f, 0.5f });
  d.seed();
  d.transform();
  const auto table = d.classLikelihoodTable();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->GetNumberOfComponentsPerPixel(), 3u);
  EXPECT_EQ(table->GetLargestPossibleRegion().GetSize(), (itk::Size<3>{ { 1, 1, 1 } }));
  const auto p = table->GetPixel({ { 0, 0, 0 } });
  EXPECT_EQ(p[0], 2.0f / 3.0f);
  EXPECT_EQ(p[1], 0.0f);
  EXPECT_EQ(p[2], 1.0f / 3.0f);
  std::string scale, shift;
  itk::ExposeMetaData(table->GetMetaDataDictionary(), "OKVDTABLESCALE", scale);
  itk::ExposeMetaData(table->GetMetaDataDictionary(), "OKVDTABLESHIFT", shift);
  EXPECT_EQ(scale, "1.25 1 1");
  EXPECT_EQ(shift, "-0 0.5 0");
}

TEST(OrderKVoronoiDiagram, NoTableWithoutSamples)
{
  itkOrderKVoronoiDiagram d(TrainingData(), 1, false);
  d.setGrid({ 2, 2, 2 }, { 1, 1, 1 }, { 0, 0, 0 });
  EXPECT_FALSE(d.classLikelihoodTable());
}

// The memory a swept cell is counted with against what its set really
// takes, measured by the allocator: sets of k nearest out of n samples,
// their members spread over the sample numbers (several containers where n
// passes 65536).
TEST(OrderKVoronoiDiagram, BytesPerCellMatchTheAllocator)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps no count of its own for mallinfo2";
#endif
  struct Case
  {
    int    k;
    size_t samples;
  };
  for (const Case c :
       { Case{ 2, 8 }, Case{ 10, 500 }, Case{ 100, 1000 }, Case{ 1000, 5000 }, Case{ 5000, 5000 }, Case{ 40, 200000 } })
  {
    std::vector<uint32_t> members;
    for (int i = 0; i < c.k; ++i)
    {
      members.push_back(static_cast<uint32_t>(static_cast<size_t>(i) * c.samples / static_cast<size_t>(c.k)));
    }
    constexpr size_t            count = 2000;
    const struct mallinfo2      before = mallinfo2();
    std::vector<qel::SampleSet> sets(count);
    for (qel::SampleSet & set : sets)
    {
      set.Assign(members.data(), members.size());
    }
    const struct mallinfo2 after = mallinfo2();
    const double           measured = static_cast<double>(after.uordblks - before.uordblks) / count;
    // Within a tenth: the count is an estimate for a bound on memory.
    EXPECT_NEAR(itkOrderKVoronoiDiagram::BytesPerCell(c.k, c.samples, 0.0), measured, 0.1 * measured)
      << "k " << c.k << " of " << c.samples;
  }
  // The table's floats come on top.
  EXPECT_EQ(itkOrderKVoronoiDiagram::BytesPerCell(2, 8, 3.0) - itkOrderKVoronoiDiagram::BytesPerCell(2, 8, 0.0), 12.0);
}

} // namespace
