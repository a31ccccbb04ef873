/*
 * Checks the handling of NRRD headers as plain vectors of lines: reading them from a stream,
 * turning the gradients into an identity measurement frame, and rewriting data file names for a
 * header that is written in another folder. The prefix worked out from the two header paths has
 * the form that the line rewriter is given, either empty or ending in a slash. Refusals are
 * compared by the text of the exception, so the wording of those messages is part of what is fixed
 * here. The last test builds a small folder tree with a symbolic link and changes the working
 * directory of the process while it runs.
 */
#include "qelNHDRHeaderText.h"
#include "qelTestUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace
{

using Lines = std::vector<std::string>;

TEST(NHDRHeaderText, AttachedHeaderEndsAtTheFirstEmptyLine)
{
  // The second empty line belongs to the data and must not matter. The stream has to be left just
  // behind the first one, so that the next getline gives DATA.
  std::istringstream in("NRRD0005\ntype: short\n\nDATA\n\nmore data\n");
  bool               attached = false;
  EXPECT_EQ(qel::NHDR_ReadHeaderLines(in, attached), (Lines{ "NRRD0005", "type: short" }));
  EXPECT_TRUE(attached);
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "DATA");
}

TEST(NHDRHeaderText, DetachedHeaderDropsItsEmptyLines)
{
  // A line holding just a carriage return counts as empty too. The flag starts at the opposite of
  // the expected answer, so the call has to set it.
  std::istringstream in("NRRD0005\n\r\ntype: short\n\ndata file: LIST\na.raw\n");
  bool               attached = true;
  EXPECT_EQ(qel::NHDR_ReadHeaderLines(in, attached), (Lines{ "NRRD0005", "type: short", "data file: LIST", "a.raw" }));
  EXPECT_FALSE(attached);

  std::istringstream notNrrd("P5\n2 2\n");
  EXPECT_EQ(qel::testing::ExceptionDescription([&] { qel::NHDR_ReadHeaderLines(notNrrd, attached); }),
            "Error. The input is not a NRRD header (its first line does not begin with NRRD).");
}

// M = diag(1, -1, 1) is its own inverse: M^-1 (0, 1, 0) = (0, -1, 0).
TEST(NHDRHeaderText, IdentityFrameTurnsEveryGradientByTheInverseFrame)
{
  // The frame line stands after the gradients, so it must be found before they can be turned. The
  // second gradient, 0.123456789 0.5 -1, has its y negated and is written with six significant
  // digits as 0.123457 -0.5 -1, while its key number 12 is padded to 0012.
  EXPECT_EQ(
    qel::NHDR_IdentityFrameLines({ "NRRD0005", "DWMRI_gradient_0003:= 0 1 0 ", "DWMRI_gradient_12:= 0.123456789 0.5 -1",
                                   "measurement frame: (1,0,0) (0,-1,0) (0,0,1)", "data file: LIST" }),
    (Lines{ "NRRD0005", "DWMRI_gradient_0003:= 0 -1 0", "DWMRI_gradient_0012:= 0.123457 -0.5 -1",
            "measurement frame: (1,0,0) (0,1,0) (0,0,1)", "data file: LIST" }));
  // Without a frame line the gradients are only reformatted.
  EXPECT_EQ(qel::NHDR_IdentityFrameLines({ "NRRD0004", "DWMRI_gradient_7:= 1.0000000 2 3.25 " }),
            (Lines{ "NRRD0004", "DWMRI_gradient_0007:= 1 2 3.25" }));
}

TEST(NHDRHeaderText, IdentityFrameRefusesWhatItCannotTurn)
{
  // A repeated frame line is refused even when both are equal. The text nan is read as a number,
  // hence its own message, apart from that for x. In the last row two frame vectors are equal, so
  // the determinant is zero.
  const struct
  {
    Lines       lines;
    std::string error;
  } cases[] = {
    { { "measurement frame: (1,0,0) (0,1,0)" },
      "Error. Cannot read the measurement frame (LINE=measurement frame: (1,0,0) (0,1,0))." },
    { { "measurement frame: (1,0,0) (0,1,0) (0,0,1)", "measurement frame: (1,0,0) (0,1,0) (0,0,1)" },
      "Error. The header has more than one measurement frame line." },
    { { "DWMRI_gradient_0000:= 1 x 0" }, "Error. Cannot read the gradient vector (LINE=DWMRI_gradient_0000:= 1 x 0)." },
    { { "DWMRI_gradient_0000:= 1 nan 0" },
      "Error. The gradient vector is not finite (LINE=DWMRI_gradient_0000:= 1 nan 0)." },
    { { "measurement frame: (1,0,0) (1,0,0) (0,0,1)", "DWMRI_gradient_0000:= 1 0 0" },
      "Error. The measurement frame has no inverse." },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(qel::testing::ExceptionDescription([&] { qel::NHDR_IdentityFrameLines(c.lines); }), c.error)
      << c.lines.front();
  }
}

TEST(NHDRHeaderText, DataFilesTakeThePrefixInEveryForm)
{
  // The key must begin the line, and the blanks after its colon are kept. A pattern is a printf
  // format, so a per cent sign in the prefix is doubled: ../a%1/ becomes ../a%%1/, which formats
  // back to ../a%1/. After LIST, the following lines are names, and each relative one takes the
  // prefix.
  const struct
  {
    const char * what;
    Lines        lines;
    std::string  prefix;
    Lines        expected;
  } cases[] = {
    { "one file", { "NRRD0005", "data file: dwi.raw" }, "../in/", { "NRRD0005", "data file: ../in/dwi.raw" } },
    { "the other key", { "datafile:  dwi.raw.gz" }, "in/", { "datafile:  in/dwi.raw.gz" } },
    { "an absolute name", { "data file: /data/dwi.raw" }, "../in/", { "data file: /data/dwi.raw" } },
    { "a pattern", { "data file: dwi_%03d.raw 0 64 1 3" }, "../in/", { "data file: ../in/dwi_%03d.raw 0 64 1 3" } },
    { "a pattern, per cent in the prefix",
      { "data file: v%d.raw 1 3 1" },
      "../a%1/",
      { "data file: ../a%%1/v%d.raw 1 3 1" } },
    { "a list",
      { "data file: LIST", "a.raw", "/b.raw", "c/c.raw" },
      "../in/",
      { "data file: LIST", "../in/a.raw", "/b.raw", "../in/c/c.raw" } },
    { "a list with its dimension", { "data file: LIST 3", "a.raw" }, "x/", { "data file: LIST 3", "x/a.raw" } },
    { "no prefix", { "data file: LIST", "a.raw" }, "", { "data file: LIST", "a.raw" } },
    { "other lines", { "content: data file: x", "type: short" }, "x/", { "content: data file: x", "type: short" } },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(qel::NHDR_PrefixDataFiles(c.lines, c.prefix), c.expected) << c.what;
  }
  // A blank would end the pattern where the prefix has it.
  EXPECT_NE(
    qel::testing::ExceptionDescription([] { qel::NHDR_PrefixDataFiles({ "data file: v%d.raw 1 3 1" }, "../my data/"); })
      .find("holds a blank"),
    std::string::npos);
}

TEST(NHDRHeaderText, PrefixLeadsFromTheNewHeaderToTheOldOnesFolder)
{
  qel::testing::TemporaryDirectory tmp;
  namespace fs = std::filesystem;
  fs::create_directories(tmp.Path() / "a" / "b" / "c");
  // The link sits beside a but points into it, so its parent by name and its parent on disk
  // differ.
  fs::create_directory_symlink(tmp.Path() / "a" / "b", tmp.Path() / "link");
  const auto at = [&](const char * name) { return tmp.File(name); };

  EXPECT_EQ(qel::NHDR_DataFilePrefix(at("a/h.nhdr"), at("a/out.nhdr")), "");
  EXPECT_EQ(qel::NHDR_DataFilePrefix(at("a/b/h.nhdr"), at("a/out.nhdr")), "b/");
  EXPECT_EQ(qel::NHDR_DataFilePrefix(at("a/h.nhdr"), at("a/b/c/out.nhdr")), "../../");
  // Links are followed as the file system follows them: link/.. is a/.
  EXPECT_EQ(qel::NHDR_DataFilePrefix(at("a/h.nhdr"), at("link/out.nhdr")), "../");
  // The old header's folder resolves to a/b, which is b/ as seen from a; the name of the link does
  // not appear in the result.
  EXPECT_EQ(qel::NHDR_DataFilePrefix(at("link/h.nhdr"), at("a/out.nhdr")), "b/");
  // A folder still to be made.
  EXPECT_EQ(qel::NHDR_DataFilePrefix(at("a/h.nhdr"), at("a/new/out.nhdr")), "../");

  // Relative names, from the working directory.
  const fs::path here = fs::current_path();
  // Relative names depend on the working directory, which the whole process shares. A failed
  // EXPECT carries on, so the restoring line below is still reached and later tests start from the
  // same folder.
  fs::current_path(tmp.Path() / "a");
  EXPECT_EQ(qel::NHDR_DataFilePrefix("h.nhdr", "b/c/out.nhdr"), "../../");
  EXPECT_EQ(qel::NHDR_DataFilePrefix("b/h.nhdr", "out.nhdr"), "b/");
  fs::current_path(here);
}

} // namespace
