/*
 * Tests the masked filter base and the continuous STAPLE filter on small images built in memory.
 * The helpers at the top make vector images, masks and filters from plain values. MarkingFilter
 * then shows which voxels the base hands to its threads, for default, given and replaced masks and
 * regions. The STAPLE tests compare estimates with hand calculations, then check the default mask,
 * the output geometry, the stop rule, equality across thread counts and the messages for refused
 * input. Parameterised tests take their cases from tables whose name field also names the test.
 */
#include "itkContinuousSTAPLEImageFilter.h"
#include "qelMaskedSlabSplit.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using ImageType = itk::VectorImage<float, 3>;
using FilterType = itk::ContinuousSTAPLEImageFilter;
using MaskType = FilterType::MaskImageType;
using RegionType = itk::ImageRegion<3>;
using Vector = std::vector<double>;
using Voxels = std::vector<Vector>; // one vector per voxel along x

// The return type uses c.name in a comma expression, so the template drops out for types without a
// name member and otherwise returns the stream. GoogleTest finds it for the case structs and
// prints the name instead of their raw bytes.
template<class TCase>
auto
operator<<(std::ostream & os, const TCase & c) -> decltype(c.name, os)
{
  return os << c.name;
}
// Becomes the suffix of each generated test name, so names within one table must be unique and
// hold only letters, digits and underscores.
const auto caseName = [](const auto & info) { return std::string(info.param.name); };

/** A vector image of size (nx, ny, nz) with values from f(x, y, z, component). */
template<class F>
ImageType::Pointer
MakeImage(itk::Size<3> size, unsigned int components, F && f)
{
  auto       image = ImageType::New();
  RegionType region;
  region.SetSize(size);
  image->SetRegions(region);
  image->SetNumberOfComponentsPerPixel(components);
  image->Allocate();
  float * p = image->GetBufferPointer();
  // The pointer walks the buffer in the layout of a vector image: components together, then x, y
  // and z. The loops must keep this nesting. The fixed order also makes images filled from a
  // seeded random generator repeatable, as f is called once per component in this sequence.
  for (itk::SizeValueType z = 0; z < size[2]; ++z)
    for (itk::SizeValueType y = 0; y < size[1]; ++y)
      for (itk::SizeValueType x = 0; x < size[0]; ++x)
        for (unsigned int c = 0; c < components; ++c)
        {
          *p++ = static_cast<float>(f(x, y, z, c));
        }
  return image;
}

/** A vector image of the voxels along x. */
ImageType::Pointer
Line(const Voxels & voxels)
{
  // The first voxel decides the number of components, so the list may not be empty and every voxel
  // needs at least as many values as the first.
  return MakeImage({ { voxels.size(), 1, 1 } }, static_cast<unsigned int>(voxels[0].size()),
                   [&](auto x, auto, auto, unsigned int c) { return voxels[x][c]; });
}

MaskType::Pointer
MakeMask(itk::Size<3> size, const std::vector<unsigned char> & values)
{
  auto       mask = MaskType::New();
  RegionType region;
  region.SetSize(size);
  mask->SetRegions(region);
  mask->Allocate();
  // The values are in buffer order, x fastest, and there may not be more of them than the mask has
  // voxels.
  std::copy(values.begin(), values.end(), mask->GetBufferPointer());
  return mask;
}

FilterType::Pointer
MakeFilter(const std::vector<ImageType::Pointer> & raters, unsigned int ndim)
{
  // An empty rater list is allowed: the tests of refused input start that way and connect their
  // images later.
  auto filter = FilterType::New();
  for (unsigned int r = 0; r < raters.size(); ++r)
  {
    filter->SetInput(r, raters[r]);
  }
  filter->SetNDim(ndim);
  return filter;
}

/** Component c of output voxel x (x along the line, relative to the grid). */
double
Out(const FilterType * filter, itk::IndexValueType x, unsigned int c = 0)
{
  const ImageType * out = filter->GetOutput();
  return out->GetPixel({ { x, 0, 0 } })[c];
}

vnl_matrix<double>
Matrix(unsigned int n, std::vector<double> values)
{
  // The values fill the matrix row by row and must number n * n; in the 3 x 3 case further down,
  // the fifth value, 4, lands in the centre.
  return vnl_matrix<double>(values.data(), n, n);
}

// --- The masked filter base ---------------------------------------------------

/** A filter on the base that marks the voxels handed to its threads with 1 and
 *  records how often it ran. */
class MarkingFilter : public itk::MaskedImageToImageFilter<ImageType, ImageType>
{
public:
  using Self = MarkingFilter;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);

  unsigned int Runs = 0;

protected:
  void
  BeforeThreadedGenerateData() override
  {
    MaskedImageToImageFilter::BeforeThreadedGenerateData();
    // Everything allocated is 0 first, so only the threads' pieces hold 1.
    this->GetOutput()->FillBuffer(itk::VariableLengthVector<float>(
      std::vector<float>(this->GetInput()->GetNumberOfComponentsPerPixel(), 0.0f).data(),
      this->GetInput()->GetNumberOfComponentsPerPixel()));
    // Counted here because this step runs once per execution, before the pieces go to the threads,
    // so the counter needs no lock.
    ++Runs;
  }
  void
  ThreadedGenerateData(const RegionType & piece, itk::ThreadIdType) override
  {
    for (auto z = piece.GetIndex(2); z < piece.GetIndex(2) + static_cast<long>(piece.GetSize(2)); ++z)
      for (auto y = piece.GetIndex(1); y < piece.GetIndex(1) + static_cast<long>(piece.GetSize(1)); ++y)
        for (auto x = piece.GetIndex(0); x < piece.GetIndex(0) + static_cast<long>(piece.GetSize(0)); ++x)
        {
          // GetPixel on a vector image returns a vector that points into the image buffer, so
          // assigning to its element 0 changes the voxel itself. Threads work on separate pieces
          // and never write the same voxel.
          this->GetOutput()->GetPixel({ { x, y, z } })[0] = 1.0f;
        }
  }
};

RegionType
Region(std::array<long, 3> start, std::array<unsigned long, 3> size)
{
  RegionType region;
  region.SetIndex({ { start[0], start[1], start[2] } });
  region.SetSize({ { size[0], size[1], size[2] } });
  return region;
}

// The three extents differ, so that a mix-up of axes shows in the regions compared below.
const itk::Size<3> baseSize{ { 6, 5, 4 } };

ImageType::Pointer
BaseInput()
{
  auto image = MakeImage(baseSize, 1, [](auto, auto, auto, unsigned int) { return 0.0; });
  // Spacing and origin differ from the defaults of 1 and 0, so a mask that failed to take over the
  // input's geometry would be noticed.
  image->SetSpacing(std::vector<double>{ 2.0, 3.0, 4.0 }.data());
  image->SetOrigin(std::vector<double>{ -5.0, 7.0, 1.5 }.data());
  return image;
}

/** A mask on the input's grid holding 1 in `box` only. */
MaskType::Pointer
BoxMask(const RegionType & box)
{
  // An empty box leaves the mask all 0, which the test of the refused empty mask relies on. Size,
  // spacing and origin repeat those of BaseInput and must change together with them.
  std::vector<unsigned char> values(baseSize[0] * baseSize[1] * baseSize[2], 0);
  auto                       mask = MakeMask(baseSize, values);
  mask->SetSpacing(std::vector<double>{ 2.0, 3.0, 4.0 }.data());
  mask->SetOrigin(std::vector<double>{ -5.0, 7.0, 1.5 }.data());
  for (auto z = box.GetIndex(2); z < box.GetIndex(2) + static_cast<long>(box.GetSize(2)); ++z)
    for (auto y = box.GetIndex(1); y < box.GetIndex(1) + static_cast<long>(box.GetSize(1)); ++y)
      for (auto x = box.GetIndex(0); x < box.GetIndex(0) + static_cast<long>(box.GetSize(0)); ++x)
      {
        mask->SetPixel({ { x, y, z } }, 1);
      }
  return mask;
}

/** The region of the output voxels that the threads marked. */
RegionType
MarkedRegion(const ImageType * out)
{
  // The start values lie outside any grid used here, so the first marked voxel replaces both ends.
  // Without a marked voxel, hi stays below lo and every size becomes 0.
  itk::Index<3>      lo{ { 1000, 1000, 1000 } }, hi{ { -1, -1, -1 } };
  const RegionType & buffered = out->GetBufferedRegion();
  for (auto z = buffered.GetIndex(2); z < buffered.GetIndex(2) + static_cast<long>(buffered.GetSize(2)); ++z)
    for (auto y = buffered.GetIndex(1); y < buffered.GetIndex(1) + static_cast<long>(buffered.GetSize(1)); ++y)
      for (auto x = buffered.GetIndex(0); x < buffered.GetIndex(0) + static_cast<long>(buffered.GetSize(0)); ++x)
      {
        if (out->GetPixel({ { x, y, z } })[0] == 1.0f)
        {
          const itk::Index<3> i{ { x, y, z } };
          for (unsigned int a = 0; a < 3; ++a)
          {
            lo[a] = std::min(lo[a], i[a]);
            hi[a] = std::max(hi[a], i[a]);
          }
        }
      }
  RegionType region;
  region.SetIndex(lo);
  for (unsigned int a = 0; a < 3; ++a)
  {
    // Both ends are inclusive: marks from 1 to 3 give a size of 3 - 1 + 1 = 3.
    region.SetSize(a, hi[a] >= lo[a] ? hi[a] - lo[a] + 1 : 0);
  }
  return region;
}

TEST(MaskedImageToImageFilter, DefaultMaskIsOnesOnInputGridBuiltOnce)
{
  auto filter = MarkingFilter::New();
  filter->SetInput(BaseInput());
  const auto before = filter->GetMTime();
  filter->CheckComputationMask();
  const MaskType::Pointer mask = filter->GetComputationMask();
  ASSERT_TRUE(mask);
  filter->CheckComputationMask();
  // The same pointer after a second check shows that the mask was kept and not built again.
  EXPECT_EQ(filter->GetComputationMask(), mask);
  EXPECT_EQ(filter->GetMTime(), before); // a built mask does not mark the filter modified
  EXPECT_EQ(mask->GetLargestPossibleRegion(), filter->GetInput()->GetLargestPossibleRegion());
  EXPECT_EQ(mask->GetSpacing(), filter->GetInput()->GetSpacing());
  EXPECT_EQ(mask->GetOrigin(), filter->GetInput()->GetOrigin());
  for (std::size_t i = 0; i < mask->GetLargestPossibleRegion().GetNumberOfPixels(); ++i)
  {
    ASSERT_EQ(mask->GetBufferPointer()[i], 1);
  }
  filter->Update();
  // A mask of ones everywhere has the whole grid as its bounding box.
  EXPECT_EQ(filter->GetComputationRegion(), filter->GetInput()->GetLargestPossibleRegion());
}

// One set-up of mask box, optional region and thread count, with the region that the filter must
// then compute.
struct BaseRegionCase
{
  const char * name;
  RegionType   maskBox;
  RegionType   setRegion; // size 0: none set
  unsigned int threads;
  RegionType   computed;
};

class MaskedBaseRegion : public testing::TestWithParam<BaseRegionCase>
{
};

TEST_P(MaskedBaseRegion, ThreadsWorkOnTheComputationRegionOnly)
{
  const BaseRegionCase & c = GetParam();
  auto                   filter = MarkingFilter::New();
  filter->SetInput(BaseInput());
  filter->SetComputationMask(BoxMask(c.maskBox));
  // Only the x size is tested, so a case without its own region must have 0 there. The call is
  // skipped then, and the region has to come from the mask.
  if (c.setRegion.GetSize(0) != 0)
  {
    filter->SetComputationRegion(c.setRegion);
  }
  filter->SetNumberOfWorkUnits(c.threads);
  filter->Update();
  EXPECT_EQ(filter->GetComputationRegion(), c.computed);
  EXPECT_EQ(filter->GetOutput()->GetRequestedRegion(), c.computed);
  // Reads the result from the voxels themselves, so it also catches threads that were given other
  // pieces than the reported region.
  EXPECT_EQ(MarkedRegion(filter->GetOutput()), c.computed);
  const auto & slabs = filter->GetSlabs();
  ASSERT_GE(slabs.GetNumberOfSlabs(), 1u);
  EXPECT_EQ(static_cast<long>(slabs.Starts.front()), c.computed.GetIndex(slabs.Axis));
  // Slab ends are inclusive, hence the -1: a region that starts at 2 with size 2 along the split
  // axis must end at 3.
  EXPECT_EQ(static_cast<long>(slabs.Ends.back()),
            c.computed.GetIndex(slabs.Axis) + static_cast<long>(c.computed.GetSize(slabs.Axis)) - 1);
}

// The second case splits a box that is only 2 voxels wide in x among three work units. The third
// has a set region that differs from the mask's box in start and size, so the two cannot be
// confused.
const BaseRegionCase baseRegionCases[] = {
  { "bounding_box", Region({ 1, 2, 1 }, { 3, 2, 2 }), Region({ 0, 0, 0 }, { 0, 0, 0 }), 1,
    Region({ 1, 2, 1 }, { 3, 2, 2 }) },
  { "bounding_box_three_threads", Region({ 2, 0, 0 }, { 2, 5, 4 }), Region({ 0, 0, 0 }, { 0, 0, 0 }), 3,
    Region({ 2, 0, 0 }, { 2, 5, 4 }) },
  // A region set from outside is used as it is, not the mask's box.
  { "set_region_wins", Region({ 1, 2, 1 }, { 3, 2, 2 }), Region({ 0, 1, 0 }, { 5, 3, 4 }), 2,
    Region({ 0, 1, 0 }, { 5, 3, 4 }) },
};
INSTANTIATE_TEST_SUITE_P(Cases, MaskedBaseRegion, testing::ValuesIn(baseRegionCases), caseName);

TEST(MaskedImageToImageFilter, ReplacedMaskGetsItsOwnBoundingBox)
{
  auto filter = MarkingFilter::New();
  filter->SetInput(BaseInput());
  filter->SetComputationMask(BoxMask(Region({ 1, 1, 1 }, { 2, 2, 2 })));
  filter->Update();
  EXPECT_EQ(filter->GetComputationRegion(), Region({ 1, 1, 1 }, { 2, 2, 2 }));
  filter->SetComputationMask(BoxMask(Region({ 3, 0, 2 }, { 3, 4, 1 })));
  // The first update leaves the output's requested region at the first box, as the region test
  // above expects. It goes back to the full grid so that the second run does not start from the
  // old box.
  filter->GetOutput()->SetRequestedRegionToLargestPossibleRegion();
  filter->Update();
  // Two runs prove that replacing the mask alone made the filter execute again.
  EXPECT_EQ(filter->Runs, 2u);
  EXPECT_EQ(filter->GetComputationRegion(), Region({ 3, 0, 2 }, { 3, 4, 1 }));
  EXPECT_EQ(MarkedRegion(filter->GetOutput()), Region({ 3, 0, 2 }, { 3, 4, 1 }));
}

TEST(MaskedImageToImageFilter, SameMaskOrRegionDoesNotModify)
{
  auto filter = MarkingFilter::New();
  filter->SetInput(BaseInput());
  const auto mask = BoxMask(Region({ 1, 1, 1 }, { 2, 2, 2 }));
  filter->SetComputationMask(mask);
  filter->SetComputationRegion(Region({ 0, 0, 0 }, { 2, 2, 2 }));
  const auto before = filter->GetMTime();
  filter->SetComputationMask(mask);
  filter->SetComputationRegion(Region({ 0, 0, 0 }, { 2, 2, 2 }));
  EXPECT_EQ(filter->GetMTime(), before);
  // The counterpart of the check above: one more voxel in z is a real change and must raise the
  // modification time, which shows that the setter does not simply ignore its input.
  filter->SetComputationRegion(Region({ 0, 0, 0 }, { 2, 2, 3 }));
  EXPECT_GT(filter->GetMTime(), before);
}

TEST(MaskedImageToImageFilter, EmptyMaskIsRefused)
{
  auto filter = MarkingFilter::New();
  filter->SetInput(BaseInput());
  // A box of size 0 gives a mask without any 1, which has no bounding box to compute.
  filter->SetComputationMask(BoxMask(Region({ 0, 0, 0 }, { 0, 0, 0 })));
  EXPECT_THROW(filter->Update(), itk::ExceptionObject);
}

// --- Continuous STAPLE: small cases against hand calculations -----------------

TEST(ContinuousSTAPLE, OneRaterReproducesItselfMinusItsBias)
{
  // With one rater and no prior, T = D - b exactly; the parameter step then
  // finds the same bias and a covariance of 0 + (S^-1)^-1 = S.
  const Voxels data{ { 1.0, 2.0 }, { -3.0, 0.5 }, { 4.0, 4.0 }, { 0.25, -1.0 } };
  auto         filter = MakeFilter({ Line(data) }, 2);
  // The single number goes to every bias component, and the covariance value below goes to the
  // diagonal, so the start is bias (0.5, 0.5) and covariance diag(2, 2).
  filter->InitializeExpertBias(0.5);
  filter->InitializeExpertCovariance(2.0);
  filter->SetMaximumIterations(1);
  filter->Update();
  for (unsigned int x = 0; x < data.size(); ++x)
  {
    for (unsigned int c = 0; c < 2; ++c)
    {
      // Single-precision output of a difference of small binary fractions: exact.
      EXPECT_EQ(Out(filter, x, c), data[x][c] - 0.5);
    }
  }
  // Rounding of the SVD inverses only.
  const double tolerance = 1e-12;
  EXPECT_NEAR(filter->GetExpertBias()[0][0], 0.5, tolerance);
  EXPECT_NEAR(filter->GetExpertBias()[0][1], 0.5, tolerance);
  EXPECT_NEAR(filter->GetExpertCovariance()[0](0, 0), 2.0, tolerance);
  EXPECT_NEAR(filter->GetExpertCovariance()[0](0, 1), 0.0, tolerance);
  EXPECT_NEAR(filter->GetExpertCovariance()[0](1, 1), 2.0, tolerance);
  // One iteration: no stop test, the previous parameters are the final ones.
  EXPECT_EQ(filter->GetElapsedIterations(), 1u);
  EXPECT_EQ(filter->GetPreviousExpertBias(), filter->GetExpertBias());
  EXPECT_EQ(filter->GetPreviousExpertCovariance()[0], filter->GetExpertCovariance()[0]);
}

// Expected values for one iteration, with or without the Gaussian prior; expectedT has one entry
// per voxel, the other two vectors one entry per rater.
struct IterationCase
{
  const char * name;
  bool         prior;
  Vector       expectedT;    // after one reference-standard step
  Vector       expectedBias; // after the first parameter step
  Vector       expectedVar;
};

class ContinuousSTAPLEFirstIteration : public testing::TestWithParam<IterationCase>
{
};

TEST_P(ContinuousSTAPLEFirstIteration, MatchesHandCalculation)
{
  // Raters D1 = (1, 3) and D2 = (2, 6) over two voxels, bias 0, variance 1.
  const IterationCase & c = GetParam();
  // Without the prior, voxel 0 gives T = (1 + 2) / 2 = 1.5 and voxel 1 gives (3 + 6) / 2 = 4.5.
  // Rater 0 differs from T by -0.5 and -1.5, so its bias is -1. The remainders 0.5 and -0.5 have a
  // mean square of 0.25, and adding the estimate's variance of 0.5 gives 0.75.
  auto                  filter = MakeFilter({ Line({ { 1.0 }, { 3.0 } }), Line({ { 2.0 }, { 6.0 } }) }, 1);
  filter->InitializeExpertBias(0.0);
  filter->InitializeExpertCovariance(1.0);
  filter->SetUseGaussianPrior(c.prior);
  filter->SetMaximumIterations(1);
  filter->Update();
  // Single-precision voxels of values near 5.
  const double voxelTolerance = 1e-6;
  // Double-precision sums of a few terms.
  const double tolerance = 1e-12;
  for (unsigned int x = 0; x < 2; ++x)
  {
    EXPECT_NEAR(Out(filter, x), c.expectedT[x], voxelTolerance);
  }
  for (unsigned int r = 0; r < 2; ++r)
  {
    EXPECT_NEAR(filter->GetExpertBias()[r][0], c.expectedBias[r], voxelTolerance);
    EXPECT_NEAR(filter->GetExpertCovariance()[r](0, 0), c.expectedVar[r], voxelTolerance);
  }
  // Two vectors have equal summed distances, so the first one, rater 0, is the medoid and its
  // voxels give the mean (1 + 3) / 2 = 2. The values 1, 3, 2 and 6 have squared distances from 2
  // that add up to 18, and 18 / (4 - 1) = 6.
  if (c.prior)
  {
    // Medoid of two vectors: rater 0; mean 2; spread (1 + 1 + 0 + 16) / 3.
    EXPECT_NEAR(filter->GetPriorMean()[0], 2.0, tolerance);
    EXPECT_NEAR(filter->GetPriorCovariance()(0, 0), 6.0, tolerance);
  }
}

// No prior: T = (D1 + D2) / 2, classifSigma 1/2; b = -1, +1; S = 0.25 + 0.5.
// Prior (mean 2, variance 6): classifSigma = 1 / (1/6 + 2) = 6/13,
// T = 6/13 (1/3 + D1 + D2) = 20/13, 56/13; b_r = mean(D_r - T);
// S_r = mean((D_r - b_r - T)^2) + 6/13.
const IterationCase iterationCases[] = {
  { "no_prior", false, { 1.5, 4.5 }, { -1.0, 1.0 }, { 0.75, 0.75 } },
  { "gaussian_prior",
    true,
    { 20.0 / 13, 56.0 / 13 },
    { (1 - 20.0 / 13 + 3 - 56.0 / 13) / 2, (2 - 20.0 / 13 + 6 - 56.0 / 13) / 2 },
    { (std::pow(1 - 20.0 / 13 - (1 - 20.0 / 13 + 3 - 56.0 / 13) / 2, 2) +
       std::pow(3 - 56.0 / 13 - (1 - 20.0 / 13 + 3 - 56.0 / 13) / 2, 2)) /
          2 +
        6.0 / 13,
      (std::pow(2 - 20.0 / 13 - (2 - 20.0 / 13 + 6 - 56.0 / 13) / 2, 2) +
       std::pow(6 - 56.0 / 13 - (2 - 20.0 / 13 + 6 - 56.0 / 13) / 2, 2)) /
          2 +
        6.0 / 13 } },
};
INSTANTIATE_TEST_SUITE_P(Cases, ContinuousSTAPLEFirstIteration, testing::ValuesIn(iterationCases), caseName);

TEST(ContinuousSTAPLE, PseudoInverseDropsZeroSingularValues)
{
  // Closed forms: diag(2, 0)^+ = diag(1/2, 0); 0^+ = 0; diag(0, 4, 0)^+ = diag(0, 1/4, 0).
  // Only singular values that are exactly 0 are dropped: a matrix that is
  // singular only up to rounding keeps its tiny singular value.
  const struct
  {
    // Each case holds a diagonal matrix and its exact inverse on the non-zero part. The third has
    // zeros on both sides of the 4, so the place of the zero does not matter either.
    vnl_matrix<double> m, expected;
  } cases[] = {
    { Matrix(2, { 2, 0, 0, 0 }), Matrix(2, { 0.5, 0, 0, 0 }) },
    { Matrix(2, { 0, 0, 0, 0 }), Matrix(2, { 0, 0, 0, 0 }) },
    { Matrix(3, { 0, 0, 0, 0, 4, 0, 0, 0, 0 }), Matrix(3, { 0, 0, 0, 0, 0.25, 0, 0, 0, 0 }) },
  };
  for (const auto & c : cases)
  {
    // Rounding of a 2 x 2 SVD.
    EXPECT_LT((itk::PseudoInverse(c.m) - c.expected).absolute_value_max(), 1e-14) << c.m;
  }
}

TEST(ContinuousSTAPLE, SingularCovariancesDoNotFail)
{
  // All covariances 0: every inverse is 0, the estimate's covariance too, so T = 0.
  auto filter = MakeFilter({ Line({ { 1.0, 2.0 }, { 3.0, 4.0 } }), Line({ { 5.0, 6.0 }, { 7.0, 8.0 } }) }, 2);
  // Starting from covariances of 0 makes the pseudo-inverse in the first step 0 instead of
  // infinite, which is what keeps the update from throwing.
  filter->InitializeExpertCovariance(0.0);
  filter->SetMaximumIterations(1);
  ASSERT_NO_THROW(filter->Update());
  for (unsigned int x = 0; x < 2; ++x)
  {
    EXPECT_EQ(Out(filter, x, 0), 0.0);
    EXPECT_EQ(Out(filter, x, 1), 0.0);
  }
  // Bias of rater 0 = mean(D - 0); covariance = the spread of D about it.
  EXPECT_EQ(filter->GetExpertBias()[0], (Vector{ 2.0, 3.0 }));
  // Rater 0 holds (1, 2) and (3, 4), with mean (2, 3). The remainders (-1, -1) and (1, 1) each
  // have an outer product of all ones, so their mean is all ones too. All terms are small
  // integers, so exact comparison is possible.
  EXPECT_EQ(filter->GetExpertCovariance()[0], Matrix(2, { 1, 1, 1, 1 }));
}

// A set of vectors with the expected index of the medoid and, for each vector, its summed L1
// distance to the others.
struct MedoidCase
{
  const char *        name;
  std::vector<Vector> vectors;
  unsigned int        expected;
  std::vector<float>  sums;
};

class Medoid : public testing::TestWithParam<MedoidCase>
{
};

TEST_P(Medoid, SmallestSummedL1DistanceFirstWins)
{
  const MedoidCase &                            c = GetParam();
  std::vector<itk::VariableLengthVector<float>> vectors;
  for (const Vector & v : c.vectors)
  {
    itk::VariableLengthVector<float> w(static_cast<unsigned int>(v.size()));
    for (unsigned int i = 0; i < v.size(); ++i)
    {
      w[i] = static_cast<float>(v[i]);
    }
    vectors.push_back(w);
  }
  // Starts with one stale value, so the comparison below also proves that the call resizes and
  // overwrites the scratch vector instead of adding to it.
  std::vector<float> scratch{ 99.0f };
  EXPECT_EQ(itk::getVectorMedian(vectors, scratch), c.expected);
  EXPECT_EQ(scratch, c.sums);
}

// In the first case every pair of vectors is 2 apart in L1 distance, so each sum is 2 + 2 = 4 and
// the tie goes to index 0.
const MedoidCase medoidCases[] = {
  { "all_equal_first_wins", { { 0, 0 }, { 1, 1 }, { 1, -1 } }, 0, { 4, 4, 4 } },
  // |0-5| + |0-1| = 6, 5 + 4 = 9, 1 + 4 = 5.
  { "middle_value", { { 0 }, { 5 }, { 1 } }, 2, { 6, 9, 5 } },
  { "one_vector", { { 3, 4 } }, 0, { 0 } },
};
INSTANTIATE_TEST_SUITE_P(Cases, Medoid, testing::ValuesIn(medoidCases), caseName);

TEST(ContinuousSTAPLE, ReportOfTwoRatersInTwoDimensions)
{
  auto filter = MakeFilter({ Line({ { 1.0, 2.0 } }), Line({ { 3.0, 4.0 } }) }, 2);
  filter->InitializeExpertBias(0.5);
  filter->InitializeExpertCovariance(3.0);
  // With no iterations the report shows the initial parameters unchanged, and the estimate's
  // covariance is still 0.
  filter->SetMaximumIterations(0);
  filter->Update();
  EXPECT_EQ(filter->GetElapsedIterations(), 0u);
  std::ostringstream os;
  filter->PrintSelf(os, itk::Indent(0));
  // The whole text is compared, including the space after the last number of each row and the
  // blank line after each rater. Raters are numbered from 1 in the report, although the filter's
  // inputs count from 0.
  EXPECT_EQ(os.str(), "covParams = zeros(2,2,2);\n"
                      "biasParams(1,:) = [0.5 0.5 ];\n"
                      "covParams(1,:,:) = [3 0 \n"
                      "0 3 ];\n"
                      "\n"
                      "biasParams(2,:) = [0.5 0.5 ];\n"
                      "covParams(2,:,:) = [3 0 \n"
                      "0 3 ];\n"
                      "\n"
                      "classifSigma = [0 0 \n"
                      "0 0 ];\n");
}

TEST(ContinuousSTAPLE, RaterRanges)
{
  // floor(t R / T) .. floor((t + 1) R / T) - 1.
  EXPECT_EQ(qel::RaterThreadCount(2, 5), 2u);
  // Thread 0 of 2 ends at floor(1 * 5 / 2) = 2 and thread 1 starts there, so End is exclusive and
  // the ranges meet without gap or overlap.
  EXPECT_EQ(qel::GetRaterRange(0, 2, 5).End, 2u);
  EXPECT_EQ(qel::GetRaterRange(1, 2, 5).First, 2u);
  EXPECT_EQ(qel::GetRaterRange(1, 2, 5).End, 5u);
  // The count is capped at the number of raters, so no thread gets an empty range; with five
  // threads each one gets exactly one rater.
  EXPECT_EQ(qel::RaterThreadCount(8, 5), 5u);
  for (unsigned int t = 0; t < 5; ++t)
  {
    EXPECT_EQ(qel::GetRaterRange(t, 5, 5).First, t);
    EXPECT_EQ(qel::GetRaterRange(t, 5, 5).End, t + 1);
  }
}

// --- Masks, regions, stop rule, threads ----------------------------------------

TEST(ContinuousSTAPLE, DefaultMaskDropsVoxelsWhereARaterIsAllZero)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Voxel 1: rater 1 all zero in the first two components (its third is not
  // used); voxel 2: one non-zero component; voxel 3: a NaN counts as not 0.
  auto filter = MakeFilter(
    { Line({ { 1, 1 }, { 1, 1 }, { 0, 2 }, { 0, 0 }, { 3, 3 } }),
      MakeImage({ { 5, 1, 1 } }, 3,
                [&](auto x, auto, auto, unsigned int c)
                {
                  const double v[5][3] = { { 1, 1, 0 }, { 0, 0, 9 }, { 1, 0, 0 }, { nan, 0, 0 }, { 2, 2, 2 } };
                  return v[x][c];
                }) },
    2);
  // No iteration is needed, as the default mask is built even when the estimation does not run.
  filter->SetMaximumIterations(0);
  filter->Update();
  const MaskType * mask = filter->GetComputationMask();
  // Voxel 2 stays because each rater has one non-zero value among the two components in use. Voxel
  // 3 drops out through rater 0, whose two components are both 0 there.
  EXPECT_EQ(std::vector<unsigned char>(mask->GetBufferPointer(), mask->GetBufferPointer() + 5),
            (std::vector<unsigned char>{ 1, 0, 1, 0, 1 }));
}

TEST(ContinuousSTAPLE, OutputCoversTheMaskBoundingBoxInPhysicalSpace)
{
  // Raters 0 outside x 2..4, y 1..2, z 3: the default mask's box is that block.
  const itk::Size<3> size{ { 7, 4, 5 } };
  auto               inBox = [](auto x, auto y, auto z) { return x >= 2 && x <= 4 && y >= 1 && y <= 2 && z == 3; };
  std::vector<ImageType::Pointer> raters;
  for (int r = 0; r < 2; ++r)
  {
    // Inside the box the values are at least 1 + 2 + 10 = 13, so no voxel of it can drop out of
    // the default mask by being 0.
    raters.push_back(MakeImage(
      size, 1, [&](auto x, auto y, auto z, unsigned int) { return inBox(x, y, z) ? 1.0 + x + 10 * y + r : 0.0; }));
    raters.back()->SetSpacing(std::vector<double>{ 1.5, 2.0, 2.5 }.data());
    raters.back()->SetOrigin(std::vector<double>{ 10.0, -4.0, 3.0 }.data());
    // A quarter turn about z: physical x follows index y, and physical y runs against index x. An
    // output that ignored the direction would put its first voxel somewhere else.
    ImageType::DirectionType direction;
    direction.Fill(0.0);
    direction(0, 1) = 1.0;
    direction(1, 0) = -1.0;
    direction(2, 2) = 1.0;
    raters.back()->SetDirection(direction);
  }
  auto filter = MakeFilter(raters, 1);
  filter->SetMaximumIterations(3);
  filter->SetNumberOfWorkUnits(2);
  filter->Update();
  const ImageType * out = filter->GetOutput();
  // The output buffer holds only the box, but keeps the raters' index values instead of starting
  // again at 0.
  EXPECT_EQ(out->GetBufferedRegion(), Region({ 2, 1, 3 }, { 3, 2, 1 }));
  // The box's first voxel in physical space, from the raters' own geometry:
  // origin + direction * (index * spacing) = (10 + 2 * 1.0, -4 - 1 * 1.5 * 2, 3 + 3 * 2.5).
  itk::Point<double, 3> first;
  out->TransformIndexToPhysicalPoint(out->GetBufferedRegion().GetIndex(), first);
  itk::Point<double, 3> expected;
  raters[0]->TransformIndexToPhysicalPoint({ { 2, 1, 3 } }, expected);
  // Equality holds only if the output took over origin, spacing and direction from the raters and
  // kept its start index, so that index (2, 1, 3) names the same point in both.
  EXPECT_EQ(first, expected);
  EXPECT_DOUBLE_EQ(expected[0], 10.0 + 1 * 2.0);
  EXPECT_DOUBLE_EQ(expected[1], -4.0 - 2 * 1.5);
  EXPECT_DOUBLE_EQ(expected[2], 3.0 + 3 * 2.5);
}

TEST(ContinuousSTAPLE, StopRuleComparesAbsoluteChangeAndEqualityStops)
{
  // Every call seeds the generator with the same number, so all filters see identical raters. The
  // test depends on this, as it measures a change in two runs and uses it as the threshold in
  // others.
  auto make = []
  {
    std::mt19937                     random(7);
    std::normal_distribution<double> noise;
    std::vector<ImageType::Pointer>  raters;
    for (int r = 0; r < 3; ++r)
    {
      raters.push_back(MakeImage({ { 6, 5, 3 } }, 2,
                                 [&](auto x, auto y, auto, unsigned int c)
                                 { return x + 2.0 * y + c + r + (1 + r) * noise(random); }));
    }
    return MakeFilter(raters, 2);
  };
  auto largestChange = [](const FilterType * a, const FilterType * b)
  {
    double change = 0.0;
    for (unsigned int r = 0; r < 3; ++r)
      for (unsigned int j = 0; j < 2; ++j)
      {
        change = std::max(change, std::abs(a->GetExpertBias()[r][j] - b->GetExpertBias()[r][j]));
        // Starts at j because a covariance is symmetric, so the upper triangle holds every
        // distinct entry.
        for (unsigned int k = j; k < 2; ++k)
        {
          change = std::max(change, std::abs(a->GetExpertCovariance()[r](j, k) - b->GetExpertCovariance()[r](j, k)));
        }
      }
    return change;
  };
  auto one = make();
  one->SetMaximumIterations(1);
  one->Update();
  auto two = make();
  two->SetMaximumIterations(2);
  two->Update();
  // The two filters differ by exactly one iteration on the same data, so this is the change that
  // the second iteration makes to the parameters.
  const double change = largestChange(one, two);
  ASSERT_GT(change, 0.0);

  // A threshold equal to the change must stop after iteration 2. The next smaller double must not,
  // so that run goes on to the limit of 3.
  struct
  {
    double       threshold;
    unsigned int iterations;
  } cases[] = { { change, 2 }, { std::nextafter(change, 0.0), 3 } };
  for (const auto & c : cases)
  {
    auto filter = make();
    filter->SetMaximumIterations(3);
    filter->SetRelativeConvergenceThreshold(c.threshold);
    filter->Update();
    EXPECT_EQ(filter->GetElapsedIterations(), c.iterations) << c.threshold;
  }
  // Threshold 0 with the default limit: runs until nothing changes at all.
  auto filter = make();
  filter->SetMaximumIterations(100000);
  filter->Update();
  // Ending before the limit shows that the parameters reached a point that a further iteration
  // reproduces exactly; the equal current and previous bias below confirm it.
  EXPECT_LT(filter->GetElapsedIterations(), 100000u);
  EXPECT_EQ(filter->GetExpertBias(), filter->GetPreviousExpertBias());
}

TEST(ContinuousSTAPLE, ThreadCountsGiveBitIdenticalResults)
{
  auto run = [](unsigned int threads)
  {
    std::mt19937                     random(11);
    std::normal_distribution<double> noise;
    std::vector<ImageType::Pointer>  raters;
    for (int r = 0; r < 5; ++r)
    {
      raters.push_back(MakeImage({ { 9, 8, 13 } }, 3,
                                 [&](auto x, auto y, auto z, unsigned int c)
                                 {
                                   // The coordinates are unsigned, so x - 4 wraps around below 4,
                                   // but its square wraps back to the right value: 0 - 4 squared
                                   // is 16. The sum is therefore the true squared distance from
                                   // (4, 4, 6). Voxels outside this ball are 0 in every rater,
                                   // which gives the default mask a box smaller than the grid.
                                   const bool inside = (x - 4) * (x - 4) + (y - 4) * (y - 4) + (z - 6) * (z - 6) < 20;
                                   return inside ? std::sin(0.3 * x + c) + 0.1 * z + 0.2 * r + 0.3 * noise(random)
                                                 : 0.0;
                                 }));
    }
    auto filter = MakeFilter(raters, 3);
    filter->SetUseGaussianPrior(true);
    filter->SetMaximumIterations(20);
    filter->SetNumberOfWorkUnits(threads);
    filter->Update();
    return filter;
  };
  auto               reference = run(1);
  std::ostringstream referenceReport;
  reference->PrintSelf(referenceReport, itk::Indent(0));
  const ImageType * a = reference->GetOutput();
  const auto        n = a->GetBufferedRegion().GetNumberOfPixels() * 3;
  // Covers an even split, an uneven one and more threads than the five raters.
  for (unsigned int threads : { 2u, 3u, 8u })
  {
    auto              filter = run(threads);
    const ImageType * b = filter->GetOutput();
    // Must stop the test on failure, because the byte comparison below reads n values from both
    // buffers and needs them to be equally large.
    ASSERT_EQ(b->GetBufferedRegion(), a->GetBufferedRegion());
    // Compares bytes instead of values, so a difference in the last bit of a single voxel counts
    // as a failure.
    EXPECT_EQ(std::memcmp(a->GetBufferPointer(), b->GetBufferPointer(), n * sizeof(float)), 0) << threads;
    std::ostringstream report;
    filter->PrintSelf(report, itk::Indent(0));
    EXPECT_EQ(report.str(), referenceReport.str()) << threads;
    EXPECT_EQ(filter->GetExpertCovariance(), reference->GetExpertCovariance()) << threads;
    EXPECT_EQ(filter->GetElapsedIterations(), reference->GetElapsedIterations()) << threads;
  }
}

TEST(ContinuousSTAPLE, SameSettingDoesNotModify)
{
  auto filter = MakeFilter({ Line({ { 1.0 } }) }, 1);
  filter->SetMaximumIterations(4);
  filter->SetRelativeConvergenceThreshold(0.5);
  filter->SetUseGaussianPrior(true);
  // Taken after all settings are made, including the dimension that MakeFilter sets, so each call
  // below repeats a value already in place.
  const auto before = filter->GetMTime();
  filter->SetMaximumIterations(4);
  filter->SetRelativeConvergenceThreshold(0.5);
  filter->SetUseGaussianPrior(true);
  filter->SetNDim(1);
  EXPECT_EQ(filter->GetMTime(), before);
}

// --- Refused input ---------------------------------------------------------------

struct RefusedCase
{
  const char * name;
  std::string  message;
  // Changes a valid set-up of two 2-component raters on a 3 x 2 x 1 grid.
  std::function<void(FilterType *, std::vector<ImageType::Pointer> &)> change;
};

class ContinuousSTAPLERefused : public testing::TestWithParam<RefusedCase>
{
};

TEST_P(ContinuousSTAPLERefused, RaisesWithAClearMessage)
{
  const RefusedCase &             c = GetParam();
  std::vector<ImageType::Pointer> raters;
  for (int r = 0; r < 2; ++r)
  {
    // All values are at least 1, so the unchanged raters give a default mask that keeps every
    // voxel, and a refusal can only come from the change of the case.
    raters.push_back(
      MakeImage({ { 3, 2, 1 } }, 2, [r](auto x, auto y, auto, unsigned int k) { return 1 + x + y + k + r; }));
  }
  // Created without inputs, as the case may still change the number of raters; they are connected
  // only after its change.
  auto filter = MakeFilter({}, 2);
  c.change(filter, raters);
  for (unsigned int r = 0; r < raters.size(); ++r)
  {
    filter->SetInput(r, raters[r]);
  }
  const std::string description = qel::testing::ExceptionDescription([&] { filter->Update(); });
  // Looks for the message as a part of the description, which may hold more text around it, and
  // prints the full description on failure.
  EXPECT_NE(description.find(c.message), std::string::npos) << description;
}

// Each entry makes one change to the valid set-up. In the last one, buffer position 3 is component
// 1 of voxel 1; infinity is not 0, so the voxel stays in the default mask and the bad value
// reaches the estimation.
const RefusedCase refusedCases[] = {
  { "rater_of_another_size", "Rater image 1 is not on the grid of Rater image 0",
    [](FilterType *, std::vector<ImageType::Pointer> & raters) {
      raters[1] = MakeImage({ { 3, 3, 1 } }, 2, [](auto, auto, auto, unsigned int) { return 1.0; });
    } },
  { "rater_elsewhere", "Rater image 1 is not on the grid of Rater image 0",
    [](FilterType *, std::vector<ImageType::Pointer> & raters) {
      // The size stays the same and only the origin moves by half a unit in y, so the grid check
      // has to look at the geometry as well.
      raters[1]->SetOrigin(std::vector<double>{ 0.0, 0.5, 0.0 }.data());
    } },
  { "too_few_components", "Rater image 1 has 1 components per voxel, fewer than the 2",
    [](FilterType *, std::vector<ImageType::Pointer> & raters) {
      raters[1] = MakeImage({ { 3, 2, 1 } }, 1, [](auto, auto, auto, unsigned int) { return 1.0; });
    } },
  { "mask_of_another_size", "The computation mask is not on the grid of Rater image 0",
    [](FilterType * filter, std::vector<ImageType::Pointer> &) {
      filter->SetComputationMask(MakeMask({ { 3, 1, 1 } }, { 1, 1, 1 }));
    } },
  { "empty_mask", "holds no voxel to compute",
    [](FilterType * filter, std::vector<ImageType::Pointer> &) {
      filter->SetComputationMask(MakeMask({ { 3, 2, 1 } }, { 0, 0, 0, 0, 0, 0 }));
    } },
  { "all_raters_zero", "holds no voxel to compute",
    [](FilterType *, std::vector<ImageType::Pointer> & raters) {
      // One rater of zeros is enough: the default mask then drops every voxel and the case ends
      // with the same message as an empty mask.
      raters[0] = MakeImage({ { 3, 2, 1 } }, 2, [](auto, auto, auto, unsigned int) { return 0.0; });
    } },
  { "prior_from_one_vector", "The Gaussian prior needs more than one rater vector",
    [](FilterType * filter, std::vector<ImageType::Pointer> & raters)
    {
      raters.resize(1);
      filter->SetUseGaussianPrior(true);
      // One rater and one mask voxel leave a single vector, for which the sample covariance would
      // divide by 1 - 1 = 0.
      filter->SetComputationMask(MakeMask({ { 3, 2, 1 } }, { 0, 0, 1, 0, 0, 0 }));
    } },
  { "not_finite", "is not finite after iteration 1",
    [](FilterType *, std::vector<ImageType::Pointer> & raters)
    { raters[1]->GetBufferPointer()[3] = std::numeric_limits<float>::infinity(); } },
};
INSTANTIATE_TEST_SUITE_P(Cases, ContinuousSTAPLERefused, testing::ValuesIn(refusedCases), caseName);

} // namespace
