// The tissue label-probability filter and the voting filter on small
// hand-made images whose results follow from the rules by hand.

#include "itkEstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter.h"
#include "itkProbabilisticVotingImageFilter.h"
#include "qelLabelFusionProgram.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>

#include <itkImageRegionConstIteratorWithIndex.h>
#include <itkImageRegionIteratorWithIndex.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

using ScalarType = itk::Image<double, 3>;
using VectorType = itk::VectorImage<double, 3>;
using MaskType = itk::Image<unsigned char, 3>;
using IndexType = itk::Index<3>;
using TissueFilterType =
  itk::EstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter<ScalarType, VectorType>;
using TemplateFilterType = itk::EstimatePDFFromIntensityAndLabelInformationImageFilter<ScalarType, VectorType>;
using VotingFilterType = itk::ProbabilisticVotingImageFilter<VectorType, ScalarType>;

// 7 x 6 x 5 = 210 voxels. The size lines expected on the output in the voting test repeat these
// numbers and must change with them.
const itk::Size<3> Grid{ { 7, 6, 5 } };

template<class F>
ScalarType::Pointer
Scalar(F && f, itk::Size<3> size = Grid)
{
  return qel::testing::MakeImage<ScalarType>(size, std::forward<F>(f));
}

/** A vector image whose voxel (x, y, z) holds f(index). */
template<class F>
VectorType::Pointer
Vectors(unsigned int components, F && f, itk::Size<3> size = Grid)
{
  // Builds the image voxel by voxel, calling f once for each in the iterator's order, x fastest.
  // Callers that draw random numbers in f depend on that single call. The number of components has
  // to be set before Allocate, because the buffer holds voxels times components values.
  auto image = VectorType::New();
  image->SetRegions(size);
  image->SetNumberOfComponentsPerPixel(components);
  image->Allocate();
  for (itk::ImageRegionIteratorWithIndex<VectorType> it(image, image->GetLargestPossibleRegion()); !it.IsAtEnd(); ++it)
  {
    // f must return at least `components` values; the loop below indexes them without a check.
    const std::vector<double>         v = f(it.GetIndex());
    itk::VariableLengthVector<double> p(components);
    for (unsigned int l = 0; l < components; ++l)
    {
      p[l] = v[l];
    }
    it.Set(p);
  }
  return image;
}

/** Random template: labels 0 .. 3, target and intensities in [0, 100). */
struct RandomTemplate
{
  // The constructor body fills these in order: the intensities read the finished labels, so labels
  // must come before intensity. The three images also share one engine, so changing the order of
  // the calls changes the data for a given seed.
  ScalarType::Pointer target;
  ScalarType::Pointer labels;
  ScalarType::Pointer intensity;

  explicit RandomTemplate(unsigned int seed)
  {
    std::mt19937                           engine(seed);
    std::uniform_int_distribution<int>     label(0, 3);
    std::uniform_real_distribution<double> value(0.0, 100.0);
    target = Scalar([&](const IndexType &) { return value(engine); });
    labels = Scalar([&](const IndexType &) { return static_cast<double>(label(engine)); });
    // Gives each label its own band of intensities, 10 wide with gaps of 10: label 0 lies in 0 ..
    // 10, label 2 in 40 .. 50. Label 2 with a draw of 50, for example, becomes 45. The labels thus
    // differ clearly in mean while each keeps some spread.
    intensity = Scalar([&](const IndexType & i) { return 20.0 * labels->GetPixel(i) + 0.1 * value(engine); });
  }
};

// Runs either probability filter on the same three inputs, so that their outputs can be compared.
// TFilter has to be named by the caller, since it cannot be deduced from a lambda. The settings
// are applied through `configure` before Update, and the returned smart pointer keeps the output
// alive after the filter is gone.
template<class TFilter>
VectorType::Pointer
Probabilities(const ScalarType * target, const ScalarType * labels, const ScalarType * intensity,
              const std::function<void(TFilter *)> & configure)
{
  auto filter = TFilter::New();
  filter->SetInput(0, target);
  filter->SetInput(1, labels);
  filter->SetInput(2, intensity);
  configure(filter);
  filter->Update();
  return filter->GetOutput();
}

// Copies the voxel's components into a std::vector, which GoogleTest can compare and print as a
// whole.
std::vector<double>
At(const VectorType * image, const IndexType & i)
{
  const auto p = image->GetPixel(i);
  return std::vector<double>(p.GetDataPointer(), p.GetDataPointer() + p.GetSize());
}

// --- Tissue label probabilities ---

TEST(TissueLabelProbability, IsTheTemplateFilterWithEveryLabelAndNoSearchWindow)
{
  // The labels of this template run from 0 to 3, which is where the four components expected below
  // come from.
  const RandomTemplate t(5);
  // The template filter with a search half size of 0: every label a candidate of weight 1.
  const auto expected = Probabilities<TemplateFilterType>(t.target, t.labels, t.intensity,
                                                          [](TemplateFilterType * f)
                                                          {
                                                            // Blocks of 5 x 3 x 3 = 45 voxels, longer along x,
                                                            // so that a half size applied to the wrong axis
                                                            // shows. The tissue filter below must be given the
                                                            // same block.
                                                            f->SetBlockHalfSizeX(2);
                                                            f->SetBlockHalfSizeY(1);
                                                            f->SetBlockHalfSizeZ(1);
                                                            f->SetSearchHalfSizeX(0);
                                                          });
  // The search window's settings, whatever they are, change nothing.
  struct Case
  {
    // The three settings vary together, including a search half size of 0 and a negative
    // threshold. Each combination has to reproduce the one expected image.
    int    search;
    double threshold;
    double var;
  } cases[] = { { 2, 4.0, 1.0 }, { 1, -1.0, 0.5 }, { 0, 100.0, 3.0 } };
  for (const Case & c : cases)
  {
    const auto got = Probabilities<TissueFilterType>(t.target, t.labels, t.intensity,
                                                     [&c](TissueFilterType * f)
                                                     {
                                                       f->SetBlockHalfSizeX(2);
                                                       f->SetBlockHalfSizeY(1);
                                                       f->SetBlockHalfSizeZ(1);
                                                       f->SetSearchHalfSizeX(c.search);
                                                       f->SetSearchHalfSizeY(c.search);
                                                       f->SetSearchHalfSizeZ(c.search);
                                                       f->SetThreshold(c.threshold);
                                                       f->SetVar(c.var);
                                                     });
    ASSERT_EQ(got->GetNumberOfComponentsPerPixel(), 4u);
    // The components of a voxel lie side by side in the buffer, so 210 voxels of 4 components make
    // 840 doubles. They are compared exactly, which requires both filters to do the same
    // arithmetic.
    const auto n = Grid[0] * Grid[1] * Grid[2] * 4;
    EXPECT_TRUE(std::equal(got->GetBufferPointer(), got->GetBufferPointer() + n, expected->GetBufferPointer()))
      << "search " << c.search << ", threshold " << c.threshold;
  }
  EXPECT_STREQ(TissueFilterType::New()->GetNameOfClass(),
               "EstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter");
}

TEST(TissueLabelProbability, HandCases)
{
  // Labels 0 for x < 3 and 1 beyond, on a 9 x 1 x 1 line unless said otherwise.
  const itk::Size<3> line{ { 9, 1, 1 } };
  // Label 0 covers x = 0 .. 2 and label 1 covers x = 3 .. 8. Around x = 1 a half size of 1 spans 0
  // .. 2 and sees label 0 alone; a half size of 2 would already reach label 1.
  const auto         halves = Scalar([](const IndexType & i) { return i[0] < 3 ? 0.0 : 1.0; }, line);
  // Rises from 0 to 40 in steps of 5. It is the target in every case below and the template
  // intensity in the first three.
  const auto         ramp = Scalar([](const IndexType & i) { return 5.0 * i[0]; }, line);
  // Labels alternating 0, 1 with intensities 0, 10: around x = 1 the labels'
  // standardised means are -0.71 and 1.41 with variances at the floor 1e-12,
  // and the ramp's standardised value there is 0: both likelihoods are 0.
  const auto alternating = Scalar([](const IndexType & i) { return i[0] % 2 ? 1.0 : 0.0; }, line);
  // The block 0 .. 2 around x = 1 holds 0, 10, 0: mean 3.33 and standard deviation 4.71, hence
  // -0.71 and 1.41. At a variance of 1e-12 the Gaussian's exponent for a distance of 0.71 is about
  // -2.5e11, and exp underflows to 0. Both likelihoods vanish, and the case expects { 0, 0 } where
  // dividing by their sum would give NaN.
  const auto alternatingIntensity = Scalar([](const IndexType & i) { return i[0] % 2 ? 10.0 : 0.0; }, line);
  struct Case
  {
    const char *        what;
    const ScalarType *  labels;
    const ScalarType *  intensity;
    // The block half size, used on all three axes.
    int                 block;
    IndexType           voxel;
    std::vector<double> expected;
  } cases[] = {
    // Block 0: the voxel's own label alone occurs in its block.
    { "block 0, label 0", halves, ramp, 0, { { 1, 0, 0 } }, { 1.0, 0.0 } },
    { "block 0, label 1", halves, ramp, 0, { { 6, 0, 0 } }, { 0.0, 1.0 } },
    // Label 1 lies two voxels away but not in the block of half size 1: 0.
    { "label absent from the block", halves, ramp, 1, { { 1, 0, 0 } }, { 1.0, 0.0 } },
    { "every likelihood 0", alternating, alternatingIntensity, 1, { { 1, 0, 0 } }, { 0.0, 0.0 } },
  };
  for (const Case & c : cases)
  {
    const auto got = Probabilities<TissueFilterType>(ramp, c.labels, c.intensity,
                                                     [&c](TissueFilterType * f)
                                                     {
                                                       f->SetBlockHalfSizeX(c.block);
                                                       f->SetBlockHalfSizeY(c.block);
                                                       f->SetBlockHalfSizeZ(c.block);
                                                     });
    // Compares the number of components as well as their values. Exact equality is possible
    // because the expected probabilities are 0 and 1.
    EXPECT_EQ(At(got, c.voxel), c.expected) << c.what;
  }
}

// --- Voting ---

ScalarType::Pointer
Vote(const std::vector<VectorType::Pointer> & inputs, MaskType * mask = nullptr, unsigned int threads = 1)
{
  auto filter = VotingFilterType::New();
  // Each template takes the input of its own position, the number by which the filter's messages
  // name it.
  for (unsigned int i = 0; i < inputs.size(); ++i)
  {
    filter->SetInput(i, inputs[i]);
  }
  // Without a mask the input stays unset, which is the case in which the filter votes over the
  // whole image.
  if (mask)
  {
    filter->SetComputationMask(mask);
  }
  filter->SetNumberOfWorkUnits(threads);
  // Must exist before Update, so that what the run prints is captured and stays out of the test's
  // output.
  qel::testing::CoutCapture quiet;
  filter->Update();
  return filter->GetOutput();
}

// The expected labels fit a scan that starts at label 0 and moves on only for a strictly larger
// sum. Ties therefore stay with the lower label. Comparisons with NaN are false, so a NaN at label
// 1 is passed over, while a NaN at label 0 is never replaced.
TEST(ProbabilisticVoting, LabelOfTheLargestSum)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char *                     what;
    // One inner vector per template, one probability per label. For { 0.2, 0.3 } and { 0.1, 0.1,
    // 0.45 } the sums are 0.3, 0.4 and 0.45, so label 2 wins although the first template lacks it.
    // The tie of sums uses 0.5 and 0.25, which are exact in binary, so the three sums are truly
    // equal.
    std::vector<std::vector<double>> templates;
    double                           expected;
  } cases[] = {
    { "ties go to the lower label", { { 0.2, 0.4, 0.4 } }, 1.0 },
    { "summed over the templates", { { 0.6, 0.4 }, { 0.0, 0.7 } }, 1.0 },
    { "a tie of sums", { { 0.5, 0.25, 0.25 }, { 0.0, 0.25, 0.25 } }, 0.0 },
    { "zero vectors", { { 0.0, 0.0, 0.0 }, { 0.0, 0.0, 0.0 } }, 0.0 },
    { "one template", { { 0.1, 0.2, 0.7 } }, 2.0 },
    { "one component", { { 0.9 }, { 0.3 } }, 0.0 },
    { "a NaN never wins", { { 0.3, nan, 0.4 } }, 2.0 },
    { "nothing beats a NaN first", { { nan, 0.5 } }, 0.0 },
    // A template with fewer labels gives the others probability 0.
    { "a label only the second template has", { { 0.2, 0.3 }, { 0.1, 0.1, 0.45 } }, 2.0 },
    { "the first template has more labels", { { 0.1, 0.1, 0.45 }, { 0.2, 0.5 } }, 1.0 },
  };
  for (const Case & c : cases)
  {
    std::vector<VectorType::Pointer> inputs;
    for (const auto & v : c.templates)
    {
      // Every voxel of a template holds the same vector, and each image has as many components as
      // its own vector, so the inputs of one case may differ in length. Capturing v by reference
      // is fine because Vectors calls the lambda before it returns.
      inputs.push_back(Vectors(static_cast<unsigned int>(v.size()), [&v](const IndexType &) { return v; }));
    }
    const auto labels = Vote(inputs);
    const auto n = labels->GetBufferedRegion().GetNumberOfPixels();
    EXPECT_EQ(n, Grid[0] * Grid[1] * Grid[2]) << c.what;
    // Counting the voxels equal to the expected label and requiring all 210 checks the whole image
    // at once.
    EXPECT_EQ(std::count(labels->GetBufferPointer(), labels->GetBufferPointer() + n, c.expected), static_cast<long>(n))
      << c.what;
  }
}

TEST(ProbabilisticVoting, MaskBoxLineAndThreads)
{
  std::mt19937                           engine(3);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  std::vector<VectorType::Pointer>       inputs;
  for (int i = 0; i < 3; ++i)
  {
    inputs.push_back(Vectors(4,
                             [&](const IndexType &) {
                               // The values in a braced list are evaluated from left to right, so
                               // the draws go to labels 0 .. 3 in a fixed order. Function
                               // arguments would not guarantee that.
                               return std::vector<double>{ value(engine), value(engine), value(engine), value(engine) };
                             }));
  }
  // An independent reference for the vote. It adds the templates in input order, and
  // std::max_element returns the first of equal maxima, which matches the rule that ties go to the
  // lower label.
  const auto argmax = [&](const IndexType & i)
  {
    double sums[4] = { 0, 0, 0, 0 };
    for (const auto & input : inputs)
    {
      for (unsigned int l = 0; l < 4; ++l)
      {
        sums[l] += input->GetPixel(i)[l];
      }
    }
    return static_cast<double>(std::max_element(sums, sums + 4) - sums);
  };
  // Without a mask: every voxel, the whole grid's size printed, any thread count alike.
  for (unsigned int threads : { 1u, 2u, 5u })
  {
    // Set up by hand and not through Vote, because the observers have to be attached before Update
    // and the printed text is checked.
    auto filter = VotingFilterType::New();
    for (unsigned int i = 0; i < 3; ++i)
    {
      filter->SetInput(i, inputs[i]);
    }
    filter->SetNumberOfWorkUnits(threads);
    qel::PrintLineOnEvent<qel::DefaultComputationMaskEvent>(filter, qel::WholeImageMaskLine);
    qel::PrintRegionSizeLines(filter.GetPointer());
    qel::testing::CoutCapture out;
    filter->Update();
    // The line about the mask comes first and the region's size second, each once, whatever the
    // number of threads.
    EXPECT_EQ(out.Take(), "No computation mask specified... Using the whole image...\n[7, 6, 5]\n");
    for (itk::ImageRegionConstIteratorWithIndex<ScalarType> it(filter->GetOutput(),
                                                               filter->GetOutput()->GetBufferedRegion());
         !it.IsAtEnd(); ++it)
    {
      // Here the ASSERT sits in the test body itself, so the first wrong voxel ends the test,
      // including the masked run below.
      ASSERT_EQ(it.Get(), argmax(it.GetIndex())) << it.GetIndex() << ", " << threads << " threads";
    }
  }
  // A mask of three voxels: its box is 3 x 2 x 1 voxels; voxels where it is 0 get 0.
  const auto mask = qel::testing::MakeImage<MaskType>(Grid,
                                                      [](const IndexType & i)
                                                      {
                                                        // x runs over 1 .. 3 and y over 2 .. 3 at z = 3, so
                                                        // the box has 6 voxels and three of them are in the
                                                        // mask. A voxel such as (1, 3, 3) is in the box but
                                                        // must still get 0.
                                                        return (i[0] == 1 && i[1] == 2 && i[2] == 3) ||
                                                                   (i[0] == 3 && i[1] == 3 && i[2] == 3) ||
                                                                   (i[0] == 2 && i[1] == 3 && i[2] == 3)
                                                                 ? 1
                                                                 : 0;
                                                      });
  auto       filter = VotingFilterType::New();
  for (unsigned int i = 0; i < 3; ++i)
  {
    filter->SetInput(i, inputs[i]);
  }
  filter->SetComputationMask(mask);
  filter->SetNumberOfWorkUnits(3);
  // Attached although a mask is set: the expected output lacks its line, which shows that the
  // event is not raised in this case.
  qel::PrintLineOnEvent<qel::DefaultComputationMaskEvent>(filter, qel::WholeImageMaskLine);
  qel::PrintRegionSizeLines(filter.GetPointer());
  qel::testing::CoutCapture out;
  filter->Update();
  EXPECT_EQ(out.Take(), "[3, 2, 1]\n");
  for (itk::ImageRegionConstIteratorWithIndex<ScalarType> it(filter->GetOutput(),
                                                             filter->GetOutput()->GetBufferedRegion());
       !it.IsAtEnd(); ++it)
  {
    // 0 is also a valid label, so the output alone does not tell a voxel outside the mask from one
    // that voted for label 0. The mask decides which value is expected.
    EXPECT_EQ(it.Get(), mask->GetPixel(it.GetIndex()) ? argmax(it.GetIndex()) : 0.0) << it.GetIndex();
  }
}

TEST(ProbabilisticVoting, Refusals)
{
  const auto one = Vectors(2, [](const IndexType &) { return std::vector<double>{ 0.5, 0.5 }; });
  // Agrees with the first image except for one z plane fewer, so the grid is the one reason to
  // refuse it.
  const auto other = Vectors(2, [](const IndexType &) { return std::vector<double>{ 0.5, 0.5 }; }, { { 7, 6, 4 } });
  const auto emptyMask = qel::testing::MakeImage<MaskType>(Grid, [](const IndexType &) { return 0; });
  // Set everywhere, so this mask can be refused for its grid but not for being empty.
  const auto smallMask = qel::testing::MakeImage<MaskType>({ { 7, 6, 4 } }, [](const IndexType &) { return 1; });
  struct Case
  {
    const char *                     what;
    std::vector<VectorType::Pointer> inputs;
    MaskType *                       mask;
    const char *                     message;
  } cases[] = {
    { "another grid", { one, other }, nullptr, "Probability image 1 is not on the grid of probability image 0" },
    { "a mask on another grid", { one }, smallMask, "The computation mask is not on the grid" },
    { "an empty mask", { one }, emptyMask, "" },
  };
  for (const Case & c : cases)
  {
    // The exception leaves Vote from Update; unwinding destroys the filter and the output capture
    // there before the description is examined.
    const std::string description = qel::testing::ExceptionDescription([&] { Vote(c.inputs, c.mask); });
    // Tested apart from the message, so that a run that went through is reported as such and not
    // as a wrong text.
    EXPECT_NE(description, "(no exception)") << c.what;
    EXPECT_NE(description.find(c.message), std::string::npos) << c.what << ": " << description;
  }
}

} // namespace
