/*
 * Checks the STAPLE fusion filter against results worked out by hand on tiny images, most of them
 * a row of voxels along x. Helpers turn nested vectors into rater images, masks and a filter. A
 * test then either calls a single step of the filter (initial parameters, prior, performance
 * estimate) or runs Update, and reads back the posterior, the priors, the label map and the
 * parameter matrices. Tables of named cases drive the parameterised tests. Later parts compare
 * whole runs with each other, bit for bit, across thread counts and across the component types in
 * which raters are held.
 */
#include "itkProbabilisticSTAPLEImageFilter.h"
#include "qelLabelFusionProgram.h"
#include "qelTestUtils.h"

#include <itkMultiThreaderBase.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using ImageType = itk::VectorImage<double, 3>;
using FilterType = itk::ProbabilisticSTAPLEImageFilter<ImageType>;
using MaskType = FilterType::MaskImageType;
using GTPriorType = FilterType::GTPriorImageType;
using Vector = std::vector<double>;
using Voxels = std::vector<Vector>; // one probability vector per voxel along x

// Serves both as a rater's vote and as a posterior value. It compares unequal to itself, so
// results that may hold it are compared by their bits, not with ==.
const double NaN = std::numeric_limits<double>::quiet_NaN();

/** Every table case prints as its name. */
template<class TCase>
auto
operator<<(std::ostream & os, const TCase & c) -> decltype(c.name, os)
{
  // The trailing return type names c.name, so this overload drops out for types without such a
  // member, and the comma expression yields the type of os, std::ostream &. GoogleTest finds the
  // operator by argument-dependent lookup because the case structs live in the same namespace.
  return os << c.name;
}

/** The test name of a table case. */
const auto caseName = [](const auto & info) { return std::string(info.param.name); };

/** A vector image of the voxels along x (size n x 1 x 1). */
template<class TImage = ImageType>
typename TImage::Pointer
MakeVectorImage(const Voxels & voxels)
{
  // The image is built in a fixed order: region and component count first, then Allocate, because
  // the buffer size is the number of voxels times the number of components.
  auto                        image = TImage::New();
  typename TImage::RegionType region;
  region.SetSize({ { voxels.size(), 1, 1 } });
  image->SetRegions(region);
  // The first voxel fixes the component count for the whole image. The list must therefore not be
  // empty, and the other vectors must have the same length, or the copy below no longer lines up
  // with the voxels.
  image->SetNumberOfComponentsPerPixel(static_cast<unsigned int>(voxels[0].size()));
  image->Allocate();
  auto * p = image->GetBufferPointer();
  for (const Vector & v : voxels)
  {
    // Components of one voxel lie next to each other in the buffer: { { 1, 0 }, { 0, 1 } } is
    // written as 1, 0, 0, 1. The cast converts to the type in which the image holds its
    // components.
    for (double value : v)
    {
      *p++ = static_cast<typename TImage::InternalPixelType>(value);
    }
  }
  return image;
}

/** One-hot vectors of K classes. */
Voxels
OneHot(const std::vector<unsigned int> & classes, unsigned int K)
{
  Voxels voxels;
  for (unsigned int c : classes)
  {
    // OneHot({ 0, 2 }, 3) gives { 1, 0, 0 } and { 0, 0, 1 }. The class indexes the vector
    // unchecked, so each one must be below K.
    Vector v(K, 0.0);
    v[c] = 1.0;
    voxels.push_back(v);
  }
  return voxels;
}

// Builds both kinds of mask: a computation mask, where 0 leaves a voxel out, and an intersection
// mask, where the value is the agreed class.
MaskType::Pointer
MakeMask(const std::vector<unsigned char> & values)
{
  auto                 mask = MaskType::New();
  MaskType::RegionType region;
  region.SetSize({ { values.size(), 1, 1 } });
  mask->SetRegions(region);
  mask->Allocate();
  std::copy(values.begin(), values.end(), mask->GetBufferPointer());
  return mask;
}

// The position in the list becomes the input index, which is also the rater index in
// GetExpertParameters and in error messages. Nothing else is set, so a test sees the filter's
// defaults wherever it doesn't set a value. The filter's inputs keep the temporary images alive.
FilterType::Pointer
MakeFilter(const std::vector<Voxels> & raters)
{
  auto filter = FilterType::New();
  for (unsigned int r = 0; r < raters.size(); ++r)
  {
    filter->SetInput(r, MakeVectorImage(raters[r]));
  }
  return filter;
}

// Copies the K components that start at x * K. This offset is right for images of size n x 1 x 1
// only, and x is not checked against n.
Vector
VoxelOf(const ImageType * image, unsigned int x)
{
  const unsigned int K = image->GetNumberOfComponentsPerPixel();
  const double *     p = image->GetBufferPointer() + x * K;
  return Vector(p, p + K);
}

// Copies the buffer into a vector so that a whole mask can be compared with EXPECT_EQ, which
// prints both sides on failure.
std::vector<unsigned char>
ValuesOf(const MaskType * mask)
{
  const auto n = mask->GetLargestPossibleRegion().GetNumberOfPixels();
  return std::vector<unsigned char>(mask->GetBufferPointer(), mask->GetBufferPointer() + n);
}

// A tolerance of 0 asks for equal values. The size check is an ASSERT, which leaves this helper
// before it would index past the shorter vector; the calling test goes on.
void
ExpectVectorNear(const Vector & actual, const Vector & expected, double tolerance, const std::string & what)
{
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i)
  {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ", component " << i;
  }
}

// --- Initial parameters ------------------------------------------------------

struct InitialCase
{
  // Becomes part of the test name through caseName, so it must be unique in its table and use only
  // letters, digits and underscores. The same holds for the names in the other tables.
  const char *                       name;
  std::vector<std::vector<unsigned>> raterClasses; // one-hot raters
  unsigned int                       K;
  // The diagonal value passed to InitializeExpertParameters. The other K - 1 entries of a column
  // share 1 - x equally.
  double                             x;
  bool                               missing;
  unsigned int                       rater;
  // Indexed [column][row], the transpose of theta(row, column). A column belongs to a true class
  // and its rows to the classes the rater gives, so each inner vector reads as one distribution.
  std::vector<Vector>                columns; // expected theta_rater columns
};

// The last two cases share raters and x and differ only in the missing flag: with it, column 2 of
// rater 1 changes from (0.005, 0.005, 0.99) to (0.99, 0.005, 0.005), while columns 0 and 1 stay as
// they are.
const InitialCase initialCases[] = {
  // (1 - 0.99) / 2 off the diagonal.
  { "ThreeClasses",
    { { 0, 1, 2 }, { 0, 1, 1 } },
    3,
    0.99,
    false,
    1,
    { { 0.99, 0.005, 0.005 }, { 0.005, 0.99, 0.005 }, { 0.005, 0.005, 0.99 } } },
  { "TwoClasses", { { 0, 1 } }, 2, 0.8, false, 0, { { 0.8, 0.2 }, { 0.2, 0.8 } } },
  // Rater 1 never gives class 2: its column 2 has x in row 0, including
  // (1 - x) / 2 in row 2.
  { "MissingStructureLabelledZero",
    { { 0, 1, 2 }, { 0, 1, 1 } },
    3,
    0.99,
    true,
    1,
    { { 0.99, 0.005, 0.005 }, { 0.005, 0.99, 0.005 }, { 0.99, 0.005, 0.005 } } },
  { "MissingStructureOffWithoutTheSetting",
    { { 0, 1, 2 }, { 0, 1, 1 } },
    3,
    0.99,
    false,
    1,
    { { 0.99, 0.005, 0.005 }, { 0.005, 0.99, 0.005 }, { 0.005, 0.005, 0.99 } } },
};

// The fixture holds no state; it ties the suite name to the parameter type of its table.
class InitialParameters : public ::testing::TestWithParam<InitialCase>
{
};

TEST_P(InitialParameters, MatchHandValues)
{
  const InitialCase & c = GetParam();
  std::vector<Voxels> raters;
  for (const auto & classes : c.raterClasses)
  {
    raters.push_back(OneHot(classes, c.K));
  }
  auto filter = MakeFilter(raters);
  // An explicit mask of ones keeps voxel 0, on which the raters agree with certainty on class 0.
  // The default mask leaves such voxels out, as the Masks cases show.
  filter->SetComputationMask(MakeMask(std::vector<unsigned char>(c.raterClasses[0].size(), 1)));
  filter->SetAccountForMissingStructures(c.missing);
  // The step is called on its own, without Update, so the matrices read below are the initial
  // ones, before any iteration has changed them. The missing-structure setting has to be in place
  // by now.
  filter->InitializeExpertParameters(c.x);
  const FilterType::MatrixType & theta = filter->GetExpertParameters()[c.rater];
  for (unsigned int col = 0; col < c.K; ++col)
  {
    for (unsigned int k = 0; k < c.K; ++k)
    {
      // (1 - x) / (K - 1) rounds once in double.
      EXPECT_NEAR(theta(k, col), c.columns[col][k], 1e-15) << "theta[" << k << "][" << col << "]";
    }
  }
}

// The last argument names the instances, so a failure reads
// Cases/InitialParameters.MatchHandValues/TwoClasses instead of ending in a number.
INSTANTIATE_TEST_SUITE_P(Cases, InitialParameters, ::testing::ValuesIn(initialCases), caseName);

// --- Priors -------------------------------------------------------------------

struct PriorCase
{
  const char *               name;
  std::vector<Voxels>        raters;
  // One value per voxel. Voxels with 0 count neither in the votes nor in the number of voxels that
  // the global prior is divided by.
  std::vector<unsigned char> mask;
  bool                       missing;
  // The share w of the global prior G in the spatial prior: (1 - w) times the data prior plus w
  // times G. 0 leaves the data prior alone, 1 leaves G alone.
  double                     weighting;
  Vector                     global;  // expected global prior
  // Has an entry for voxels outside the mask too; there the expected vector is all 0.
  std::vector<Vector>        spatial; // expected spatial prior per voxel
};

// The missing flag changes the divisor of the global prior only. ThreeQuartersOneQuarter and the
// case after it have the same votes, 6 for class 0 and 2 for class 1, and the same spatial priors,
// yet G moves from (3/4, 1/4) to (3/5, 2/5). In WeightingOneIsTheGlobalPrior the fifth voxel is
// masked out, so G equals that of the first case although the raters vote there.
const PriorCase priorCases[] = {
  // 3 + 0 votes for class 0, 1 + 4 for class 1, over 4 voxels and 2 raters.
  { "ThreeEighthsFiveEighths",
    { OneHot({ 0, 0, 0, 1 }, 2), OneHot({ 1, 1, 1, 1 }, 2) },
    { 1, 1, 1, 1 },
    false,
    0.0,
    { 3.0 / 8, 5.0 / 8 },
    { { 0.5, 0.5 }, { 0.5, 0.5 }, { 0.5, 0.5 }, { 0.0, 1.0 } } },
  { "ThreeQuartersOneQuarter",
    { OneHot({ 0, 0, 0, 0 }, 2), OneHot({ 0, 0, 1, 1 }, 2) },
    { 1, 1, 1, 1 },
    false,
    0.0,
    { 3.0 / 4, 1.0 / 4 },
    { { 1.0, 0.0 }, { 1.0, 0.0 }, { 0.5, 0.5 }, { 0.5, 0.5 } } },
  // Rater 0 never gives class 1: G[1] = 2 / (4 x 1), G[0] = 6 / (4 x 2),
  // normalised: (3/4, 1/2) / (5/4).
  { "MissingStructureDividesByRatersThatHaveTheClass",
    { OneHot({ 0, 0, 0, 0 }, 2), OneHot({ 0, 0, 1, 1 }, 2) },
    { 1, 1, 1, 1 },
    true,
    0.0,
    { 3.0 / 5, 2.0 / 5 },
    { { 1.0, 0.0 }, { 1.0, 0.0 }, { 0.5, 0.5 }, { 0.5, 0.5 } } },
  { "MeanOfThreeRaters",
    { { { 1, 0 } }, { { 0, 1 } }, { { 0.5, 0.5 } } },
    { 1 },
    false,
    0.0,
    { 0.5, 0.5 },
    { { 0.5, 0.5 } } },
  // A rater whose vector is all 0 counts as class 0: 1/R in the data prior,
  // 1 in G[0]. G = (1 + 0.25, 0.75) / 2.
  { "ZeroVectorCountsAsClassZero",
    { { { 0, 0 } }, { { 0.25, 0.75 } } },
    { 1 },
    false,
    0.0,
    { 0.625, 0.375 },
    { { 0.625, 0.375 } } },
  // Weighting 1: G at every mask voxel, 0 outside the mask.
  { "WeightingOneIsTheGlobalPrior",
    { OneHot({ 0, 0, 0, 1, 1 }, 2), OneHot({ 1, 1, 1, 1, 0 }, 2) },
    { 1, 1, 1, 1, 0 },
    false,
    1.0,
    { 3.0 / 8, 5.0 / 8 },
    { { 3.0 / 8, 5.0 / 8 }, { 3.0 / 8, 5.0 / 8 }, { 3.0 / 8, 5.0 / 8 }, { 3.0 / 8, 5.0 / 8 }, { 0, 0 } } },
  // 0.01 of G mixed into the raters' mean.
  { "DefaultWeighting",
    { OneHot({ 0, 0, 0, 1 }, 2), OneHot({ 1, 1, 1, 1 }, 2) },
    { 1, 1, 1, 1 },
    false,
    0.01,
    { 3.0 / 8, 5.0 / 8 },
    { { 0.99 * 0.5 + 0.01 * 3 / 8, 0.99 * 0.5 + 0.01 * 5 / 8 },
      { 0.99 * 0.5 + 0.01 * 3 / 8, 0.99 * 0.5 + 0.01 * 5 / 8 },
      { 0.99 * 0.5 + 0.01 * 3 / 8, 0.99 * 0.5 + 0.01 * 5 / 8 },
      { 0.01 * 3 / 8, 0.99 + 0.01 * 5 / 8 } } },
};

// The table tests run under the suite name Cases/Priors. The plain tests named Priors further down
// form a suite of their own and don't use this fixture.
class Priors : public ::testing::TestWithParam<PriorCase>
{
};

TEST_P(Priors, MatchHandValues)
{
  const PriorCase & c = GetParam();
  auto              filter = MakeFilter(c.raters);
  filter->SetComputationMask(MakeMask(c.mask));
  filter->SetAccountForMissingStructures(c.missing);
  filter->SetPriorWeighting(c.weighting);
  // Reads the mask, the missing flag and the weighting at the time of the call, so the setters
  // must come first.
  filter->InitializePriorFromData();
  // Sums of a few probabilities, each rounded once or twice.
  ExpectVectorNear(filter->GetGlobalPrior(), c.global, 1e-15, "global prior");
  // The table's length sets how many voxels are compared; a case that listed fewer vectors than
  // voxels would leave the rest unchecked.
  for (unsigned int x = 0; x < c.spatial.size(); ++x)
  {
    ExpectVectorNear(VoxelOf(filter->GetSpatialPrior(), x), c.spatial[x], 1e-15,
                     "spatial prior at voxel " + std::to_string(x));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Priors, ::testing::ValuesIn(priorCases), caseName);

TEST(Priors, GroundTruthPriorIsMixedWithTheRatersGlobalPrior)
{
  // The raters disagree at the first three voxels, so their own mean there is (0.5, 0.5). Expected
  // values that differ from it show that the ground-truth prior takes the place of the raters'
  // mean.
  auto filter = MakeFilter({ OneHot({ 0, 0, 0, 1 }, 2), OneHot({ 1, 1, 1, 1 }, 2) });
  filter->SetComputationMask(MakeMask({ 1, 1, 1, 0 }));
  filter->SetGTPriorImage(MakeVectorImage<GTPriorType>({ { 0.5, 0.5 }, { 0.25, 0.75 }, { 1, 0 }, { 0.5, 0.5 } }));
  filter->SetPriorWeighting(0.5);
  filter->InitializePriorFromData();
  // G over the three mask voxels: (3, 3) / 6.
  ExpectVectorNear(filter->GetGlobalPrior(), { 0.5, 0.5 }, 1e-15, "global prior");
  // 0.5 x 0.25 + 0.5 x 0.5 = 0.375 for class 0 and 0.5 x 0.75 + 0.5 x 0.5 = 0.625 for class 1.
  ExpectVectorNear(VoxelOf(filter->GetSpatialPrior(), 1), { 0.375, 0.625 }, 1e-15, "voxel 1");
  // 0.5 x 1 + 0.5 x 0.5 = 0.75 for class 0. Class 1 gets 0.25 from the global prior alone.
  ExpectVectorNear(VoxelOf(filter->GetSpatialPrior(), 2), { 0.75, 0.25 }, 1e-15, "voxel 2");
  // The ground-truth prior gives (0.5, 0.5) at this voxel, but the mask value 0 wins and the
  // spatial prior is exactly 0.
  ExpectVectorNear(VoxelOf(filter->GetSpatialPrior(), 3), { 0, 0 }, 0, "outside the mask");
}

TEST(Priors, PriorUpdateCopiesThePosteriorInsideTheMask)
{
  auto filter = MakeFilter({ OneHot({ 0, 1, 1, 0 }, 2), OneHot({ 0, 1, 0, 1 }, 2), OneHot({ 1, 1, 0, 0 }, 2) });
  filter->SetComputationMask(MakeMask({ 1, 1, 1, 0 }));
  filter->SetPriorUpdate(true);
  // After one iteration the output is the very posterior that was copied into the prior, so the
  // two can be compared with tolerance 0.
  filter->SetMaximumIterations(1);
  filter->Update();
  for (unsigned int x = 0; x < 3; ++x)
  {
    ExpectVectorNear(VoxelOf(filter->GetSpatialPrior(), x), VoxelOf(filter->GetOutput(), x), 0,
                     "voxel " + std::to_string(x));
  }
  // Prior and posterior differ here, (0, 0) against (1, 0), which shows that the copy is confined
  // to the mask.
  ExpectVectorNear(VoxelOf(filter->GetSpatialPrior(), 3), { 0, 0 }, 0, "outside the mask");
  // The steps leave the voxels outside the mask as the driver set them.
  ExpectVectorNear(VoxelOf(filter->GetOutput(), 3), { 1, 0 }, 0, "posterior outside the mask");
}

// --- Reference-standard step ---------------------------------------------------

struct ReferenceCase
{
  const char *        name;
  // Each rater has exactly one voxel, to match the one-voxel mask and prior image that the test
  // builds.
  std::vector<Voxels> raters; // one voxel each
  double              x;      // initial diagonal
  Vector              prior;  // ground-truth prior, used unmixed
  Vector              posterior;
  // True when the products of all classes are 0, so that nothing is left to normalise by. The
  // message is expected in mode 1 alone; the zero posterior is expected in each mode.
  bool                underflowBlockInLogMode;
};

// Raters with an even index are certain of class 0, those with an odd index of class 1. The count
// must be even for the two classes to get equal products.
std::vector<Voxels>
EvenSplit(unsigned int raters)
{
  std::vector<Voxels> split;
  for (unsigned int r = 0; r < raters; ++r)
  {
    split.push_back({ r % 2 ? Vector{ 0, 1 } : Vector{ 1, 0 } });
  }
  return split;
}

// The posterior of class c is the prior of c times, for each rater, the sum over k of theta(k, c)
// x D[k], scaled to sum 1. With x = 0.9 a rater certain of class 0 contributes 0.9 to class 0 and
// 0.1 to class 1. With x = 1 one contrary certain rater is enough to make a class's product 0.
const ReferenceCase referenceCases[] = {
  // Identity parameters: s_r(c) = D_r[c]; W ~ (0.5 x 0.2, 0.5 x 0.8).
  { "IdentityRaterGivesItsProbabilities", { { { 0.2, 0.8 } } }, 1.0, { 0.5, 0.5 }, { 0.2, 0.8 }, false },
  // W ~ (0.25 x 0.9 x 0.9, 0.75 x 0.1 x 0.1) = (0.2025, 0.0075).
  { "PriorTimesProducts",
    { { { 1, 0 } }, { { 1, 0 } } },
    0.9,
    { 0.25, 0.75 },
    { 0.2025 / 0.21, 0.0075 / 0.21 },
    false },
  // All products 0: the zero vector, and the log mode says so.
  { "DisagreeingCertainRatersGiveZero", { { { 1, 0 } }, { { 0, 1 } } }, 1.0, { 0.5, 0.5 }, { 0, 0 }, true },
  // 125 factors of 0.999 and 125 of 0.001 per class: about 1e-375, below
  // the range of double but not of the extended products, logarithms or
  // exponents.
  { "TwoHundredFiftyRatersSplitEvenly", EvenSplit(250), 0.999, { 0.5, 0.5 }, { 0.5, 0.5 }, false },
};

// The parameter pairs a case with an underflow protection mode, so each case is run in each listed
// mode and must give the same posterior.
class ReferenceStandard : public ::testing::TestWithParam<std::tuple<ReferenceCase, int>>
{
};

TEST_P(ReferenceStandard, MatchesHandValuesInEveryMode)
{
  const ReferenceCase & c = std::get<0>(GetParam());
  const int             mode = std::get<1>(GetParam());
  auto                  filter = MakeFilter(c.raters);
  // Needed for PriorTimesProducts: both raters are certain of class 0, and the default mask would
  // leave that voxel uncomputed.
  filter->SetComputationMask(MakeMask({ 1 }));
  filter->SetGTPriorImage(MakeVectorImage<GTPriorType>({ c.prior }));
  // With weighting 0 nothing of the raters' global prior is mixed in, so c.prior enters the
  // products unchanged.
  filter->SetPriorWeighting(0.0);
  filter->SetUnderflowProtection(mode);
  // One iteration, so the posterior rests on the initial parameters set in the next line and not
  // on ones estimated from the data. Update keeps parameters that were initialised beforehand.
  filter->SetMaximumIterations(1);
  filter->InitializeExpertParameters(c.x);
  ::testing::internal::CaptureStdout();
  // The error is returned as text, so the capture of standard output is closed by the next line
  // before anything is asserted.
  const std::string error = qel::testing::ExceptionDescription([&] { filter->Update(); });
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "(no exception)");
  // Up to 250 mantissa products rounded in double (mode 2), each to 1.1e-16.
  ExpectVectorNear(VoxelOf(filter->GetOutput(), 0), c.posterior, 1e-13, "posterior");
  // The message is matched word for word, line breaks included, so a change to the filter's
  // wording has to be repeated here.
  const bool blockPrinted = printed.find("underflow has occured - please recalculate using extreme underflow "
                                         "protection.\nsum of weights is 0\n") != std::string::npos;
  // Tested in both directions: the block must appear in mode 1 when all products are 0, and must
  // be absent in the other modes and cases.
  EXPECT_EQ(blockPrinted, mode == 1 && c.underflowBlockInLogMode) << printed;
}

// 7 lies outside the modes 0, 1 and 2 used in the other tests. It has to give the same posteriors
// and print no underflow block.
INSTANTIATE_TEST_SUITE_P(Cases, ReferenceStandard,
                         ::testing::Combine(::testing::ValuesIn(referenceCases), ::testing::Values(0, 1, 2, 7)),
                         [](const auto & info) {
                           // Joins both parameters, as in PriorTimesProductsMode2, because the
                           // case name alone would repeat for the different modes.
                           return std::string(std::get<0>(info.param).name) + "Mode" +
                                  std::to_string(std::get<1>(info.param));
                         });

// --- Performance steps ---------------------------------------------------------

struct PerformanceCase
{
  const char *              name;
  unsigned int              K;
  // One class per voxel. Written into the output as a one-hot posterior, it turns the weighted
  // sums of the step into plain counts.
  std::vector<unsigned int> truth;       // one-hot posterior classes
  std::vector<unsigned int> rater;       // one-hot rater classes
  // The starting point of the full MAP iteration. The maximum-likelihood and diagonal MAP results
  // are closed forms of the counts and don't depend on it.
  double                    x;           // initial diagonal
  // 0 is maximum likelihood, 1 the MAP with a prior on the diagonal, 2 the MAP with priors on all
  // entries.
  unsigned int              map;         // MAPUpdate
  double                    alpha, beta; // diagonal Beta prior
  // Scales the prior terms against the counts: alpha = 5 with w = 0.5 adds (5 - 1) x 0.5 = 2 to a
  // diagonal count.
  double                    w;           // MAPWeighting
  // The number of passes of the full MAP's fixed point. 0 is expected to give the same result as
  // 1.
  unsigned int              fixedPointIterations;
  bool                      missing;
  std::vector<Vector>       columns; // expected columns of theta
};

// Co-occurrences of the classes (truth, rater): (0,0) x3, (0,1), (1,1) x2;
// class 2 never true.
const std::vector<unsigned int> truthA{ 0, 0, 0, 0, 1, 1 };
// Read together with truthA, voxel by voxel: voxel 3 is truly class 0 and the rater says 1, the
// single off-diagonal count.
const std::vector<unsigned int> raterA{ 0, 0, 0, 1, 1, 1 };
// Full MAP with the default Beta parameters (5, 1.5, 1.5, 5), w = 0.5, from
// an initial diagonal of 0.5: N_c = 0.5 (4.5 + 2 x 4.5) + S_c = 6.75 + S_c.
// One pass: new[k] = (A[c][k] + (a_k - 1) w - w e[k] sum_{m != k} (b_m - 1) / (e[m] - 1)) / N_c.
const double n0 = 6.75 + 4;
// S_c is the number of voxels whose true class is c: 4, 2 and 0 in truthA. The 6.75 from the
// priors keeps the divisor of class 2 above zero although the class has no voxel.
const double n1 = 6.75 + 2;
const double n2 = 6.75 + 0;
// Both other entries of the column are off-diagonal, each 0.25 with b = 5, so the sum is 2 x 4 /
// -0.75 = -32/3. It is negative, and subtracting it raises the entry.
const double tDiag = 4 / (0.25 - 1) + 4 / (0.25 - 1); // terms of a diagonal entry
// One of the other entries is the diagonal, 0.5 with b = 1.5, which gives 0.5 / -0.5 = -1. The
// second is off-diagonal and gives 4 / -0.75, so the sum is -19/3.
const double tOff = 0.5 / (0.5 - 1) + 4 / (0.25 - 1); // terms of an off-diagonal entry
// Traced: the diagonal is (5 + 2.6667) / 10.75, about 0.713, and the others are 2.0417 / 10.75 and
// 1.0417 / 10.75, about 0.190 and 0.097. The three numerators add up to 10.75, so the column sums
// to 1.
const Vector fullColumn0{ (3 + 2 - 0.25 * tDiag) / n0, (1 + 0.25 - 0.125 * tOff) / n0, (0 + 0.25 - 0.125 * tOff) / n0 };
// The diagonal sits in row 1: 2 counts plus 2 from the prior. The rater gives class 1 at both
// voxels of true class 1, so rows 0 and 2 hold prior terms alone and are equal.
const Vector fullColumn1{ (0 + 0.25 - 0.125 * tOff) / n1, (2 + 2 - 0.25 * tDiag) / n1, (0 + 0.25 - 0.125 * tOff) / n1 };
// No voxel is truly class 2, so the column comes from the prior and the starting values alone:
// about 0.691 on the diagonal and 0.154 in the other two rows.
const Vector fullColumn2{ (0.25 - 0.125 * tOff) / n2, (0.25 - 0.125 * tOff) / n2, (2 - 0.25 * tDiag) / n2 };
// Class 2 true at two more voxels where the rater says 0; the rater never
// says 2, so its column 2 takes the diagonal prior in row 0 (initial 0.5 in
// row 0) and the off-diagonal prior elsewhere, row 2 included.
const std::vector<unsigned int> truthB{ 0, 0, 0, 0, 1, 1, 2, 2 };
// Voxels 0 to 5 repeat truthA and raterA, so columns 0 and 1 are unchanged and the case reuses
// fullColumn0 and fullColumn1.
const std::vector<unsigned int> raterB{ 0, 0, 0, 1, 1, 1, 0, 0 };
const double                    nB2 = 6.75 + 2;
// From an initial diagonal of 1: e = (1, 0, 0) in column 0; the entry of
// exactly 1 is taken just below 1, its term vanishes against e[k] = 0.
const double nOne0 = 6.75 + 4;

// The diagonal MAP entry is (A + (alpha - 1) w) / (S + (alpha + beta - 2) w): for class 0, (3 + 2)
// / (4 + 2.25) = 0.8. In MaximumLikelihood, class 2 has no true voxel, and its column is expected
// to be 0 rather than 0 / 0. The full MAP cases use few passes because their expected values trace
// one pass from x.
const PerformanceCase performanceCases[] = {
  { "MaximumLikelihood",
    3,
    truthA,
    raterA,
    0.99,
    0,
    5,
    1.5,
    0.5,
    50,
    false,
    { { 0.75, 0.25, 0 }, { 0, 1, 0 }, { 0, 0, 0 } } },
  // Den = S + 4.5 x 0.5; column 0: (3 + 2) / 6.25 and the rest, 0.2, in
  // proportion to the off-diagonal co-occurrences; column 1 has no
  // off-diagonal co-occurrence: 4 / 4.25 and zeros; column 2: 2 / 2.25.
  { "DiagonalMAP",
    3,
    truthA,
    raterA,
    0.99,
    1,
    5,
    1.5,
    0.5,
    50,
    false,
    { { 0.8, 0.2, 0 }, { 0, 4 / 4.25, 0 }, { 0, 0, 2 / 2.25 } } },
  // Two classes: the off-diagonal entry takes the rest, 1 - 4 / 4.25.
  { "DiagonalMAPTwoClasses",
    2,
    truthA,
    raterA,
    0.99,
    1,
    5,
    1.5,
    0.5,
    50,
    false,
    { { 0.8, 0.2 }, { 0.25 / 4.25, 4 / 4.25 } } },
  // alpha = beta = 1: maximum likelihood.
  { "DiagonalMAPFlatPriorIsMaximumLikelihood",
    2,
    { 0, 0, 0, 1, 1, 1 },
    { 0, 0, 1, 1, 1, 0 },
    0.99,
    1,
    1,
    1,
    0.5,
    50,
    false,
    { { 2.0 / 3, 1.0 / 3 }, { 1.0 / 3, 2.0 / 3 } } },
  { "DiagonalMAPZeroWeightIsMaximumLikelihood",
    2,
    { 0, 0, 0, 1, 1, 1 },
    { 0, 0, 1, 1, 1, 0 },
    0.99,
    1,
    5,
    1.5,
    0,
    50,
    false,
    { { 2.0 / 3, 1.0 / 3 }, { 1.0 / 3, 2.0 / 3 } } },
  { "FullMAPOnePass", 3, truthA, raterA, 0.5, 2, 5, 1.5, 0.5, 1, false, { fullColumn0, fullColumn1, fullColumn2 } },
  { "FullMAPZeroIterationsIsOnePass",
    3,
    truthA,
    raterA,
    0.5,
    2,
    5,
    1.5,
    0.5,
    0,
    false,
    { fullColumn0, fullColumn1, fullColumn2 } },
  { "FullMAPMissingStructure",
    3,
    truthB,
    raterB,
    0.5,
    2,
    5,
    1.5,
    0.5,
    1,
    true,
    { fullColumn0,
      fullColumn1,
      { (2 + 2 - 0.25 * tDiag) / nB2, (0.25 - 0.125 * tOff) / nB2, (0.25 - 0.125 * tOff) / nB2 } } },
  { "FullMAPFromInitialOne",
    3,
    truthA,
    raterA,
    1.0,
    2,
    5,
    1.5,
    0.5,
    1,
    false,
    { { (3 + 2 + 0.5 * (4 + 4)) / nOne0, (1 + 0.25) / nOne0, 0.25 / nOne0 },
      { 0.25 / n1, (2 + 2 + 0.5 * 8) / n1, 0.25 / n1 },
      { 0.25 / n2, 0.25 / n2, (0 + 2 + 0.5 * 8) / n2 } } },
};

class PerformanceStep : public ::testing::TestWithParam<PerformanceCase>
{
};

TEST_P(PerformanceStep, MatchesHandValues)
{
  const PerformanceCase & c = GetParam();
  auto                    filter = MakeFilter({ OneHot(c.rater, c.K) });
  // All voxels are computed, including those truly of class 0, so the counts match the ones in the
  // table.
  filter->SetComputationMask(MakeMask(std::vector<unsigned char>(c.truth.size(), 1)));
  filter->SetAccountForMissingStructures(c.missing);
  filter->SetMAPUpdate(c.map);
  filter->SetAlphaMAP(c.alpha);
  filter->SetBetaMAP(c.beta);
  filter->SetMAPWeighting(c.w);
  filter->SetMaxIterFixedPoint(c.fixedPointIterations);
  // Must come before the step: the full MAP reads these values as its starting point, and the step
  // then overwrites them with its result.
  filter->InitializeExpertParameters(c.x);
  // Update doesn't run in this test, so the region over which the step works is derived from the
  // mask by hand.
  filter->InitializeComputationRegionFromMask();
  // The posterior the step reads: one-hot true classes.
  ImageType * posterior = filter->GetOutput();
  // The output has no buffer of its own yet, since no run has allocated it; it takes the raters'
  // grid and K components before the values are written.
  posterior->SetRegions(filter->GetInput(0)->GetLargestPossibleRegion());
  posterior->SetNumberOfComponentsPerPixel(c.K);
  posterior->Allocate();
  const Voxels truth = OneHot(c.truth, c.K);
  for (unsigned int x = 0; x < truth.size(); ++x)
  {
    std::copy(truth[x].begin(), truth[x].end(), posterior->GetBufferPointer() + x * c.K);
  }
  filter->EstimatePerformanceParameters();
  const FilterType::MatrixType & theta = filter->GetExpertParameters()[0];
  for (unsigned int col = 0; col < c.K; ++col)
  {
    for (unsigned int k = 0; k < c.K; ++k)
    {
      // Sums of a few counts and one division, in extended precision.
      EXPECT_NEAR(theta(k, col), c.columns[col][k], 1e-15) << "theta[" << k << "][" << col << "]";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PerformanceStep, ::testing::ValuesIn(performanceCases), caseName);

// --- The driver: MAP choice, stop rule, masks ---------------------------------

TEST(IterationDriver, TwoClassFullMAPRunsAsDiagonalMAP)
{
  auto filter = MakeFilter({ OneHot({ 0, 1, 1 }, 2), OneHot({ 0, 1, 0 }, 2) });
  // With two classes the off-diagonal entry is 1 - p, so both Beta priors act on the same p: p^4
  // (1 - p)^0.5 times p^4 (1 - p)^0.5 is p^8 (1 - p)^1, a single Beta with parameters 9 and 2. The
  // filter stores the converted values, which the getters return after the run.
  filter->SetMAPUpdate(2);
  filter->SetMaximumIterations(2);
  filter->Update();
  // alpha + beta' - 1 = 5 + 5 - 1, beta + alpha' - 1 = 1.5 + 1.5 - 1.
  EXPECT_EQ(filter->GetMAPUpdate(), 1u);
  EXPECT_EQ(filter->GetAlphaMAP(), 9.0);
  EXPECT_EQ(filter->GetBetaMAP(), 2.0);
}

TEST(IterationDriver, FlatOffDiagonalPriorRunsAsDiagonalMAP)
{
  auto filter = MakeFilter({ OneHot({ 0, 1, 2 }, 3), OneHot({ 0, 1, 1 }, 3) });
  filter->SetMAPUpdate(2);
  // Both exponents, alpha - 1 and beta - 1, become 0, so the off-diagonal prior is constant and
  // drops out. The run uses three classes so that the two-class rule can't be what switches the
  // MAP, and the diagonal parameters must stay at 5 and 1.5.
  filter->SetAlphaMAPNonDiag(1.0);
  filter->SetBetaMAPNonDiag(1.0);
  filter->SetMaximumIterations(2);
  filter->Update();
  EXPECT_EQ(filter->GetMAPUpdate(), 1u);
  EXPECT_EQ(filter->GetAlphaMAP(), 5.0);
  EXPECT_EQ(filter->GetBetaMAP(), 1.5);
}

TEST(IterationDriver, IterationLimitsAndStopRule)
{
  const std::vector<Voxels> raters{ OneHot({ 0, 1, 1, 0, 1 }, 2), OneHot({ 0, 1, 0, 0, 1 }, 2),
                                    OneHot({ 1, 1, 1, 0, 0 }, 2) };
  auto                      none = MakeFilter(raters);
  none->SetComputationMask(MakeMask({ 1, 1, 1, 1, 0 }));
  // With no iteration allowed Update still prepares the output, which makes its initial contents
  // visible.
  none->SetMaximumIterations(0);
  none->Update();
  EXPECT_EQ(none->GetElapsedIterations(), 0u);
  // No step ran: 0 inside the mask, the intersection class (0) outside.
  ExpectVectorNear(VoxelOf(none->GetOutput(), 1), { 0, 0 }, 0, "inside the mask");
  // Two of the three raters vote for class 1 at this voxel. The result is class 0 all the same,
  // since no intersection mask was asked for.
  ExpectVectorNear(VoxelOf(none->GetOutput(), 4), { 1, 0 }, 0, "outside the mask");

  auto one = MakeFilter(raters);
  one->SetMaximumIterations(1);
  one->Update();
  EXPECT_EQ(one->GetElapsedIterations(), 1u);

  // Threshold 0: only an iteration that changes nothing ends the run. Raters
  // that agree, from identity parameters: the second iteration repeats the first.
  auto exact = MakeFilter({ OneHot({ 0, 1, 1, 0, 1 }, 2), OneHot({ 0, 1, 1, 0, 1 }, 2) });
  // Keeps voxels 0 and 3 in the computation. They are the only ones of class 0, and the default
  // mask would drop them as certain agreement on that class.
  exact->SetComputationMask(MakeMask({ 1, 1, 1, 1, 1 }));
  // Far above the expected count, so it is the stop rule that ends the run and not the limit.
  exact->SetMaximumIterations(1000);
  exact->InitializeExpertParameters(1.0);
  exact->Update();
  EXPECT_EQ(exact->GetElapsedIterations(), 2u);
}

TEST(IterationDriver, StopsAtTheFirstChangeNotAboveTheThreshold)
{
  // Soft votes that partly disagree make the parameters settle gradually, so the threshold is
  // reached after several iterations.
  const std::vector<Voxels> raters{ { { 0.9, 0.1 }, { 0.2, 0.8 }, { 0.6, 0.4 }, { 0.3, 0.7 } },
                                    { { 0.7, 0.3 }, { 0.4, 0.6 }, { 0.5, 0.5 }, { 0.1, 0.9 } },
                                    { { 0.8, 0.2 }, { 0.1, 0.9 }, { 0.2, 0.8 }, { 0.6, 0.4 } } };
  // Each call builds a new filter, so no parameters carry over from one run to the next and a run
  // of m iterations can be repeated exactly.
  auto                      run = [&](unsigned int iterations, double threshold)
  {
    auto filter = MakeFilter(raters);
    filter->SetMaximumIterations(iterations);
    filter->SetRelativeConvergenceThreshold(threshold);
    filter->Update();
    return filter;
  };
  const double threshold = 1e-4;
  const auto   stopped = run(1000, threshold);
  const auto   n = stopped->GetElapsedIterations();
  // More than 2, because change(n - 1) compares the runs of n - 2 and n - 1 iterations and both
  // should have done at least one. The upper bound below makes sure that the limit didn't end the
  // run.
  ASSERT_GT(n, 2u);
  ASSERT_LT(n, 1000u);
  // The largest change of any parameter between iterations m - 1 and m, from
  // runs of exactly m iterations (a threshold of -1 never stops).
  auto change = [&](unsigned int m)
  {
    // Plain auto takes a copy. The filter of this run is a temporary that is released at the end
    // of the statement.
    const auto before = run(m - 1, -1)->GetExpertParameters();
    const auto after = run(m, -1)->GetExpertParameters();
    double     d = 0;
    for (unsigned int r = 0; r < before.size(); ++r)
    {
      // The largest absolute entry of the difference matrix, taken over all raters: one entry
      // still moving is enough to keep the run going.
      d = std::max(d, (after[r] - before[r]).absolute_value_max());
    }
    return d;
  };
  // The two checks pin the stop to the first change that is not above the threshold. Stopping one
  // iteration later or earlier would break one of them.
  EXPECT_LE(change(n), threshold);
  EXPECT_GT(change(n - 1), threshold);
  // Exact equality: the stop rule decides when to end but leaves the parameters of the last
  // iteration untouched.
  EXPECT_EQ(run(n, -1)->GetExpertParameters(), stopped->GetExpertParameters());
}

struct MaskCase
{
  const char *                name;
  bool                        computeIntersection;
  std::vector<unsigned char>  givenMask; // empty: the default mask
  // The mask the filter holds after Update, whether it was given or built by default.
  std::vector<unsigned char>  computationMask;
  // The agreed class at each voxel. 0 stands for agreement on class 0 as well as for no certain
  // agreement, so it doesn't tell the two apart.
  std::vector<unsigned char>  intersectionMask;
  // Outside the mask the label is the intersection class. Inside, the posterior is still all 0
  // after 0 iterations, and the tie goes to class 0.
  std::vector<unsigned short> labels;  // after 0 iterations outside the mask
  // An empty vector marks a voxel inside the mask, which the test skips.
  std::vector<Vector>         outside; // posterior at voxels outside the mask
};

// Four classes, two raters, five voxels: all certain of 0; all certain of 2;
// certain of 2 and 0.9 for 2; certain of 3 and of 1; uncertain.
const std::vector<Voxels> maskRaters{
  { { 1, 0, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 }, { 0.5, 0.5, 0, 0 } },
  { { 1, 0, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0.1, 0.9, 0 }, { 0, 1, 0, 0 }, { 0.5, 0, 0.5, 0 } },
};

// Voxel 2 stays in the mask because 0.9 is not certain, and voxel 3 because the raters are certain
// of different classes. Voxel 1, certain agreement on class 2, is left out only when the
// intersection is asked for. In the last case it is in the given mask, so its intersection value 2
// is recorded but its label is 0.
const MaskCase maskCases[] = {
  { "DefaultExcludesCertainClassZero",
    false,
    {},
    { 0, 1, 1, 1, 1 },
    { 0, 0, 0, 0, 0 },
    { 0, 0, 0, 0, 0 },
    { { 1, 0, 0, 0 }, {}, {}, {}, {} } },
  { "DefaultWithIntersectionExcludesCertainAgreement",
    true,
    {},
    { 0, 0, 1, 1, 1 },
    { 0, 2, 0, 0, 0 },
    { 0, 2, 0, 0, 0 },
    { { 1, 0, 0, 0 }, { 0, 0, 1, 0 }, {}, {}, {} } },
  // A given mask is used as it is; outside it class 0 ...
  { "GivenMaskWithoutIntersection",
    false,
    { 1, 0, 1, 1, 0 },
    { 1, 0, 1, 1, 0 },
    { 0, 0, 0, 0, 0 },
    { 0, 0, 0, 0, 0 },
    { {}, { 1, 0, 0, 0 }, {}, {}, { 1, 0, 0, 0 } } },
  // ... or the class of certain agreement, the given mask not reduced.
  { "GivenMaskWithIntersection",
    true,
    { 1, 1, 1, 1, 0 },
    { 1, 1, 1, 1, 0 },
    { 0, 2, 0, 0, 0 },
    { 0, 0, 0, 0, 0 },
    { {}, {}, {}, {}, { 1, 0, 0, 0 } } },
};

class Masks : public ::testing::TestWithParam<MaskCase>
{
};

TEST_P(Masks, SelectTheComputedVoxels)
{
  const MaskCase & c = GetParam();
  auto             filter = MakeFilter(maskRaters);
  filter->SetComputeIntersectionMask(c.computeIntersection);
  // Without a given mask the filter has to build its default, so the setter must not be called at
  // all.
  if (!c.givenMask.empty())
  {
    filter->SetComputationMask(MakeMask(c.givenMask));
  }
  // No step runs, so the checks see just the masks and the values set outside them.
  filter->SetMaximumIterations(0);
  filter->Update();
  EXPECT_EQ(ValuesOf(filter->GetComputationMask()), c.computationMask);
  EXPECT_EQ(ValuesOf(filter->GetIntersectionMask()), c.intersectionMask);
  const FilterType::LabelMapType * labels = filter->GetClassificationAsLabelMap();
  const unsigned short *           l = labels->GetBufferPointer();
  // 5 is the number of voxels in maskRaters.
  EXPECT_EQ(std::vector<unsigned short>(l, l + 5), c.labels);
  for (unsigned int x = 0; x < 5; ++x)
  {
    if (!c.outside[x].empty())
    {
      ExpectVectorNear(VoxelOf(filter->GetOutput(), x), c.outside[x], 0, "voxel " + std::to_string(x));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Masks, ::testing::ValuesIn(maskCases), caseName);

TEST(Masks, DefaultMaskIsAnnouncedToTheProgramsObserver)
{
  auto filter = MakeFilter(maskRaters);
  // Attached before Update, because the event is raised while Update sets up the default mask.
  // Comparing the whole captured output shows that the line appears once and that nothing else is
  // printed.
  qel::PrintLineOnEvent<qel::DefaultComputationMaskEvent>(filter, qel::WholeImageMaskLine);
  filter->SetMaximumIterations(0);
  ::testing::internal::CaptureStdout();
  filter->Update();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "No computation mask specified... Using the whole image...\n");
}

TEST(Masks, EmptyMaskIsRefusedUnlessTheRegionIsOverridden)
{
  auto filter = MakeFilter(maskRaters);
  filter->SetComputationMask(MakeMask({ 0, 0, 0, 0, 0 }));
  filter->SetMaximumIterations(2);
  // Checks for a part of the message, so the text around it may change.
  EXPECT_NE(qel::testing::ExceptionDescription([&] { filter->Update(); }).find("holds no voxel to compute"),
            std::string::npos);

  // Raters that agree everywhere leave no voxel to compute: with the whole
  // image as region the result is their agreement.
  auto agreeing = MakeFilter({ OneHot({ 0, 1, 1 }, 2), OneHot({ 0, 1, 1 }, 2) });
  // With the intersection, voxels of certain agreement leave the default mask. The raters agree at
  // all three, so no voxel remains.
  agreeing->SetComputeIntersectionMask(true);
  agreeing->SetOverrideComputationRegion(true);
  agreeing->SetMaximumIterations(2);
  // The votes alone would give (1/3, 2/3). The expected (0, 0) shows that the empty mask is
  // already in force in this call and that dividing by its zero voxels doesn't leave NaN.
  agreeing->InitializePriorFromData();
  ExpectVectorNear(agreeing->GetGlobalPrior(), { 0, 0 }, 0, "global prior of an empty mask");
  EXPECT_EQ(qel::testing::ExceptionDescription([&] { agreeing->Update(); }), "(no exception)");
  // The posterior comes from the intersection class 1 at this voxel, as no voxel was computed by
  // the steps.
  ExpectVectorNear(VoxelOf(agreeing->GetOutput(), 2), { 0, 1 }, 0, "agreement");
}

// --- Results -------------------------------------------------------------------

TEST(Results, LabelMapTakesTheLowestClassOnTiesAndNeverNaN)
{
  auto filter = MakeFilter({ { { 0.5, 0.25, 0.25 }, { 0.5, 0.25, 0.25 }, { 0.5, 0.25, 0.25 }, { 0, 0, 1 } } });
  filter->SetComputationMask(MakeMask({ 1, 1, 1, 0 }));
  // The value 2 is a class. It labels voxel 3, which the computation mask leaves out.
  auto intersection = MakeMask({ 0, 0, 0, 2 });
  filter->SetIntersectionMask(intersection);
  ImageType * posterior = filter->GetOutput();
  posterior->SetRegions(filter->GetInput(0)->GetLargestPossibleRegion());
  posterior->SetNumberOfComponentsPerPixel(3);
  posterior->Allocate();
  // Four voxels of three components. (0.4, 0.4, 0.2) gives class 0 and (0.2, 0.4, 0.4) class 1,
  // the lower of the tied ones. (0.1, NaN, 0.3) gives class 2, so the NaN neither wins nor hides
  // the larger value after it. The last voxel takes its label from the intersection mask.
  const Vector values{ 0.4, 0.4, 0.2, 0.2, 0.4, 0.4, 0.1, NaN, 0.3, 0, 0, 0 };
  std::copy(values.begin(), values.end(), posterior->GetBufferPointer());
  const unsigned short * l = filter->GetClassificationAsLabelMap()->GetBufferPointer();
  EXPECT_EQ(std::vector<unsigned short>(l, l + 4), (std::vector<unsigned short>{ 0, 1, 2, 2 }));
}

TEST(Results, ParametersImageHoldsRaterRowAndColumn)
{
  std::vector<Voxels> raters;
  for (unsigned int r = 0; r < 4; ++r)
  {
    // Rater 1 votes 1 where the others vote 2, so it alone lacks class 2 and its matrix differs
    // from theirs.
    raters.push_back(OneHot(r == 1 ? std::vector<unsigned int>{ 0, 1, 1 } : std::vector<unsigned int>{ 0, 1, 2 }, 3));
  }
  auto filter = MakeFilter(raters);
  filter->SetComputationMask(MakeMask({ 1, 1, 1 }));
  filter->SetAccountForMissingStructures(true);
  filter->InitializeExpertParameters(0.9);
  const auto image = filter->GetExpertParametersAsImage();
  // The axes are rater, row, column. Four raters against three classes make an exchanged rater
  // axis show up in the size.
  EXPECT_EQ(image->GetLargestPossibleRegion().GetSize(), (itk::Size<3>{ { 4, 3, 3 } }));
  EXPECT_EQ(image->GetLargestPossibleRegion().GetIndex(), (itk::Index<3>{ { 0, 0, 0 } }));
  // Rater 1 misses class 2: theta_1[0][2] = 0.9, theta_1[2][2] = 0.05.
  EXPECT_EQ(image->GetPixel({ { 1, 0, 2 } }), 0.9);
  EXPECT_NEAR(image->GetPixel({ { 1, 2, 2 } }), 0.05, 1e-16); // (1 - 0.9) / 2 rounds once
  EXPECT_EQ(image->GetPixel({ { 0, 2, 2 } }), 0.9);
  EXPECT_EQ(image->GetPixel({ { 3, 1, 1 } }), 0.9);
}

TEST(Results, DescriptionListsParametersAndPrior)
{
  auto filter = MakeFilter({ OneHot({ 0, 1, 1, 1 }, 2) });
  filter->SetComputationMask(MakeMask({ 1, 1, 1, 1 }));
  filter->InitializeExpertParameters(0.99);
  filter->InitializePriorFromData();
  std::ostringstream plain;
  filter->PrintSelf(plain, itk::Indent(0));
  EXPECT_EQ(plain.str(), "Expert parameters:\n"
                         "Expert 0 : \n"
                         "0.99 0.01 \n"
                         "0.01 0.99 \n"
                         "\n"
                         "\n"
                         "Prior values:\n"
                         "0.25 0.75 \n");
  std::ostringstream indented;
  // The indent is written before each number and once more at the end of the line, which explains
  // the three spaces between values and before the line break.
  filter->PrintSelf(indented, itk::Indent(2));
  EXPECT_EQ(indented.str(), "  Expert parameters:\n"
                            "  Expert 0 : \n"
                            "  0.99   0.01   \n"
                            "  0.01   0.99   \n"
                            "  \n"
                            "  \n"
                            "  Prior values:\n"
                            "  0.25   0.75   \n");
  // With a ground-truth prior the prior values are not listed.
  filter->SetGTPriorImage(MakeVectorImage<GTPriorType>({ { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 } }));
  // The prior values computed above are still in the filter, but their heading and line are gone.
  // The two blank lines after the matrix stay.
  std::ostringstream withPrior;
  filter->PrintSelf(withPrior, itk::Indent(0));
  EXPECT_EQ(withPrior.str(), "Expert parameters:\nExpert 0 : \n0.99 0.01 \n0.01 0.99 \n\n\n");
}

// --- Threads ---------------------------------------------------------------------

/** Five soft raters of three classes on a 17 x 13 x 29 grid, fixed seed. */
std::vector<ImageType::Pointer>
RandomRaters()
{
  // One generator serves all raters in turn. The standard fixes its sequence but not the algorithm
  // of the distribution, so the values may differ between libraries; the test needs them equal
  // only within one program, where its runs share the same images.
  std::mt19937                           random(7);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<ImageType::Pointer>        raters;
  for (unsigned int r = 0; r < 5; ++r)
  {
    auto image = ImageType::New();
    image->SetRegions(ImageType::RegionType(ImageType::SizeType{ { 17, 13, 29 } }));
    image->SetNumberOfComponentsPerPixel(3);
    image->Allocate();
    double * p = image->GetBufferPointer();
    // i counts voxels with x fastest, and p moves by the three components in the loop header, so
    // the continue below still advances it.
    for (std::size_t i = 0; i < 17 * 13 * 29; ++i, p += 3)
    {
      // Certain class 0 outside a slanted region, soft inside.
      const std::size_t x = i % 17, z = i / (17 * 13);
      // The same voxels for every rater, so they are certain agreement on class 0 and fall outside
      // the default mask. The boundary is slanted in x and z, which gives the threads an uneven
      // share of voxels to compute.
      if (x + z < 12)
      {
        p[0] = 1, p[1] = 0, p[2] = 0;
        continue;
      }
      // The factor 1 + r makes later raters lean towards class 2, up to five times as much for
      // rater 4, so the raters' estimated parameters differ.
      const double a = uniform(random), b = uniform(random), c = uniform(random) * (1 + r);
      // Dividing by the sum makes each vector a probability distribution.
      p[0] = a / (a + b + c), p[1] = b / (a + b + c), p[2] = c / (a + b + c);
    }
    raters.push_back(image);
  }
  return raters;
}

struct ThreadCase
{
  const char * name;
  unsigned int map;
  int          mode;
  bool         priorUpdate;
  bool         missing;
};

// Three runs touch each of the three MAP choices, the three underflow modes and both extra
// settings once, instead of running all combinations.
const ThreadCase threadCases[] = {
  { "MaximumLikelihood", 0, 0, false, false },
  { "DiagonalMAPLogarithmsPriorUpdate", 1, 1, true, false },
  { "FullMAPExponentsMissingStructures", 2, 2, false, true },
};

class Threads : public ::testing::TestWithParam<ThreadCase>
{
};

TEST_P(Threads, ResultsDoNotDependOnTheNumberOfThreads)
{
  const ThreadCase & c = GetParam();
  const auto         raters = RandomRaters();
  auto               run = [&](unsigned int units, unsigned int globalMaximum)
  {
    // The maximum is global to the process. It is put back after the run so that later tests don't
    // inherit it.
    const auto previous = itk::MultiThreaderBase::GetGlobalMaximumNumberOfThreads();
    itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(globalMaximum);
    auto filter = FilterType::New();
    for (unsigned int r = 0; r < raters.size(); ++r)
    {
      filter->SetInput(r, raters[r]);
    }
    filter->SetMAPUpdate(c.map);
    filter->SetUnderflowProtection(c.mode);
    filter->SetPriorUpdate(c.priorUpdate);
    filter->SetAccountForMissingStructures(c.missing);
    filter->SetMaximumIterations(4);
    filter->SetNumberOfWorkUnits(units);
    filter->Update();
    itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(previous);
    return filter;
  };
  const auto one = run(1, 8);
  // Counts doubles, not voxels: 17 x 13 x 29 voxels times 3 components is 19227.
  const auto n = one->GetOutput()->GetLargestPossibleRegion().GetNumberOfPixels() * 3;
  // Pairs of work units and global maximum: as many units as threads, fewer units, and more units
  // than the maximum allows to run at once.
  for (const auto & config : { std::pair<unsigned int, unsigned int>{ 8, 8 }, { 3, 8 }, { 8, 3 } })
  {
    const auto        many = run(config.first, config.second);
    const std::string what =
      std::to_string(config.first) + " work units under a maximum of " + std::to_string(config.second);
    // Floating-point sums depend on the order of addition, so equal bits require that the filter
    // groups its sums in the same way however the voxels are split among threads. A tolerance here
    // would hide a change in that grouping.
    EXPECT_EQ(
      std::memcmp(one->GetOutput()->GetBufferPointer(), many->GetOutput()->GetBufferPointer(), n * sizeof(double)), 0)
      << what;
    for (unsigned int r = 0; r < raters.size(); ++r)
    {
      EXPECT_EQ(one->GetExpertParameters()[r], many->GetExpertParameters()[r]) << what << ", rater " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Threads, ::testing::ValuesIn(threadCases), caseName);

// --- Refused input ---------------------------------------------------------------

struct RefusedCase
{
  const char *                         name;
  // A function rather than a filter, so that the filter is built inside the running test and not
  // while the table is initialised at program start.
  std::function<FilterType::Pointer()> make;
  // A part of the expected description; the filter may put more text around it.
  std::string                          message;
};

// The cases sit just past a limit where there is one: intersection class 2 with classes 0 and 1, 3
// classes against 2 components, 257 classes against a maximum of 256. The NaN is given by rater 1
// for class 0, and the message names both.
const RefusedCase refusedCases[] = {
  { "RaterOfAnotherSize",
    [] {
      return MakeFilter({ OneHot({ 0, 1 }, 2), OneHot({ 0, 1, 1 }, 2) });
    },
    "Rater 1 is not on the grid of rater 0: it has 3x1x1 voxels, rater 0 2x1x1" },
  { "RaterWithOtherComponents",
    [] {
      return MakeFilter({ OneHot({ 0, 1 }, 2), OneHot({ 0, 1 }, 3) });
    },
    "Rater 1 holds 3 components per voxel, rater 0 holds 2" },
  { "MaskOnAnotherGrid",
    []
    {
      auto f = MakeFilter({ OneHot({ 0, 1 }, 2) });
      f->SetComputationMask(MakeMask({ 1, 1, 1 }));
      return f;
    },
    "The computation mask is not on the grid of the raters" },
  { "IntersectionClassOfKOrMore",
    []
    {
      auto f = MakeFilter({ OneHot({ 0, 1 }, 2) });
      f->SetComputationMask(MakeMask({ 1, 0 }));
      f->SetIntersectionMask(MakeMask({ 0, 2 }));
      return f;
    },
    "The intersection mask holds class 2, but the raters give 2 classes" },
  { "MoreClassesThanComponents",
    []
    {
      auto f = MakeFilter({ OneHot({ 0, 1 }, 2) });
      f->SetnbClasses(3);
      return f;
    },
    "The filter is set to 3 classes, but the raters hold 2 components per voxel" },
  { "MoreThan256Classes",
    [] {
      return MakeFilter({ OneHot({ 0, 256 }, 257) });
    },
    "The raters give 257 classes; at most 256 classes can be fused" },
  { "NaNInARater",
    [] {
      return MakeFilter({ OneHot({ 0, 1 }, 2), { { 1, 0 }, { NaN, 1 } } });
    },
    "The performance parameters of rater 1 for class 0 are not finite" },
};

class Refused : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(Refused, WithAClearMessage)
{
  const RefusedCase & c = GetParam();
  auto                filter = c.make();
  // Iterations must be allowed, because the message for a NaN speaks of performance parameters
  // that are not finite, which arise in the steps and not in the check of the grids.
  filter->SetMaximumIterations(3);
  const std::string error = qel::testing::ExceptionDescription([&] { filter->Update(); });
  EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, Refused, ::testing::ValuesIn(refusedCases), caseName);

TEST(Refused, GroundTruthPriorWithOtherClassesRaisesItsOwnError)
{
  auto filter = MakeFilter({ OneHot({ 0, 1 }, 2) });
  filter->SetGTPriorImage(MakeVectorImage<GTPriorType>({ { 1, 0, 0 }, { 0, 1, 0 } }));
  // The error has a type of its own, so a caller can tell it from the other refusals. The type is
  // checked through Update, the text through the direct call below.
  EXPECT_THROW(filter->Update(), itk::ProbabilisticSTAPLEPriorClassesError);
  try
  {
    filter->InitializePriorFromData();
    // Reached only when the call above doesn't throw; without it the test would pass silently in
    // that case.
    ADD_FAILURE() << "no error";
  }
  catch (const itk::ExceptionObject & e)
  {
    // Unlike the table cases, this compares the whole description, so no text may be added around
    // it.
    EXPECT_STREQ(e.GetDescription(),
                 "Number of classes in ground truth prior image is not the same as in the images... Exiting...");
  }
}

// --- Raters held in their own component type ------------------------------------

/** What a run leaves: its error (or "(no exception)"), the posterior, the
 *  label map, the expert parameters and the spatial prior, in the order the
 *  filter keeps them. */
struct RunResult
{
  // When this holds an error, the vectors below stay empty.
  std::string                 error;
  std::vector<double>         posterior;
  std::vector<unsigned short> labels;
  std::vector<double>         parameters;
  std::vector<double>         prior;
};

/** A run on `raters` held as vector images of T, with the underflow
 *  protection `mode`, the performance step `map`, an optional mask and the
 *  prior update when `update`. */
template<class T>
RunResult
RunHeldAs(const std::vector<Voxels> & raters, int mode, unsigned int map, const std::vector<unsigned char> * mask,
          bool update = false)
{
  using HeldType = itk::VectorImage<T, 3>;
  // Each component type has its own instance of the filter, so this is the code path for T itself
  // and not a conversion to double in front of a common one.
  auto filter = itk::ProbabilisticSTAPLEImageFilter<HeldType>::New();
  for (unsigned int r = 0; r < raters.size(); ++r)
  {
    filter->SetInput(r, MakeVectorImage<HeldType>(raters[r]));
  }
  if (mask)
  {
    // MakeMask returns the mask type of the filter on doubles, and this filter accepts it as well:
    // the type of the mask doesn't follow the type of the raters.
    filter->SetComputationMask(MakeMask(*mask));
  }
  filter->SetUnderflowProtection(mode);
  filter->SetMAPUpdate(map);
  filter->SetPriorUpdate(update);
  // A quarter of the global prior is mixed in, so differences in that prior reach the posterior
  // too.
  filter->SetPriorWeighting(0.25);
  filter->SetMaximumIterations(4);
  filter->SetNumberOfWorkUnits(2);
  RunResult result;
  result.error = qel::testing::ExceptionDescription([&] { filter->Update(); });
  // Nothing is read from a filter whose run failed. Two runs that fail alike then have empty
  // vectors, which SameBits accepts as equal.
  if (result.error != "(no exception)")
  {
    return result;
  }
  const auto *      W = filter->GetOutput();
  const std::size_t n = W->GetLargestPossibleRegion().GetNumberOfPixels() * W->GetNumberOfComponentsPerPixel();
  result.posterior.assign(W->GetBufferPointer(), W->GetBufferPointer() + n);
  const auto * labels = filter->GetClassificationAsLabelMap();
  result.labels.assign(labels->GetBufferPointer(),
                       labels->GetBufferPointer() + labels->GetLargestPossibleRegion().GetNumberOfPixels());
  for (const auto & theta : filter->GetExpertParameters())
  {
    // Appends the matrices rater after rater into one flat vector, so a single comparison covers
    // them all.
    result.parameters.insert(result.parameters.end(), theta.begin(), theta.end());
  }
  const auto * P = filter->GetSpatialPrior();
  result.prior.assign(P->GetBufferPointer(), P->GetBufferPointer() + P->GetLargestPossibleRegion().GetNumberOfPixels() *
                                                                       P->GetNumberOfComponentsPerPixel());
  return result;
}

/** Bit for bit, so that NaN equals NaN and -0 differs from 0. */
bool
SameBits(const std::vector<double> & a, const std::vector<double> & b)
{
  // Empty vectors may hold no storage: memcmp takes no null pointer, even for no bytes.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// One set of tests is made for each type in HeldTypes. double is absent from that list because it
// is the reference the others are compared with.
template<class T>
class RatersHeldInTheirType : public ::testing::Test
{
};

using HeldTypes = ::testing::Types<unsigned char, char, unsigned short, short, unsigned int, int, float>;
TYPED_TEST_SUITE(RatersHeldInTheirType, HeldTypes);

// Runs the same votes twice, once held as T and once as double, and asks for identical bits. This
// holds only if the filter converts each component to double before it calculates with it.
TYPED_TEST(RatersHeldInTheirType, RunAsOnTheSameValuesHeldAsDoubles)
{
  using T = TypeParam;
  using Limits = std::numeric_limits<T>;
  // lowest() and not min(), which for float is the smallest positive normal value. For char the
  // result depends on the platform, as char may be signed or unsigned.
  const double lowest = static_cast<double>(Limits::lowest());
  const double highest = static_cast<double>(Limits::max());
  // Values every type holds exactly: one-hot votes, and votes of 2 or 3 that
  // a division by the number of raters in the type's own arithmetic would
  // round to another value; the types' extremes; a NaN where the type has one.
  const std::vector<Voxels> votes = { { { 1, 0, 0 }, { 2, 1, 0 }, { 0, 0, 1 }, { 0, 3, 0 }, { 0, 0, 0 } },
                                      { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 2, 1 }, { 0, 1, 0 }, { 1, 0, 0 } },
                                      { { 0, 1, 0 }, { 1, 1, 0 }, { 0, 0, 1 }, { 0, 0, 3 }, { 0, 0, 0 } } };
  const std::vector<Voxels> fiveClasses = { OneHot({ 0, 4, 2, 3, 1 }, 5), OneHot({ 0, 4, 1, 3, 3 }, 5),
                                            OneHot({ 2, 4, 2, 0, 1 }, 5) };
  // At voxel 0 the raters' values for class 0 are highest and 1. A sum kept in T would not hold
  // the result: for an 8-bit unsigned type 255 + 1 wraps to 0.
  const std::vector<Voxels> extremes = { { { highest, 0, 0 }, { 0, 1, 0 }, { lowest, 0, 1 } },
                                         { { 1, 0, 0 }, { 0, highest, 0 }, { 0, 0, 1 } } };
  std::vector<std::pair<std::string, std::vector<Voxels>>> inputs = { { "votes", votes },
                                                                      { "five classes", fiveClasses },
                                                                      { "extremes", extremes } };
  // True for float alone among the types used. Converting a NaN to an integer type is undefined,
  // so this input must not be built for the others.
  if (Limits::has_quiet_NaN)
  {
    inputs.push_back({ "NaN", { { { 1, 0, 0 }, { NaN, 1, 0 } }, { { 1, 0, 0 }, { 0, 1, 0 } } } });
  }
  // As many zeros as votes has voxels, so the mask lies on the raters' grid and is refused for
  // being empty, not for its size.
  const std::vector<unsigned char> noVoxel(5, 0);
  for (const auto & [name, raters] : inputs)
  {
    // Three modes, two MAP choices and the prior update on or off make 12 settings for each input,
    // and each is run for both types.
    for (int mode : { 0, 1, 2 })
    {
      for (unsigned int map : { 0u, 2u })
      {
        for (bool update : { false, true })
        {
          const std::string what = name + ", underflow protection " + std::to_string(mode) + ", MAP " +
                                   std::to_string(map) + (update ? ", prior update" : "");
          // No mask is passed, so the default mask is built from the raters' values in their own
          // type and has to select the same voxels.
          const RunResult held = RunHeldAs<T>(raters, mode, map, nullptr, update);
          const RunResult doubles = RunHeldAs<double>(raters, mode, map, nullptr, update);
          // A failing input must fail with the same text in both runs; for the NaN input this is
          // where the two are matched.
          EXPECT_EQ(held.error, doubles.error) << what;
          EXPECT_TRUE(SameBits(held.posterior, doubles.posterior)) << what;
          EXPECT_EQ(held.labels, doubles.labels) << what;
          EXPECT_TRUE(SameBits(held.parameters, doubles.parameters)) << what;
          EXPECT_TRUE(SameBits(held.prior, doubles.prior)) << what;
        }
      }
    }
  }
  // A mask without a voxel to compute is refused alike.
  const RunResult held = RunHeldAs<T>(votes, 0, 0, &noVoxel);
  // Checked before the comparison with the run on doubles: if neither run failed, the two error
  // texts would be equal as well.
  EXPECT_NE(held.error.find("holds no voxel to compute"), std::string::npos) << held.error;
  EXPECT_EQ(held.error, RunHeldAs<double>(votes, 0, 0, &noVoxel).error);
}

} // namespace
