/*
 * Pins down how qel::FileName cuts a string into path, base name and extension and joins them
 * again. A table of SplitCase rows drives one parameterised test; further tests cover names
 * derived from a const object, changes made in place by the setters, and the file_exists function.
 * The strings are compared exactly, so a lost or doubled separator or dot fails a test.
 */
#include "qelFileName.h"
#include "qelFileUtil.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

struct SplitCase
{
  const char * input;
  const char * path;
  const char * base;
  const char * extension;
  // Equals the input in every row but "file.", where the empty extension makes the joined name
  // drop the final dot.
  const char * rebuilt;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to show the parameter;
// without it a failing row would be printed as raw bytes.
void
PrintTo(const SplitCase & c, std::ostream * os)
{
  *os << '"' << c.input << '"';
}

class FileNameSplit : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(FileNameSplit, PartsAndRebuiltPath)
{
  const SplitCase &   c = GetParam();
  const qel::FileName name(c.input);
  EXPECT_EQ(name.getPath(), c.path);
  EXPECT_EQ(name.getFileName(), c.base);
  EXPECT_EQ(name.getExtension(), c.extension);
  EXPECT_EQ(name.getCompleteFilePath(), c.rebuilt);
}

INSTANTIATE_TEST_SUITE_P(
  Cases, FileNameSplit,
  ::testing::Values(SplitCase{ "/data/s1/dwi.nii.gz", "/data/s1/", "dwi", "nii.gz", "/data/s1/dwi.nii.gz" },
                    SplitCase{ "dwi.nhdr", "", "dwi", "nhdr", "dwi.nhdr" },
                    SplitCase{ "archive.tar.gz", "", "archive", "tar.gz", "archive.tar.gz" },
                    // four characters before gz are too many for a double extension
                    SplitCase{ "scan.data.gz", "", "scan.data", "gz", "scan.data.gz" },
                    SplitCase{ "x.gz", "", "x", "gz", "x.gz" },
                    // only lower-case gz forms a double extension
                    SplitCase{ "a.b.GZ", "", "a.b", "GZ", "a.b.GZ" },
                    // six characters are no extension, five are
                    SplitCase{ "volume.longext", "", "volume.longext", "", "volume.longext" },
                    SplitCase{ "volume.image", "", "volume", "image", "volume.image" },
                    SplitCase{ "file.", "", "file", "", "file" },
                    SplitCase{ "C:\\data\\t1.nrrd", "C:\\data\\", "t1", "nrrd", "C:\\data\\t1.nrrd" },
                    // the forward slash wins over a later backslash
                    SplitCase{ "a/b\\c.txt", "a/", "b\\c", "txt", "a/b\\c.txt" },
                    SplitCase{ "out/dir/", "out/dir/", "", "", "out/dir/" }, SplitCase{ "", "", "", "", "" }));

TEST(FileName, DerivedNames)
{
  const qel::FileName name("/data/s1/dwi.nii.gz");
  EXPECT_EQ(name.getCompleteFilePath_WithSufix("_b0"), "/data/s1/dwi_b0.nii.gz");
  EXPECT_EQ(name.getCompleteFilePath_WithPrefix("r_"), "/data/s1/r_dwi.nii.gz");
  EXPECT_EQ(name.getWithNewPath("out"), "out/dwi.nii.gz");
  // A path that already ends in a separator is joined as it is, while "out" above gets a forward
  // slash.
  EXPECT_EQ(name.getWithNewPath("out\\"), "out\\dwi.nii.gz");
  EXPECT_EQ(name.getWithNewFilename("t1"), "/data/s1/t1.nii.gz");
  EXPECT_EQ(name.getWithNewExtension("bvecs"), "/data/s1/dwi.bvecs");
  // The method puts its own dot before the text, so a leading dot in the argument stays as a
  // second one.
  EXPECT_EQ(name.getWithNewExtension(".nrrd"), "/data/s1/dwi..nrrd");
  EXPECT_EQ(name.getWithNewExtension(""), "/data/s1/dwi");
  EXPECT_EQ(name.getWithNewFilenameAndExt("x.txt"), "/data/s1/x.txt");
  EXPECT_EQ(name.getFileNameWithExt(), "dwi.nii.gz");

  const qel::FileName bare("dwi");
  // With no extension the suffix ends the name and no dot follows.
  EXPECT_EQ(bare.getCompleteFilePath_WithSufix("_b0"), "dwi_b0");
  EXPECT_EQ(bare.getWithNewFilename("t1"), "t1");
}

TEST(FileName, Setters)
{
  qel::FileName name;
  name.setPath("out");
  name.setFileName("model");
  // Given with a dot here and without one below; the joined name has a single dot either way.
  name.setExtension(".nrrd");
  EXPECT_EQ(name.getCompleteFilePath(), "out/model.nrrd");
  name.setExtension("nrrd");
  EXPECT_EQ(name.getExtension(), "nrrd");
  name.setPath("in\\");
  name.addFileNameSuffix("_t0");
  name.addFileNamePrefix("p_");
  EXPECT_EQ(name.getCompleteFilePath(), "in\\p_model_t0.nrrd");
  name.setPath("");
  name.setExtension("");
  EXPECT_EQ(name.getCompleteFilePath(), "p_model_t0");
}

TEST(FileName, NewPathRequiresDirectory)
{
  const qel::FileName name("dwi.nhdr");
  // The setter test passes an empty path to setPath without trouble, but here an empty path
  // throws.
  EXPECT_THROW(name.getWithNewPath(""), std::out_of_range);
}

TEST(FileUtil, FileExists)
{
  qel::testing::TemporaryDirectory dir;
  // A directory counts as an existing file.
  EXPECT_TRUE(qel::file_exists(dir.Path().string()));
  EXPECT_FALSE(qel::file_exists(dir.File("missing")));
  EXPECT_FALSE(qel::file_exists(""));
}

} // namespace
