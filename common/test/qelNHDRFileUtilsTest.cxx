/*
 * Checks the reading, changing and writing of NHDR files, the text headers that describe a
 * diffusion series and list one data file per volume. Header text is written to a temporary
 * directory or put in an ITK metadata dictionary, passed to the function under test, and the
 * resulting numbers, file text or error message compared, mostly for exact equality. The
 * measurement frame tests follow one matrix from the dictionary to the gradients and tensors it is
 * applied to. Because scripts and users see the console output and messages, their wording is part
 * of what is tested.
 */
#include "qelNHDRFileUtils.h"
#include "qelTestUtils.h"

#include <itkDiffusionTensor3D.h>
#include <itkImage.h>
#include <itkMetaDataObject.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace
{

// ---------------------------------------------------------------- NHDR_IsValid

struct HeaderCase
{
  // Used as the test's name as well, so it has to be unique and without blanks or dashes.
  const char * name;
  const char * text;
  int          volumes; // -1: an error is expected
  // The complete message, compared for equality; it is not looked at when volumes is zero or more.
  const char * error;
};

// GoogleTest finds this function through the type's namespace and prints the case by name; without
// it a failure would show the bytes of the struct.
void
PrintTo(const HeaderCase & c, std::ostream * os)
{
  *os << c.name;
}

class NHDRIsValid : public ::testing::TestWithParam<HeaderCase>
{
};

TEST_P(NHDRIsValid, CountOrError)
{
  const HeaderCase &               c = GetParam();
  // Each case gets its own directory, so no header of another case can be picked up.
  qel::testing::TemporaryDirectory dir;
  qel::testing::WriteFile(dir.File("h.nhdr"), c.text);
  int volumes = 0;
  // On the valid path an exception is not caught here and fails the test by itself. On the other
  // path the message is compared, and volumes is left unchecked because a failed call gives no
  // promise about it.
  if (c.volumes >= 0)
  {
    qel::NHDR_IsValid(dir.File("h.nhdr"), volumes);
    EXPECT_EQ(volumes, c.volumes);
  }
  else
  {
    EXPECT_EQ(qel::testing::ExceptionDescription([&] { qel::NHDR_IsValid(dir.File("h.nhdr"), volumes); }), c.error);
  }
}

const char * const badSignature = "Error. Invalid NRRD signature in the input reference header.";
const char * const noSizes = "Error. Cannot find 'sizes:' in the input header file";
const char * const noDataFile = "Error. Cannot find 'data file:' in the input header file";

// The volume count is the last of four sizes, so 128 128 60 31 gives 31. A line with three sizes
// is treated as no sizes line, and when two lines qualify the later one counts. The order matters
// as well: a sizes line after the data file line is not found, since what follows that line is the
// list of files. The signature is compared with case, but its version digits are free.
INSTANTIATE_TEST_SUITE_P(
  Cases, NHDRIsValid,
  ::testing::Values(HeaderCase{ "valid", "NRRD0005\nsizes: 128 128 60 31\ndata file: LIST\na.nrrd\n", 31, "" },
                    HeaderCase{ "tabs_and_any_version", "NRRD0004\nsizes:\t4  4 2\t7\ndata file: LIST\n", 7, "" },
                    HeaderCase{ "last_sizes_wins", "NRRD0005\nsizes: 1 1 1 3\nsizes: 1 1 1 5\ndata file: x\n", 5, "" },
                    HeaderCase{ "lower_case_magic", "nrrd0005\nsizes: 1 1 1 3\ndata file: x\n", -1, badSignature },
                    HeaderCase{ "empty_file", "", -1, badSignature },
                    HeaderCase{ "three_sizes", "NRRD0005\nsizes: 1 1 3\ndata file: x\n", -1, noSizes },
                    HeaderCase{ "no_sizes", "NRRD0005\ndata file: x\n", -1, noSizes },
                    HeaderCase{ "sizes_after_data_file", "NRRD0005\ndata file: LIST\nsizes: 1 1 1 3\n", -1, noSizes },
                    HeaderCase{ "no_data_file", "NRRD0005\nsizes: 1 1 1 3\n", -1, noDataFile }),
  [](const auto & info) { return std::string(info.param.name); });

TEST(NHDRIsValid, MissingFile)
{
  int volumes = 0;
  EXPECT_EQ(qel::testing::ExceptionDescription([&] { qel::NHDR_IsValid("/nonexistent/h.nhdr", volumes); }),
            "Cannot open the input header file for reading");
}

// ------------------------------------------------------ NHDR_GetGradientVectors

itk::MetaDataDictionary
dictionaryOf(std::initializer_list<std::pair<const char *, const char *>> entries)
{
  // Values are stored as std::string. ITK keeps the stored type with each entry, so reading an
  // entry as another type fails; a test that needs a matrix entry has to store it separately.
  itk::MetaDataDictionary d;
  for (const auto & e : entries)
  {
    itk::EncapsulateMetaData<std::string>(d, e.first, e.second);
  }
  return d;
}

TEST(NHDRGradients, UnitDirectionsAndBValues)
{
  // Volume 1 is listed before volume 0 on purpose of order: the dictionary is sorted by key, so
  // the gradients must come back by number and not by insertion. The extra key shows that
  // unrelated entries are passed over.
  const auto            d = dictionaryOf({ { "DWMRI_gradient_0001", "0 0 2" },
                                           { "DWMRI_gradient_0000", "0 0 0" },
                                           { "DWMRI_gradient_0002", "0.6 -0.8 0 " },
                                           { "DWMRI_b-value", "1000" },
                                           { "modality", "DWMRI" } });
  qel::GradientListType g;
  // Starts with a value in it, which must be gone after the call; the size check below would
  // otherwise find four entries.
  qel::BValueListType   b{ 7.0 };
  testing::internal::CaptureStdout();
  qel::NHDR_GetGradientVectors(d, g, b, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "- Found 2 gradient vectors, 1 B=0 and a nominal B-value of 1000.\n");
  ASSERT_EQ(g.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  // b = nominal |g|^2: 0, 1000 * 4, 1000 * 1.
  EXPECT_EQ(g[0], qel::GradientType(0, 0, 0));
  EXPECT_EQ(b[0], 0.0);
  // The stored vector has length 2. Its direction is returned at unit length, and the length goes
  // into the b-value as a square, 1000 x 2 x 2 = 4000.
  EXPECT_EQ(g[1], qel::GradientType(0, 0, 1));
  EXPECT_EQ(b[1], 4000.0);
  // The squares of 0.6 and 0.8 need not add up to exactly 1 in binary, so dividing by the length
  // can change the last digits. Hence a tolerance here, while the gradients along an axis are
  // compared exactly.
  EXPECT_NEAR(g[2][0], 0.6, 1e-15);
  EXPECT_NEAR(g[2][1], -0.8, 1e-15);
  EXPECT_NEAR(b[2], 1000.0, 1e-9);

  testing::internal::CaptureStdout();
  // With the last argument false the volume with the zero gradient is left out of both lists, so
  // they stay in step with each other. The lists from the first call are passed in again and have
  // to be replaced.
  qel::NHDR_GetGradientVectors(d, g, b, false);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0], qel::GradientType(0, 0, 1));
  EXPECT_EQ(b[0], 4000.0);
}

TEST(NHDRGradients, KeysComeInTextOrder)
{
  // Without leading zeros volume 10 sorts before volume 2.
  const auto d =
    dictionaryOf({ { "DWMRI_gradient_2", "0 1 0" }, { "DWMRI_gradient_10", "1 0 0" }, { "DWMRI_b-value", "800" } });
  qel::GradientListType g;
  qel::BValueListType   b;
  // Output is captured here to keep the summary line out of the test log; its text is checked in
  // the previous test.
  testing::internal::CaptureStdout();
  qel::NHDR_GetGradientVectors(d, g, b, true);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(g.size(), 2u);
  // The position in the list follows the key order, so the volume numbered 10 comes first. Code
  // that pairs gradients with data files depends on this order, which is why keys need leading
  // zeros.
  EXPECT_EQ(g[0], qel::GradientType(1, 0, 0));
  EXPECT_EQ(g[1], qel::GradientType(0, 1, 0));
}

TEST(NHDRGradients, Errors)
{
  qel::GradientListType g;
  qel::BValueListType   b;
  EXPECT_EQ(qel::testing::ExceptionDescription(
              [&] {
                // The gradient itself is valid here, so the missing nominal b-value is the one
                // thing that can be reported.
                qel::NHDR_GetGradientVectors(dictionaryOf({ { "DWMRI_gradient_0000", "0 0 1" } }), g, b, true);
              }),
            "Nominal B-Value not found in the NHDR file");
  // A vector needs three readable numbers. Two numbers, or letters, must be refused and not filled
  // up with zeros, since a zero vector would pass for a volume without diffusion weighting.
  for (const char * value : { "0 1", "x y z", "" })
  {
    const auto d = dictionaryOf({ { "DWMRI_gradient_0000", value }, { "DWMRI_b-value", "1000" } });
    EXPECT_EQ(qel::testing::ExceptionDescription([&] { qel::NHDR_GetGradientVectors(d, g, b, true); }),
              "Error. Cannot read the gradient vector DWMRI_gradient_0000 (value '" + std::string(value) + "').");
  }
}

// ------------------------------------------------------------ measurement frame

TEST(NHDRMeasurementFrame, IdentityWhenAbsent)
{
  testing::internal::CaptureStdout();
  const auto m = qel::NHDR_GetMeasurementFrame(itk::MetaDataDictionary(), false);
  // The message appears although the flag is false: the flag governs the report of a frame that
  // was found, not the notice that one was assumed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No measurement frame found in NRRD file, assuming identity.\n");
  qel::MeasurementFrameType identity;
  identity.SetIdentity();
  EXPECT_EQ(m, identity);
}

TEST(NHDRMeasurementFrame, StoredRowsReadBackAndPrinted)
{
  // Nine different values and one negative make a swapped row and column, or a lost sign, visible
  // in the comparisons.
  qel::MeasurementFrameType m;
  m[0][0] = 0.5;
  m[0][1] = 1;
  m[0][2] = 2;
  m[1][0] = 3;
  m[1][1] = 4;
  m[1][2] = 5;
  m[2][0] = 6;
  m[2][1] = 7;
  m[2][2] = -8;
  itk::MetaDataDictionary d;
  // An older frame is put in first, so that the call below has to replace the entry; keeping it or
  // adding rows to it would leave nines behind.
  itk::EncapsulateMetaData<std::vector<std::vector<double>>>(d, "NRRD_measurement frame",
                                                             { { 9, 9, 9 }, { 9, 9, 9 }, { 9, 9, 9 } });
  qel::NHDR_SetMeasurementFrame(d, m);
  std::vector<std::vector<double>> entry;
  // Reading the entry directly checks the stored type and the row order without relying on the
  // library's own reader, which could hide an error made the same way in both directions.
  ASSERT_TRUE(itk::ExposeMetaData(d, "NRRD_measurement frame", entry));
  EXPECT_EQ(entry, (std::vector<std::vector<double>>{ { 0.5, 1, 2 }, { 3, 4, 5 }, { 6, 7, -8 } }));

  testing::internal::CaptureStdout();
  EXPECT_EQ(qel::NHDR_GetMeasurementFrame(d, true), m);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Measurement frame found in NRRD file: (0.5 1 2) (3 4 5) (6 7 -8)\n");
}

// A frame that is not finite would turn every gradient and tensor into NaN
// (and the matrix inverse aborts on it): refused by every reader of frames.
TEST(NHDRMeasurementFrame, NonFiniteFramesRefused)
{
  const double            nan = std::numeric_limits<double>::quiet_NaN();
  itk::MetaDataDictionary d;
  itk::EncapsulateMetaData<std::vector<std::vector<double>>>(d, "NRRD_measurement frame",
                                                             { { 1, 0, 0 }, { 0, nan, 0 }, { 0, 0, 1 } });
  const std::string expected = "Error. The measurement frame of <a.nhdr> holds a value that is not a finite number.";
  // The file name given as the last argument is worked into the message. The last check of this
  // test passes no name, and the message then leaves that part out.
  EXPECT_EQ(qel::testing::ExceptionDescription([&] { qel::NHDR_GetMeasurementFrame(d, false, "a.nhdr"); }), expected);
  EXPECT_EQ(qel::testing::ExceptionDescription([&] { qel::NHDR_ReadDiffusionKeys(d, "a.nhdr"); }), expected);

  qel::MeasurementFrameType m;
  m.SetIdentity();
  // Infinity has to be refused like NaN, and at the point where a frame is applied too, because
  // such a matrix may come from a caller and not from a dictionary.
  m[2][0] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(qel::testing::ExceptionDescription(
              [&] { qel::NHDR_ApplyMeasurementFrameToOneVector(m, qel::GradientType(1, 0, 0)); }),
            "Error. The measurement frame holds a value that is not a finite number.");
}

// Tensors go into the world as gradients do: D becomes F D F^T, F = M^-1.
TEST(NHDRMeasurementFrame, TensorsTakenToTheWorld)
{
  using TensorImageType = itk::Image<itk::DiffusionTensor3D<float>, 3>;
  auto image = TensorImageType::New();
  image->SetRegions(TensorImageType::SizeType{ { 1, 1, 1 } });
  image->Allocate();
  itk::DiffusionTensor3D<float> d;
  d.Fill(0);
  // The six stored values are the upper triangle row by row: xx, xy, xz, yy, yz, zz. Four
  // different nonzero values let the test tell where each one ends up.
  d[0] = 1;   // xx
  d[1] = 0.5; // xy
  d[3] = 2;   // yy
  d[5] = 3;   // zz
  image->FillBuffer(d);

  // Without a frame, and with the identity, nothing changes.
  EXPECT_FALSE(qel::NHDR_TensorsToWorld(image.GetPointer(), "t.nrrd"));
  qel::MeasurementFrameType m;
  m.SetIdentity();
  qel::NHDR_SetMeasurementFrame(image->GetMetaDataDictionary(), m);
  // The return value says whether pixels were changed. An identity frame counts as no change, so a
  // caller can tell whether the image still is what the file held.
  EXPECT_FALSE(qel::NHDR_TensorsToWorld(image.GetPointer(), "t.nrrd"));
  EXPECT_EQ(image->GetPixel({ { 0, 0, 0 } }), d);

  // The frame line (0,1,0) (-1,0,0) (0,0,1), a quarter turn: F = M^T takes
  // the frame's x axis to the world's y and its y axis to the world's -x, so
  // xx' = yy, yy' = xx, xy' = -xy.
  m.Fill(0);
  // A quarter turn is not symmetric, so using the frame where its inverse is needed would turn the
  // other way. For this tensor either turn swaps xx and yy and changes the sign of xy, so the
  // direction of turn itself is pinned down by the vector tests below.
  m[0][1] = 1;
  m[1][0] = -1;
  m[2][2] = 1;
  qel::NHDR_SetMeasurementFrame(image->GetMetaDataDictionary(), m);
  EXPECT_TRUE(qel::NHDR_TensorsToWorld(image.GetPointer(), "t.nrrd"));
  const auto  world = image->GetPixel({ { 0, 0, 0 } });
  // From xx = 1, xy = 0.5, yy = 2: the two diagonal values change places, xy becomes -0.5, and zz
  // stays 3 because the turn is about z.
  const float expected[6] = { 2, -0.5, 0, 1, 0, 3 };
  for (unsigned int i = 0; i < 6; ++i)
  {
    // exact in single precision: products of 0, 1 and small integers
    EXPECT_EQ(world[i], expected[i]) << i;
  }
  qel::MeasurementFrameType identity;
  identity.SetIdentity();
  // The frame in the metadata is reset once it has been applied. If the old one stayed, a second
  // call, or a reader of the saved file, would turn the tensors again.
  EXPECT_EQ(qel::NHDR_GetMeasurementFrame(image->GetMetaDataDictionary(), false), identity);

  m.Fill(0);
  qel::NHDR_SetMeasurementFrame(image->GetMetaDataDictionary(), m);
  // A matrix of zeros is finite, so it passes the check for NaN and infinity and must be stopped
  // when it is inverted.
  EXPECT_EQ(qel::testing::ExceptionDescription([&] { qel::NHDR_TensorsToWorld(image.GetPointer(), "t.nrrd"); }),
            "Error. The measurement frame has no inverse.");
}

TEST(NHDRMeasurementFrame, ApplyGivesInverseTimesVector)
{
  qel::MeasurementFrameType flip;
  flip.SetIdentity();
  // A flip is its own inverse, so this first check shows that the frame is applied at all; the
  // rotation below tells the inverse from the matrix itself.
  flip[1][1] = -1;
  const auto g = qel::NHDR_ApplyMeasurementFrameToOneVector(flip, qel::GradientType(0, 1, 0));
  EXPECT_EQ(g, qel::GradientType(0, -1, 0));

  // A rotation by 30 degrees about z: its inverse is its transpose, so the
  // result is (c x + s y, -s x + c y, z).
  const double              c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  qel::MeasurementFrameType r;
  r.SetIdentity();
  r[0][0] = c;
  r[0][1] = -s;
  r[1][0] = s;
  r[1][1] = c;
  // The second vector has three nonzero parts and is not of unit length, so mixed-up axes or an
  // unwanted normalization would both show.
  const qel::GradientListType in{ { 1, 0, 0 }, { 0.2, -0.5, 0.7 } };
  const auto                  out = qel::NHDR_ApplyMeasurementFrameToVectorSet(r, in);
  ASSERT_EQ(out.size(), 2u);
  for (size_t i = 0; i < 2; ++i)
  {
    const auto & v = in[i];
    EXPECT_NEAR(out[i][0], c * v[0] + s * v[1], 1e-15);
    EXPECT_NEAR(out[i][1], -s * v[0] + c * v[1], 1e-15);
    EXPECT_NEAR(out[i][2], v[2], 1e-15);
  }

  qel::MeasurementFrameType singular;
  // Three equal rows have no inverse, although no entry is zero.
  singular.Fill(1.0);
  EXPECT_THROW(qel::NHDR_ApplyMeasurementFrameToOneVector(singular, g), itk::ExceptionObject);
}

// Frames with entries near the limits of the number range are inverted or
// refused, never left to ITK's decomposition, which does not return
// on them. Diagonal frames invert entry by entry; rows (1,1e308,0)
// (0,1e23,1) (0,-1,0) have a determinant below the smallest number.
TEST(NHDRMeasurementFrame, FramesAtTheLimitsOfNumbers)
{
  qel::MeasurementFrameType m;
  m.Fill(0);
  m[0][0] = 1;
  m[0][1] = 1e308;
  m[1][1] = 1e23;
  m[1][2] = 1;
  m[2][1] = -1;
  EXPECT_EQ(qel::testing::ExceptionDescription(
              [&] { qel::NHDR_ApplyMeasurementFrameToOneVector(m, qel::GradientType(0, 0, 1)); }),
            "Error. The measurement frame has no inverse.");

  m.Fill(0);
  // The product of the three diagonal entries is far beyond the range of double, so a plain
  // determinant would overflow although each entry has a perfectly good reciprocal: 1e-300, 5e-301
  // and -2.5e-301.
  m[0][0] = 1e300;
  m[1][1] = 2e300;
  m[2][2] = -4e300;
  const auto g = qel::NHDR_ApplyMeasurementFrameToOneVector(m, qel::GradientType(1, 1, 1));
  // Relative 1e-12: a few roundings of a 3x3 inverse.
  EXPECT_NEAR(g[0] / 1e-300, 1, 1e-12);
  // The result is divided by the expected value before the comparison. With numbers of this size
  // an absolute tolerance of 1e-12 would accept zero as well.
  EXPECT_NEAR(g[1] / 5e-301, 1, 1e-12);
  EXPECT_NEAR(g[2] / -2.5e-301, 1, 1e-12);

  // Its inverse would hold 1e310.
  m.SetIdentity();
  m *= 1e-310;
  // The largest double is about 1.8e308, so the reciprocal of 1e-310 would become infinite. The
  // frame is invertible in principle, which is why this message differs from the one for a
  // singular matrix.
  EXPECT_EQ(qel::testing::ExceptionDescription(
              [&] { qel::NHDR_ApplyMeasurementFrameToOneVector(m, qel::GradientType(1, 0, 0)); }),
            "Error. The measurement frame has no inverse within the range of numbers.");
}

TEST(NHDRMeasurementFrame, TransformMapsRowsWithoutTranslation)
{
  qel::MeasurementFrameType m;
  m.SetIdentity();
  m[0][1] = 2; // rows (1,2,0) (0,1,0) (0,0,1)
  auto                                        t = itk::AffineTransform<double, 3>::New();
  itk::AffineTransform<double, 3>::MatrixType a;
  a.Fill(0);
  // The map swaps x and y and scales one of them, so it is neither symmetric nor a rotation;
  // applying it to columns, or applying its inverse, gives a different matrix.
  a[0][1] = 1; // (x, y, z) -> (y, 3 x, z)
  a[1][0] = 3;
  a[2][2] = 1;
  t->SetMatrix(a);
  itk::AffineTransform<double, 3>::OutputVectorType offset;
  // Rows of the frame are directions and not points, so the offset must have no effect. If it were
  // added, each entry of the result would be too large by 100.
  offset.Fill(100);
  t->SetOffset(offset);
  const auto   r = qel::NHDR_ApplyTransformToMeasurementFrame(m, t);
  // Row (1,2,0) goes to (2, 3 x 1, 0) = (2,3,0), row (0,1,0) to (1,0,0), and row (0,0,1) stays as
  // it is.
  const double expected[3][3] = { { 2, 3, 0 }, { 1, 0, 0 }, { 0, 0, 1 } };
  for (unsigned int i = 0; i < 3; ++i)
  {
    for (unsigned int j = 0; j < 3; ++j)
    {
      EXPECT_EQ(r[i][j], expected[i][j]) << i << "," << j;
    }
  }
}

// ---------------------------------------------------- NHDR_CopyAndModifyHeader

// A reference header of `volumes` volumes, with an empty line and a line skip.
std::string
referenceHeader(int volumes)
{
  std::ostringstream s;
  s << "NRRD0005\ncontent: test\n\nsizes: 4 4 2 " << volumes
    << "\ntype: short\nencoding: raw\nline skip: 13\nmeasurement frame: (1,0,0) (0,1,0) (0,0,1)\nDWMRI_b-value:=1000\n";
  for (int i = 0; i < volumes; ++i)
  {
    // The number is filled up to four digits for values below 100, so volumes must not exceed 100.
    // The blank before the line end is kept on purpose of comparison: headers written by the
    // library end their gradient lines in the same way.
    s << "DWMRI_gradient_" << (i < 10 ? "000" : "00") << i << ":= 1 0 0 \n";
  }
  // This line has to come after the other fields, because the lines that follow it are read as
  // file names.
  s << "data file: LIST\n";
  for (int i = 0; i < volumes; ++i)
  {
    s << "old_" << i << ".nrrd\n";
  }
  return s.str();
}

std::vector<std::string>
newNames(int n)
{
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i)
  {
    // The names carry a directory that the header must not repeat: the expected texts list just
    // new_0.nrrd and so on, next to the header.
    names.push_back("/some/dir/new_" + std::to_string(i) + ".nrrd");
  }
  return names;
}

TEST(NHDRCopy, NewGradientsAndNames)
{
  qel::testing::TemporaryDirectory dir;
  qel::testing::WriteFile(dir.File("ref.nhdr"), referenceHeader(31));
  qel::GradientListType gradients;
  for (int i = 0; i < 30; ++i)
  {
    // The values cover whole and half numbers, a negative and a fraction without an end, so the
    // number format of the header is tested along with the values.
    gradients.emplace_back(0.5 * i, -0.25, 1.0 / 3.0);
  }
  // The reference has 31 volumes and the new lists have 30. With gradients given the counts may
  // differ: the last size becomes 30 and the old gradient lines are replaced. The final argument
  // asks for compressed data, so raw becomes gzip and the line skip stays.
  qel::NHDR_CopyAndModifyHeader(dir.File("ref.nhdr"), dir.File("out.nhdr"), newNames(30), gradients, true);

  std::ostringstream expected;
  expected << "NRRD0005\ncontent: test\n\nsizes: 4 4 2 30\ntype: short\nencoding: gzip\nline skip: 13\n"
              "measurement frame: (1,0,0) (0,1,0) (0,0,1)\nDWMRI_b-value:=1000\n";
  for (int i = 0; i < 30; ++i)
  {
    // six significant digits, one trailing blank
    expected << "DWMRI_gradient_" << (i < 10 ? "000" : "00") << i << ":= " << 0.5 * i << " -0.25 0.333333 \n";
  }
  expected << "data file: LIST\n";
  for (int i = 0; i < 30; ++i)
  {
    expected << "new_" << i << ".nrrd\n";
  }
  EXPECT_EQ(qel::testing::ReadFile(dir.File("out.nhdr")), expected.str());
}

TEST(NHDRCopy, NamesOnlyKeepGradientsAndSizes)
{
  qel::testing::TemporaryDirectory dir;
  const std::string                reference = referenceHeader(3);
  qel::testing::WriteFile(dir.File("ref.nhdr"), reference);
  qel::NHDR_CopyAndModifyHeader(dir.File("ref.nhdr"), dir.File("out.nhdr"), newNames(3), false);
  // Everything before the file list is expected back unchanged, empty line and gradient lines
  // included, since no new gradients are given.
  std::string expected = reference.substr(0, reference.find("data file:"));
  // A line skip belongs to the compressed form alone, so it goes when the data are raw. The 14 is
  // the length of that line with its line end.
  expected.replace(expected.find("line skip: 13\n"), 14, "");
  expected += "data file: LIST\nnew_0.nrrd\nnew_1.nrrd\nnew_2.nrrd\n";
  EXPECT_EQ(qel::testing::ReadFile(dir.File("out.nhdr")), expected);

  // Rewritten in place with compression: the encoding lines change only.
  qel::NHDR_CopyAndModifyHeader(dir.File("out.nhdr"), dir.File("out.nhdr"), newNames(3), true);
  expected.replace(expected.find("encoding: raw\n"), 14, "encoding: gzip\nline skip: 13\n");
  EXPECT_EQ(qel::testing::ReadFile(dir.File("out.nhdr")), expected);
}

TEST(NHDRCopy, ErrorsLeaveNoOutput)
{
  qel::testing::TemporaryDirectory dir;
  qel::testing::WriteFile(dir.File("ref.nhdr"), referenceHeader(31));
  // The line "space sizes: 1 2" contains the word looked for but has too few numbers. The error
  // quotes the line, so a user can find it in the file.
  qel::testing::WriteFile(dir.File("badsizes.nhdr"), "NRRD0005\nsizes: 4 4 2 3\nspace sizes: 1 2\ndata file: LIST\n");
  // Two gradients fit a call with two names, which leaves the missing input, the bad sizes line
  // and the missing directory as the single fault of their cases; with three names the lists
  // themselves disagree.
  const qel::GradientListType two(2, qel::GradientType(1, 0, 0));
  struct
  {
    std::function<void()> call;
    std::string           error;
  } cases[] = {
    { [&] { qel::NHDR_CopyAndModifyHeader(dir.File("ref.nhdr"), dir.File("out.nhdr"), newNames(30), false); },
      "Error. The number of images in the reference is not the same. Cannot continue (the gradients will be false)" },
    { [&] { qel::NHDR_CopyAndModifyHeader(dir.File("ref.nhdr"), dir.File("out.nhdr"), newNames(3), two, false); },
      "The list of filenames and the list of gradient vectors don't have the same size" },
    { [&] { qel::NHDR_CopyAndModifyHeader(dir.File("none.nhdr"), dir.File("out.nhdr"), newNames(2), two, false); },
      "Cannot open the input header file for reading" },
    { [&] { qel::NHDR_CopyAndModifyHeader(dir.File("badsizes.nhdr"), dir.File("out.nhdr"), newNames(2), two, false); },
      "Error while reading the image sizes (LINE=space sizes: 1 2)." },
    { [&] { qel::NHDR_CopyAndModifyHeader(dir.File("ref.nhdr"), dir.File("no/out.nhdr"), newNames(2), two, false); },
      "Cannot open the output header file for writing. Could not write " + dir.File("no/out.nhdr") +
        ": No such file or directory" },
  };
  for (const auto & c : cases)
  {
    // The calls run here, one after the other, in the same directory. A case that left out.nhdr
    // behind would therefore fail its own check below and also those after it.
    EXPECT_EQ(qel::testing::ExceptionDescription(c.call), c.error);
    // A half-written header could be taken for a good one later, so after each error the output
    // must not exist.
    EXPECT_FALSE(std::ifstream(dir.File("out.nhdr")).good()) << c.error;
  }
}

// --------------------------------------------------- NHDR_WriteFromVectorImage

using SeriesType = itk::VectorImage<short, 3>;

SeriesType::Pointer
makeSeries(unsigned int volumes)
{
  auto                 image = SeriesType::New();
  SeriesType::SizeType size = { { 2, 2, 1 } };
  image->SetRegions(size);
  // The number of components has to be set before Allocate, because the buffer's size is the
  // number of pixels times the number of components.
  image->SetNumberOfComponentsPerPixel(volumes);
  image->Allocate();
  itk::VariableLengthVector<short> v(volumes);
  // One value for all samples is enough, since the tests look at the header text and at which
  // files exist, not at the pixel data.
  v.Fill(5);
  image->FillBuffer(v);
  return image;
}

TEST(NHDRWrite, HeaderText)
{
  qel::testing::TemporaryDirectory dir;
  auto                             series = makeSeries(2);
  const double                     spacing[3] = { 2, 1, 1 };
  const double                     origin[3] = { 1.5, -2, 0.25 };
  series->SetSpacing(spacing);
  series->SetOrigin(origin);
  SeriesType::DirectionType flip;
  flip.SetIdentity();
  // The header stores direction times spacing per axis: -1 x 2 gives the -2.00000000 in the first
  // vector. With both different from 1, leaving out either factor would show.
  flip[0][0] = -1;
  series->SetDirection(flip);

  // The name ends in .nrrd, but the header goes to study.nhdr and the volumes to study_0000.nrrd
  // and study_0001.nrrd. The gradient (0,0,2) is written as (0,0,1), because its length is set
  // from the b-values and 1000 is the largest of them.
  qel::NHDR_WriteFromVectorImage<short, 3>(series, { { 0, 0, 0 }, { 0, 0, 2 } }, { 0, 1000 }, dir.File("study.nrrd"),
                                           true, "");
  EXPECT_EQ(qel::testing::ReadFile(dir.File("study.nhdr")),
            "NRRD0005\n"
            "# Complete NRRD file format specification at:\n"
            "# http://teem.sourceforge.net/nrrd/format.html\n"
            "content: epi-dti-asset\n"
            "dimension: 4\n"
            "sizes: 2 2 1 2\n"
            "type: short\n"
            "encoding: gzip\n"
            "line skip: 13\n"
            "endian: little\n"
            "byte skip: -1\n"
            "space: left-posterior-superior\n"
            "centers: cell cell cell none\n"
            "space directions: (-2.00000000,0.00000000,0.00000000) (0.00000000,1.00000000,0.00000000) "
            "(0.00000000,0.00000000,1.00000000) none\n"
            "space units: \" mm\" \"mm\" \"mm\"\n"
            "space origin: ( 1.50000000, -2.00000000, 0.25000000)\n"
            "kinds: space space space list\n"
            "measurement frame: (1,0,0) (0,1,0) (0,0,1)\n"
            "modality:=DWMRI\n"
            "DWMRI_b-value:=1000\n"
            "DWMRI_gradient_0000:= 0 0 0 \n"
            "DWMRI_gradient_0001:= 0 0 1 \n"
            "data file: LIST\n"
            "study_0000.nrrd\n"
            "study_0001.nrrd\n");
  // The header alone would be of no use, so the file of the last volume is looked for as well.
  EXPECT_TRUE(std::ifstream(dir.File("study_0001.nrrd")).good());
}

TEST(NHDRWrite, GradientScaleAndFrameText)
{
  qel::testing::TemporaryDirectory dir;
  // b = 500 of a largest 1000 gives length 1/sqrt(2); a b-value of 0 zeroes
  // the direction (its negative component stays -0).
  qel::NHDR_WriteFromVectorImage<short, 3>(makeSeries(3), { { 2, 0, 0 }, { 0, -1, 0 }, { 0, 0, -3 } }, { 500, 0, 1000 },
                                           dir.File("s"), false, "(0,1,0) (1,0,0) (0,0,1)");
  const std::string text = qel::testing::ReadFile(dir.File("s.nhdr"));
  // The two lines follow each other directly, which shows that raw data get no line skip between
  // them.
  EXPECT_NE(text.find("\nencoding: raw\nendian: little\n"), std::string::npos);
  EXPECT_NE(text.find("\nmeasurement frame: (0,1,0) (1,0,0) (0,0,1)\n"), std::string::npos);
  // This is the reverse of the reading rule, b = nominal x length squared: 1000 x 0.707107 squared
  // gives back 500. The input lengths 2 and 3 do not matter, just the directions and the b-values.
  // The name without an extension gives s_0000.nrrd.
  EXPECT_NE(text.find("\nDWMRI_gradient_0000:= 0.707107 0 0 \nDWMRI_gradient_0001:= 0 -0 0 \n"
                      "DWMRI_gradient_0002:= 0 0 -1 \ndata file: LIST\ns_0000.nrrd\n"),
            std::string::npos)
    << text;
}

TEST(NHDRWrite, SampleTypeNamesReadByNrrd)
{
  EXPECT_STREQ(qel::NHDR_SampleTypeName<char>(), "signed char");
  EXPECT_STREQ(qel::NHDR_SampleTypeName<unsigned char>(), "unsigned char");
  EXPECT_STREQ(qel::NHDR_SampleTypeName<short>(), "short");
  EXPECT_STREQ(qel::NHDR_SampleTypeName<unsigned short>(), "unsigned short");
  EXPECT_STREQ(qel::NHDR_SampleTypeName<int>(), "int");
  EXPECT_STREQ(qel::NHDR_SampleTypeName<unsigned int>(), "unsigned int");
  // The expected names for long and unsigned long hold where long has 64 bits. They are written
  // with their width because the size of long differs between platforms.
  EXPECT_STREQ(qel::NHDR_SampleTypeName<long>(), "int64");
  EXPECT_STREQ(qel::NHDR_SampleTypeName<unsigned long>(), "uint64");
  EXPECT_STREQ(qel::NHDR_SampleTypeName<float>(), "float");
  EXPECT_STREQ(qel::NHDR_SampleTypeName<double>(), "double");
}

TEST(NHDRWrite, ListErrorsWriteNothing)
{
  qel::testing::TemporaryDirectory dir;
  EXPECT_EQ(qel::testing::ExceptionDescription(
              [&]
              {
                // Two volumes and two gradients agree, so the single b-value is the one mismatch.
                qel::NHDR_WriteFromVectorImage<short, 3>(makeSeries(2), { { 0, 0, 0 }, { 0, 0, 1 } }, { 0 },
                                                         dir.File("s.nrrd"), false, "");
              }),
            "The gradient vectors and the B-value list should have the same size.");
  EXPECT_EQ(qel::testing::ExceptionDescription(
              [&]
              {
                // Here the two lists agree with each other but not with the three volumes, so
                // comparing just the lists would let it through.
                qel::NHDR_WriteFromVectorImage<short, 3>(makeSeries(3), { { 0, 0, 0 }, { 0, 0, 1 } }, { 0, 1000 },
                                                         dir.File("s.nrrd"), false, "");
              }),
            "Error. The series has 3 volumes but 2 gradient vectors and b-values were given.");
  // An empty directory shows that the counts are compared before the first file is opened; a later
  // check would leave volumes without a header.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

} // namespace
