// The disagreement mask filter and the template label-probability filter on
// small hand-made images whose results follow from the rule by hand.

#include "itkEstimatePDFFromIntensityAndLabelInformationImageFilter.h"
#include "itkGenerateMaskFromInputImagesImageFilter.h"
#include "qelLabelFusionProgram.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>

#include <itkImageRegionConstIteratorWithIndex.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using LabelMapType = itk::Image<unsigned int, 3>;
using MaskType = itk::Image<unsigned char, 3>;
using ScalarType = itk::Image<double, 3>;
using VectorType = itk::VectorImage<double, 3>;
using MaskFilterType = itk::GenerateMaskFromInputImagesImageFilter<LabelMapType, MaskType>;
using PDFFilterType = itk::EstimatePDFFromIntensityAndLabelInformationImageFilter<ScalarType, VectorType>;
using IndexType = itk::Index<3>;

template<class TImage, class F>
typename TImage::Pointer
Make(itk::SizeValueType n, F && f)
{
  return qel::testing::MakeImage<TImage>({ { n, n, n } }, std::forward<F>(f));
}

/** What the code under `f` prints on standard output. */
std::string
CapturedOutput(const std::function<void()> & f)
{
  std::ostringstream out;
  std::streambuf *   old = std::cout.rdbuf(out.rdbuf());
  f();
  std::cout.rdbuf(old);
  return out.str();
}

// --- Disagreement mask ---

MaskType::Pointer
DisagreementMask(const std::vector<LabelMapType::Pointer> & maps, MaskType * mask = nullptr, unsigned int threads = 1)
{
  auto filter = MaskFilterType::New();
  for (unsigned int i = 0; i < maps.size(); ++i)
  {
    filter->SetInput(i, maps[i]);
  }
  if (mask)
  {
    filter->SetComputationMask(mask);
  }
  filter->SetNumberOfWorkUnits(threads);
  filter->Update();
  return filter->GetOutput();
}

TEST(DisagreementMask, MarksEveryVoxelWhereSomeMapDiffersFromTheFirst)
{
  // Input 0 holds x; input 1 differs at x = 1, input 2 at x = 2 (where input 1
  // agrees with input 0), and both at x = 3.
  const auto a = Make<LabelMapType>(4, [](const IndexType & i) { return i[0]; });
  const auto b = Make<LabelMapType>(4, [](const IndexType & i) { return i[0] == 1 || i[0] == 3 ? 9u : i[0]; });
  const auto c = Make<LabelMapType>(4, [](const IndexType & i) { return i[0] >= 2 ? 7u : i[0]; });
  for (unsigned int threads : { 1u, 3u })
  {
    const auto mask = DisagreementMask({ a, b, c }, nullptr, threads);
    EXPECT_EQ(mask->GetBufferedRegion(), a->GetLargestPossibleRegion());
    for (itk::IndexValueType x = 0; x < 4; ++x)
    {
      EXPECT_EQ(mask->GetPixel({ { x, 2, 3 } }), x == 0 ? 0 : 1) << "x " << x << ", " << threads << " threads";
    }
  }
  // One input, or identical inputs: nothing disagrees.
  for (const auto & maps : { std::vector<LabelMapType::Pointer>{ a }, std::vector<LabelMapType::Pointer>{ a, a, a } })
  {
    const auto mask = DisagreementMask(maps);
    const auto n = mask->GetBufferedRegion().GetNumberOfPixels();
    EXPECT_EQ(std::count(mask->GetBufferPointer(), mask->GetBufferPointer() + n, 0), static_cast<long>(n));
  }
}

TEST(DisagreementMask, ComputesTheWholeBoundingBoxOfACallersMaskAndNothingElse)
{
  // The maps differ everywhere; the mask holds two voxels, so its box is
  // x 1..2, y 1, z 1..2, mask 0 at two of its four voxels.
  const auto a = Make<LabelMapType>(4, [](const IndexType &) { return 1u; });
  const auto b = Make<LabelMapType>(4, [](const IndexType &) { return 2u; });
  const auto computation =
    Make<MaskType>(4, [](const IndexType & i)
                   { return (i[0] == 1 && i[1] == 1 && i[2] == 1) || (i[0] == 2 && i[1] == 1 && i[2] == 2) ? 5 : 0; });
  const auto mask = DisagreementMask({ a, b }, computation);
  ASSERT_EQ(mask->GetBufferedRegion(), a->GetLargestPossibleRegion());
  unsigned int ones = 0;
  for (itk::ImageRegionConstIteratorWithIndex<MaskType> it(mask, mask->GetBufferedRegion()); !it.IsAtEnd(); ++it)
  {
    const IndexType i = it.GetIndex();
    const bool      inBox = i[0] >= 1 && i[0] <= 2 && i[1] == 1 && i[2] >= 1 && i[2] <= 2;
    EXPECT_EQ(it.Get(), inBox ? 1 : 0) << i;
    ones += it.Get();
  }
  EXPECT_EQ(ones, 4u);
}

TEST(DisagreementMask, DefaultMaskLineOnlyWithTheProgramsObserverAndRefusals)
{
  const auto a = Make<LabelMapType>(3, [](const IndexType &) { return 1u; });
  for (bool observed : { true, false })
  {
    auto filter = MaskFilterType::New();
    filter->SetInput(0, a);
    if (observed)
    {
      qel::PrintLineOnEvent<qel::DefaultComputationMaskEvent>(filter, qel::WholeImageMaskLine);
    }
    EXPECT_EQ(CapturedOutput([&] { filter->Update(); }),
              observed ? "No computation mask specified... Using the whole image...\n" : "");
    // The default mask stays set on the filter.
    ASSERT_NE(filter->GetComputationMask(), nullptr);
  }

  const auto other = qel::testing::MakeImage<LabelMapType>({ { 3, 3, 4 } }, [](const IndexType &) { return 1u; });
  auto       filter = MaskFilterType::New();
  filter->SetInput(0, a);
  filter->SetInput(1, other);
  EXPECT_NE(qel::testing::ExceptionDescription([&] { filter->Update(); }).find("not on the grid"), std::string::npos);

  auto empty = MaskFilterType::New();
  empty->SetInput(0, a);
  empty->SetComputationMask(Make<MaskType>(3, [](const IndexType &) { return 0; }));
  EXPECT_NE(qel::testing::ExceptionDescription([&] { empty->Update(); }), "(no exception)");
}

// --- Template label probabilities ---

/** A 5 x 5 x 5 template whose voxels all carry distinct labels 1 .. 125
 *  (label 1 + x + 5 y + 25 z) and constant target and template intensities:
 *  every label in the block then has the same likelihood (z = mu = 0, nu at
 *  its floor), so a candidate's probability is its weight over the sum of the
 *  weights of the candidates found in the block. */
struct DistinctLabels
{
  ScalarType::Pointer target = Make<ScalarType>(5, [](const IndexType &) { return 7.0; });
  ScalarType::Pointer labels =
    Make<ScalarType>(5, [](const IndexType & i) { return 1.0 + i[0] + 5.0 * i[1] + 25.0 * i[2]; });
  ScalarType::Pointer intensity = Make<ScalarType>(5, [](const IndexType &) { return 3.0; });
};

unsigned int
LabelAt(int dx, int dy, int dz)
{
  return static_cast<unsigned int>(1 + (2 + dx) + 5 * (2 + dy) + 25 * (2 + dz));
}

struct WindowCase
{
  const char * name;
  int          block;
  int          search[3];
  double       threshold;
  /** The expected probability of the label at offset (dx, dy, dz) from the
   *  centre, before normalisation. */
  std::function<double(int, int, int)> weight;
};

std::ostream &
operator<<(std::ostream & os, const WindowCase & c)
{
  return os << c.name;
}

/** exp(-d^2) for the offsets with d^2 <= limit, else 0. */
std::function<double(int, int, int)>
Gaussian(int limit, int reach = 2)
{
  return [=](int dx, int dy, int dz)
  {
    const int  d2 = dx * dx + dy * dy + dz * dz;
    const bool inside = std::abs(dx) <= reach && std::abs(dy) <= reach && std::abs(dz) <= reach;
    return inside && d2 <= limit ? std::exp(-static_cast<double>(d2)) : 0.0;
  };
}

const WindowCase windowCases[] = {
  // 33 window voxels: 1, six e^-1, twelve e^-2, eight e^-3, six e^-4.
  { "DefaultsCount33VoxelsAt1mm", 2, { 2, 2, 2 }, 4.0, Gaussian(4) },
  // Half sizes 1: all 27 voxels (d^2 <= 3).
  { "HalfSizes1Count27", 2, { 1, 1, 1 }, 4.0, Gaussian(3, 1) },
  // A half size 0: every label with weight 1 (all 125 lie in the block).
  { "HalfSize0TakesEveryLabel", 2, { 0, 2, 2 }, 4.0, [](int, int, int) { return 1.0; } },
  // Block half size 1: the six labels two steps away are candidates outside
  // the block and get 0.
  { "LabelInWindowButNotInBlock", 1, { 2, 2, 2 }, 4.0, Gaussian(3, 1) },
  // Block 0: the voxel alone, its own label one-hot.
  { "Block0IsOneHot", 0, { 2, 2, 2 }, 4.0, Gaussian(0) },
  // No window voxel counts: the zero vector.
  { "NegativeThresholdGivesZeros", 2, { 2, 2, 2 }, -1.0, [](int, int, int) { return 0.0; } },
};

class TemplateWindow : public ::testing::TestWithParam<WindowCase>
{
};

TEST_P(TemplateWindow, CentreVoxelProbabilities)
{
  const WindowCase & c = GetParam();
  DistinctLabels     t;
  auto               filter = PDFFilterType::New();
  filter->SetInput(0, t.target);
  filter->SetInput(1, t.labels);
  filter->SetInput(2, t.intensity);
  // Only the centre is estimated; the other voxels show the mask's rule.
  filter->SetComputationMask(Make<MaskType>(5, [](const IndexType & i) { return i == IndexType{ { 2, 2, 2 } }; }));
  filter->SetBlockHalfSizeX(c.block);
  filter->SetBlockHalfSizeY(c.block);
  filter->SetBlockHalfSizeZ(c.block);
  filter->SetSearchHalfSizeX(c.search[0]);
  filter->SetSearchHalfSizeY(c.search[1]);
  filter->SetSearchHalfSizeZ(c.search[2]);
  filter->SetThreshold(c.threshold);
  filter->SetNumberOfWorkUnits(2);
  filter->Update();
  const VectorType * out = filter->GetOutput();
  ASSERT_EQ(filter->GetNbLabels(), 126u);
  ASSERT_EQ(out->GetNumberOfComponentsPerPixel(), 126u);
  ASSERT_EQ(out->GetBufferedRegion(), t.target->GetLargestPossibleRegion());

  std::vector<double> expected(126, 0.0);
  double              sum = 0.0;
  for (int dz = -2; dz <= 2; ++dz)
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx)
      {
        const bool inBlock = std::abs(dx) <= c.block && std::abs(dy) <= c.block && std::abs(dz) <= c.block;
        expected[LabelAt(dx, dy, dz)] = inBlock ? c.weight(dx, dy, dz) : 0.0;
        sum += expected[LabelAt(dx, dy, dz)];
      }
  const auto centre = out->GetPixel({ { 2, 2, 2 } });
  for (unsigned int l = 0; l < 126; ++l)
  {
    // Sums of up to 125 terms of order 1 and one division: a few ulps.
    EXPECT_NEAR(centre[l], sum > 0 ? expected[l] / sum : 0.0, 1e-14) << "label " << l;
  }
  // Everywhere else the template's own label, one-hot.
  const auto corner = out->GetPixel({ { 4, 0, 1 } });
  for (unsigned int l = 0; l < 126; ++l)
  {
    EXPECT_EQ(corner[l], l == LabelAt(2, -2, -1) ? 1.0 : 0.0) << "label " << l;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TemplateWindow, ::testing::ValuesIn(windowCases),
                         [](const auto & info) { return std::string(info.param.name); });

TEST(TemplateLabelProbability, HighestLabelSetsTheComponentsAndDefaultMaskEstimatesEveryVoxel)
{
  // Labels 0 and 1 in x < 4, label 3 in the last column only.
  const auto labels = Make<ScalarType>(6, [](const IndexType & i) { return i[0] == 5 ? 3.0 : (i[1] % 2) * 1.0; });
  // Intensities of the two labels that overlap, so that neither wins outright.
  const auto target =
    Make<ScalarType>(6, [](const IndexType & i) { return 10.0 + std::sin(2.0 * i[0] + 5.0 * i[1] + 3.0 * i[2]); });
  const auto intensity = Make<ScalarType>(
    6, [](const IndexType & i) { return 20.0 + (i[1] % 2) + std::sin(7.0 * i[0] + 3.0 * i[1] + 5.0 * i[2]); });
  auto filter = PDFFilterType::New();
  filter->SetInput(0, target);
  filter->SetInput(1, labels);
  filter->SetInput(2, intensity);
  filter->SetBlockHalfSizeX(1);
  filter->SetBlockHalfSizeY(1);
  filter->SetBlockHalfSizeZ(1);
  filter->SetNbLabels(9); // replaced by the run
  qel::PrintLineOnEvent<qel::DefaultComputationMaskEvent>(filter, qel::WholeImageMaskLine);
  EXPECT_EQ(CapturedOutput([&] { filter->Update(); }), "No computation mask specified... Using the whole image...\n");
  EXPECT_EQ(filter->GetNbLabels(), 4u);
  const VectorType * out = filter->GetOutput();
  ASSERT_EQ(out->GetNumberOfComponentsPerPixel(), 4u);
  for (itk::IndexValueType y = 0; y < 6; ++y)
  {
    const auto p = out->GetPixel({ { 1, y, 2 } });
    EXPECT_EQ(p[2], 0.0);
    EXPECT_EQ(p[3], 0.0);
    // Both labels lie in the block; the probabilities sum to 1 (rounding).
    EXPECT_NEAR(p[0] + p[1], 1.0, 1e-15) << "y " << y;
    EXPECT_GT(p[0], 0.0);
    EXPECT_GT(p[1], 0.0);
    EXPECT_LT(p[0], 1.0);
  }
}

TEST(TemplateLabelProbability, AllZeroTemplateHasOneLabelAndBadLabelsAreRefused)
{
  const auto target = Make<ScalarType>(3, [](const IndexType & i) { return 1.0 * i[0]; });
  const auto zeros = Make<ScalarType>(3, [](const IndexType &) { return 0.0; });
  auto       filter = PDFFilterType::New();
  filter->SetInput(0, target);
  filter->SetInput(1, zeros);
  filter->SetInput(2, target);
  filter->Update();
  ASSERT_EQ(filter->GetOutput()->GetNumberOfComponentsPerPixel(), 1u);
  EXPECT_EQ(filter->GetOutput()->GetPixel({ { 1, 1, 1 } })[0], 1.0);

  for (double bad : { -1.0, 1.5, std::nan("") })
  {
    auto       f = PDFFilterType::New();
    const auto labels = Make<ScalarType>(3, [bad](const IndexType & i) { return i[2] == 2 ? bad : 1.0; });
    f->SetInput(0, target);
    f->SetInput(1, labels);
    f->SetInput(2, target);
    EXPECT_NE(qel::testing::ExceptionDescription([&] { f->Update(); }).find("labels must be integers"),
              std::string::npos)
      << bad;
  }

  auto       g = PDFFilterType::New();
  const auto other = qel::testing::MakeImage<ScalarType>({ { 3, 4, 3 } }, [](const IndexType &) { return 1.0; });
  g->SetInput(0, target);
  g->SetInput(1, zeros);
  g->SetInput(2, other);
  EXPECT_NE(qel::testing::ExceptionDescription([&] { g->Update(); }).find("not on the grid"), std::string::npos);
}

} // namespace
