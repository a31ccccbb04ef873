/*
 * Exercises a diffusion study object: loading from NHDR headers and from NIfTI images with FSL
 * gradient files, averaging, orienting and writing back. Synthetic series whose voxel values
 * encode their own position are written to temporary directories and loaded, so a swapped axis or
 * volume shows up as a wrong number. Refusals are tested by damaging a valid input and comparing
 * the exception text. The study reports progress on standard output, so calls to it are wrapped in
 * a capture, which must end before the next one begins.
 */
#include "qelDWIStudy.h"
#include "qelOrientImage.h"
#include "qelTestUtils.h"

#include <itkImageFileWriter.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

namespace
{

// Replaces the first match only. The assertion makes a stale search text fail instead of leaving
// the file undamaged, but it ends just this helper: the calling test carries on. Such assertions
// also require the void return type.
void
replaceInFile(const std::string & fileName, const std::string & from, const std::string & to)
{
  std::string text = qel::testing::ReadFile(fileName);
  const auto  at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  qel::testing::WriteFile(fileName, text);
}

// Voxel (x, y, z) of volume c holds 20 c + 6 z + 3 y + x (below 100, so every
// sample type holds it); floating types add a quarter.
template<class T>
T
sampleValue(const itk::Index<3> & i, unsigned int c)
{
  // The largest value used is voxel (2, 1, 1) of volume 3: 60 + 6 + 3 + 2 = 71. A quarter is exact
  // in binary, so values can be compared with equality, and it would be lost if floating samples
  // passed through an integer type.
  const double v = 20.0 * c + 6 * i[2] + 3 * i[1] + i[0];
  return static_cast<T>(std::is_floating_point_v<T> ? v + 0.25 : v);
}

// The components of a pixel are the volumes. Spacing and origin differ on each axis, and the first
// axis is longer than the others, so that mixed-up axes are noticed.
template<class T>
typename itk::VectorImage<T, 3>::Pointer
makeSeries(unsigned int volumes)
{
  using ImageType = itk::VectorImage<T, 3>;
  auto                         image = ImageType::New();
  typename ImageType::SizeType size = { { 3, 2, 2 } };
  image->SetRegions(size);
  image->SetNumberOfComponentsPerPixel(volumes);
  image->Allocate();
  const double spacing[3] = { 1.5, 2, 2.5 };
  const double origin[3] = { -3, 4.5, 10 };
  image->SetSpacing(spacing);
  image->SetOrigin(origin);
  itk::ImageRegionIterator<ImageType> it(image, image->GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    itk::VariableLengthVector<T> v(volumes);
    for (unsigned int c = 0; c < volumes; ++c)
    {
      v[c] = sampleValue<T>(it.GetIndex(), c);
    }
    it.Set(v);
  }
  return image;
}

template<class T>
void
expectSeriesValues(const itk::VectorImage<T, 3> * image, unsigned int volumes)
{
  // Fatal, since the loop would otherwise read components the image does not have.
  ASSERT_EQ(image->GetNumberOfComponentsPerPixel(), volumes);
  itk::ImageRegionConstIterator<itk::VectorImage<T, 3>> it(image, image->GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    for (unsigned int c = 0; c < volumes; ++c)
    {
      ASSERT_EQ(it.Get()[c], sampleValue<T>(it.GetIndex(), c)) << it.GetIndex() << " volume " << c;
    }
  }
}

// The voxel values of a NRRD file as teem's unu reads them, in file order.
std::vector<double>
valuesReadByUnu(const std::string & header)
{
  // Needs the teem-unu program on the path. It rewrites the data as text next to the header, which
  // makes the check independent of the sample type and compression.
  const std::string ascii = header + ".txt";
  const std::string command = "teem-unu save -f nrrd -e ascii -i '" + header + "' -o '" + ascii + "' 2>&1";
  FILE *            pipe = popen(command.c_str(), "r");
  std::string       messages;
  char              buffer[256];
  // The output is read to its end before the pipe is closed, so the program can finish and its
  // messages can explain a failure. A pipe that did not open gives -1 below and fails the check.
  while (pipe && std::fgets(buffer, sizeof(buffer), pipe))
  {
    messages += buffer;
  }
  EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << messages;
  const std::string   text = qel::testing::ReadFile(ascii);
  // A blank line ends the NRRD header; adding 2 skips its two line ends and lands on the first
  // value.
  std::istringstream  data(text.substr(text.find("\n\n") + 2));
  std::vector<double> values;
  for (double v; data >> v;)
  {
    values.push_back(v);
  }
  return values;
}

// Four volumes: two unweighted, and gradients of any length with b-values
// 1000 and 500.
const qel::GradientListType gradientsWritten{ { 0, 0, 0 }, { 2, 0, 0 }, { 0, 0.6, -0.8 }, { 0, 0, 0 } };
// The header stores one nominal b-value, here 1000, and the others through gradient length: b is
// the nominal value times the squared length. The volume at 500 thus needs a gradient of length
// sqrt(0.5), about 0.7071, and (0, 0.6, -0.8) becomes about (0, 0.4243, -0.5657).
const qel::BValueListType   bValuesWritten{ 0, 1000, 500, 0 };

template<class T>
class DWIStudyRoundTrip : public ::testing::Test
{
};
using SampleTypes =
  ::testing::Types<char, unsigned char, short, unsigned short, int, unsigned int, long, unsigned long, float, double>;
TYPED_TEST_SUITE(DWIStudyRoundTrip, SampleTypes);

TYPED_TEST(DWIStudyRoundTrip, WrittenSeriesLoadsBack)
{
  using T = TypeParam;
  for (bool compress : { false, true })
  {
    SCOPED_TRACE(compress ? "gzip" : "raw");
    // Made anew in each pass, so the files of the raw pass cannot stand in for those of the
    // compressed one.
    qel::testing::TemporaryDirectory dir;
    const auto                       series = makeSeries<T>(4);
    // Given a .nrrd name, the writer still puts the header in s.nhdr, which is the file loaded
    // below.
    qel::NHDR_WriteFromVectorImage<T, 3>(series, gradientsWritten, bValuesWritten, dir.File("s.nrrd"), compress, "");

    qel::DWIStudy<T> study;
    testing::internal::CaptureStdout();
    // The exception is turned into text inside the capture, so the capture is ended even when
    // loading fails.
    const std::string error = qel::testing::ExceptionDescription([&] { study.LoadStudy(dir.File("s.nhdr")); });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(error, "(no exception)");
    // The count of gradient vectors leaves out the two volumes at b = 0.
    EXPECT_EQ(out, "- Loading the DWI file <" + dir.File("s.nhdr") +
                     ">...\n  - Found 2 gradient vectors, 2 B=0 and a nominal B-value of 1000.\n");
    expectSeriesValues<T>(study.image, 4);
    EXPECT_EQ(study.image->GetSpacing(), series->GetSpacing());
    EXPECT_EQ(study.image->GetOrigin(), series->GetOrigin());
    EXPECT_EQ(study.fileName, dir.File("s.nhdr"));
    EXPECT_EQ(study.nominalBValue, 1000.0);
    // Unit directions; the b-values come back to six significant digits.
    const qel::GradientListType unit{ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 0.6, -0.8 }, { 0, 0, 0 } };
    ASSERT_EQ(study.gradients.size(), 4u);
    ASSERT_EQ(study.bValues.size(), 4u);
    for (unsigned int i = 0; i < 4; ++i)
    {
      EXPECT_NEAR((study.gradients[i] - unit[i]).two_norm(), 0.0, 1e-6) << i;
      // With six digits the third volume gives 0.424264^2 + 0.565685^2 = 0.49999946, so 500 comes
      // back as 499.99946; the tolerance leaves room for that.
      EXPECT_NEAR(study.bValues[i], bValuesWritten[i], 1e-3) << i;
    }
    EXPECT_EQ(study.loadedGradients, study.gradients);

    // teem reads the header too: volume after volume, x fastest.
    const std::vector<double> values = valuesReadByUnu(dir.File("s.nhdr"));
    ASSERT_EQ(values.size(), 4u * 12u);
    // Runs through all four loops without a reset, so the nesting of the loops is itself the
    // expected file order.
    size_t n = 0;
    for (unsigned int c = 0; c < 4; ++c)
    {
      for (itk::IndexValueType z = 0; z < 2; ++z)
      {
        for (itk::IndexValueType y = 0; y < 2; ++y)
        {
          for (itk::IndexValueType x = 0; x < 3; ++x)
          {
            ASSERT_EQ(values[n++], static_cast<double>(sampleValue<T>({ { x, y, z } }, c)));
          }
        }
      }
    }
  }
}

// A short series written to <dir>/s.nhdr, for the loader's refusals.
std::string
writeShortSeries(const qel::testing::TemporaryDirectory & dir)
{
  // The damage functions below search for literal text of this header, such as "sizes: 3 2 2 4" or
  // "DWMRI_gradient_0001:= 1 0 0". Changing the series, gradients or b-values here means changing
  // those texts too.
  qel::NHDR_WriteFromVectorImage<short, 3>(makeSeries<short>(4), gradientsWritten, bValuesWritten, dir.File("s.nhdr"),
                                           false, "");
  return dir.File("s.nhdr");
}

// Each case takes a header that is valid, damages one thing and expects the load to throw. The
// damage function receives the header's path, while the error function receives only the directory
// and builds the full message from it. The missing data file is found by cutting the five
// characters of ".nhdr" from the path and adding the volume's suffix.
TEST(DWIStudy, LoadRefusals)
{
  struct Case
  {
    const char *                                        name;
    std::function<void(const std::string & header)>     damage;
    std::function<std::string(const std::string & dir)> error; // empty: any reader error
  } cases[] = {
    { "nominal b-value 0", [](const std::string & h) { replaceInFile(h, "DWMRI_b-value:=1000", "DWMRI_b-value:=0"); },
      [](const std::string &) { return "Nominal B-Value not found in the NHDR file"; } },
    { "gradient line missing", [](const std::string & h) { replaceInFile(h, "DWMRI_gradient_0003:= 0 0 0 \n", ""); },
      [](const std::string & d)
      { return "Error. The DWI file <" + d + "/s.nhdr> holds 4 volumes but 3 gradient vectors and 3 b-values."; } },
    { "non-numeric gradient",
      [](const std::string & h) { replaceInFile(h, "DWMRI_gradient_0001:= 1 0 0", "DWMRI_gradient_0001:= 1 zero 0"); },
      [](const std::string & d) {
        // The message quotes the value as it stands after ":=", with its leading and trailing
        // blanks.
        return "Error. Cannot read the gradient vector DWMRI_gradient_0001 of <" + d + "/s.nhdr> (value ' 1 zero 0 ').";
      } },
    // Values that are no finite numbers would turn every b-value or gradient
    // into inf or NaN.
    { "infinite gradient",
      [](const std::string & h) { replaceInFile(h, "DWMRI_gradient_0001:= 1 0 0", "DWMRI_gradient_0001:= inf 0 0"); },
      [](const std::string & d) {
        return "Error. The gradient vector DWMRI_gradient_0001 of <" + d +
               "/s.nhdr> is not finite (value ' inf 0 0 ').";
      } },
    { "gradient whose b-value overflows",
      [](const std::string & h) { replaceInFile(h, "DWMRI_gradient_0001:= 1 0 0", "DWMRI_gradient_0001:= 1e308 0 0"); },
      [](const std::string & d)
      {
        // 1e308 is finite, so it passes the check of the vector itself; its square is beyond the
        // range of a double.
        return "Error. The b-value of DWMRI_gradient_0001 of <" + d +
               "/s.nhdr> (the nominal b-value times the squared length of the gradient) is not finite.";
      } },
    { "negative nominal b-value",
      [](const std::string & h) { replaceInFile(h, "DWMRI_b-value:=1000", "DWMRI_b-value:=-1000"); },
      [](const std::string & d)
      {
        // A negative value has its own message, whereas 0 is reported as a nominal b-value that
        // was not found.
        return "Error. The nominal b-value DWMRI_b-value of <" + d +
               "/s.nhdr> (value '-1000') is not a positive finite number.";
      } },
    { "nominal b-value not a number",
      [](const std::string & h) { replaceInFile(h, "DWMRI_b-value:=1000", "DWMRI_b-value:=nan"); },
      [](const std::string & d)
      {
        return "Error. The nominal b-value DWMRI_b-value of <" + d +
               "/s.nhdr> (value 'nan') is not a positive finite number.";
      } },
    { "header cut before its data files", [](const std::string & h) { replaceInFile(h, "data file: LIST\n", ""); },
      [](const std::string & d)
      { return "Error. The header <" + d + "/s.nhdr> has no 'data file:' line: it is cut short or names no data."; } },
    { "missing data file",
      [](const std::string & h) { std::remove((h.substr(0, h.size() - 5) + "_0002.nrrd").c_str()); }, nullptr },
    { "damaged header", [](const std::string & h) { replaceInFile(h, "sizes: 3 2 2 4", "sizes: 3 2 two 4"); },
      nullptr },
    { "missing header", [](const std::string & h) { std::remove(h.c_str()); }, nullptr },
  };
  for (const auto & c : cases)
  {
    SCOPED_TRACE(c.name);
    qel::testing::TemporaryDirectory dir;
    const std::string                header = writeShortSeries(dir);
    c.damage(header);
    qel::DWIStudy<short> study;
    testing::internal::CaptureStdout();
    const std::string error = qel::testing::ExceptionDescription([&] { study.LoadStudy(header); });
    // The text is not needed, but the call ends the capture so that the next case can start its
    // own.
    testing::internal::GetCapturedStdout();
    // A case given nullptr has an empty function, which tests as false: there any exception will
    // do.
    if (c.error)
    {
      EXPECT_EQ(error, c.error(dir.Path().string()));
    }
    else
    {
      EXPECT_NE(error, "(no exception)");
    }
    // A load that throws must not leave the name of the file behind.
    EXPECT_EQ(study.fileName, "");
  }
}

TEST(DWIStudy, LoadChoosesByExtension)
{
  // No such file is created: the extension alone must lead to the refusal.
  qel::DWIStudy<short> study;
  EXPECT_EQ(qel::testing::ExceptionDescription([&] { study.LoadStudy("dir/study.nrrd"); }),
            "Error while opening dir/study.nrrd.\nDon't know how to open a 'nrrd' DWI study");
}

// ---------------------------------------------------------------- FSL layout

void
writeFourVolumeNifti(const std::string & fileName, unsigned int volumes = 4)
{
  using Image4D = itk::Image<short, 4>;
  auto image = Image4D::New();
  // The fourth dimension counts the volumes, which the study turns into pixel components.
  image->SetRegions(Image4D::SizeType{ { 2, 2, 1, volumes } });
  image->Allocate();
  itk::ImageRegionIterator<Image4D> it(image, image->GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    // Volume and x can be read off the value: voxel (1, 1, 0) of volume 3 holds 10 * 3 + 1 = 31.
    it.Set(static_cast<short>(10 * it.GetIndex()[3] + it.GetIndex()[0]));
  }
  auto writer = itk::ImageFileWriter<Image4D>::New();
  writer->SetInput(image);
  writer->SetFileName(fileName);
  writer->Update();
}

// One pair of gradient and b-value texts, with either the lists they must give or the message they
// must cause. Cases that fail leave both lists empty, as they are not looked at.
struct FSLCase
{
  const char *          name;
  const char *          bvecs;
  const char *          bvals;
  qel::GradientListType gradients; // as read, not normalised
  qel::BValueListType   bValues;
  const char *          error; // empty when the load succeeds
};

// GoogleTest finds this by argument-dependent lookup, so it must share the namespace of FSLCase.
// Without it a failure would print the raw bytes of the struct.
void
PrintTo(const FSLCase & c, std::ostream * os)
{
  *os << c.name;
}

class DWIStudyFSL : public ::testing::TestWithParam<FSLCase>
{
};

TEST_P(DWIStudyFSL, Layouts)
{
  const FSLCase &                  c = GetParam();
  qel::testing::TemporaryDirectory dir;
  writeFourVolumeNifti(dir.File("dwi.nii.gz"));
  // The companion files take the image's name without ".nii.gz", not merely without ".gz".
  qel::testing::WriteFile(dir.File("dwi.bvecs"), c.bvecs);
  qel::testing::WriteFile(dir.File("dwi.bvals"), c.bvals);
  qel::DWIStudy<short> study;
  testing::internal::CaptureStdout();
  const std::string error = qel::testing::ExceptionDescription([&] { study.LoadStudy(dir.File("dwi.nii.gz")); });
  const std::string out = testing::internal::GetCapturedStdout();
  // Tests the first character: an empty message means that the load must succeed.
  if (*c.error)
  {
    std::string expected = c.error;
    // The directory is known only at run time, so the table holds a five-character marker that is
    // replaced here.
    const auto  at = expected.find("@DIR@");
    if (at != std::string::npos)
    {
      expected.replace(at, 5, dir.Path().string());
    }
    EXPECT_EQ(error, expected) << out;
    return;
  }
  ASSERT_EQ(error, "(no exception)") << out;
  EXPECT_EQ(study.gradients, c.gradients);
  EXPECT_EQ(study.loadedGradients, c.gradients);
  EXPECT_EQ(study.bValues, c.bValues);
  // These files name no nominal b-value, and the field then reads -1.
  EXPECT_EQ(study.nominalBValue, -1.0);
  EXPECT_EQ(study.fileName, dir.File("dwi.nii.gz"));
  // Component c of voxel (x, y, z) is the value at (x, y, z, c).
  EXPECT_EQ(study.image->GetNumberOfComponentsPerPixel(), 4u);
  EXPECT_EQ(study.image->GetPixel({ { 1, 1, 0 } })[3], 31);
  EXPECT_NE(out.find("  (found 4 gradient vectors)\n- Read B-Values from <" + dir.File("dwi.bvals") +
                     ">...\n  (found 4 b-values)\n"),
            std::string::npos)
    << out;
}

// Compared with the whole exception text, so the wording must match the loader's letter for
// letter.
const char * const countError =
  "Error while reading the B-values. The number of b-values is not equal to the number of gradient directions.";
const char * const lengthError =
  "Error while reading the gradient vectors. The X,Y and Z components doesn't have the same size.";

// Lines separated by blanks are the X, Y and Z rows, while the tab-separated case has one gradient
// per line. A token that is no number is dropped, so "1E-3" leaves three X values against four Y
// values and gives the length error; an empty first line leaves none. Four blank-separated lines
// give three gradients against four b-values, hence the count error.
INSTANTIATE_TEST_SUITE_P(
  Cases, DWIStudyFSL,
  ::testing::Values(
    FSLCase{ "rows",
             "0 1  0 0.5\n0 0 1 0.5\n0 0 0 -0.25\n",
             "0 1000 1000 500\n",
             { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0.5, 0.5, -0.25 } },
             { 0, 1000, 1000, 500 },
             "" },
    FSLCase{ "tab_columns",
             "0\t0\t0\n1\t0\t0\n0\t1 \t0\n0.6\t0\t0.8\n",
             "0 1000 1000 1000",
             { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0.6, 0, 0.8 } },
             { 0, 1000, 1000, 1000 },
             "" },
    // Carriage returns end the lines of files written on other systems.
    FSLCase{ "crlf_rows",
             "0 1 0 0\r\n0 0 1 0\r\n0 0 0 1\r\n",
             "5 1000 1000 1000\r\n",
             { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } },
             { 5, 1000, 1000, 1000 },
             "" },
    // 1e-3, -0.5 and +2 are numbers; a lone "-" reads as 0.
    FSLCase{ "number_tokens",
             "1e-3 -0.5 +2 -\n0 0 0 0\n0 0 0 0\n",
             "0 0 0 0\n",
             { { 0.001, 0, 0 }, { -0.5, 0, 0 }, { 2, 0, 0 }, { 0, 0, 0 } },
             { 0, 0, 0, 0 },
             "" },
    // Blank-separated columns read as three rows of three numbers.
    FSLCase{ "blank_columns", "0 0 0\n1 0 0\n0 1 0\n0 0 1\n", "0 1000 1000 1000\n", {}, {}, countError },
    FSLCase{ "bvals_one_per_line", "0 1 0 0\n0 0 1 0\n0 0 0 1\n", "0\n1000\n1000\n1000\n", {}, {}, countError },
    FSLCase{ "upper_case_exponent", "0 1E-3 0 0\n0 0 1 0\n0 0 0 1\n", "0 1000 1000 1000\n", {}, {}, lengthError },
    FSLCase{ "empty_first_line", "\n0 0 1 0\n0 0 0 1\n", "0 1000 1000 1000\n", {}, {}, lengthError },
    // Numbers beyond the range of doubles read as infinities; b-values below
    // 0 mean nothing.
    FSLCase{ "infinite_gradient",
             "0 1e999 0 0\n0 0 1 0\n0 0 0 1\n",
             "0 1000 1000 1000\n",
             {},
             {},
             "Error. The gradient vector 1 of <@DIR@/dwi.bvecs> is not finite." },
    FSLCase{ "infinite_bvalue",
             "0 1 0 0\n0 0 1 0\n0 0 0 1\n",
             "0 1e999 1000 1000\n",
             {},
             {},
             "Error. The b-value 1 of <@DIR@/dwi.bvals> is not a finite number of at least 0." },
    FSLCase{ "negative_bvalue",
             "0 1 0 0\n0 0 1 0\n0 0 0 1\n",
             "0 1000 -1000 1000\n",
             {},
             {},
             "Error. The b-value 2 of <@DIR@/dwi.bvals> is not a finite number of at least 0." }),
  [](const auto & info) { return std::string(info.param.name); });

// Gradients and b-values that agree with each other but not with the image.
TEST(DWIStudy, FSLVolumeCountMustMatch)
{
  qel::testing::TemporaryDirectory dir;
  writeFourVolumeNifti(dir.File("dwi.nii"));
  // Three gradients and three b-values agree, so only the comparison with the four volumes of the
  // image can refuse them. The singular names .bvec and .bval are accepted as well.
  qel::testing::WriteFile(dir.File("dwi.bvec"), "0 1 0\n0 0 1\n0 0 0\n");
  qel::testing::WriteFile(dir.File("dwi.bval"), "0 1000 1000\n");
  qel::DWIStudy<short> study;
  testing::internal::CaptureStdout();
  EXPECT_EQ(qel::testing::ExceptionDescription([&] { study.LoadStudy(dir.File("dwi.nii")); }),
            "Error. The DWI file <" + dir.File("dwi.nii") + "> holds 4 volumes but 3 gradient vectors and 3 b-values.");
  testing::internal::GetCapturedStdout();
}

TEST(DWIStudy, FSLCompanionFiles)
{
  qel::testing::TemporaryDirectory dir;
  writeFourVolumeNifti(dir.File("dwi.nii"));
  // dwi.bvec wins over the directory's bvecs; bvals falls back to the directory's.
  qel::testing::WriteFile(dir.File("dwi.bvec"), "0 1 0 0\n0 0 1 0\n0 0 0 1\n");
  // The nines would show up in the gradients if this file were chosen by mistake.
  qel::testing::WriteFile(dir.File("bvecs"), "9 9 9 9\n9 9 9 9\n9 9 9 9\n");
  qel::testing::WriteFile(dir.File("bval"), "0 700 700 700\n");
  qel::DWIStudy<short> study;
  testing::internal::CaptureStdout();
  study.LoadStudy(dir.File("dwi.nii"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "- Loading the DWI file <" + dir.File("dwi.nii") + ">...\n- Read gradient vectors from <" +
                   dir.File("dwi.bvec") + ">...\n  (found 4 gradient vectors)\n- Read B-Values from <" +
                   dir.File("bval") + ">...\n  (found 4 b-values)\n");
  // Gradient 1 is the second column of the three rows, not the second row.
  EXPECT_EQ(study.gradients[1], qel::GradientType(1, 0, 0));
  EXPECT_EQ(study.bValues[3], 700.0);

  // With no b-values file left, the loader announces the last name it tries, the directory's
  // bvals, and then throws. The progress line is therefore printed before the file is found to be
  // missing.
  std::remove(dir.File("bval").c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(qel::testing::ExceptionDescription([&] { study.LoadStudy(dir.File("dwi.nii")); }),
            "Cannot read/find the b-values file for reading");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("- Read B-Values from <" + dir.File("bvals") + ">...\n"),
            std::string::npos);
}

TEST(DWIStudy, SplitNumbers)
{
  // Starts with a value in it to show that earlier contents are discarded.
  std::vector<double> v{ 42 };
  // "1E-3", "1,5" and the 3 that follows a tab give nothing, a lone "-" gives 0, and the carriage
  // return after 7 is ignored. Eight tokens thus leave five numbers.
  qel::SplitNumbers("1e-3  -0.5 +2 1E-3 1,5 \t3 - 7\r", v);
  EXPECT_EQ(v, (std::vector<double>{ 0.001, -0.5, 2, 0, 7 }));
  qel::SplitNumbers("", v);
  EXPECT_TRUE(v.empty());
}

// ---------------------------------------------------------------- robust means

// Three volumes of constant values 4, 9 and 4 (b-values given per case).
qel::DWIStudy<float>
constantStudy(const qel::BValueListType & bValues, const std::vector<float> & values)
{
  // Built by hand, without the loader. Both lists must have the same length, since the image takes
  // its volume count from one and the gradients from the other.
  qel::DWIStudy<float> study;
  study.image = itk::VectorImage<float, 3>::New();
  study.image->SetRegions(itk::Size<3>{ { 2, 2, 2 } });
  study.image->SetNumberOfComponentsPerPixel(static_cast<unsigned int>(values.size()));
  study.image->Allocate();
  itk::VariableLengthVector<float> v(static_cast<unsigned int>(values.size()));
  for (unsigned int c = 0; c < values.size(); ++c)
  {
    v[c] = values[c];
  }
  study.image->FillBuffer(v);
  study.bValues = bValues;
  // Unweighted volumes get the same unit vector as weighted ones, so only the b-values can tell
  // them apart.
  study.gradients.assign(bValues.size(), qel::GradientType(0, 0, 1));
  return study;
}

TEST(DWIStudy, RobustMeansOfUnweightedAndWeighted)
{
  // A mean that mixed the volumes would show: the average of 4, 9 and 4 is about 5.67, which
  // matches neither expected value.
  auto study = constantStudy({ 0, 1000, 0 }, { 4, 9, 4 });
  testing::internal::CaptureStdout();
  EXPECT_EQ(study.ComputeMeanB0()->GetPixel({ { 1, 1, 1 } }), 4.0f);
  EXPECT_EQ(study.ComputeMeanBNonNull()->GetPixel({ { 1, 0, 1 } }), 9.0f);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("- Extract the B=0 images...\n"), 0u);
  EXPECT_NE(out.find("- Extract the B!=0 images...\n\n"), std::string::npos);

  // Unweighted volumes at b = 5 are weighted volumes for these means.
  auto shifted = constantStudy({ 5, 1000, 5 }, { 4, 4, 4 });
  testing::internal::CaptureStdout();
  EXPECT_EQ(qel::testing::ExceptionDescription([&] { shifted.ComputeMeanB0(); }), "ERROR. No null b-value found");
  EXPECT_EQ(shifted.ComputeMeanBNonNull()->GetPixel({ { 0, 0, 0 } }), 4.0f);
  // The opposite case: with b-values of 0 alone there is nothing weighted to average.
  auto unweighted = constantStudy({ 0, 0 }, { 1, 1 });
  EXPECT_EQ(qel::testing::ExceptionDescription([&] { unweighted.ComputeMeanBNonNull(); }),
            "ERROR. No non-null b-value found");
  testing::internal::GetCapturedStdout();
}

TEST(DWIStudy, OrientToRAIKeepsGradients)
{
  // The first axis runs from right to left (direction -1): RAI reverses it.
  qel::DWIStudy<short> study;
  // The series brings only the image, so direction and gradients are set by hand below.
  study.image = makeSeries<short>(2);
  itk::VectorImage<short, 3>::DirectionType flip;
  flip.SetIdentity();
  flip[0][0] = -1;
  study.image->SetDirection(flip);
  study.gradients = { { 0, 0, 0 }, { 0.6, 0.8, 0 } };
  study.loadedGradients = study.gradients;
  testing::internal::CaptureStdout();
  study.OrientStudyInAxial();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  - Orient the study to axial...\n");
  itk::VectorImage<short, 3>::DirectionType identity;
  identity.SetIdentity();
  EXPECT_EQ(study.image->GetDirection(), identity);
  // The world position of the first voxel is that of the old last one.
  EXPECT_DOUBLE_EQ(study.image->GetOrigin()[0], -3 - 2 * 1.5);
  // The new x takes the value of the old 2 - x. At x = 0 in volume 1 that is voxel (2, 1, 1), with
  // 20 + 6 + 3 + 2 = 31.
  for (itk::IndexValueType x = 0; x < 3; ++x)
  {
    EXPECT_EQ(study.image->GetPixel({ { x, 1, 1 } })[1], sampleValue<short>({ { 2 - x, 1, 1 } }, 1));
  }
  // Orienting reorders voxels only: the x component keeps its sign although the x axis was
  // reversed.
  EXPECT_EQ(study.gradients[1], qel::GradientType(0.6, 0.8, 0));
}

// The study orients its series byte-wise; ITK's filter run on the
// series itself must give the same pixels, grid and geometry, whatever the
// sample size and whatever axes are swapped or reversed.
template<class T>
void
expectOrientedAsTheToolkit(const double (&rows)[3][3])
{
  qel::DWIStudy<T> study;
  study.image = makeSeries<T>(3);
  typename itk::VectorImage<T, 3>::DirectionType direction;
  for (unsigned int i = 0; i < 3; ++i)
  {
    for (unsigned int j = 0; j < 3; ++j)
    {
      direction[i][j] = rows[i][j];
    }
  }
  study.image->SetDirection(direction);
  // Taken before the study is oriented, because that call changes what study.image holds.
  const auto expected = qel::OrientToRAI(study.image.GetPointer());
  testing::internal::CaptureStdout();
  study.OrientStudyInAxial();
  testing::internal::GetCapturedStdout();
  const auto & actual = *study.image;
  EXPECT_EQ(actual.GetLargestPossibleRegion(), expected->GetLargestPossibleRegion());
  EXPECT_EQ(actual.GetBufferedRegion(), expected->GetBufferedRegion());
  EXPECT_EQ(actual.GetSpacing(), expected->GetSpacing());
  EXPECT_EQ(actual.GetOrigin(), expected->GetOrigin());
  EXPECT_EQ(actual.GetDirection(), expected->GetDirection());
  ASSERT_EQ(actual.GetNumberOfComponentsPerPixel(), 3u);
  // The number of values in the buffer, 12 voxels of 3 components = 36. Comparing the buffers
  // position by position relies on both images having the same regions, as checked above.
  const std::size_t values = expected->GetBufferedRegion().GetNumberOfPixels() * 3;
  for (std::size_t v = 0; v < values; ++v)
  {
    ASSERT_EQ(actual.GetBufferPointer()[v], expected->GetBufferPointer()[v]) << "value " << v;
  }
}

TEST(DWIStudy, OrientsAsTheToolkitFilter)
{
  // Column j is the direction of image axis j. In the permuted case the axes run along -y, -z and
  // +x, so the 3 x 2 x 2 grid becomes 2 x 3 x 2. The identity leaves nothing to move.
  const double reversedX[3][3] = { { -1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
  const double permuted[3][3] = { { 0, 0, 1 }, { -1, 0, 0 }, { 0, -1, 0 } };
  const double identity[3][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
  // The list holds pointers because arrays would decay and lose the dimensions that the function's
  // parameter requires.
  for (const auto * rows : { &reversedX, &permuted, &identity })
  {
    // The three types have samples of 1, 2 and 8 bytes, which matters for code that moves pixels
    // as bytes.
    expectOrientedAsTheToolkit<char>(*rows);
    expectOrientedAsTheToolkit<unsigned short>(*rows);
    expectOrientedAsTheToolkit<double>(*rows);
  }
}

TEST(DWIStudy, WrittenWithIdentityFrame)
{
  qel::testing::TemporaryDirectory dir;
  const std::string                header = writeShortSeries(dir);
  // The changed frame swaps x and y, so an output that merely copied the frame it was loaded with
  // would fail below.
  replaceInFile(header, "measurement frame: (1,0,0) (0,1,0) (0,0,1)", "measurement frame: (0,1,0) (1,0,0) (0,0,1)");
  qel::DWIStudy<short> study;
  testing::internal::CaptureStdout();
  study.LoadStudy(header);
  testing::internal::GetCapturedStdout();
  // The study's own image is passed as the new data, so only the header and the file names change.
  study.WriteStudyWithNewData(dir.File("out.nrrd"), study.image, true);
  // The study keeps the name it was given, with .nrrd, although the header goes to out.nhdr.
  EXPECT_EQ(study.fileName, dir.File("out.nrrd"));
  const std::string text = qel::testing::ReadFile(dir.File("out.nhdr"));
  EXPECT_NE(text.find("\nmeasurement frame: (1,0,0) (0,1,0) (0,0,1)\n"), std::string::npos);
  // Volumes are numbered from 0, so 0003 is the last of four. The name stands on its line without
  // a directory.
  EXPECT_NE(text.find("\nout_0003.nrrd\n"), std::string::npos);
}

} // namespace
