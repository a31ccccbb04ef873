// Layer growth, the local topology tests, the expected thicknesses, the
// thickness check and the solvers on cases with a closed form.

#include "qelImageLaplaceTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace laplacetest;

// ---------------------------------------------------------------------------
// Neighbour tables of the 5x5x5 block

struct TableCase
{
  int              position;
  std::vector<int> faces;
  std::vector<int> facesAndEdges;
};

void
PrintTo(const TableCase & c, std::ostream * os)
{
  *os << "position " << c.position;
}

class NeighbourTables : public ::testing::TestWithParam<TableCase>
{
};

TEST_P(NeighbourTables, ListTheNeighboursInsideTheBlockInOrder)
{
  const TableCase & c = GetParam();
  auto              worker = qelImageLaplace<3, float>::New();
  worker->FillNeighbourTables();
  const auto * six = worker->m_Neighbours6[c.position];
  const auto * eighteen = worker->m_Neighbours18[c.position];
  EXPECT_EQ(std::vector<int>(six + 1, six + 1 + six[0]), c.faces);
  EXPECT_EQ(std::vector<int>(eighteen + 1, eighteen + 1 + eighteen[0]), c.facesAndEdges);
}

// Hand-derived: p = x + 5y + 25z; faces in the order -x, +x, -y, +y, -z, +z;
// faces and edges z slowest, x fastest; the centre 62 never listed.
INSTANTIATE_TEST_SUITE_P(
  Positions, NeighbourTables,
  ::testing::Values(
    // the corner (0,0,0)
    TableCase{ 0, { 1, 5, 25 }, { 1, 5, 6, 25, 26, 30 } },
    // the centre itself
    TableCase{ 62,
               { 61, 63, 57, 67, 37, 87 },
               { 32, 36, 37, 38, 42, 56, 57, 58, 61, 63, 66, 67, 68, 82, 86, 87, 88, 92 } },
    // (1,2,2), the centre's -x neighbour: the centre is left out
    TableCase{ 61, { 60, 56, 66, 36, 86 }, { 31, 35, 36, 37, 41, 55, 56, 57, 60, 65, 66, 67, 81, 85, 86, 87, 91 } },
    // (4,4,4), the far corner
    TableCase{ 124, { 123, 119, 99 }, { 94, 98, 99, 118, 119, 123 } }));

TEST(NeighbourTables, NoEntryListsTheCentre)
{
  auto worker = qelImageLaplace<3, float>::New();
  worker->FillNeighbourTables();
  for (int p = 0; p < 125; ++p)
  {
    const auto * six = worker->m_Neighbours6[p];
    const auto * eighteen = worker->m_Neighbours18[p];
    EXPECT_EQ(std::count(six + 1, six + 1 + six[0], 62), 0) << p;
    EXPECT_EQ(std::count(eighteen + 1, eighteen + 1 + eighteen[0], 62), 0) << p;
  }
}

// ---------------------------------------------------------------------------
// Expected layer thicknesses

struct ThicknessCase
{
  std::vector<double> spacing;
  double              t1;
  double              t2;
};

void
PrintTo(const ThicknessCase & c, std::ostream * os)
{
  *os << "spacing";
  for (double s : c.spacing)
  {
    *os << " " << s;
  }
}

class ExpectedThicknesses : public ::testing::TestWithParam<ThicknessCase>
{
};

TEST_P(ExpectedThicknesses, FollowTheSpacing)
{
  const ThicknessCase & c = GetParam();
  double                t1 = 0.0;
  double                t2 = 0.0;
  ExpectedLayerThicknesses(c.spacing.data(), static_cast<unsigned int>(c.spacing.size()), t1, t2);
  EXPECT_NEAR(t1, c.t1, 1e-12); // closed forms, computed to double precision
  EXPECT_DOUBLE_EQ(t2, c.t2);
}

// t1 = sqrt(0.6666 * sum of squared spacings), t2 = the largest spacing.
INSTANTIATE_TEST_SUITE_P(Spacings, ExpectedThicknesses,
                         ::testing::Values(ThicknessCase{ { 1, 1, 1 }, std::sqrt(1.9998), 1 },
                                           ThicknessCase{ { 1, 1, 2 }, std::sqrt(3.9996), 2 },
                                           ThicknessCase{ { 0.9, 0.9, 0.9 }, std::sqrt(0.6666 * 2.43), 0.9 },
                                           ThicknessCase{ { 1, 1 }, std::sqrt(1.3332), 1 },
                                           ThicknessCase{ { 0.5, 3 }, std::sqrt(0.6666 * 9.25), 3 }));

// ---------------------------------------------------------------------------
// Layer growth

// Which voxels one layer reaches, from the definition: a region voxel that
// is a face neighbour of a `from` voxel, or with `alternate` a neighbour one
// step along two axes.
template<unsigned int D>
std::vector<double>
grownLayer(const std::array<std::size_t, D> & size, const std::vector<double> & labels, double from, double region,
           double to, bool alternate)
{
  std::vector<double> result = labels;
  auto                coordinates = [&size](std::size_t o)
  {
    std::array<long, D> c{};
    for (unsigned int i = 0; i < D; ++i)
    {
      c[i] = static_cast<long>(o % size[i]);
      o /= size[i];
    }
    return c;
  };
  for (std::size_t a = 0; a < labels.size(); ++a)
  {
    if (labels[a] != region)
    {
      continue;
    }
    for (std::size_t b = 0; b < labels.size(); ++b)
    {
      if (labels[b] != from)
      {
        continue;
      }
      const auto ca = coordinates(a);
      const auto cb = coordinates(b);
      int        steps = 0;
      bool       near = true;
      for (unsigned int i = 0; i < D; ++i)
      {
        const long d = std::abs(ca[i] - cb[i]);
        near = near && d <= 1;
        steps += static_cast<int>(d);
      }
      if (near && (steps == 1 || (alternate && steps == 2)))
      {
        result[a] = to;
      }
    }
  }
  return result;
}

struct LayerCase
{
  const char *             name;
  std::vector<std::size_t> fromVoxels; // offsets holding `from` in a 5x5x5 (or 5x5) region image
  double                   from;
  double                   to;
  bool                     alternate;
  std::size_t              expectedNew;
};

void
PrintTo(const LayerCase & c, std::ostream * os)
{
  *os << c.name;
}

class AddLayer3D : public ::testing::TestWithParam<LayerCase>
{
};

TEST_P(AddLayer3D, GrowsExactlyOneLayer)
{
  const LayerCase &   c = GetParam();
  std::vector<double> labels(125, kRegion);
  for (std::size_t o : c.fromVoxels)
  {
    labels[o] = c.from;
  }
  auto worker = makeWorker<3, float>({ 5, 5, 5 }, { 1, 1, 1 }, labels);
  EXPECT_TRUE(worker->AddLayer(c.from, kRegion, c.to, c.alternate));
  const auto expected = grownLayer<3>({ 5, 5, 5 }, labels, c.from, kRegion, c.to, c.alternate);
  const auto actual = values(worker->GetLabelImage());
  EXPECT_EQ(actual, expected);
  const auto grown =
    std::count(actual.begin(), actual.end(), c.to) - static_cast<long>(c.from == c.to ? c.fromVoxels.size() : 0);
  EXPECT_EQ(static_cast<std::size_t>(grown), c.expectedNew);
}

INSTANTIATE_TEST_SUITE_P(Cases, AddLayer3D,
                         ::testing::Values(LayerCase{ "centre_faces", { 62 }, kInner, kChecked, false, 6 },
                                           LayerCase{ "centre_faces_and_edges", { 62 }, kInner, kChecked, true, 18 },
                                           // a border voxel grows only into neighbours inside the image
                                           LayerCase{ "corner_faces", { 0 }, kInner, kChecked, false, 3 },
                                           LayerCase{ "corner_faces_and_edges", { 0 }, kInner, kChecked, true, 6 },
                                           // a region voxel touched by two from voxels is relabelled once
                                           LayerCase{ "shared_neighbour", { 61, 63 }, kInner, kNew, false, 11 },
                                           // from = to grows one layer per call, not a flood
                                           LayerCase{ "from_is_to", { 62 }, kSulcal, kSulcal, false, 6 }),
                         [](const ::testing::TestParamInfo<LayerCase> & info) { return std::string(info.param.name); });

TEST(AddLayer, FromEqualToGrowsOneShellPerCall)
{
  std::vector<double> labels(125, kRegion);
  labels[62] = kSulcal;
  auto worker = makeWorker<3, float>({ 5, 5, 5 }, { 1, 1, 1 }, labels);
  ASSERT_TRUE(worker->AddLayer(kSulcal, kRegion, kSulcal, false));
  ASSERT_TRUE(worker->AddLayer(kSulcal, kRegion, kSulcal, false));
  const auto actual = values(worker->GetLabelImage());
  // The city-block ball of radius 2: 1 + 6 + 18 voxels.
  EXPECT_EQ(std::count(actual.begin(), actual.end(), kSulcal), 25);
}

TEST(AddLayer, NothingNextToTheRegionChangesNothing)
{
  std::vector<double> labels(125, kOuter);
  labels[62] = kInner;
  labels[0] = kRegion; // not a neighbour of the inner voxel
  auto worker = makeWorker<3, float>({ 5, 5, 5 }, { 1, 1, 1 }, labels);
  EXPECT_FALSE(worker->AddLayer(kInner, kRegion, kChecked, true));
  EXPECT_EQ(values(worker->GetLabelImage()), labels);
}

TEST(AddLayer, DiagonalNeighboursInTwoDimensions)
{
  std::vector<double> labels(25, kRegion);
  labels[12] = kInner;
  auto worker = makeWorker<2, double>({ 5, 5 }, { 1, 1 }, labels);
  ASSERT_TRUE(worker->AddLayer(kInner, kRegion, kChecked, true));
  const auto actual = values(worker->GetLabelImage());
  EXPECT_EQ(actual, grownLayer<2>({ 5, 5 }, labels, kInner, kRegion, kChecked, true));
  EXPECT_EQ(std::count(actual.begin(), actual.end(), kChecked), 8);
}

// ---------------------------------------------------------------------------
// Local topology tests

struct TopologyCase
{
  const char *                                       name;
  std::array<long, 3>                                centre; // in a 7x7x7 image
  std::vector<std::pair<std::array<int, 3>, double>> voxels; // offsets from the centre and their labels
  bool                                               expected6;
  bool                                               expected18;
};

void
PrintTo(const TopologyCase & c, std::ostream * os)
{
  *os << c.name;
}

class LocalTopology : public ::testing::TestWithParam<TopologyCase>
{
};

TEST_P(LocalTopology, AcceptsOnePieceOnly)
{
  const TopologyCase & c = GetParam();
  auto                 worker = makeWorker<3, float>({ 7, 7, 7 }, { 1, 1, 1 }, std::vector<double>(343, kOuter));
  auto                 scratch = worker->GetScratchLabelImage();
  using IndexType = itk::Index<3>;
  IndexType centre = { { c.centre[0], c.centre[1], c.centre[2] } };
  scratch->SetPixel(centre, static_cast<float>(kTemporary));
  for (const auto & voxel : c.voxels)
  {
    IndexType index = centre;
    for (unsigned int i = 0; i < 3; ++i)
    {
      index[i] += voxel.first[i];
    }
    scratch->SetPixel(index, static_cast<float>(voxel.second));
  }
  EXPECT_EQ(worker->CheckLocalTopology6(centre, kChecked, kTemporary), c.expected6);
  EXPECT_EQ(worker->CheckLocalTopology18(centre, kChecked, kTemporary), c.expected18);
}

INSTANTIATE_TEST_SUITE_P(
  Blocks, LocalTopology,
  ::testing::Values(
    // a candidate with no accepted seed and no candidate neighbour
    TopologyCase{ "lone_candidate", { 3, 3, 3 }, {}, true, true },
    // accepted on both sides along x, nothing joining them in the block
    TopologyCase{ "two_pieces", { 3, 3, 3 }, { { { -1, 0, 0 }, kChecked }, { { 1, 0, 0 }, kChecked } }, false, false },
    // the same two joined around the candidate by accepted voxels
    TopologyCase{ "two_seeds_one_piece",
                  { 3, 3, 3 },
                  { { { -1, 0, 0 }, kChecked },
                    { { 1, 0, 0 }, kChecked },
                    { { -1, -1, 0 }, kChecked },
                    { { 0, -1, 0 }, kChecked },
                    { { 1, -1, 0 }, kChecked } },
                  true,
                  true },
    // face seeds -x and -y touch along an edge: one piece for the 18-test
    TopologyCase{ "edge_connected_seeds",
                  { 3, 3, 3 },
                  { { { -1, 0, 0 }, kChecked }, { { 0, -1, 0 }, kChecked } },
                  false,
                  true },
    // another candidate next to the tested one that no accepted piece touches
    TopologyCase{ "untouched_candidate", { 3, 3, 3 }, { { { 1, 0, 0 }, kTemporary } }, false, false },
    // a candidate neighbour touched by the accepted piece
    TopologyCase{ "touched_candidate",
                  { 3, 3, 3 },
                  { { { 0, -1, 0 }, kChecked }, { { 1, -1, 0 }, kTemporary } },
                  true,
                  true },
    // on the border the block holds copies of the candidate itself, which no
    // accepted piece touches
    TopologyCase{ "border_copy_of_candidate", { 0, 3, 3 }, {}, false, false },
    // the same with an accepted piece that touches the copies
    TopologyCase{ "border_copy_touched",
                  { 0, 3, 3 },
                  { { { 0, -1, 0 }, kChecked }, { { 0, 0, -1 }, kChecked }, { { 0, -1, -1 }, kChecked } },
                  true,
                  true }),
  [](const ::testing::TestParamInfo<TopologyCase> & info) { return std::string(info.param.name); });

TEST(LocalTopology, TracesTheVoxelAt127_119_129)
{
  // A small image placed so that it holds the traced voxel.
  using Worker = qelImageLaplace<3, float>;
  auto worker = makeWorker<3, float>({ 5, 5, 5 }, { 1, 1, 1 }, std::vector<double>(125, kOuter));
  typename Worker::ImageType::IndexType start = { { 125, 117, 127 } };
  for (auto * image : { worker->GetLabelImage(), worker->GetScratchLabelImage() })
  {
    auto region = image->GetLargestPossibleRegion();
    region.SetIndex(start);
    image->SetRegions(region);
  }
  itk::Index<3> traced = { { 127, 119, 129 } };
  worker->GetScratchLabelImage()->SetPixel(traced, static_cast<float>(kTemporary));
  worker->GetScratchLabelImage()->SetPixel({ { 126, 119, 129 } }, static_cast<float>(kChecked));

  printReport(worker);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(worker->CheckLocalTopology6(traced, kChecked, kTemporary));
  const std::string trace = ::testing::internal::GetCapturedStdout();
  // "Found Voxel 1", "CompLabels", then 5 slices of 5 lines and an empty line.
  EXPECT_EQ(trace.rfind("Found Voxel 1\nCompLabels\n", 0), 0u) << trace;
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 2 + 5 * 6);
  // The middle row of the middle slice: the accepted piece is component 1.
  EXPECT_NE(trace.find(" 0  0  0  0  0      0  0  0  0  0 \n 0  1  0  0  0      0  4  6  0  0 \n"), std::string::npos)
    << trace;
}

// ---------------------------------------------------------------------------
// Thickness check

TEST(CheckThicknesses, StrictlyThickerVoxelsAreSulcal)
{
  // Five new voxels with thicknesses 1, 2, 2.5 (= expected), 3 and 0.
  std::vector<double> labels = { kNew, kNew, kNew, kNew, kNew, kChecked, kOuter };
  auto                worker = makeWorker<3, float>({ 7, 1, 1 }, { 1, 1, 1 }, labels);
  float *             thickness = worker->GetThicknessImage()->GetBufferPointer();
  const float         measured[] = { 1, 2, 2.5f, 3, 0, 4, 0 };
  std::copy(measured, measured + 7, thickness);

  printReport(worker);
  ::testing::internal::CaptureStdout();
  worker->CheckThicknesses(2.5, true);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(values(worker->GetLabelImage()),
            (std::vector<double>{ kChecked, kChecked, kChecked, kSulcal, kChecked, kChecked, kOuter }));
  // Averages by hand: all positive 12.5 / 5; new 8.5 / 5; tested 4 / 1.
  EXPECT_NE(out.find("    Expected Thickness is: 2.5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    Average cortical thickness at this stage: 2.5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    Average thickness for new cortical voxels: 1.7\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    Average thickness for tested cortical voxels: 4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    Confirmed 4 cortical voxels and identified 1 sulcal voxels.\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Checking Topology"), std::string::npos) << out;
}

TEST(CheckThicknesses, NoPositiveThicknessGivesANonFiniteAverage)
{
  auto worker = makeWorker<3, double>({ 3, 1, 1 }, { 1, 1, 1 }, { kOuter, kInner, kOuter });
  printReport(worker);
  ::testing::internal::CaptureStdout();
  worker->CheckThicknesses(1.0, false);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // 0 / 0, printed as the platform prints a NaN ("nan" or "-nan").
  EXPECT_TRUE(::testing::internal::RE::PartialMatch(out, "Average cortical thickness at this stage: -?nan\n")) << out;
  EXPECT_NE(out.find("    Confirmed 0 cortical voxels and identified 0 sulcal voxels.\n"), std::string::npos) << out;
}

TEST(CheckThicknesses, WithTopologyEveryConfirmedVoxelEndsCheckedOrRejected)
{
  // A row of new voxels along x above accepted cortex, one of them too thick,
  // one cut off from the cortex (its own piece: no accepted face seed, but a
  // candidate neighbour that nothing accepted touches).
  std::vector<double> labels(7 * 5 * 5, kOuter);
  auto                at = [](int x, int y, int z) { return static_cast<std::size_t>(x + 7 * (y + 5 * z)); };
  for (int x = 0; x < 5; ++x)
  {
    labels[at(x, 2, 1)] = kChecked;
    labels[at(x, 2, 2)] = kNew;
  }
  labels[at(6, 2, 2)] = kNew;
  labels[at(6, 3, 2)] = kNew;
  auto    worker = makeWorker<3, float>({ 7, 5, 5 }, { 1, 1, 1 }, labels);
  float * thickness = worker->GetThicknessImage()->GetBufferPointer();
  for (std::size_t o = 0; o < labels.size(); ++o)
  {
    thickness[o] = labels[o] == kOuter ? 0.0f : 1.0f;
  }
  thickness[at(4, 2, 2)] = 3.0f; // thicker than expected: sulcal, never tested
  worker->m_CheckTopology = true;

  printReport(worker);
  ::testing::internal::CaptureStdout();
  worker->CheckThicknesses(2.0, false);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const auto        result = values(worker->GetLabelImage());
  EXPECT_EQ(std::count(result.begin(), result.end(), kNew), 0);
  EXPECT_EQ(std::count(result.begin(), result.end(), kTemporary), 0);
  for (int x = 0; x < 4; ++x)
  {
    EXPECT_EQ(result[at(x, 2, 2)], kChecked) << x;
  }
  EXPECT_EQ(result[at(4, 2, 2)], kSulcal);
  EXPECT_EQ(result[at(6, 2, 2)], kRejected);
  EXPECT_EQ(result[at(6, 3, 2)], kRejected);
  EXPECT_NE(out.find("    Checking Topology\n      Found 4 valid additions and 2 topology violations\n"),
            std::string::npos)
    << out;
}

// ---------------------------------------------------------------------------
// Solvers on cases with a closed form

// One solved voxel in a 3x3x3 block, the inner label next to it along `axis`
// and everything else outside: after one sweep it holds
// N * w_axis * 1000 with w_i = 1 / s_i^2 and N = 1 / (2 sum w_i); the second
// sweep changes nothing and ends the solution.
struct WeightCase
{
  std::array<double, 3> spacing;
  int                   axis;
  double                expected;
};

void
PrintTo(const WeightCase & c, std::ostream * os)
{
  *os << "spacing " << c.spacing[0] << " " << c.spacing[1] << " " << c.spacing[2] << ", axis " << c.axis;
}

class LaplaceWeights : public ::testing::TestWithParam<WeightCase>
{
};

TEST_P(LaplaceWeights, FollowTheSpacing)
{
  const WeightCase &  c = GetParam();
  std::vector<double> labels(27, kOuter);
  labels[13] = kChecked;
  const std::size_t stride[] = { 1, 3, 9 };
  labels[13 + stride[c.axis]] = kInner;
  auto  worker = makeWorker<3, double>({ 3, 3, 3 }, c.spacing, labels);
  Quiet quiet;
  worker->SolveLaplace();
  EXPECT_EQ(worker->GetLaplaceSweeps(), 2);
  EXPECT_NEAR(worker->GetLaplaceSolution()->GetBufferPointer()[13], c.expected, 1e-12); // double rounding only
}

INSTANTIATE_TEST_SUITE_P(Spacings, LaplaceWeights,
                         ::testing::Values(WeightCase{ { 1, 1, 1 }, 0, 1000.0 / 6 },
                                           // 1, 1, 2 mm: weights 1, 1, 0.25 and N = 1 / 4.5
                                           WeightCase{ { 1, 1, 2 }, 0, 1000.0 / 4.5 },
                                           WeightCase{ { 1, 1, 2 }, 2, 0.25 * 1000.0 / 4.5 },
                                           WeightCase{ { 0.5, 1, 1 }, 0, 4 * 1000.0 / 12 }));

// A planar slab of n solved voxels between the inner label and the outside,
// across a whole image (the image borders mirror the slab): every streamline
// runs along the slab's axis from one fixed voxel centre to the other, so
// every thickness is (n + 1) spacings. The sweeps stop at a relative change
// of the tolerance, leaving small sideways tangent components that shorten a
// streamline a little: `relativeError` is what that allows.
struct SlabCase
{
  std::array<double, 3> spacing;
  int                   axis;
  int                   grey;
  double                tolerance;
  double                relativeError;
};

void
PrintTo(const SlabCase & c, std::ostream * os)
{
  *os << c.grey << " voxels along axis " << c.axis << ", spacing " << c.spacing[0] << " " << c.spacing[1] << " "
      << c.spacing[2] << ", tolerance " << c.tolerance;
}

class Slab : public ::testing::TestWithParam<SlabCase>
{
};

TEST_P(Slab, MeasuresTheDistanceBetweenTheFixedVoxels)
{
  const SlabCase &           c = GetParam();
  std::array<std::size_t, 3> size = { 4, 4, 4 };
  size[c.axis] = static_cast<std::size_t>(c.grey + 4);
  std::vector<double> labels(size[0] * size[1] * size[2]);
  for (std::size_t o = 0; o < labels.size(); ++o)
  {
    const std::size_t coordinate[] = { o % size[0], (o / size[0]) % size[1], o / (size[0] * size[1]) };
    const long        along = static_cast<long>(coordinate[c.axis]);
    labels[o] = along < 2 ? kInner : along < 2 + c.grey ? kChecked : kOuter;
  }
  auto worker = makeWorker<3, float>(size, c.spacing, labels);
  worker->m_ConvergenceTolerance = c.tolerance;
  Quiet quiet;
  worker->SolveLaplace();
  worker->ComputeGradient();
  worker->SolveYezziPrince();
  const double expected = (c.grey + 1) * c.spacing[c.axis];
  const auto   thickness = values(worker->GetThicknessImage());
  for (std::size_t o = 0; o < labels.size(); ++o)
  {
    if (labels[o] == kChecked)
    {
      EXPECT_NEAR(thickness[o], expected, c.relativeError * expected) << o;
      EXPECT_LE(thickness[o], expected * (1 + 1e-6)) << o; // never longer, but for float rounding
    }
    else
    {
      EXPECT_EQ(thickness[o], 0.0) << o;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Slabs, Slab,
                         ::testing::Values(
                           // the program's tolerance: within 0.6 % (5.968 to 6 for five voxels)
                           SlabCase{ { 1, 1, 1 }, 0, 5, 0.001, 0.006 }, SlabCase{ { 1, 1, 1 }, 2, 3, 0.001, 0.006 },
                           SlabCase{ { 1, 1, 2 }, 0, 5, 0.001, 0.006 },
                           SlabCase{ { 0.9, 1.1, 1.3 }, 1, 4, 0.001, 0.006 },
                           // along the 2 mm axis the sideways couplings weigh four times more than
                           // the one along the slab, and the sweeps stop further from the solution
                           SlabCase{ { 1, 1, 2 }, 2, 5, 0.001, 0.012 },
                           // solved to a tight tolerance the sideways components vanish: float
                           // rounding and the last relative change of 1e-7 are all that is left
                           SlabCase{ { 1, 1, 2 }, 2, 5, 1e-7, 1e-4 }, SlabCase{ { 0.9, 1.1, 1.3 }, 1, 4, 1e-7, 1e-4 },
                           SlabCase{ { 1, 1, 1 }, 0, 5, 1e-7, 1e-4 }));

TEST(Solvers, NoSolvedVoxel)
{
  std::vector<double> labels(27, kOuter);
  labels[0] = kInner;
  labels[5] = kSulcal; // fixed while sulci are excluded
  auto worker = makeWorker<3, float>({ 3, 3, 3 }, { 1, 1, 1 }, labels);
  worker->m_ExcludeSulci = true;
  printReport(worker);
  ::testing::internal::CaptureStdout();
  worker->SolveLaplace();
  EXPECT_EQ(worker->ComputeGradient(), 0);
  worker->SolveYezziPrince();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("    Completed Gauss-Seidel Solution in 1 iterations.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("All Tangent Vectors Have Magnitude Zero!!!!\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    Completed Yezzi-Prince Computations in 1 iterations\n"), std::string::npos) << out;
  const auto thickness = values(worker->GetThicknessImage());
  EXPECT_TRUE(std::all_of(thickness.begin(), thickness.end(), [](double t) { return t == 0.0; }));
  EXPECT_EQ(worker->GetLaplaceSolution()->GetBufferPointer()[0], 1000.0f);
  EXPECT_EQ(worker->GetLaplaceSolution()->GetBufferPointer()[5], 0.0f);
}

TEST(Solvers, ZeroTangentGivesZeroLengths)
{
  // A solved voxel surrounded by the outside: its potential and all its
  // neighbours' are 0, so its tangent is the zero vector.
  std::vector<double> labels(27, kOuter);
  labels[13] = kNew;
  auto  worker = makeWorker<3, double>({ 3, 3, 3 }, { 1, 1, 1 }, labels);
  Quiet quiet;
  worker->SolveLaplace();
  EXPECT_EQ(worker->ComputeGradient(), 0);
  worker->SolveYezziPrince();
  EXPECT_EQ(worker->GetL0Image()->GetBufferPointer()[13], 0.0);
  EXPECT_EQ(worker->GetL1Image()->GetBufferPointer()[13], 0.0);
}

TEST(Solvers, SulciSolvedOnlyWhenIncluded)
{
  // inner | sulcal | outside along x: the sulcal voxel is solved (potential
  // 500 after one sweep, then 500 again) only while sulci are included.
  for (bool exclude : { false, true })
  {
    auto worker = makeWorker<3, float>({ 3, 1, 1 }, { 1, 1, 1 }, { kInner, kSulcal, kOuter });
    worker->m_ExcludeSulci = exclude;
    Quiet quiet;
    worker->SolveLaplace();
    worker->ComputeGradient();
    worker->SolveYezziPrince();
    const float potential = worker->GetLaplaceSolution()->GetBufferPointer()[1];
    const float thickness = worker->GetThicknessImage()->GetBufferPointer()[1];
    if (exclude)
    {
      EXPECT_EQ(potential, 0.0f);
      EXPECT_EQ(thickness, 0.0f);
    }
    else
    {
      // (1000 + 0 + 2 * 500 + 2 * 500) / 6 with the y and z neighbours
      // outside the image supplying the voxel's own value.
      EXPECT_NEAR(potential, 500.0f, 1e-3f); // float rounding
      EXPECT_NEAR(thickness, 2.0f, 1e-6f);   // one voxel between two fixed ones, float rounding
    }
  }
}

// ---------------------------------------------------------------------------
// The report and the initial layers

// The worker prints nothing itself: its lines reach the observers of its
// report events, failures marked for the error stream.
TEST(Report, ThroughEventsOnly)
{
  auto                      worker = makeWorker<3, float>({ 3, 1, 1 }, { 1, 1, 1 }, { kInner, kChecked, kOuter });
  qel::testing::CoutCapture out;
  std::vector<std::pair<std::string, qel::ReportEvent::Stream>> reports;
  worker->SolveLaplace();
  EXPECT_EQ(out.Take(), "");

  worker->AddObserver(qel::ReportEvent(),
                      [&](const itk::EventObject & e)
                      {
                        const auto & report = dynamic_cast<const qel::ReportEvent &>(e);
                        reports.emplace_back(report.GetText(), report.GetStream());
                      });
  worker->SolveLaplace();
  const auto                                                          output = qel::ReportEvent::Stream::Output;
  const std::vector<std::pair<std::string, qel::ReportEvent::Stream>> expected{
    { "    Initializing Solution to Laplace's Equation\n", output },
    { "    Solving Using Gauss-Seidel\n", output },
    { "    Completed Gauss-Seidel Solution in " + std::to_string(worker->GetLaplaceSweeps()) + " iterations.\n",
      output }
  };
  EXPECT_EQ(reports, expected);

  reports.clear();
  worker->m_LabelImageFileName = "missing.nrrd";
  EXPECT_EQ(worker->Execute(), 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].second, qel::ReportEvent::Stream::Error);
  EXPECT_EQ(reports[0].first.rfind("Failed to read image missing.nrrd\nException caught !\n", 0), 0u)
    << reports[0].first;
  EXPECT_EQ(out.Take(), "");
}

// Layers grown as the initial layers are: from the inner label with face and
// edge neighbours first, then alternately with face neighbours alone.
struct GrowingCase
{
  const char *        what;
  std::vector<double> labels; // along x of a 7 x 1 x 1 image
  int                 limit;
  int                 growing;
};

TEST(InitialLayers, CountedUntilOneAddsNothing)
{
  const double      I = kInner, R = kRegion, O = kOuter;
  const GrowingCase cases[] = {
    { "five region voxels in a row", { I, R, R, R, R, R, O }, 100, 5 },
    { "counted no further than the limit", { I, R, R, R, R, R, O }, 3, 3 },
    { "a gap of the outside stops the growth", { I, R, R, O, R, R, O }, 100, 2 },
    { "no inner voxel next to the region", { I, O, R, R, R, R, O }, 100, 0 },
  };
  for (const GrowingCase & c : cases)
  {
    auto                      worker = makeWorker<3, float>({ 7, 1, 1 }, { 1, 1, 1 }, c.labels);
    const std::vector<double> before = values(worker->GetLabelImage());
    EXPECT_EQ(worker->CountGrowingInitialLayers(c.limit), c.growing) << c.what;
    EXPECT_EQ(values(worker->GetLabelImage()), before) << c.what << ": the label image is left as it was";
  }
}

} // namespace
