// The parts of the DICOM series conversion that need no DICOM files: names,
// orientation classes, the private image header and the diffusion headers.

#include "qelCSAHeader.h"
#include "qelConvertDICOMMOSAICBase.h"
#include "qelConvertedVolumeOutput.h"
#include "qelDiffusionHeaderStage.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <vector>

namespace
{

using qel::testing::ReadFile;
using qel::testing::TemporaryDirectory;

// Trailing slashes are dropped before the last component is taken, and a backslash is an ordinary
// character. "/" gives an empty text, where the POSIX function gives "/".
TEST(DICOMNames, BasenameTakesTheLastComponent)
{
  const struct
  {
    const char * path;
    const char * expected;
  } cases[] = { { "a.nrrd", "a.nrrd" },
                { "out/a.nrrd", "a.nrrd" },
                { "/x/y/z", "z" },
                { "dir/", "dir" },
                { "dir//", "dir" },
                { "/", "" },
                { "", "" },
                { "a\\b", "a\\b" } };
  for (const auto & c : cases)
  {
    // A std::string: the C library has a basename of char * too.
    EXPECT_EQ(basename(std::string(c.path)), c.expected) << c.path;
  }
}

// The second argument decides about commas: "a,b c" loses its comma with true, "1,2" keeps it with
// false.
TEST(DICOMNames, SanitizingReplacesPathAndShellCharacters)
{
  EXPECT_EQ(qel::SanitizeForFileName("a,b c", true), "a_b_c");
  EXPECT_EQ(qel::SanitizeForFileName("12.5", false), "12.5");
  EXPECT_EQ(qel::SanitizeForFileName("1,2", false), "1,2");
  // Each replaced character gives one underscore, so the seven characters after z become seven
  // underscores. Dots stay, even the leading two.
  EXPECT_EQ(qel::SanitizeForFileName("../x/y\\z;:*\"'\t\n", true), ".._x_y_z_______");
  // The explicit length brings the NUL into the string; built from the literal alone it would end
  // after "a".
  EXPECT_EQ(qel::SanitizeForFileName(std::string("a\0b", 3), true), "a_b");
  // Bytes above 127 are no blanks, whatever the sign of char.
  EXPECT_EQ(qel::SanitizeForFileName("\xe9\xa0", true), "\xe9\xa0");
}

// The cut is made at the last dot, so the dots inside a name such as 1.2.3 survive and a double
// extension loses its second half only.
TEST(DICOMNames, LastExtensionRemoved)
{
  EXPECT_EQ(qel::RemoveLastExtension("outDTI_30ep2d1.2.3.nrrd"), "outDTI_30ep2d1.2.3");
  EXPECT_EQ(qel::RemoveLastExtension("out.nii.gz"), "out.nii");
  EXPECT_EQ(qel::RemoveLastExtension("noextension"), "noextension");
}

// Fills the matrix row by row. The list must hold at least nine values, as the iterator advances
// nine times without a check.
itk::Matrix<double, 3, 3>
matrix(std::initializer_list<double> rows)
{
  itk::Matrix<double, 3, 3> m;
  auto                      v = rows.begin();
  for (unsigned int i = 0; i < 3; ++i)
  {
    for (unsigned int j = 0; j < 3; ++j)
    {
      m[i][j] = *v++;
    }
  }
  return m;
}

TEST(DICOMGeometry, OrientationClassOfTheSliceAxis)
{
  // An oblique case: tilted by 0.2 radians, the slice axis becomes (0, 0.98, 0.199), which still
  // lies mostly along y and so stays coronal.
  const double c = std::cos(0.2);
  const double s = std::sin(0.2);
  // Columns are the image axes.
  EXPECT_EQ(qel::ClassifyOrientation(matrix({ 1, 0, 0, 0, 1, 0, 0, 0, 1 })), qel::OrientationClass::Axial);
  // The third column is the slice axis, here (0, 1, 0); in the sagittal case below it is (1, 0,
  // 0).
  EXPECT_EQ(qel::ClassifyOrientation(matrix({ 1, 0, 0, 0, 0, 1, 0, -1, 0 })), qel::OrientationClass::Coronal);
  EXPECT_EQ(qel::ClassifyOrientation(matrix({ 0, 0, 1, 1, 0, 0, 0, -1, 0 })), qel::OrientationClass::Sagittal);
  EXPECT_EQ(qel::ClassifyOrientation(matrix({ 1, 0, 0, 0, s, c, 0, -c, s })), qel::OrientationClass::Coronal);
  EXPECT_STREQ(qel::OrientationMessage(qel::OrientationClass::Sagittal), "   Orientation is Sagittal.");
}

TEST(DICOMGeometry, TextsOfTheHeader)
{
  itk::Vector<double, 3> spacing;
  spacing[0] = 2;
  spacing[1] = 0.5;
  spacing[2] = 3;
  // Each bracket is a matrix column times the spacing of that axis. The second column is (0, 0,
  // -1) and its spacing 0.5, which gives (0, 0, -0.5); using rows instead would give (0, 0, 0.5).
  EXPECT_EQ(qel::SpaceDirectionsText(matrix({ 1, 0, 0, 0, 0, 1, 0, -1, 0 }), spacing),
            "(2, 0, 0) (0, 0, -0.5) (0, 3, 0)");
  itk::Point<double, 3> origin;
  origin[0] = -115;
  origin[1] = 135.0291;
  origin[2] = 1.0 / 3.0;
  // Numbers carry six significant digits, so 135.0291 is shortened to 135.029. The origin has no
  // blanks after its commas, unlike the directions above.
  EXPECT_EQ(qel::OriginText(origin), "(-115,135.029,0.333333)");
  const itk::Size<3> size = { { 128, 96, 48 } };
  EXPECT_EQ(qel::SizesText(size), "128 96 48");
}

// A gradient is exactly three numbers: fewer, more, blanks alone or a word among them are all
// refused.
TEST(DICOMGeometry, GradientTexts)
{
  double g[3];
  EXPECT_TRUE(qel::ParseGradient("0.5 -0.5 0", g));
  EXPECT_EQ(g[1], -0.5);
  EXPECT_FALSE(qel::ParseGradient("0.5 -0.5", g));
  EXPECT_FALSE(qel::ParseGradient("  ", g));
  EXPECT_FALSE(qel::ParseGradient("1 2 3 4", g));
  EXPECT_FALSE(qel::ParseGradient("1 x 3", g));
}

// ---------------------------------------------------------------------------
// The private image header

void
put32(std::string & out, int32_t v)
{
  // Copying the bits to an unsigned type keeps the shifts well defined for negative values, which
  // the damage test writes: -1 becomes four bytes of 0xff. The loop puts the lowest byte first
  // whatever the host's byte order.
  uint32_t u;
  std::memcpy(&u, &v, 4);
  for (int i = 0; i < 4; ++i)
  {
    out += static_cast<char>((u >> (8 * i)) & 0xff);
  }
}

// An SV10 header of elements (name, items), six items each as the scanner
// writes them.
std::string
csaHeader(const std::vector<std::pair<std::string, std::vector<std::string>>> & elements)
{
  // Sixteen bytes precede the first element: the eight given here, the element count at offset 8
  // and one more word. The offsets in DamagedCountsAndLengthsAreRefused depend on this layout, so
  // both must change together.
  std::string out("SV10\4\3\2\1", 8);
  put32(out, static_cast<int32_t>(elements.size()));
  put32(out, 77);
  for (const auto & e : elements)
  {
    std::string name = e.first;
    // The name field is 64 bytes wide and filled up with NULs; a longer name would be cut. With
    // the five words that follow, an element's header takes 84 bytes.
    name.resize(64, '\0');
    out += name;
    put32(out, static_cast<int32_t>(e.second.size()));
    out += std::string("FD\0\0", 4);
    put32(out, 4);
    put32(out, 6);
    put32(out, 77);
    // Six items are written however many values there are, the rest with length zero. An element
    // may therefore have at most six values, or the count written above would not match its items.
    for (size_t i = 0; i < 6; ++i)
    {
      const std::string value = i < e.second.size() ? e.second[i] : std::string();
      const int32_t     n = static_cast<int32_t>(value.size());
      put32(out, n);
      put32(out, n);
      put32(out, value.empty() ? 205 : 77);
      put32(out, n);
      out += value;
      // Values are filled up to a multiple of four bytes, which the length does not include: nine
      // bytes get three more. The outer remainder keeps a value of four bytes from getting four
      // more.
      out += std::string((4 - value.size() % 4) % 4, '\0');
    }
  }
  return out;
}

TEST(CSAHeader, ItemsUpToTheirNulWithoutPadding)
{
  // Explicit lengths bring the NULs into the values. Both the blanks before a NUL and the "xyz"
  // after one must be missing from the result, where the items of an element are joined by
  // backslashes.
  const std::string bytes =
    csaHeader({ { "B_value", { std::string("1000    \0", 9) } },
                { "DiffusionGradientDirection", { std::string("0.5\0", 4), std::string("-0.25\0xyz", 9), "0" } },
                { "Empty", {} } });
  qel::CSAHeader header;
  std::string    reason;
  ASSERT_TRUE(header.Parse(bytes.data(), bytes.size(), reason)) << reason;
  EXPECT_EQ(header.Value("B_value"), "1000");
  EXPECT_EQ(header.Value("DiffusionGradientDirection"), "0.5\\-0.25\\0");
  // An element without values still counts as present, so Has tells more than an empty Value does.
  EXPECT_TRUE(header.Has("Empty"));
  EXPECT_EQ(header.Value("Empty"), "");
  EXPECT_FALSE(header.Has("NumberOfImagesInMosaic"));
}

TEST(CSAHeader, EveryCutOfAHeaderIsRefusedWithoutReadingPastIt)
{
  const std::string bytes =
    csaHeader({ { "NumberOfImagesInMosaic", { "48" } }, { "B_value", { "1000" } }, { "X", { "1", "2", "3" } } });
  // The loop stops one byte short of the whole header. The last element has three values, so the
  // header ends in an empty item without padding, and even the loss of its final byte cuts a
  // length word.
  for (size_t n = 0; n < bytes.size(); ++n)
  {
    // A copy of exactly n bytes, so that reading past it shows under the
    // address sanitizer.
    std::vector<char> cut(bytes.begin(), bytes.begin() + n);
    qel::CSAHeader    header;
    std::string       reason;
    EXPECT_FALSE(header.Parse(cut.data(), cut.size(), reason)) << n << " bytes: " << reason;
  }
}

TEST(CSAHeader, DamagedCountsAndLengthsAreRefused)
{
  // The single element begins at byte 16. Its item count follows the 64-byte name and three words,
  // at byte 92; its first item begins at byte 100, and the length changed below is that item's
  // second word, at byte 104. The values just under the int32_t limit would overflow if an offset
  // were added to them in 32 bits.
  const std::string good = csaHeader({ { "B_value", { "1000" } } });
  const struct
  {
    size_t       offset;
    int32_t      value;
    const char * reason;
  } cases[] = {
    { 8, -1, "its element count is negative" },
    { 8, 0x7fffffff, "element 2 of 2147483647 runs past its end" },
    { 16 + 64 + 12, -6, "element B_value has a negative item count" },
    { 16 + 64 + 12, 0x7fffffff, "an item of element B_value runs past its end" },
    { 16 + 84 + 4, -1, "an item of element B_value runs past its end" },
    { 16 + 84 + 4, 0x7ffffff0, "an item of element B_value runs past its end" },
  };
  for (const auto & c : cases)
  {
    std::string bytes = good;
    std::string value;
    put32(value, c.value);
    bytes.replace(c.offset, 4, value);
    qel::CSAHeader header;
    std::string    reason;
    EXPECT_FALSE(header.Parse(bytes.data(), bytes.size(), reason)) << c.offset;
    EXPECT_EQ(reason, c.reason);
    // A refused header keeps nothing, not even elements read before the damage: with a count of
    // 0x7fffffff the first element is intact and the second one fails.
    EXPECT_EQ(header.GetNumberOfElements(), 0u);
  }
  qel::CSAHeader header;
  std::string    reason;
  // Sixteen bytes are as many as an SV10 header has before its first element, so it is the mark
  // that is refused here and not the length.
  EXPECT_FALSE(header.Parse("CSA1\0\0\0\0\0\0\0\0\0\0\0\0", 16, reason));
  EXPECT_EQ(reason, "it does not begin with the SV10 mark");
}

// nibabel's real header of a b = 1000 acquisition; the values as nibabel's
// csareader reads them.
TEST(CSAHeader, RealHeader)
{
  const std::string bytes = ReadFile("/usr/lib/python3/dist-packages/nibabel/nicom/tests/data/csa2_b1000.bin");
  // The test needs the installed nibabel package; stopping here keeps a file that could not be
  // read from looking like a parser error.
  ASSERT_FALSE(bytes.empty());
  qel::CSAHeader header;
  std::string    reason;
  ASSERT_TRUE(header.Parse(bytes.data(), bytes.size(), reason)) << reason;
  EXPECT_EQ(header.GetNumberOfElements(), 83u);
  EXPECT_EQ(header.Value("B_value"), "1000");
  EXPECT_EQ(header.Value("NumberOfImagesInMosaic"), "48");
  EXPECT_EQ(header.Value("DiffusionGradientDirection"), "0.99997449\\0.00505012\\-0.00505012");
  EXPECT_EQ(header.Value("B_matrix"), "992.00000000\\5.00000000\\-5.00000000\\1.00000000\\-1.00000000\\1.00000000");
}

// ---------------------------------------------------------------------------
// The diffusion header stage

DWIData
record(const std::string & fileName, unsigned int b, const std::string & gradient, const std::string & key = "123")
{
  // Records made here agree in size, sample type and geometry, so those with the same key fit into
  // one header until a test changes a field. The key becomes part of the header's file name.
  DWIData r;
  r.fileName = fileName;
  r.bValue = b;
  r.gradient = gradient;
  r.seriesKey = key;
  r.sizes = "4 3 5";
  r.spaceDirections = "(2, 0, 0) (0, 2.5, 0) (0, 0, 3)";
  r.spaceOrigin = "(-10,-20,30)";
  r.sampleType = "short";
  return r;
}

// Runs the stage in a fresh directory; returns its status and output.
struct StageRun
{
  // The directory must be declared before prefix, whose initialiser uses it; members are
  // initialised in the order of their declaration.
  TemporaryDirectory    directory;
  std::string           prefix{ directory.File("out") };
  std::set<std::string> written;
  std::string           console;
  // Starts at a value no test expects, so a stage that was not run cannot pass for one that
  // succeeded or failed.
  int                   status{ -1 };

  void
  Run(std::vector<DWIData> & records)
  {
    std::ostringstream captured;
    auto *             old = std::cout.rdbuf(captured.rdbuf());
    status = qel::WriteDiffusionHeaders(records, prefix, written);
    // The old buffer has to be back before captured is destroyed at the end of the function, or
    // later output would go to a buffer that no longer exists.
    std::cout.rdbuf(old);
    console = captured.str();
  }

  std::string
  Header(const std::string & key) const
  {
    // An empty result stands for a header that was not written; VolumesTheHeaderCannotDescribe
    // relies on that.
    return ReadFile(prefix + "diffusion" + key + ".nhdr");
  }
};

TEST(DiffusionHeader, WholeHeaderOfTwoVolumes)
{
  std::vector<DWIData> records = { record("a0.nrrd", 0, "0 0 0"), record("a1.nrrd", 1000, "1 0 0") };
  StageRun             run;
  run.Run(records);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, "Found 1 DTI series.\n");
  // The fourth size is the number of records. A byte skip of -1 makes a NRRD reader take the
  // samples from the end of each listed file, so volume files with headers of their own can serve
  // as raw data.
  EXPECT_EQ(run.Header("123"), "NRRD0005\n"
                               "# Complete NRRD file format specification at:\n"
                               "# http://teem.sourceforge.net/nrrd/format.html\n"
                               "content: epi-dti-asset\n"
                               "dimension: 4\n"
                               "sizes: 4 3 5 2\n"
                               "type: short\n"
                               "encoding: raw\n"
                               "endian: little\n"
                               "byte skip: -1\n"
                               "space: left-posterior-superior\n"
                               "centers: cell cell cell none\n"
                               "space directions: (2, 0, 0) (0, 2.5, 0) (0, 0, 3) none\n"
                               "space units: \" mm\" \"mm\" \"mm\"\n"
                               "space origin: (-10,-20,30)\n"
                               "kinds: space space space list\n"
                               "measurement frame: (1,0,0) (0,1,0) (0,0,1)\n"
                               "modality:=DWMRI\n"
                               "DWMRI_b-value:=1000\n"
                               "DWMRI_gradient_0000:= 0 0 0\n"
                               "DWMRI_gradient_0001:= 1 0 0\n"
                               "data file: LIST\n"
                               "a0.nrrd\n"
                               "a1.nrrd\n");
  // The stage adds the header to the set of written files, the same set that makes it refuse a
  // name in AFileOfThisRunIsNotReplaced.
  EXPECT_EQ(run.written.count(run.prefix + "diffusion123.nhdr"), 1u);
}

TEST(DiffusionHeader, GradientsScaledToTheirBValue)
{
  // The header states one b-value, the largest, and smaller ones show in the gradient's length
  // through the factor sqrt(b / 1000). For b = 250 that is 0.5, turning 0.6 0.8 0 into 0.3 0.4 0;
  // for b = 500 it is 0.707107. At the full b-value the text stays as given, and b = 0 turns -0.5
  // into -0.
  std::vector<DWIData> records = { record("a.nrrd", 1000, "1.000000 0 0"), record("b.nrrd", 250, "0.6 0.8 0"),
                                   record("c.nrrd", 500, "1 0 0"), record("d.nrrd", 0, "-0.5 0.5 0") };
  StageRun             run;
  run.Run(records);
  const std::string header = run.Header("123");
  EXPECT_NE(header.find("DWMRI_gradient_0000:= 1.000000 0 0\n"), std::string::npos) << header;
  EXPECT_NE(header.find("DWMRI_gradient_0001:= 0.3 0.4 0\n"), std::string::npos) << header;
  EXPECT_NE(header.find("DWMRI_gradient_0002:= 0.707107 0 0\n"), std::string::npos) << header;
  EXPECT_NE(header.find("DWMRI_gradient_0003:= -0 0 0\n"), std::string::npos) << header;
}

TEST(DiffusionHeader, KeysInByteOrderAndGroupsOfOneSkipped)
{
  // Keys are compared as text, so "10" comes before "7". The two records of series 9 are not
  // adjacent and still form one group, and the skipped series are counted in the total without
  // changing the status.
  std::vector<DWIData> records = { record("a.nrrd", 0, "0 0 0", "9"), record("b.nrrd", 1000, "1 0 0", "10"),
                                   record("c.nrrd", 0, "0 0 0", "9"), record("d.nrrd", 1000, "0 1 0", "7") };
  StageRun             run;
  run.Run(records);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, "Found 3 DTI series.\n"
                         "Not writing a diffusion header for series 10: it holds one volume only (b.nrrd, written as "
                         "it is).\n"
                         "Not writing a diffusion header for series 7: it holds one volume only (d.nrrd, written as "
                         "it is).\n");
  EXPECT_NE(run.Header("9").find("sizes: 4 3 5 2\n"), std::string::npos);
}

TEST(DiffusionHeader, OriginAndDirectionsOfTheLastRecord)
{
  std::vector<DWIData> records = { record("a.nrrd", 0, "0 0 0"), record("b.nrrd", 1000, "1 0 0") };
  // The records differ in both texts to show which one is used: the origin line is missing
  // although the first record has an origin. Differing directions are no reason to refuse the
  // series, unlike differing sizes.
  records[1].spaceOrigin.clear();
  records[1].spaceDirections = "(1, 0, 0) (0, 1, 0) (0, 0, 1)";
  StageRun run;
  run.Run(records);
  const std::string header = run.Header("123");
  EXPECT_EQ(header.find("space origin"), std::string::npos) << header;
  EXPECT_NE(header.find("space directions: (1, 0, 0) (0, 1, 0) (0, 0, 1) none\n"), std::string::npos);
}

TEST(DiffusionHeader, TenThousandAndOneVolumes)
{
  // Indices run from 0 to 10000. Four digits are a minimum width, so the last index takes five
  // instead of being cut.
  std::vector<DWIData> records(10001, record("v.nrrd", 1000, "1 0 0"));
  StageRun             run;
  run.Run(records);
  const std::string header = run.Header("123");
  EXPECT_NE(header.find("\nDWMRI_gradient_9999:= 1 0 0\nDWMRI_gradient_10000:= 1 0 0\n"), std::string::npos);
}

TEST(DiffusionHeader, NoRecords)
{
  std::vector<DWIData> records;
  StageRun             run;
  run.Run(records);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, "Found 0 DTI series.\n");
}

// A header must describe its volume files: one sample type and size, scalar
// samples at the end of uncompressed files.
TEST(DiffusionHeader, VolumesTheHeaderCannotDescribe)
{
  // Each case alters the second record of series 123. The lambdas capture nothing, which lets them
  // convert to plain function pointers.
  const struct
  {
    const char * name;
    void (*change)(DWIData &);
    const char * message;
  } cases[] = {
    { "type", [](DWIData & r) { r.sampleType = "float"; }, "its volumes differ in sample type or size" },
    { "size", [](DWIData & r) { r.sizes = "4 3 6"; }, "its volumes differ in sample type or size" },
    { "colour", [](DWIData & r) { r.sampleType.clear(); }, "its volumes differ in sample type or size" },
    { "gzip", [](DWIData & r) { r.fileName = "b.nii.gz"; },
      "the volume file b.nii.gz does not end in its raw samples" },
    { "detached", [](DWIData & r) { r.fileName = "b.nhdr"; },
      "the volume file b.nhdr does not end in its raw samples" },
  };
  for (const auto & c : cases)
  {
    // The series "other" sorts after "123", so its header shows that a refused series sets the
    // status to 1 without ending the stage. It also pairs a .nrrd with a .nii file, which one
    // header may list together.
    std::vector<DWIData> records = { record("a.nrrd", 0, "0 0 0"), record("b.nrrd", 1000, "1 0 0"),
                                     record("c.nrrd", 0, "0 0 0", "other"), record("d.nii", 1000, "0 1 0", "other") };
    c.change(records[1]);
    StageRun run;
    run.Run(records);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_NE(run.console.find(std::string("Not writing a diffusion header for series 123: ") + c.message),
              std::string::npos)
      << c.name << ": " << run.console;
    EXPECT_TRUE(run.Header("123").empty()) << c.name;
    EXPECT_FALSE(run.Header("other").empty()) << c.name << ": the other series keeps its header";
  }
  // With both sample types empty the volumes agree with each other, so the comparison passes and
  // the check for scalar samples has to catch them.
  std::vector<DWIData> records = { record("a.nrrd", 0, "0 0 0"), record("b.nrrd", 1000, "1 0 0") };
  records[0].sampleType.clear();
  records[1].sampleType.clear();
  StageRun run;
  run.Run(records);
  EXPECT_NE(run.console.find("its volumes hold no scalar samples."), std::string::npos) << run.console;
}

TEST(DiffusionHeader, UnwritableHeaderEndsTheStage)
{
  std::vector<DWIData> records = { record("a.nrrd", 0, "0 0 0", "1"), record("b.nrrd", 1000, "1 0 0", "1"),
                                   record("c.nrrd", 0, "0 0 0", "2"), record("d.nrrd", 1000, "0 1 0", "2") };
  StageRun             run;
  // The directory "missing" is never created, so the header cannot be opened. Unlike a series that
  // is refused, a failed write stops the stage before series 2.
  run.prefix = run.directory.File("missing/out");
  run.Run(records);
  EXPECT_EQ(run.status, 1);
  // Searching backwards from position 0 can match at the very start only, which makes this a test
  // of how the output begins.
  EXPECT_EQ(run.console.rfind("Found 2 DTI series.\nFailed writing diffusion header file.\nCould not write ", 0), 0u)
    << run.console;
  // "Failed writing" comes before "Could not write" in each report, so finding it again after the
  // first report would mean a second attempt.
  EXPECT_EQ(run.console.find("Failed writing", run.console.find("Could not write")), std::string::npos)
    << "the second header is not tried";
}

TEST(DiffusionHeader, AFileOfThisRunIsNotReplaced)
{
  std::vector<DWIData> records = { record("a.nrrd", 0, "0 0 0"), record("b.nrrd", 1000, "1 0 0") };
  StageRun             run;
  // The name is entered in the set without any file on disk, so the refusal rests on the set
  // alone.
  run.written.insert(run.prefix + "diffusion123.nhdr");
  run.Run(records);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.console.find("this run has written a file of that name already"), std::string::npos);
}

} // namespace
