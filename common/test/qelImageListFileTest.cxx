/*
 * Checks how a list file is turned into image names, one name per line. Each row of listCases is
 * parsed from a string stream and again from a file on disk, and both ways must give the same
 * names. Two further tests cover the reporting variant, which returns false and writes a message
 * when the list cannot be opened.
 */
#include "qelImageListFile.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{

using Names = std::vector<std::string>;

struct ListCase
{
  const char * name;
  std::string  text;
  Names        names;
};

std::ostream &
operator<<(std::ostream & os, const ListCase & c)
{
  return os << c.name;
}

const ListCase listCases[] = {
  { "OneNamePerLine", "a.nrrd\nb/c.nrrd\n", { "a.nrrd", "b/c.nrrd" } },
  { "LastLineWithoutNewline", "a.nrrd\nb.nrrd", { "a.nrrd", "b.nrrd" } },
  { "EmptyLinesSkipped", "\n\na.nrrd\n\n\nb.nrrd\n\n", { "a.nrrd", "b.nrrd" } },
  { "OnlyEmptyLines", "\n\n\n", {} },
  { "EmptyFile", "", {} },
  { "LineOfBlanksSkipped", "a.nrrd\n  \t \nb.nrrd\n", { "a.nrrd", "b.nrrd" } },
  { "TrailingBlanksStripped", "\t a b.nrrd \t \n", { "\t a b.nrrd" } },
  { "CarriageReturnsStripped", "a.nrrd\r\nb.nrrd\r\n", { "a.nrrd", "b.nrrd" } },
  { "BlanksBeforeCarriageReturnStripped", "a.nrrd \r\nb.nrrd\r \r\n", { "a.nrrd", "b.nrrd" } },
  { "LoneCarriageReturnSkipped", "\r\n\r\r\na.nrrd", { "a.nrrd" } },
  { "LongLineReadWhole", std::string(5000, 'x') + "\nb\n", { std::string(5000, 'x'), "b" } },
};

class ImageListTable : public ::testing::TestWithParam<ListCase>
{
};

TEST_P(ImageListTable, ReadsTheNames)
{
  std::istringstream in(GetParam().text);
  EXPECT_EQ(qel::ParseImageList(in), GetParam().names);

  qel::testing::TemporaryDirectory dir;
  const std::string                file = dir.File("list.txt");
  qel::testing::WriteFile(file, GetParam().text);
  // The old entry must be gone after reading; names appended to it would fail the comparison.
  Names names{ "stale" };
  ASSERT_TRUE(qel::ReadImageListFile(file, names));
  EXPECT_EQ(names, GetParam().names);
}

// The row names become part of the test names, so they have to be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ImageListTable, ::testing::ValuesIn(listCases),
                         [](const auto & info) { return std::string(info.param.name); });

TEST(ImageListFile, ListThatCannotBeOpenedIsReported)
{
  qel::testing::TemporaryDirectory dir;
  // A missing file and a directory are both unusable as lists and give the same message.
  for (const std::string & list : { dir.File("missing.txt"), dir.Path().string() })
  {
    Names              names{ "kept" };
    std::ostringstream err;
    EXPECT_FALSE(qel::ReadImageListOrReport(list, names, err)) << list;
    EXPECT_EQ(err.str(), "Input file list " + list + " does not exist... Exiting...\n");
    // Unlike a successful read, a failed one leaves the caller's names untouched.
    EXPECT_EQ(names, Names{ "kept" });
  }
  // POSIX systems pass on the low eight bits of an exit status, so a constant of -1, for example,
  // arrives as 255.
  EXPECT_EQ(qel::ImageListMissingStatus & 0xff, 255);
}

TEST(ImageListFile, ReportsNothingWhenRead)
{
  qel::testing::TemporaryDirectory dir;
  qel::testing::WriteFile(dir.File("list.txt"), "x.nrrd\n");
  Names              names;
  std::ostringstream err;
  EXPECT_TRUE(qel::ReadImageListOrReport(dir.File("list.txt"), names, err));
  EXPECT_EQ(names, Names{ "x.nrrd" });
  EXPECT_EQ(err.str(), "");
}

} // namespace
