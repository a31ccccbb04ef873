/*
 * Tests a filter that computes a robust mean of several images voxel by voxel and, on request,
 * their plain mean and the difference of the two. Most inputs are constant images: each voxel then
 * has the same samples, and one value worked by hand checks a whole output. Other tests compare
 * runs on one and on four threads, and look at the conversion to the pixel type, the progress
 * lines and the inputs that are refused.
 */
#include "qelRobustMeanImageFilter.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{

template<class T>
using Image = itk::Image<T, 3>;

// The pixel type follows from the argument: 10.0f gives a float image. For small integer types it
// has to be named, since a plain 10 is an int.
template<class T>
typename Image<T>::Pointer
constantImage(T value, unsigned int size = 3)
{
  return qel::testing::MakeImage<Image<T>>({ { size, size, size } }, [value](const auto &) { return value; });
}

// Inputs are numbered from 0 in the order of the list. The pixel type cannot be deduced from the
// nested Pointer type, so callers have to name it.
template<class T>
typename qel::RobustMeanImageFilter<Image<T>, Image<T>>::Pointer
filterOf(const std::vector<typename Image<T>::Pointer> & inputs)
{
  auto filter = qel::RobustMeanImageFilter<Image<T>, Image<T>>::New();
  // Keeps progress lines out of the test output; the progress test turns them on again.
  filter->SetShowTaskProgress(false);
  for (unsigned int i = 0; i < inputs.size(); ++i)
  {
    filter->SetInput(i, inputs[i]);
  }
  return filter;
}

template<class T>
void
expectEverywhere(const Image<T> * image, T expected, const char * what)
{
  itk::ImageRegionConstIterator<Image<T>> it(image, image->GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    // ASSERT leaves the helper at the first wrong voxel, so a bad image gives one message and not
    // one per voxel.
    ASSERT_EQ(it.Get(), expected) << what << " at " << it.GetIndex();
  }
}

TEST(RobustMeanImageFilter, OneInputIsCopied)
{
  // The values vary along two axes and some are negative, so a copy with shifted voxels or lost
  // signs would be noticed.
  auto input =
    qel::testing::MakeImage<Image<float>>({ { 3, 2, 2 } }, [](const auto & i) { return 0.5f * i[0] - i[2]; });
  auto filter = filterOf<float>({ input });
  filter->SetOutputMeanImage(true);
  filter->SetOutputDiffImage(true);
  filter->Update();
  // The three iterators walk the same region in the same order, so stepping them together compares
  // matching voxels.
  itk::ImageRegionConstIterator<Image<float>> in(input, input->GetLargestPossibleRegion());
  itk::ImageRegionConstIterator<Image<float>> robust(filter->GetOutput(), input->GetLargestPossibleRegion());
  itk::ImageRegionConstIterator<Image<float>> mean(filter->GetMeanImage(), input->GetLargestPossibleRegion());
  for (; !in.IsAtEnd(); ++in, ++robust, ++mean)
  {
    EXPECT_EQ(robust.Get(), in.Get());
    EXPECT_EQ(mean.Get(), in.Get());
  }
  // With one input the robust and the plain mean are the same value, which leaves a difference of
  // 0.
  expectEverywhere<float>(filter->GetDiffImage(), 0.0f, "difference");
}

// Samples 10, 11, 12, 60: mean 23.25, T = 1.48 * 13.25 = 19.61. The root of
// sum 2d / (2 T^2 + d^2) between 10 and 23.25 is 15.24654 (scipy's brentq).
TEST(RobustMeanImageFilter, OutlierBarelyMovesTheMean)
{
  // The distances from the mean are 13.25, 12.25, 11.25 and 36.75. Sorted, the upper middle one is
  // 13.25, which gives the T above.
  auto filter =
    filterOf<float>({ constantImage(10.0f), constantImage(11.0f), constantImage(12.0f), constantImage(60.0f) });
  filter->SetOutputMeanImage(true);
  filter->SetOutputDiffImage(true);
  filter->Update();
  const itk::Index<3> voxel = { { 1, 2, 0 } };
  // The optimiser stops at a relative cost change of 1e-3: a few thousandths.
  EXPECT_NEAR(filter->GetOutput()->GetPixel(voxel), 15.24654, 5e-3);
  // 93 / 4 = 23.25 has an exact binary form and involves no optimiser, so it is compared exactly.
  EXPECT_EQ(filter->GetMeanImage()->GetPixel(voxel), 23.25f);
  EXPECT_NEAR(filter->GetDiffImage()->GetPixel(voxel), 23.25 - 15.24654, 5e-3);

  // The same samples in unsigned char: every value truncated toward zero.
  auto bytes = filterOf<unsigned char>({ constantImage<unsigned char>(10), constantImage<unsigned char>(11),
                                         constantImage<unsigned char>(12), constantImage<unsigned char>(60) });
  bytes->SetOutputMeanImage(true);
  bytes->SetOutputDiffImage(true);
  bytes->Update();
  // 15.25 is cut to 15, 23.25 to 23 and the difference of about 8.003 to 8.
  expectEverywhere<unsigned char>(bytes->GetOutput(), 15, "robust");
  expectEverywhere<unsigned char>(bytes->GetMeanImage(), 23, "mean");
  expectEverywhere<unsigned char>(bytes->GetDiffImage(), 8, "difference");
}

// Where the samples agree (all of them, or more than half at their mean) the
// spread estimate is 0 and the cost is not finite: the agreed value is the
// answer, never NaN.
TEST(RobustMeanImageFilter, AgreeingSamplesGiveTheirValue)
{
  // 0.1 has no exact binary form, and the sum of three divided by 3 need not give the same double
  // again. The exact comparison therefore asks for the sample itself and not for a recomputed
  // mean.
  auto doubles = filterOf<double>({ constantImage(0.1), constantImage(0.1), constantImage(0.1) });
  doubles->Update();
  expectEverywhere(doubles->GetOutput(), 0.1, "three equal doubles");

  // The mean is -20 / 5 = -4 and the distances are 0, 0, 0, 2, 2. Their median is 0, and so is T,
  // although the samples are not all equal.
  auto shorts = filterOf<short>({ constantImage<short>(-4), constantImage<short>(-4), constantImage<short>(-4),
                                  constantImage<short>(-2), constantImage<short>(-6) });
  shorts->Update();
  expectEverywhere<short>(shorts->GetOutput(), -4, "majority at the mean");

  auto bytes = filterOf<unsigned char>({ constantImage<unsigned char>(0), constantImage<unsigned char>(0) });
  bytes->Update();
  expectEverywhere<unsigned char>(bytes->GetOutput(), 0, "zero background");
}

TEST(RobustMeanImageFilter, ConvertToPixel)
{
  // Fractions are cut toward zero, so -3.7 becomes -3 and not -4.
  EXPECT_EQ(qel::ConvertToPixel<unsigned char>(11.9), 11);
  EXPECT_EQ(qel::ConvertToPixel<char>(-3.7), -3);
  // Values out of range go to the nearest limit of the type, and NaN becomes 0. A plain cast has
  // undefined behaviour for such values.
  EXPECT_EQ(qel::ConvertToPixel<short>(40000.0), 32767);
  EXPECT_EQ(qel::ConvertToPixel<unsigned int>(-1.0), 0u);
  EXPECT_EQ(qel::ConvertToPixel<long>(std::nan("")), 0);
  EXPECT_EQ(qel::ConvertToPixel<unsigned long>(1e30), std::numeric_limits<unsigned long>::max());
  // Floating-point pixels keep their fraction and are merely rounded to the narrower type.
  EXPECT_EQ(qel::ConvertToPixel<float>(0.1), 0.1f);
}

TEST(RobustMeanImageFilter, ExtraImagesOnlyOnRequest)
{
  auto filter = filterOf<float>({ constantImage(1.0f), constantImage(2.0f) });
  filter->Update();
  // The image object exists even when it was not asked for, but it has no buffer. Code that uses
  // it has to look at the buffer pointer, not at the image pointer.
  EXPECT_EQ(filter->GetMeanImage()->GetBufferPointer(), nullptr);
  EXPECT_EQ(filter->GetDiffImage()->GetBufferPointer(), nullptr);
  filter->SetOutputDiffImage(true);
  // The inputs are unchanged, so the filter runs again only if the setter marked it as modified.
  // Otherwise the buffer checked below would still be null.
  filter->Update();
  EXPECT_EQ(filter->GetMeanImage()->GetBufferPointer(), nullptr);
  EXPECT_NE(filter->GetDiffImage()->GetBufferPointer(), nullptr);
}

TEST(RobustMeanImageFilter, SameResultOnAnyNumberOfThreads)
{
  // The fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937                       random(7);
  std::normal_distribution<float>    noise(100.0f, 15.0f);
  std::vector<Image<float>::Pointer> inputs;
  for (int i = 0; i < 5; ++i)
  {
    inputs.push_back(
      qel::testing::MakeImage<Image<float>>({ { 9, 7, 10 } }, [&](const auto &) { return noise(random); }));
  }
  // By default as many threads as ITK's default.
  EXPECT_EQ(filterOf<float>(inputs)->GetNumberOfWorkUnits(), itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads());
  auto one = filterOf<float>(inputs);
  one->SetNumberOfWorkUnits(1);
  one->Update();
  auto several = filterOf<float>(inputs);
  several->SetNumberOfWorkUnits(4);
  several->Update();
  EXPECT_EQ(several->GetNumberOfWorkUnits(), 4u);
  itk::ImageRegionConstIterator<Image<float>> a(one->GetOutput(), one->GetOutput()->GetLargestPossibleRegion());
  itk::ImageRegionConstIterator<Image<float>> b(several->GetOutput(), one->GetOutput()->GetLargestPossibleRegion());
  for (; !a.IsAtEnd(); ++a, ++b)
  {
    // Exact equality, not a tolerance: the result for a voxel must not depend on which thread
    // computes it or on the voxels that thread handled before.
    ASSERT_EQ(a.Get(), b.Get()) << a.GetIndex();
  }
}

TEST(RobustMeanImageFilter, OneProgressLinePerThreadOrNone)
{
  // 4 * 4 * 4 voxels leave work for both units, so that each has a progress line to write.
  auto filter = filterOf<float>({ constantImage(1.0f, 4), constantImage(2.0f, 4) });
  filter->SetNumberOfWorkUnits(2);
  testing::internal::CaptureStdout();
  filter->Update();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // Has to mark the filter as modified, or the second Update would find its output up to date and
  // print nothing.
  filter->SetShowTaskProgress(true);
  testing::internal::CaptureStdout();
  filter->Update();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("     #00: 100%"), std::string::npos) << out;
  EXPECT_NE(out.find("     #01: 100%"), std::string::npos) << out;
}

TEST(RobustMeanImageFilter, Refusals)
{
  auto none = qel::RobustMeanImageFilter<Image<float>, Image<float>>::New();
  try
  {
    none->Update();
    // Reached if Update returns; it ends the test with a failure, and the handler below is not
    // entered.
    FAIL() << "no input accepted";
  }
  catch (const itk::ExceptionObject & e)
  {
    EXPECT_STREQ(e.GetDescription(), "No images were added to compute the robust mean.");
  }

  auto other = constantImage(1.0f);
  // The size stays the same and the spacing changes from the default of 1 to 2. Voxels with equal
  // indices then lie at different places, so combining them would make no sense.
  other->SetSpacing(2.0);
  auto mismatched = filterOf<float>({ constantImage(1.0f), other });
  EXPECT_THROW(mismatched->Update(), itk::ExceptionObject);
}

} // namespace
